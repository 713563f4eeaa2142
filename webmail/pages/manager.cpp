// The manager page (see manager.h).
#include "manager.h"

#include "cgilib.h"
#include "encode.h"
#include "hide.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "sha256.h"
#include "template.h"
#include "tplfile.h"
#include "var.h"
#include "wild.h"

#include "purge.h"

#include <crypt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

namespace {

std::string tr(const char* text) { return std::string(lang_get(text)); }

// A field of the posted form itself, never of the query string (which
// reaches the logs).
const std::string& field(std::string_view name) { return form_only(name); }

bool posted(std::string_view name)
{
    return std::any_of(g_cgi.form.begin(), g_cgi.form.end(), [name](const auto& f) { return f.first == name; });
}

// Whether this client may reach the manager page at all.
bool manager_allowed()
{
    if (ini_true(INI_NO_MANAGER)) {
        imsg("Manager refused: no_manager is set");
        return false;
    }
    const std::string& ip = wm_ini_get(INI_MANAGER_IP);
    if (!ip.empty() && !list_match(ip, g_req.remote_addr)) {
        imsg("Manager refused for %s: not in manager_ip", g_req.remote_addr.c_str());
        return false;
    }
    return true;
}

int refused()
{
    f_error("%s", tr("Command not available").c_str());
    return 0;
}

// A fresh one-time code of a manager form; unpredictable, so that two
// pages never carry the same one.
std::string fresh_code() { return tencode(hide_random()); }

void set_number(const char* name, long long n) { var_set(name, std::to_string(n)); }

// The variables that every form of the page has.
void set_form_basics()
{
    var_set("tcode", fresh_code());
    if (wm_ini_get(INI_MANAGER_IP).empty()) var_set("manager_ip_open", "true");
}

// The name the manager gives, for the log: one line, bounded.
std::string who()
{
    std::string name = field("user").substr(0, MANAGER_USER_MAX);
    std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return name.empty() ? "manager" : name;
}

// Whether the typed password proves the manager; a failed try waits
// before it answers.
bool password_ok()
{
    const std::string& setting = wm_ini_get(INI_MANAGER_PASSWORD);
    if (setting.empty()) {
        f_error("%s", tr("No manager access allowed.\n").c_str());
        return false;
    }
    std::string stored;
    const bool have = setting[0] == '@' ? get_pass(setting, stored) : (stored = setting, true);
    const std::string& typed = field("pass");
    if (have && !stored.empty() && typed.size() <= MANAGER_PASS_MAX && manager_pass_matches(stored, typed))
        return true;
    imsg("Manager login failed (%s) from %s", who().c_str(), g_req.remote_addr.c_str());
    sleep(MANAGER_FAIL_PAUSE_S);
    f_error("%s", tr("Manager login failed.\n").c_str());
    return false;
}

// The local time in the C library's asctime form, without its line end.
std::string asctime_of(long t)
{
    const time_t tt = t;
    struct tm tm{};
    char buf[32] = "";
    if (localtime_r(&tt, &tm) && asctime_r(&tm, buf)) {
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    return "";
}

// Same bytes, in a time that does not depend on where they differ (nor,
// beyond the hashing of two short texts, on their lengths).
bool same_text(std::string_view a, std::string_view b)
{
    const sha256_digest da = sha256(a), db = sha256(b);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < da.size(); i++) diff |= static_cast<unsigned char>(da[i] ^ db[i]);
    return diff == 0;
}

// The form's values, checked before anything is done with them: a control
// character would add lines to every settings file, a blank in the key
// would make it another key.
bool form_values_ok(std::string& why)
{
    const std::string& uwild = field("uwild");
    const std::string& uset = field("uset");
    const std::string& uval = field("uval");
    const std::string& dwild = field("dwild");
    if (!manager_text_ok(uwild) || !manager_text_ok(dwild) || uwild.size() > MANAGER_WILD_MAX ||
        dwild.size() > MANAGER_WILD_MAX) {
        why = tr("A user wildcard may not hold control characters and is at most 500 characters.\n");
        return false;
    }
    if (!uset.empty() && !user_update_key_ok(uset)) {
        why = tr("The setting must be one word of at most 100 characters, and not a line count.\n");
        return false;
    }
    if (!manager_text_ok(uval) || uval.size() > MANAGER_VALUE_MAX) {
        why = tr("The value may not hold control characters or line breaks and is at most 500 characters.\n");
        return false;
    }
    return true;
}

}  // namespace

