// Session token, cookies and the per-request session check (see session.h).
#include "session.h"

#include "cgilib.h"
#include "lang.h"
#include "nlib.h"
#include "userio.h"
#include "wild.h"
#include "encode.h"
#include "hide.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "sha256.h"
#include "user.h"
#include "var.h"

#include <cstdio>
#include <cstring>

session_state g_session;
session_hooks g_session_hooks;

void session_reset() { g_session = session_state{}; }

namespace {

// The logout_time setting in seconds: "h:m" or a plain number.
long logout_shift()
{
    const std::string& v = wm_ini_get(INI_LOGOUT_TIME);
    if (v.empty()) return 0;
    std::size_t colon = v.find(':');
    if (colon == std::string::npos) return nl_atoi(v);
    long h = nl_atoi(std::string_view(v).substr(0, colon));
    long m = nl_atoi(std::string_view(v).substr(colon + 1));
    return (h * 60 + m) * 60;
}

}  // namespace

int session_day(time_t now)
{
    time_t t = now - logout_shift();
    tm lt{};
    localtime_r(&t, &lt);
    return lt.tm_yday;
}

std::string session_token_key(std::string_view id, int day)
{
    const std::string& setting = wm_ini_get(INI_HIDE_KEY);
    std::string_view secret = setting.empty() ? HIDE_DEFAULT_KEY : std::string_view(setting);
    // Length-prefixed, so that no id and day can be read as another pair.
    std::string msg = std::to_string(id.size()) + ":" + std::string(id) + ":" + std::to_string(day);
    sha256_digest d = hmac_sha256(secret, msg);
    static_assert(SESSION_KEY_BYTES <= SHA256_DIGEST);
    return std::string(reinterpret_cast<const char*>(d.data()), SESSION_KEY_BYTES);
}

void session_make_token(std::string_view id, std::string_view code_text)
{
    g_session.day = session_day(time(nullptr));
    std::string t(id);
    t += "_";
    t += x_hide(session_token_key(id, g_session.day), code_text, g_session.day);
    g_session.rutoken = t.substr(0, TOKEN_MAX);
    g_out.session_page = true;
}

int session_get_user()
{
    g_session.day = session_day(time(nullptr));
    if (!g_session.rutoken.empty()) return 1;
    std::string t = form_find("utoken").substr(0, TOKEN_MAX);
    if (g_req.is_post) t = nl_percent_decode(t);
    if (t.empty()) t = get_cookie("utok").substr(0, TOKEN_MAX);
    g_session.rutoken = t;
    if (!ini_true(INI_REQUIRE_COOKIES)) {
        g_req.utoken = t;
        var_set("utoken", url_encode(t));
    }
    if (!g_user.xuser.empty()) return 1;
    std::size_t us = t.rfind('_');
    if (us == std::string::npos) return 0;
    user_record.xuser = t.substr(0, us);
    g_session.xttcode = x_unhide(session_token_key(g_user.xuser, g_session.day), std::string_view(t).substr(us + 1),
                                 g_session.day);
    imsg("Got token for (%s) \n", g_user.xuser.c_str());
    return 1;
}

int session_get_token() { return session_get_user(); }

void session_note_request()
{
    if (!form_find("utoken").empty() || !get_cookie("utok").empty()) g_out.session_page = true;
}

namespace {

// Whether an Origin header names this server.
bool origin_is_this_server(const std::string& origin)
{
    const std::size_t p = origin.find("://");
    if (p == std::string::npos) return false;
    // The scheme is not compared: behind a proxy that ends TLS the program
    // sees plain HTTP for a page the browser loaded over HTTPS.
    std::string host = nl_lower(mygetenv("HTTP_HOST"));
    if (host.empty()) {
        host = nl_lower(g_req.g_server);
        const int port = g_req.g_server_port;
        if (port != 0 && port != 80 && port != 443) host += ":" + std::to_string(port);
    }
    return !host.empty() && origin.substr(p + 3) == host;
}

}  // namespace

bool session_from_this_site()
{
    const std::string site = nl_lower(mygetenv("HTTP_SEC_FETCH_SITE"));
    if (site == "cross-site" || site == "same-site") return false;
    const std::string origin = nl_lower(mygetenv("HTTP_ORIGIN"));
    if (origin.empty() || origin == "null") return true;
    return origin_is_this_server(origin);
}

bool session_said_this_site()
{
    if (!session_from_this_site()) return false;
    if (nl_lower(mygetenv("HTTP_SEC_FETCH_SITE")) == "same-origin") return true;
    return origin_is_this_server(nl_lower(mygetenv("HTTP_ORIGIN")));
}

