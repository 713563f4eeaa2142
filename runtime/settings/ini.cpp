// Settings file (see ini.h).
#include "ini.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "hide.h"
#include "lang.h"
#include "nhash.h"
#include "nlib.h"
#include "reqstate.h"

const std::array<const char*, INI_COUNT> ini_names = {
    "templates",
    "pophost",
    "debug",
    "pagesize",
    "noadvert",
    "cgi_path",
    "access",
    "log_file",
    "read_wrap",
    "content_type",
    "port",
    "smtphost",
    "domain",
    "send_wrap",
    "workarea",
    "helpemail",
    "var1",
    "var2",
    "var3",
    "var4",
    "var5",
    "var6",
    "var7",
    "item_pre1",
    "item_post1",
    "item_pre2",
    "item_post2",
    "hide_ip",
    "fetch_min",
    "waste_name",
    "outlog",
    "randomdevice",
    "copy_name",
    "body_add",
    "replyto_fixed",
    "force_primary",
    "hide_host",
    "inline_options",
    "timezone",
    "noedit_reply_to",
    "noedit_real_name",
    "pop_delete_default",
    "rset",
    "hide_x_mailer",
    "default_quota",
    "default_max_dmsgs",
    "default_max_dkbytes",
    "new_mail_name",
    "empty_trash_on_exit",
    "no_trash",
    "auto_logout_mins",
    "keep_index",
    "manager_password",
    "valid_pop",
    "valid_to",
    "valid_user",
    "purge_mins",
    "date_format",
    "@pop",
    "stats_path",
    "lowercase_username",
    "lowercase_password",
    "show_tiff",
    "mcache_kbytes",
    "pop_timeout",
    "max_sends",
    "no_ipcheck",
    "allow_script",
    "allow_java",
    "allow_form",
    "peruser_pophost",
    "add_header",
    "language_file",
    "temp_area",
    "testweb",
    "last_first",
    "frames_default",
    "separator",
    "save_v_asis",
    "url_newpage",
    "hash_num",
    "tpl_set",
    "zrimg",
    "cache_posts",
    "suffix",
    "vhost_match",
    "pick_abook_max",
    "allow-",
    "vcgi",
    "valid_from_ip",
    "no_tcode",
    "cookie_ipcheck",
    "work",
    "allow/",
    "no_quoted_printable",
    "ipcheck",
    "user_prefix",
    "swedish",
    "hash_method",
    "no_ref_encode",
    "reply_prefix",
    "poplist_width",
    "top",
    "use_page_size",
    "no_manager",
    "set_charset",
    "notest",
    "manager_ip",
    "text_stdin",
    "wml",
    "no_pick_in_tolist",
    "stats",
    "body_limit",
    "smtp_port",
    "prefix",
    "lock_id",
    "logout_time",
    "log",
    "iso",
    "no_locks",
    "allow.",
    "utok_cookie",
    "allow../",
    "match",
    "original_pophost",
    "auto_login",
    "netauth",
    "no_delete",
    "fixed_folders",
    "require_cookies",
    "no_rename",
    "lowercase_pophost",
    "limit_list",
    "set_status",
    "read_status",
    "no_checksum",
    "no_cookie_domain",
    "no_sender",
    "fld_maxlength",
    "extended_index",
    "read_flag",
    "lock_wait",
    "lock_old",
    "pause",
    "nfs",
    "lock_force_wait",
    "pop_delay",
    "stream_max",
    "fix_from",
    "pop_retry",
    "pop_busy",
    "no_cmd_url",
    "empty_passwords",
    "no_slash_filename",
    "diskuse_on_logout",
    "no_new_users",
    "dump",
    "smtp_auth",
    "testweb_pass",
    "testweb2_pass",
    "hide_key",
    "poppass_port"
};

ini_state g_ini;
ini_hooks g_ini_hooks;

namespace {

// Information for the log, formatted only when the log keeps it: while
// debugging, or before a read has begun (messages are held until then).
void info(const char* format, ...) NL_PRINTF(1, 2);
void info(const char* format, ...)
{
    if (!g_req.dodebug && g_ini.read_begun) return;
    va_list ap;
    va_start(ap, format);
    std::string text;
    vformat_max(text, NL_MSG_MAX, format, ap);
    va_end(ap);
    nl_msg(NL_INFO, "%s", text.c_str());
}

}  // namespace

void ini_reset()
{
    g_ini = ini_state{};
    hide_set_key("");
}

