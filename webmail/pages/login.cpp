// Login, logout and cookie login (see login.h).
#include "login.h"

#include "autologin.h"
#include "cgilib.h"
#include "config.h"
#include "encode.h"
#include "fldcmd.h"
#include "fld.h"
#include "fldops.h"
#include "hide.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "pickpage.h"
#include "pop.h"
#include "reqstate.h"
#include "send.h"
#include "session.h"
#include "stats.h"
#include "template.h"
#include "tplfile.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"
#include "var.h"
#include "wild.h"
#include "tplinit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

login_state g_login;

void login_reset() { g_login = login_state{}; }

namespace {

std::string trim_ws(std::string_view s) { return std::string(nl_trim(s)); }

// A login as a second command of a request starts from a clean record: the
// first command's user is released, so its settings can never be saved
// under the new user id.
void clean_start()
{
    if (g_user.xuser.empty()) return;
    imsg("login: dropping the loaded record of %s\n", g_user.xuser.c_str());
    user_work_end(!g_user.ui_changed);
    user_release();
    user_reset();
    userio_reset();
    session_reset();
    pop_close();
}

int fail()
{
    user_unchanged();
    f_error("%s", lang_get("W20: User login error"));
    return 0;
}

// A password that the server refused (or that could not be checked). The
// request has proved nothing, so nothing of the user changes: no logout,
// no stored password dropped, no file written or removed.
int refused_login()
{
    if (g_req.cmdline) {
        gprintf("-ERR %s\n", f_error_text().c_str());
        user_unchanged();
        return 0;
    }
    if (!g_login.password_wrong) {
        // No server answered a first login, or the settings did not let
        // the login reach one: the page says what failed.
        f_error("%s", lang_get("W14: Login failed, try again\n"));
        return fail();
    }
    // The server refused the name or password (or, unreachable, the stored
    // one differs): the page says one thing, on the login form again; what
    // the server said of the host, the account and its reply is for the log.
    imsg("W14: Login failed: %s", f_error_text().c_str());
    g_out.etext.clear();
    user_unchanged();
    f_error("%s", lang_get("The user name or password is wrong, please try again."));
    f_login(1);
    return 0;
}

// A fresh session code: random, never 0, stable through the number token.
int new_code() { return hide_random(); }

// The page name of the first page must name a template, never a path.
bool page_name_ok(std::string_view page) { return tpl_name_ok(page); }

void first_page(bool allow_saveconfig)
{
    // The login has proved the session: the first page's own check (the
    // options page and its save make one) holds it as proved.
    g_session.checked = 1;
    const std::string page = form_find("page");
    const std::string tok = url_encode(g_session.rutoken);
    if (!page.empty()) {
        form_put("utoken", tok);
        if (g_req.xisframes) {
            std::string docmd = "cmd=show&amp;page=" + url_encode(page) + "&amp;utoken=" + tok +
                                "&amp;vhost=" + url_encode(g_req.g_vhost);
            var_set("docmd", docmd.substr(0, LOGIN_DOCMD_MAX));
            tpl_show("frame");
            return;
        }
        if (page == "list") {
            fldcmd_do_list();
        } else if (page == "config") {
            f_config();
        } else if (page == "pick") {
            f_pick();
        } else if (page == "vconf" || page == "send") {
            tpl_unavailable();
        } else if (page_name_ok(page)) {
            tpl_show(page);
        } else {
            f_error("%s", lang_get("Invalid page name"));
        }
        return;
    }
    // A login form may carry the options form: the typed password proves
    // the user, and another site's page may not post it.
    if (allow_saveconfig && nform_find("saveconfig")) {
        if (!session_from_this_site()) {
            f_error("%s", lang_get("That command must come from this site's own pages\n"));
            fldcmd_do_list();
            return;
        }
        if (g_req.xisframes) form_put("newframe", "true");
        r_config();
        return;
    }
    if (g_req.xisframes) tpl_show("frame");
    else fldcmd_do_list();
}

// The check of the cookie login's address: n dot-separated parts.
bool cookie_ip_ok()
{
    int n = ini_number(INI_COOKIE_IPCHECK);
    int parts = 0;
    if (session_ip_match(g_user.xremote_addr, g_req.remote_addr, n, &parts)) return true;
    imsg("IP check part %d failed for %s (%s)!=(%s)\n", parts, g_user.xuser.c_str(),
         g_user.xremote_addr.c_str(), g_req.remote_addr.c_str());
    return false;
}

// The remember-me login; 1 when it showed the first page. Until the
// signature and the address have passed, the pair proves nothing: the
// record is read as it is stored, and a failed check turns the signature
// off in the file and changes nothing else.
int cookie_login(int tpl_set)
{
    std::string id = get_cookie("tvlid");
    if (id.empty()) return 0;
    clean_start();
    user_set_id(id.substr(0, LOGIN_ID_MAX));
    if (!user_getinfo(0, UTOKC_KEEP)) return 0;
    if (tpl_set != 0) g_ini.user_tpl_set = tpl_set;
    if (g_user.xcookie == 0) return 0;
    if (nl_atoi(get_cookie("tvlsig")) != g_user.xcookie) {
        user_set_bad(true);
        imsg("*** Invalid cookie signature for %s cookie dissabled", g_user.xuser.c_str());
        user_signature_off();
        return 0;
    }
    if (!cookie_ip_ok()) {
        user_signature_off();
        user_set_bad(true);
        return 0;
    }
    if (!pop_open(0)) {
        pop_close();
        var_set("pre_error", lang_get("Cookie based login failed. Please enter username and password"));
        return 0;
    }
    // Proved: the login's reset of the check number, and what the request
    // asks of the record.
    user_set_utokc(0);
    user_take_request_vars();
    user_set_bad(false);
    fld_proved();
    user_set_tcode(new_code());
    session_make_token(g_user.xuser, std::to_string(g_user.xtcode));
    if (!form_find("frame").empty()) {
        g_login.isframe = 1;
        g_req.xisframes = true;
    }
    session_logged_in(static_cast<int>(time(nullptr)));
    imsg("f_login time %d\n", g_user.xlast_login);
    session_set_utokc();
    g_ini.user_tpl_set = tpl_set;
    user_write();
    log_stats(g_user.xuser, g_req.remote_addr, g_user.xmsgs, g_user.xdiskuse, "");
    first_page(false);
    return 1;
}

// The login-page code (replay guard); 0 when the request ended with E5/E6.
// The code a login page carries is only compared with the one accepted
// last: the session code itself is drawn here, never taken from the form.
int accept_tcode(int auto_login)
{
    const int now = static_cast<int>(time(nullptr));
    user_set_tcode(new_code());
    if (ini_true(INI_NO_TCODE) || auto_login || g_req.cmdline) return 1;
    const int v = tdecode(form_find("tcode"));
    if (g_user.xltcode == 0) {
        user_set_ltcode(v);
    } else if (g_user.xlast_login != 0 && (now - g_user.xlog_time) / 60 <= session_logout_mins()) {
        user_set_ltcode(v);
    } else {
        imsg("logged out %d\n", g_user.xlast_login);
        if (v == 0) {
            imsg("tcode=0\n");
            if (query_find("page").empty()) {
                f_error(lang_get("E5: xcached login page for %s (sysadmins: please read faq 12 in faqs.htm)\n"),
                        g_user.xuser.c_str());
                f_login_again();
                return 0;
            }
            imsg("Set tcode\n");
            user_set_ltcode(new_code());
        } else if (v == g_user.xltcode) {
            f_error(lang_get("E6: Cached login page for %s\n"), g_user.xuser.c_str());
            f_login_again();
            return 0;
        } else {
            user_set_ltcode(v);
        }
    }
    return 1;
}

bool tpl_file_exists(const std::string& base)
{
    return nl_file_exists(file_tpl(base + (g_req.gwml ? ".wml" : ".tpl")));
}

// The page of a failed session check.
void session_failed(session_failure why)
{
    switch (why) {
    case session_failure::login_page:
        f_login(1);
        break;
    case session_failure::timed_out:
        fld_proved();
        fld_empty_remote(1, 0);
        f_login_again();
        break;
    case session_failure::logged_out:
        f_login_again();
        break;
    }
}

}  // namespace

