// Session token, cookies and the per-request session check (see session.h).
#include "session.h"

#include "cgilib.h"
#include "dispatch.h"
#include "encode.h"
#include "hide.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "var.h"

#include <charconv>
#include <cstring>

// Finds out which user a request claims to be, proves the claim against the stored user record,
// and builds the cookie texts that carry a session on. user_checkauth goes through user_checkauth2
// to session_check, where get_user splits the token, user_getinfo runs for that user, the idle
// time is tested and user_authok compares the code. g_session holds the token, the decoded code,
// the day number and the cached verdict between these steps. Until user_authok has succeeded the
// user id is only a claim, so the request's own values are taken last.
session_state g_session;

void session_reset() { g_session = session_state{}; }

namespace {

int leading_number(std::string_view text)
{
    int n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    return r.ec == std::errc() ? n : 0;
}

// The logout_time setting in seconds: "h:m" or a plain number.
long logout_shift()
{
    const std::string& v = wm_ini_get(INI_LOGOUT_TIME);
    if (v.empty()) return 0;
    std::size_t colon = v.find(':');
    if (colon == std::string::npos) return leading_number(v);
    long h = leading_number(std::string_view(v).substr(0, colon));
    long m = leading_number(std::string_view(v).substr(colon + 1));
    return (h * 60 + m) * 60;
}

// Gives -1 for a character that is no hex digit, by which pct_decode recognises a malformed
// escape.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string pct_decode(std::string_view s)
{
    // "a%5Fb" becomes "a_b" (5 * 16 + 15 = 95). An escape that is cut short or has a bad digit
    // stays in the text as it is, and "+" is not turned into a blank.
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Works in local time. With a shift of 2:30, one o'clock in the morning still counts as the day
// before. The number enters both the key and the seed of the token, so a token made before the
// boundary no longer decodes to its code after it.
int session_day(time_t now)
{
    time_t t = now - logout_shift();
    tm lt{};
    localtime_r(&t, &lt);
    return lt.tm_yday;
}

std::string token_key(std::string_view id)
{
    return wm_ini_get(INI_HIDE_KEY) + std::string(id);
}

void make_token(std::string_view id, std::string_view code_text)
{
    g_session.day = session_day(time(nullptr));
    std::string t(id);
    t += "_";
    t += x_hide(token_key(id), code_text, g_session.day);
    g_session.rutoken = t.substr(0, TOKEN_MAX);
}

int get_user()
{
    g_session.day = session_day(time(nullptr));
    if (!g_session.rutoken.empty()) return 1;
    std::string t = form_find("utoken").substr(0, TOKEN_MAX);
    if (g_req.is_post) t = pct_decode(t);
    if (t.empty()) t = get_cookie("utok").substr(0, TOKEN_MAX);
    g_session.rutoken = t;
    if (!ini_true(INI_REQUIRE_COOKIES)) {
        g_req.utoken = t;
        var_set("utoken", url_encode(t));
    }
    if (!g_user.xuser.empty()) return 1;
    std::size_t us = t.rfind('_');
    if (us == std::string::npos) return 0;
    g_user.xuser = t.substr(0, us);
    g_session.xttcode = x_unhide(token_key(g_user.xuser), std::string_view(t).substr(us + 1),
                                 g_session.day);
    imsg("Got token for (%s) \n", g_user.xuser.c_str());
    return 1;
}

int get_token() { return get_user(); }

std::string get_cookie(std::string_view name)
{
    std::string want = (std::string(name) + "=").substr(0, COOKIE_NAME_MAX);
    std::string all = mygetenv("HTTP_COOKIE");
    std::size_t pos = 0;
    for (;;) {
        pos = all.find(want, pos);
        if (pos == std::string::npos) break;
        // Only at the start of a cookie: "xutok=" is not "utok=".
        if (pos == 0 || all[pos - 1] == ';' || all[pos - 1] == ' ' || all[pos - 1] == '\t') break;
        pos++;
    }
    if (pos == std::string::npos) {
        if (all.size() > 8) imsg("Can't find cookie %s in the request", want.c_str());
        return "";
    }
    std::size_t start = pos + want.size();
    std::size_t semi = all.find(';', start);
    std::string value;
    if (semi != std::string::npos) {
        if (semi - start > COOKIE_VALUE_MAX) {
            imsg("Cookie %s in the request too long", want.c_str());
            return "";
        }
        value = all.substr(start, semi - start);
    } else {
        value = all.substr(start, COOKIE_VALUE_MAX);
    }
    if (wm_ini_get(INI_LOG).find("cookie") != std::string::npos)
        imsg("get_cookie: %s = %zu characters", std::string(name).c_str(), value.size());
    return value;
}

std::string user_only(std::string_view id)
{
    // "user@a" gives "user", and "user@a@b" gives "user@a". An id without "@" comes back whole, up
    // to 511 characters.
    std::string s(id.substr(0, 511));
    std::size_t first = s.find('@');
    if (first == std::string::npos) return s;
    std::size_t second = s.find('@', first + 1);
    s.resize(second != std::string::npos ? second : first);
    return s;
}

std::string user_only_ns(std::string_view id)
{
    std::string s = user_only(id);
    const std::string& suffix = wm_ini_get(INI_SUFFIX);
    const std::string& prefix = wm_ini_get(INI_PREFIX);
    // Prefix and suffix are taken off by length, without comparing their text. With a prefix of 2
    // and a suffix of 3 characters, "abuserxyz" becomes "user"; when no more than the prefix is
    // left the result is empty.
    if (!suffix.empty() && s.size() > suffix.size()) s.resize(s.size() - suffix.size());
    if (s.size() <= prefix.size()) return "";
    return s.substr(prefix.size());
}

// Until the session check is built, no session is valid.
int user_checkauth() { return wm_unavailable(); }