namespace {

// What follows from a new value of key n: a `zrimg` of its own no longer
// follows the script path; the hiding module's default key is `hide_key`.
void value_changed(int n)
{
    if (n == INI_ZRIMG) g_ini.zrimg_is_script = false;
    if (n == INI_HIDE_KEY) hide_set_key(wm_ini_get(INI_HIDE_KEY));
}

constexpr std::string_view WS = " \t\r\n\v\f";

// Each setting is declared once; a number's stored default is its default.
constexpr bool params_consistent()
{
    for (std::size_t i = 0; i < std::size(ini_params); i++) {
        const ini_param& p = ini_params[i];
        if (p.key < 0 || p.key >= INI_COUNT || ini_param_of(p.key) != &p) return false;
        if (p.kind == ini_kind::number) {
            if (p.dflt < p.min || p.dflt > p.max) return false;
            if (p.stored && nl_atoi(p.stored) != p.dflt) return false;
        }
    }
    return true;
}
static_assert(params_consistent(), "a setting declared twice, or a default that does not read back");

// strtok-like cutting of a line: skips leading delimiters, returns the
// token and moves past the one delimiter that ended it.
struct cutter {
    std::string_view rest;
    std::string_view next(std::string_view delims)
    {
        auto b = rest.find_first_not_of(delims);
        if (b == std::string_view::npos) {
            rest = {};
            return {};
        }
        rest.remove_prefix(b);
        auto e = rest.find_first_of(delims);
        std::string_view tok = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);
        return tok;
    }
};

// The last '/' or '\' of a path that does not directly follow ".cgi",
// skipping position 0 when skip_first is set.
std::size_t last_separator(std::string_view path, bool skip_first)
{
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] != '/' && path[i] != '\\') continue;
        if (i > 3 && path.substr(i - 4, 4) == ".cgi") continue;
        if (skip_first && i == 0) continue;
        return i;
    }
    return std::string_view::npos;
}

std::string_view cut_at_dot(std::string_view s) { return s.substr(0, s.find('.')); }

// Only host-name characters (and the ':' of a port, as in HTTP_HOST) may
// name the virtual host: the name goes into the cookie domain attribute.
bool vhost_name_ok(std::string_view v)
{
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':'))
            return false;
    return true;
}

void set_vhost_from_env(std::string_view value, std::string& vhost)
{
    cutter c{value};
    std::string name(c.next(" \t\r\n"));
    if (name.empty()) return;
    const char* env = getenv(name.c_str());
    if (!env || !*env) return;
    std::string v = std::string(env).substr(0, INI_VHOST_MAX);
    if (!vhost_name_ok(v)) {
        info("vhost_match: %s holds more than a host name, ignored", name.c_str());
        return;
    }
    vhost = strlwr(v);
}

void add_work(std::string_view value)
{
    cutter c{value};
    std::string_view from = c.next(" -\t");
    std::string_view to = c.next(" \t");
    std::string_view dir = c.next(" \n\t");
    if (from.empty() || to.empty() || dir.empty()) return;
    g_ini.work.push_back({std::string(from), std::string(to), std::string(dir)});
}

void set_tpl_slot(std::string_view value)
{
    auto b = value.find_first_not_of(" \t");
    if (b == std::string_view::npos) return;
    auto e = value.find_first_of(" \t", b);
    int n = nl_atoi(value.substr(b, e == std::string_view::npos ? e : e - b));
    if (n < 1 || n > INI_TPL_SETS) return;
    g_ini.tpls[n] = e == std::string_view::npos ? std::string() : std::string(value.substr(e + 1));
}

void apply_defaults()
{
    for (const ini_param& p : ini_params)
        if (p.stored && !g_ini.values[p.key]) g_ini.values[p.key] = p.stored;
    if (!g_ini.values[INI_ZRIMG]) {
        g_ini.values[INI_ZRIMG] = "";
        g_ini.zrimg_is_script = true;
    }
    if (strcmpnc(wm_ini_get(INI_REPLY_PREFIX), "false") == 0) g_ini.values[INI_REPLY_PREFIX] = "";
    g_ini.g_newpop = wm_ini_get(INI_POPHOST);
    g_ini.g_oldpop = g_ini.values[INI_ORIGINAL_POPHOST];
    const std::string& np = wm_ini_get(INI_POPHOST);
    if (!np.empty() && np == wm_ini_get(INI_ORIGINAL_POPHOST)) g_ini.g_oldpop.reset();
    if (ini_true(INI_REQUIRE_COOKIES)) g_req.utoken.clear();
}

}  // namespace