int login_check_password(const std::string& xpass)
{
    g_login.password_wrong = false;
    const std::string before = g_user.xpop_pass[0];
    user_set_pop_pass(0, xpass);
    if (before.empty()) {
        if (!ini_true(INI_PERUSER_POPHOST)) user_set_pop_host(0, g_user.xpophost);
        user_set_pop_user(0, user_only(g_user.xuser));
        if (!pop_open(0)) {
            g_login.password_wrong = g_pop.refused;
            user_set_pop_pass(0, "");
            if (!g_req.cmdline) f_error("%s", lang_get("W13: POP open failed\n"));
            return 0;
        }
        user_changed();
        return 1;
    }
    if (pop_open(0)) {
        if (xpass != before) user_changed();
        return 1;
    }
    // An empty password never takes the shortcut.
    if (g_pop.unreachable && !xpass.empty() && before == xpass) {
        imsg("POP3 server not reached: the stored password of %s stands in", g_user.xuser.c_str());
        return 1;
    }
    g_login.password_wrong = g_pop.refused || g_pop.unreachable;
    if (!g_req.cmdline) f_error("%s", lang_get("POP open failed"));
    user_set_pop_pass(0, "");
    return 0;
}

void login_install() { g_session_hooks.failed = session_failed; }

void strtrm(std::string& text)
{
    std::size_t cut = text.find_first_of("\r\n");
    if (cut != std::string::npos) text.resize(cut);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

int login_valid_user(std::string_view name_in)
{
    const std::string& setting = wm_ini_get(INI_VALID_USER);
    if (setting.empty()) return 1;
    if (setting[0] != '@') return list_match(setting, g_user.xpop_user[0]);
    std::string file = setting.substr(1);
    if (file.empty()) return 0;
    std::string path = file_tpl(file);
    file_ptr f(fopen(path.c_str(), "re"));
    if (!f) {
        if (errno == ENOENT) {
            f_error(lang_get("Can't open valid_address list {%s}\n"), file.c_str());
            return 0;
        }
        // A list that exists but cannot be read lets nobody in.
        imsg("Error reading valid_address list %s so refusing user %s", path.c_str(),
             std::string(name_in).c_str());
        return 0;
    }
    std::string name = nl_lower(name_in);
    std::string line;
    while (nl_getline(f.get(), line, VALID_USER_LINE_MAX)) {
        std::size_t b = line.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        std::size_t e = line.find_first_of(" \t\r\n", b);
        if (line.compare(b, e == std::string::npos ? line.npos : e - b, name) == 0) return 1;
    }
    return 0;
}

void f_login_again()
{
    g_out.gutok = session_clear_cookies_text();
    // The logged-out page carries a login form of its own.
    var_set("tcode", tencode(new_code()));
    tpl_show("logout");
}

int f_login(int no_cookie)
{
    const int tpl_set = nl_atoi(query_find("tpl_set"));
    query_user_prefix();
    if (!no_cookie && cookie_login(tpl_set)) return 1;

    g_ini.user_tpl_set = tpl_set;
    const std::string& qu = query_find("user");
    if (!qu.empty()) {
        clean_start();
        user_set_id(qu.substr(0, LOGIN_ID_MAX));
        user_unchanged();
    }
    var_set("pophost", value_encode(wm_ini_get(INI_POPHOST)));
    var_set("tcode", tencode(new_code()));
    tpl_show("login");
    return 1;
}

namespace {

// The frames layout this login asks for.
void login_frames()
{
    const std::string& fcmd = form_find("cmd");
    if (ispressed("loginframe") || fcmd == "loginframe" || ispressed("frame")) {
        g_login.isframe = 1;
        g_req.xisframes = true;
    } else if (ispressed("nflogin") || fcmd == "nflogin") {
        g_login.isframe = 0;
    } else {
        g_login.isframe = ini_true(INI_FRAMES_DEFAULT);
    }
}

// The typed user name, cleaned and given the prefix and suffix settings;
// false with a page error when there is none or it climbs directories.
bool login_name(std::string& name)
{
    name = trim_ws(form_find("user")).substr(0, LOGIN_USER_MAX);
    if (name.empty()) {
        f_error("%s", lang_get("You must enter a username and password\n"));
        return false;
    }
    if (!ini_true(INI_ALLOW_DOTDOT_SLASH) &&
        (name.find("../") != std::string::npos || name.find("..\\") != std::string::npos)) {
        f_error("%s", lang_get("Username cannot contain ..\n"));
        imsg("* Posible hacking attempt username={%s} rejected", name.c_str());
        return false;
    }
    if (ini_true(INI_LOWERCASE_USERNAME)) name = nl_lower(name);
    strtrm(name);
    name += wm_ini_get(INI_SUFFIX);
    if (!wm_ini_get(INI_PREFIX).empty()) name = wm_ini_get(INI_PREFIX) + name;
    return true;
}

// The POP3 host of the login: the form's (unless `force_primary`), the one
// after an "@" of the name with `@pop` (the name then loses it), else the
// `pophost` setting.
void login_pophost(std::string& name)
{
    if (const std::string* ph = nform_find("pophost")) {
        std::string v = *ph;
        if (ini_true(INI_LOWERCASE_POPHOST)) v = nl_lower(v);
        v.erase(0, v.find_first_not_of(' '));
        if (v.find_first_not_of(' ') == std::string::npos) v.clear();
        if (v == "mailhost") v.clear();
        if (!ini_true(INI_FORCE_PRIMARY)) {
            if (!v.empty()) user_set_pophost(v.substr(0, LOGIN_ID_MAX));
        } else if (!v.empty() && v != wm_ini_get(INI_POPHOST) && v != wm_ini_get(INI_ORIGINAL_POPHOST)) {
            f_error("%s", lang_get("Sorry this option is not enabled for security reasons. You could ask system manager to set force_primary false."));
        }
    }
    if (ini_true(INI_AT_POP)) {
        std::size_t first = name.find('@');
        if (first != std::string::npos) {
            std::size_t second = name.find('@', first + 1);
            std::size_t at = second != std::string::npos ? second : first;
            std::string host = name.substr(at + 1);
            name.resize(at);
            user_set_pophost(host.substr(0, LOGIN_ID_MAX));
            user_set_xdomain(host);
            user_set_domain(host);
            imsg("xuser=%s  xpophost=%s\n", name.c_str(), g_user.xpophost.c_str());
        }
    }
    if (g_user.xpophost.empty()) user_set_pophost(wm_ini_get(INI_POPHOST));
}

// The typed password (the pass file's for an auto-login), cleaned as the
// settings say.
std::string login_pass(int auto_login, const std::string& name)
{
    std::string pass = auto_login ? autologin_pass_file(form_find("pass_file"), name) : form_find("pass");
    pass.resize(std::min(pass.size(), LOGIN_PASS_MAX));
    if (ini_true(INI_LOWERCASE_PASSWORD)) pass = nl_lower(pass);
    strtrm(pass);
    if (pass.empty() && ini_true(INI_TESTWEB)) {
        if (name == "testweb") pass = wm_ini_get(INI_TESTWEB_PASS);
        else if (name == "testweb2") pass = wm_ini_get(INI_TESTWEB2_PASS);
    }
    return pass;
}

// The user id and account 0 of the login; false with a page error when the
// password is missing, the host climbs directories or the user may not
// log in here.
bool login_account(const std::string& name, const std::string& pass)
{
    user_set_id((name + "@" + g_user.xpophost).substr(0, LOGIN_ID_MAX));
    if (!ini_true(INI_EMPTY_PASSWORDS) && pass.empty()) {
        f_error("%s", lang_get("You must enter a password"));
        return false;
    }
    user_set_pop_host(0, g_user.xpophost);
    if (g_user.xpophost.find("..") != std::string::npos) {
        f_error("%s", lang_get("Host cannot contain ..\n"));
        return false;
    }
    user_set_pop_user(0, user_only(g_user.xuser));
    if (!login_valid_user(g_user.xpop_user[0])) {
        f_error(lang_get("Invalid user %s\n"), g_user.xpop_user[0].c_str());
        return false;
    }
    imsg("login set host (%s) (%s)\n", g_user.xpop_name[0]->c_str(), g_user.xpop_user[0].c_str());
    return true;
}

// The account the form chooses as the current one; account 0 is the login's.
void login_current_account()
{
    int cur = nl_atoi(form_find("pop_cur"));
    if (cur < 0 || cur >= POP_MAX || !g_user.xpop_name[cur] || g_user.xpop_name[cur]->empty()) cur = 0;
    user_set_pop_cur(cur);
    if (cur != 0) return;
    user_set_pop_user(0, user_only(g_user.xuser));
    if (!g_user.xpop_name[0] || *g_user.xpop_name[0] != g_user.xpophost) {
        imsg("Changeing pophost[0] name from %s to %s", g_user.xpop_name[0] ? g_user.xpop_name[0]->c_str() : "",
             g_user.xpophost.c_str());
        user_set_pop_host(0, g_user.xpophost);
    }
}

// The proved login in the record: its time, the inbox current, a new
// check cookie, the body limit, the trash emptied after a long pause, the
// template set and sort order of the form; saved.
void login_proved()
{
    fld_proved();
    const int now = static_cast<int>(time(nullptr));
    const int idle = now - g_user.xlog_time;
    session_logged_in(now);
    user_set_folder(0);
    imsg("login %s time %d\n", g_user.xuser.c_str(), now);
    session_set_utokc();
    user_set_body_limit(nl_atoi(form_find("wbl")));
    if (ini_log("body_limit"))
        imsg("body_limit set from login template file to %d", g_user.body_limit);
    if (idle > LOGIN_TRASH_IDLE && ini_true(INI_EMPTY_TRASH_ON_EXIT)) {
        fld_empty_trash(0);
        imsg("Emptying trash as last action was %d hours ago\n", idle / 3600);
    }

    const std::string& ts = form_find("tpl_set");
    if (ts != "config") {
        int set = nl_atoi(ts);
        for (int i = 1; i <= 29; i++) {
            const std::string& v = form_find("tpl_set" + std::to_string(i));
            if (cgi_on(v)) set = i;
        }
        g_ini.user_tpl_set = set;
    }
    if (const std::string* so = nform_find("sort_on"))
        user_set_sort_on(nl_lower(*so) == "arrival" ? "" : *so);
    user_write();
}

// What the login form asks of the record besides: page sizes, user
// variables, the user address, the session cookie.
void login_form_settings()
{
    if (const std::string* ps = nform_find("page_size")) user_set_page_size(nl_atoi(*ps), false);
    if (const std::string* ps = nform_find("wml_page_size")) user_set_page_size(nl_atoi(*ps), true);
    for (int i = 1; i <= 4; i++)
        if (const std::string* v = nform_find("uvar" + std::to_string(i))) user_set_uvar(i, *v);
    if (const std::string* ua = nform_find("uaddress")) {
        if (*ua == "-") user_set_uaddress("", false);
        else if (!ua->empty()) user_set_uaddress(ua->substr(0, LOGIN_ID_MAX), true);
    }
    if (ini_true(INI_UTOK_COOKIE)) session_set_utok();
}

// A new user's first page, with the settings of account 0 to confirm:
// true when it was shown.
bool new_user_page()
{
    if (ini_true(INI_POP_DELETE_DEFAULT)) user_set_pop_del(0, 1);
    var_set("pop_del0", ini_true(INI_POP_DELETE_DEFAULT) ? "checked" : "");
    var_set("pop_port0", value_encode(g_user.xpop_port[0]));
    var_set("pop_reply0", value_encode(g_user.xpop_reply[0]));
    var_set("dflt_reply", value_encode(send_reply()));
    if ((g_req.xisframes && tpl_file_exists("newuserf")) || tpl_file_exists("newuser")) {
        tpl_show("newuser");
        return true;
    }
    return false;
}

// The remember-me cookie as the form asks: set, or cleared when one was set.
void login_remember_me()
{
    const std::string& sc = nform_find("set_cookie") ? form_find("set_cookie") : form_find("setcookie");
    if (cgi_on(sc)) {
        session_set_remember_me();
        user_write();
    } else if (g_user.xcookie != 0) {
        session_clear_remember_me();
        user_write();
    }
}

}  // namespace

int r_login(int auto_login)
{
    clean_start();
    user_reset_new_count();
    login_frames();

    std::string name;
    if (!login_name(name)) return fail();
    login_pophost(name);
    g_login.xpass = login_pass(auto_login, name);
    if (!login_account(name, g_login.xpass)) return fail();

    session_get_user();
    // A user with no settings yet proves the password before anything is
    // made for it: a refused first login leaves no directory, lock or file
    // behind, and so takes nothing away from a right one running beside it.
    if (!user_settings_exist(g_user.xuser)) {
        if (ini_true(INI_NO_NEW_USERS)) {
            f_error("%s", lang_get("Sorry, new account creation has been disabled (no_new_users true set)."));
            return fail();
        }
        if (!login_check_password(g_login.xpass)) return refused_login();
        // The session is opened again under the lock: logins queued for
        // the lock hold no server connection meanwhile.
        pop_close();
    }
    if (!user_getinfo(1, UTOKC_RESET)) return fail();
    user_reset_new_count();
    login_current_account();

    if (!accept_tcode(auto_login)) return 0;
    session_make_token(g_user.xuser, std::to_string(g_user.xtcode));
    g_req.xisframes = g_login.isframe != 0;
    if (!login_check_password(g_login.xpass)) {
        user_restore_codes();
        return refused_login();
    }
    user_take_request_vars();
    login_proved();

    if (g_req.cmdline) {
        gprintf("+OK %s\n", g_session.rutoken.c_str());
        return 1;
    }
    // A new user's inbox is made by the first fetch, not here.
    if (nl_file_exists(user_fld_file(0, "")) && fld_readxov(0) && fld_clear_unseen()) fld_write(0);
    log_stats(g_user.xuser, g_req.remote_addr, g_user.xmsgs, g_user.xdiskuse, "");
    login_form_settings();
    if (g_userio.gnewuser && new_user_page()) return 1;
    login_remember_me();
    first_page(true);
    return 1;
}

int r_logout(int wml_redirect)
{
    session_get_user();
    if (!user_getinfo(0, 0)) return 0;
    // Only the session's own token logs the user out.
    if (!user_authok()) return 0;
    user_take_request_vars();
    fld_proved();
    imsg("Logging out user {%s}\n", g_user.xuser.c_str());
    session_logged_out();
    fld_empty_remote(1, 0);
    if (ini_true(INI_EMPTY_TRASH_ON_EXIT)) fld_empty_trash(0);
    if (ini_true(INI_DISKUSE_ON_LOGOUT)) fld_recalc_diskuse();
    user_write();
    std::string url = form_find("url");
    std::erase_if(url, [](char c) { return c == '\r' || c == '\n'; });
    // The redirect goes to web addresses only, as the refresh of `url` does;
    // another one gets the logged-out page.
    if (wml_redirect && !url_target_ok(url)) {
        imsg("lg: url refused");
        wml_redirect = 0;
    }
    if (wml_redirect) {
        gprintf("Content-type: text/vnd.wap.wml\n");
        gprintf("Location: %s\n%s\n", url.c_str(), page_guard_lines().c_str());
        g_out.contdone = true;
    } else {
        f_login_again();
    }
    return 1;
}