bool manager_pass_is_hash(std::string_view stored)
{
    // "$" id "$": the id is letters and digits ("y", "gy", "6", "2b").
    if (stored.size() < 4 || stored[0] != '$') return false;
    const std::size_t end = stored.find('$', 1);
    if (end == std::string_view::npos || end == 1) return false;
    return std::all_of(stored.begin() + 1, stored.begin() + static_cast<long>(end),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool manager_pass_matches(std::string_view stored, std::string_view typed)
{
    if (!manager_pass_is_hash(stored)) return same_text(stored, typed);
    // crypt_data is large: on the heap, zeroed as crypt_rn wants it.
    auto data = std::make_unique<crypt_data>();
    const std::string t(typed), s(stored);
    const char* hash = crypt_rn(t.c_str(), s.c_str(), data.get(), static_cast<int>(sizeof *data));
    // A failure gives null or a text beginning with "*", never the setting.
    if (!hash || hash[0] == '*') return false;
    return same_text(hash, stored);
}

bool get_pass(std::string_view setting, std::string& password)
{
    password.clear();
    const std::string path = file_tpl(std::string(setting.substr(1)) + ".dat");
    file_ptr f(std::fopen(path.c_str(), "re"));
    if (!f) {
        emsg("Manager password file error\n");
        return false;
    }
    std::string line;
    if (!nl_getline(f.get(), line, MANAGER_PASS_FILE_LINE_MAX) || line.empty()) {
        emsg("Manager password file read error\n");
        return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    password = line;
    return true;
}

int f_manager(int proved)
{
    if (!manager_allowed()) return refused();
    set_form_basics();
    if (!proved) {
        tpl_show("manager_login");
        return 1;
    }
    if (!manager_read()) {
        f_error("%s", tr("Manager read failed.\n").c_str());
        return 0;
    }
    const manager_state& m = g_manager;
    var_set("uadd", m.uadd ? "checked" : "");
    var_set("ub_only", m.ub_only ? "checked" : "");
    var_set("upurge", m.upurge ? "checked" : "");
    var_set("uwild", value_encode(m.uwild));
    var_set("uset", value_encode(m.uset));
    var_set("uval", value_encode(m.uval));
    set_number("ukill_days", m.ukill_days);
    set_number("nusers", m.nusers);
    if (m.last_purge) var_set("last_purge", value_encode(asctime_of(m.last_purge)));
    g_manager.mi_changed = true;
    if (!manager_write()) {
        f_error("%s", tr("Manager write failed.\n").c_str());
        return 0;
    }
    tpl_show("manager");
    return 1;
}

int r_manager()
{
    manager_state& m = g_manager;
    m.mi_changed = false;
    if (!manager_allowed()) return refused();
    imsg("Manager login (%s)\n", who().c_str());
    // A refused password or form code shows the login form again, with a
    // code of its own.
    if (!password_ok()) {
        f_manager(0);
        return 0;
    }
    if (!manager_read()) {
        f_error("%s", tr("Manager read failed.\n").c_str());
        return 0;
    }
    const int code = tdecode(field("tcode"));
    if (code == 0 || code == m.tcode) {
        imsg("Manager form code refused (%s)", who().c_str());
        f_error("%s", tr("E4: tcode failure\n").c_str());
        f_manager(0);
        return 0;
    }
    m.tcode = code;
    m.last_login = static_cast<long>(time(nullptr));
    m.mi_changed = true;

    // The login form carries no action: the page with what is stored.
    std::string why;
    if (!posted("uwild")) {
        imsg("Manager logged in (%s)", who().c_str());
    } else if (!form_values_ok(why)) {
        f_error("%s", why.c_str());
    } else {
        m.uwild = field("uwild");
        m.uset = field("uset");
        m.uval = field("uval");
        m.uadd = cgi_on(field("uadd"));
        m.ub_only = cgi_on(field("ub_only"));
        m.upurge = cgi_on(field("upurge"));
        m.ukill_days = std::max(0, nl_atoi(field("ukill_days")));
        const std::string mcmd = nl_lower(field("mcmd"), MANAGER_KEY_MAX);
        g_out.xinfomsg.reset();
        imsg("mcmd = %s\n", mcmd.c_str());

        if (mcmd == "delete accounts") {
            del_accounts(field("dwild"));
        } else if (!m.uset.empty()) {
            int users = 0;
            {
                user_update_batch batch;
                users = user_walk(m.uwild, [&](const walk_user& u) {
                    imsg("Update: %s/user.dat\n", u.dir.c_str());
                    batch.user_update(u, m.uset, m.uval, m.uadd, m.ub_only);
                });
                batch.flush();
            }
            m.nmatches = users;
            std::string text;
            format_max(text, OUT_MSG_MAX, lang_get("I1: %s%d lines from %d user.dat files updated successfuly"),
                       g_out.xinfomsg.value_or("").c_str(), m.nadded + m.nmodified, users);
            g_out.xinfomsg = text;
            if (m.uwild == "*") m.nusers = users;
        }
        if (m.upurge) purge(m.uwild, m.ukill_days);
        if (m.nskipped) {
            std::string text;
            format_max(text, OUT_MSG_MAX, lang_get("%d users passed over: a request of theirs held their lock"),
                       m.nskipped);
            const std::string before = g_out.xinfomsg.value_or("");
            g_out.xinfomsg = before.empty() ? text : text + g_req.gbr + before;
        }
        var_set("results", "true");
        set_number("nmatches", m.nmatches);
        set_number("nmodified", m.nmodified);
        set_number("nadded", m.nadded);
        set_number("nkilled", m.nkilled);
        set_number("nskipped", m.nskipped);
        set_number("msgs_served", m.msgs_served);
        set_number("msgs_diskuse", m.msgs_diskuse);
    }
    if (!manager_write()) {
        f_error("%s", tr("Manager write failed.\n").c_str());
        return 0;
    }
    return f_manager(1);
}