int ini_find(std::string_view name)
{
    for (int i = 0; i < INI_COUNT; i++)
        if (name == ini_names[i]) return i;
    return -1;
}

const std::string& wm_ini_get(int n)
{
    static const std::string empty;
    if (n < 0 || n >= INI_COUNT || !g_ini.values[n]) return empty;
    if (n == INI_ZRIMG && g_ini.zrimg_is_script) return g_ini.path_script;
    return *g_ini.values[n];
}

bool ini_is_set(int n) { return n >= 0 && n < INI_COUNT && g_ini.values[n].has_value(); }

void ini_set(int n, std::string_view value)
{
    if (n < 0 || n >= INI_COUNT) return;
    g_ini.values[n] = std::string(value);
    value_changed(n);
}

int ini_log(std::string_view word) { return wm_ini_get(INI_LOG).find(word) != std::string::npos; }

int ini_true(int n)
{
    const std::string& v = wm_ini_get(n);
    return strcmpnc(v, "true") == 0 || v == "1";
}

int ini_number(int n)
{
    const ini_param* p = ini_param_of(n);
    assert(p && p->kind == ini_kind::number);  // every number is declared in ini_params
    const std::string& v = wm_ini_get(n);
    if (!p) return nl_atoi(v);
    if (v.empty()) return p->dflt;
    int x = nl_atoi(v);
    if (x < p->min || x > p->max || (x == 0 && p->zero_is_default)) return p->dflt;
    return x;
}

int no_trash()
{
    const std::string& v = wm_ini_get(INI_NO_TRASH);
    return v == "true" || v == "TRUE";
}

std::string trim_spaces(std::string_view text) { return std::string(nl_trim(text, WS).substr(0, INI_LINE_MAX)); }

void ini_setscript(std::string_view script)
{
    g_ini.path_script = std::string(script.substr(0, INI_PATH_MAX));
    std::string_view s = g_ini.path_script;
    auto sep = last_separator(s, false);
    std::string_view base = sep == std::string_view::npos ? s : s.substr(sep + 1);
    base = cut_at_dot(base);
    g_ini.rootname = base.empty() ? "tarvel" : std::string(base);
    g_ini.rootname_default = base.empty();
}

void ini_set_path_script(std::string_view path)
{
    g_ini.path_script = std::string(path.substr(0, INI_PATH_MAX));
}

const std::string& gzrimg() { return wm_ini_get(INI_ZRIMG); }

std::string file_work(std::string_view name)
{
    const std::string& w = wm_ini_get(INI_WORKAREA);
    return work_join(w.empty() ? wm_ini_get(INI_TEMPLATES) : w, name);
}

const std::string& get_tpl_dir()
{
    int n = g_ini.user_tpl_set;
    if (n >= 1 && n <= INI_TPL_SETS && !g_ini.tpls[n].empty()) {
        std::string& slot = g_ini.tpls[n];
        static constexpr std::string_view word = "$templates";
        if (slot.compare(0, word.size(), word) == 0)
            slot = wm_ini_get(INI_TEMPLATES) + slot.substr(word.size());
        return slot;
    }
    return wm_ini_get(INI_TEMPLATES);
}

void add_mitem(std::vector<mitem>& list, std::string_view text)
{
    auto q1 = text.find('"');
    if (q1 == std::string_view::npos || q1 < 2) return;
    if (text[q1 - 1] != ' ' && text[q1 - 1] != '\t') return;
    auto q2 = text.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return;
    mitem m;
    m.field = std::string(text.substr(0, q1 - 1));
    m.text = std::string(text.substr(q1 + 1, q2 - q1 - 1));
    if (!m.text.empty() && m.text[0] == '!') {
        m.negate = true;
        m.text.erase(0, 1);
    }
    cutter c{text.substr(q2 + 1)};
    m.var = std::string(c.next(" \t\r\n"));
    std::string_view rest = c.rest;
    auto b = rest.find_first_not_of(" \t");
    rest = b == std::string_view::npos ? std::string_view{} : rest.substr(b);
    m.value = std::string(rest.substr(0, rest.find_first_of("\r\n")));
    if (m.field.empty() || m.var.empty() || m.value.empty()) return;
    m.field_len = m.field.size();
    list.insert(list.begin(), std::move(m));
}