int session_logout_mins()
{
    return ini_number(INI_AUTO_LOGOUT_MINS);
}

namespace {

// asctime text of a UTC time; its trailing newline ends the header line.
std::string expiry_text(time_t when)
{
    tm t{};
    gmtime_r(&when, &t);
    char buf[64];
    if (!asctime_r(&t, buf)) return "\n";
    return buf;
}

std::string one_year_text()
{
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    t.tm_year += 1;
    char buf[64];
    if (!asctime_r(&t, buf)) return "\n";
    return buf;
}

// Cookie values never carry what would end the header line or the value.
std::string cookie_value(std::string_view v)
{
    std::string out;
    for (char c : v)
        if (c != '\r' && c != '\n' && c != ';' && c != '\0') out += c;
    return out;
}

std::string cut_text(std::string s) { return s.substr(0, COOKIE_TEXT_MAX); }

constexpr const char* EXPIRED = "expires=Thu, 01 Jan 1970 00:00:01 GMT; ";

// The page of a failed check, as the pages above decide it.
void failed(session_failure why)
{
    if (g_session_hooks.failed) g_session_hooks.failed(why);
}

void not_logged_in()
{
    if (g_req.cmdline) {
        f_error("%s", lang_get("Not currently logged in"));
        return;
    }
    var_set("pre_error", lang_get("Sorry you are not currently logged in, please login again"));
    failed(session_failure::logged_out);
}

int session_check()
{
    if (!session_get_user()) {
        const char* text = ini_true(INI_REQUIRE_COOKIES)
            ? "Error: Require_cookies true is set in ini file and browser did not return utoken cookie.{%s}"
            : "Error: User token not available.{%s}";
        f_error(lang_get(text), g_req.utoken.c_str());
        failed(session_failure::login_page);
        return 0;
    }
    if (!user_getinfo(0, 0)) {
        // A refused check cookie ends the session: the reason goes on the
        // login page, where the user can start a new one.
        if (g_user.gbad && !g_req.cmdline) failed(session_failure::login_page);
        return 0;
    }
    if (g_user.xlast_login == 0) {
        not_logged_in();
        return 0;
    }
    long minutes = (static_cast<long>(time(nullptr)) - g_user.xlog_time) / 60;
    // A compose page spares the send (or spell check) that follows it the
    // idle time-out; no other request.
    const bool spared = g_user.g_xsw && g_session.compose_continues && g_session.compose_continues();
    if (!g_req.cmdline && minutes > session_logout_mins() && !spared) {
        if (g_user.xlog_time == 0) {
            not_logged_in();
            return 0;
        }
        imsg("User login timed out %ld\n", minutes);
        // The cached copies of mail kept on the server go, but only for a
        // request that holds the session's own token: a stale link of
        // someone else changes nothing.
        const bool own = user_authok();
        std::string text;
        format_max(text, COOKIE_TEXT_MAX, lang_get("Login timed out after %d mins, please login again"),
                   static_cast<int>(minutes));
        var_set("pre_error", text);
        failed(own ? session_failure::timed_out : session_failure::logged_out);
        return 0;
    }
    if (!user_authok()) {
        if (g_req.cmdline) return 0;
        user_record.gbad = true;
        f_error("%s", lang_get("Not currently logged in, please login again\n"));
        const char* again = lang_get("Click here to login again");
        if (!g_req.gwml)
            f_error("<a target=\"%s\" href=\"%s?cmd=flogin\">%s</a>\n",
                    wm_ini_get(INI_TOP).c_str(),
                    g_ini.path_script.c_str(), again);
        else if (strlen(again) > 2)
            f_error("<a href=\"%s?cmd=flogin\">%s</a>\n", g_ini.path_script.c_str(),
                    again);
        failed(session_failure::login_page);
        return 0;
    }
    // The session is proved: now the request's own values may go into the
    // record, when the request also proves that the user sent them.
    if (g_session.intent) user_take_request_vars();
    return 1;
}

}  // namespace

std::string session_cookie_attrs()
{
    std::string a = "HttpOnly; SameSite=Lax; ";
    if (g_req.g_http == "https://") a += "Secure; ";
    return a;
}

std::string session_clear_cookies_text()
{
    const std::string d = g_req.g_dserver + EXPIRED + session_cookie_attrs();
    return "Set-cookie: utok=; " + d + "\nSet-cookie: utokc=; " + d + "\n";
}

void session_set_utokc()
{
    int v = hide_random();
    // The number is stored at once, so the next request must bring this cookie.
    user_record.gutokc = v;
    user_record.ui_changed = 1;
    time_t exp = time(nullptr) + static_cast<time_t>(session_logout_mins()) * 60;
    g_out.serve_utokc = cut_text("Set-cookie: utokc=" + std::to_string(v) + "; " + g_req.g_dserver +
                                 session_cookie_attrs() + "expires=" + expiry_text(exp));
    if (ini_true(INI_REQUIRE_COOKIES)) {
        g_req.utoken.clear();
        var_set("utoken", "");
        user_record.gbad = true;
    }
}

void session_set_utok()
{
    time_t exp = time(nullptr) + static_cast<time_t>(session_logout_mins()) * 60;
    g_out.gutok = cut_text("Set-cookie: utok=" + cookie_value(g_session.rutoken) + "; " +
                           g_req.g_dserver + session_cookie_attrs() + "expires=" + expiry_text(exp));
}

void session_set_remember_me()
{
    int sig = hide_random();
    user_record.xcookie = sig;
    user_record.ui_changed = 1;
    std::string year = one_year_text();
    std::string attrs = g_req.g_dserver + session_cookie_attrs();
    g_out.gcookie = cut_text("Set-cookie: tvlid=" + cookie_value(g_user.xuser) + "; " + attrs +
                             "expires=" + year + "Set-cookie: tvlsig=" + std::to_string(sig) +
                             "; " + attrs + "expires=" + year);
}

void session_clear_remember_me()
{
    user_record.xcookie = 0;
    user_record.ui_changed = 1;
    const std::string d = g_req.g_dserver + EXPIRED + session_cookie_attrs();
    g_out.gcookie = "Set-cookie: tvlid=; " + d + "\nSet-cookie: tvlsig=; " + d + "\n";
}

bool session_ip_match(std::string_view stored, std::string_view current, int n, int* parts)
{
    int dots = 0;
    for (std::size_t i = 0; i < stored.size() && dots < n; i++) {
        if (i >= current.size() || stored[i] != current[i]) {
            if (parts) *parts = dots;
            return false;
        }
        if (stored[i] == '.') dots++;
    }
    if (parts) *parts = dots;
    return true;
}

int user_authok()
{
    // A code of 0 is no code: it would be the same for everybody.
    if (g_user.xtcode == 0 || std::to_string(g_user.xtcode) != g_session.xttcode) {
        f_error(lang_get("Invalid token for %s\n"), g_user.xuser.c_str());
        imsg("Invalid token for %s: the code does not match the stored one", g_user.xuser.c_str());
        return 0;
    }
    imsg("Cached token correct\n");
    const std::string& stored = g_user.xremote_addr;
    const std::string& cur = g_req.remote_addr;
    if (!ini_true(INI_NO_IPCHECK)) {
        int n = ini_number(INI_IPCHECK);
        int parts = 0;
        if (stored.size() > 4 && cur.size() > 4 && !session_ip_match(stored, cur, n, &parts)) {
            imsg("IP check part %d failed for %s (%s)!=(%s)\n", parts, g_user.xuser.c_str(),
                 stored.c_str(), cur.c_str());
            imsg("IP check failed for %s (%s)!=(%s)\n", g_user.xuser.c_str(), stored.c_str(),
                 cur.c_str());
            f_error(lang_get("E45 Already connected from another machine (%s)!=(%s)\n"),
                    stored.c_str(), cur.c_str());
            return 0;
        }
    }
    const std::string& valid = wm_ini_get(INI_VALID_FROM_IP);
    if (!valid.empty() && !list_match(valid, cur)) {
        f_error(lang_get("Invalid from ip address %s"), cur.c_str());
        return 0;
    }
    return 1;
}

int user_checkauth2()
{
    if (g_session.checked >= 0) return g_session.checked;
    g_session.checked = 0;
    g_session.checked = session_check();
    if (g_session.checked == 1 && g_session_hooks.proved) g_session_hooks.proved();
    return g_session.checked;
}

int user_checkauth()
{
    int r = user_checkauth2();
    if (!r) user_record.ui_changed = 0;
    return r;
}

void session_logged_in(int now)
{
    user_record.xlast_login = now;
    user_record.xfetch_last = 0;
    user_record.ui_changed = 1;
}

void session_logged_out()
{
    user_record.xlast_login = 0;
    user_record.gnnew_sl = 0;
    user_record.xfetch_last = 0;
    user_record.ui_changed = 1;
}