void al_add(std::string_view text)
{
    cutter c{text};
    int n = nl_atoi(c.next(" \t"));
    if (n < 1 || n > INI_AL_SLOTS) {
        info("faulty auto_login line n = %d", n);
        return;
    }
    std::string_view url = c.next(" \t\r\n");
    std::string_view path = c.next(" \t\r\n");
    std::string_view extra = c.next(" \t\r\n");
    g_ini.al_url[n] = std::string(url);
    if (path.empty()) return;
    g_ini.al_path[n] = std::string(path);
    g_ini.al_extra[n] = std::string(extra);
}

void ini_parse(FILE* f, std::string& vhost)
{
    g_ini.values[INI_BODY_ADD].reset();
    bool body_add_seen = false;
    bool skipping = false;
    std::string line;
    for (int lineno = 0; nl_getline(f, line, INI_LINE_MAX); lineno++) {
        std::string_view l = line;
        auto kb = l.find_first_not_of(" \t\n\r");
        if (kb == std::string_view::npos) continue;
        auto ke = l.find_first_of(" \t\n\r", kb);
        std::string key(l.substr(kb, ke == std::string_view::npos ? ke : ke - kb));
        strlwr(key);
        if (key[0] == '#') continue;
        // The value: the rest after the delimiter that ended the key, up to
        // the line end; none when the key ended the line.
        bool has_value = ke != std::string_view::npos && (l[ke] == ' ' || l[ke] == '\t');
        std::string_view value;
        if (has_value) {
            value = l.substr(ke + 1);
            value = value.substr(0, value.find('\n'));
            if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        }
        if (key == "vend") {
            skipping = false;
            continue;
        }
        if (key == "vhost") {
            cutter c{value};
            std::string_view host = c.next(" \t\r\n");
            skipping = host.empty() || host != vhost;
            continue;
        }
        if (skipping) continue;
        int n = ini_find(key);
        if (n < 0) {
            nl_msg(NL_ERROR, lang_get("E24: Unknown ini file setting line %d {%s} \n"), lineno, key.c_str());
            continue;
        }
        if (!has_value) continue;
        switch (n) {
        case INI_VHOST_MATCH:
            set_vhost_from_env(value, vhost);
            break;
        case INI_AUTO_LOGIN:
            al_add(value);
            break;
        case INI_MATCH:
            add_mitem(g_ini.match, value);
            break;
        case INI_WORK:
            add_work(value);
            break;
        case INI_TPL_SET:
            set_tpl_slot(value);
            break;
        case INI_BODY_ADD:
            if (!body_add_seen) {
                g_ini.values[INI_BODY_ADD] = trim_spaces(value);
                body_add_seen = true;
            } else {
                *g_ini.values[INI_BODY_ADD] += "\r\n" + trim_spaces(value);
            }
            break;
        default:
            g_ini.values[n] = trim_spaces(value);
            value_changed(n);
        }
    }
    apply_defaults();
}

int ini_read(std::string_view path, std::string& vhost)
{
    g_ini.read_begun = true;
    if (g_ini_hooks.read_begins) g_ini_hooks.read_begins();
    const std::string given(path.substr(0, INI_PATH_MAX));
    std::string_view x = given;
    std::string dir = ".";
    auto sep = last_separator(x, true);
    std::string_view base;
    if (sep != std::string_view::npos) {
        dir = std::string(x.substr(0, sep));
        base = cut_at_dot(x.substr(sep + 1));
    } else {
        base = cut_at_dot(x);
    }
    g_ini.xroot = dir;
    // Without a script name (run from a shell) the settings file is named
    // after the program or the "-ini" path.
    if ((g_ini.rootname == "vesk" || g_ini.rootname_default) && !base.empty())
        g_ini.rootname = std::string(base);
    const std::string& root = g_ini.rootname;
    const std::string tries[3] = {dir + "/" + root + ".ini", root + ".ini", "/etc/" + root + ".ini"};
    file_ptr f;
    for (int i = 0; i < 3 && !f; i++) {
        if (i < 2) info("Looking in (%s) for ini file\n", tries[i].c_str());
        else info("Last resort, looking in (%s) for ini file\n", tries[i].c_str());
        g_ini.config_file = tries[i].substr(0, INI_PATH_MAX);
        f.reset(fopen(g_ini.config_file.c_str(), "re"));
    }
    if (!f) {
        if (g_ini_hooks.not_found) g_ini_hooks.not_found(tries);
        return 0;
    }
    ini_parse(f.get(), vhost);
    return 1;
}
