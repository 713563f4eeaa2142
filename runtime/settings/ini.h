// Settings file: finds the file named after the script, parses its
// "key value" lines into the settings table, applies per-virtual-host
// sections and defaults, and parses the list-valued keys (work, match,
// auto_login, tpl_set, body_add, vhost_match).
//
// Values are texts. Each setting is read through the accessor of its kind:
// wm_ini_get for a text, ini_true for a flag, ini_number for a number. The
// parameter table ini_params below declares, once for each setting that has
// them, its kind, the default stored after each read and, for numbers, the
// default and the range that ini_number applies.
//
// Values live for the process; references returned by wm_ini_get stay
// valid until that key is set again.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key numbers, in the order of the key-name table (the diagnostics page
// lists the settings in this order).
enum ini_key : int {
    INI_TEMPLATES,
    INI_POPHOST,
    INI_DEBUG,
    INI_PAGESIZE,
    INI_NOADVERT,
    INI_CGI_PATH,
    INI_ACCESS,
    INI_LOG_FILE,
    INI_READ_WRAP,
    INI_CONTENT_TYPE,
    INI_PORT,
    INI_SMTPHOST,
    INI_DOMAIN,
    INI_SEND_WRAP,
    INI_WORKAREA,
    INI_HELPEMAIL,
    INI_VAR1,
    INI_VAR2,
    INI_VAR3,
    INI_VAR4,
    INI_VAR5,
    INI_VAR6,
    INI_VAR7,
    INI_ITEM_PRE1,
    INI_ITEM_POST1,
    INI_ITEM_PRE2,
    INI_ITEM_POST2,
    INI_HIDE_IP,
    INI_FETCH_MIN,
    INI_WASTE_NAME,
    INI_OUTLOG,
    INI_RANDOMDEVICE,
    INI_COPY_NAME,
    INI_BODY_ADD,
    INI_REPLYTO_FIXED,
    INI_FORCE_PRIMARY,
    INI_HIDE_HOST,
    INI_INLINE_OPTIONS,
    INI_TIMEZONE,
    INI_NOEDIT_REPLY_TO,
    INI_NOEDIT_REAL_NAME,
    INI_POP_DELETE_DEFAULT,
    INI_RSET,
    INI_HIDE_X_MAILER,
    INI_DEFAULT_QUOTA,
    INI_DEFAULT_MAX_DMSGS,
    INI_DEFAULT_MAX_DKBYTES,
    INI_NEW_MAIL_NAME,
    INI_EMPTY_TRASH_ON_EXIT,
    INI_NO_TRASH,
    INI_AUTO_LOGOUT_MINS,
    INI_KEEP_INDEX,
    INI_MANAGER_PASSWORD,
    INI_VALID_POP,
    INI_VALID_TO,
    INI_VALID_USER,
    INI_PURGE_MINS,
    INI_DATE_FORMAT,
    INI_AT_POP,
    INI_STATS_PATH,
    INI_LOWERCASE_USERNAME,
    INI_LOWERCASE_PASSWORD,
    INI_SHOW_TIFF,
    INI_MCACHE_KBYTES,
    INI_POP_TIMEOUT,
    INI_MAX_SENDS,
    INI_NO_IPCHECK,
    INI_ALLOW_SCRIPT,
    INI_ALLOW_JAVA,
    INI_ALLOW_FORM,
    INI_PERUSER_POPHOST,
    INI_ADD_HEADER,
    INI_LANGUAGE_FILE,
    INI_TEMP_AREA,
    INI_TESTWEB,
    INI_LAST_FIRST,
    INI_FRAMES_DEFAULT,
    INI_SEPARATOR,
    INI_SAVE_V_ASIS,
    INI_URL_NEWPAGE,
    INI_HASH_NUM,
    INI_TPL_SET,
    INI_ZRIMG,
    INI_CACHE_POSTS,
    INI_SUFFIX,
    INI_VHOST_MATCH,
    INI_PICK_ABOOK_MAX,
    INI_ALLOW_DASH,
    INI_VCGI,
    INI_VALID_FROM_IP,
    INI_NO_TCODE,
    INI_COOKIE_IPCHECK,
    INI_WORK,
    INI_ALLOW_SLASH,
    INI_NO_QUOTED_PRINTABLE,
    INI_IPCHECK,
    INI_USER_PREFIX,
    INI_SWEDISH,
    INI_HASH_METHOD,
    INI_NO_REF_ENCODE,
    INI_REPLY_PREFIX,
    INI_POPLIST_WIDTH,
    INI_TOP,
    INI_USE_PAGE_SIZE,
    INI_NO_MANAGER,
    INI_SET_CHARSET,
    INI_NOTEST,
    INI_MANAGER_IP,
    INI_TEXT_STDIN,
    INI_WML,
    INI_NO_PICK_IN_TOLIST,
    INI_STATS,
    INI_BODY_LIMIT,
    INI_SMTP_PORT,
    INI_PREFIX,
    INI_LOCK_ID,
    INI_LOGOUT_TIME,
    INI_LOG,
    INI_ISO,
    INI_NO_LOCKS,
    INI_ALLOW_DOT,
    INI_UTOK_COOKIE,
    INI_ALLOW_DOTDOT_SLASH,
    INI_MATCH,
    INI_ORIGINAL_POPHOST,
    INI_AUTO_LOGIN,
    INI_NETAUTH,
    INI_NO_DELETE,
    INI_FIXED_FOLDERS,
    INI_REQUIRE_COOKIES,
    INI_NO_RENAME,
    INI_LOWERCASE_POPHOST,
    INI_LIMIT_LIST,
    INI_SET_STATUS,
    INI_READ_STATUS,
    INI_NO_CHECKSUM,
    INI_NO_COOKIE_DOMAIN,
    INI_NO_SENDER,
    INI_FLD_MAXLENGTH,
    INI_EXTENDED_INDEX,
    INI_READ_FLAG,
    INI_LOCK_WAIT,
    INI_LOCK_OLD,
    INI_PAUSE,
    INI_NFS,
    INI_LOCK_FORCE_WAIT,
    INI_POP_DELAY,
    INI_STREAM_MAX,
    INI_FIX_FROM,
    INI_POP_RETRY,
    INI_POP_BUSY,
    INI_NO_CMD_URL,
    INI_EMPTY_PASSWORDS,
    INI_NO_SLASH_FILENAME,
    INI_DISKUSE_ON_LOGOUT,
    INI_NO_NEW_USERS,
    INI_DUMP,
    INI_SMTP_AUTH,
    INI_TESTWEB_PASS,
    INI_TESTWEB2_PASS,
    INI_HIDE_KEY,
    INI_POPPASS_PORT,
    INI_COUNT
};

extern const std::array<const char*, INI_COUNT> ini_names;

enum class ini_kind : unsigned char { text, flag, number };

// One setting's declaration. `stored` is put into the table after each read
// while the setting is unset (what the diagnostics page then lists). For a
// number, ini_number gives `dflt` when the text is empty, when the number
// is outside min..max, and for 0 when zero_is_default is set.
struct ini_param {
    int key;
    ini_kind kind = ini_kind::text;
    const char* stored = nullptr;
    int dflt = 0;
    int min = INT_MIN;
    int max = INT_MAX;
    bool zero_is_default = false;
};

// The parameter table: every number, and every flag and text that has a
// default. A setting not listed is a text (or flag) without a default.
inline constexpr ini_param ini_params[] = {
    // Flags and texts with a default.
    {.key = INI_CACHE_POSTS, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_FORCE_PRIMARY, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_KEEP_INDEX, .kind = ini_kind::flag, .stored = "true"},
    // The diagnostics pages need no login: off unless a setting turns them on.
    {.key = INI_NOTEST, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_POP_DELETE_DEFAULT, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_SET_CHARSET, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_URL_NEWPAGE, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_UTOK_COOKIE, .kind = ini_kind::flag, .stored = "true"},
    {.key = INI_POP_BUSY, .stored = "try again"},
    {.key = INI_READ_FLAG, .stored = "O"},
    {.key = INI_REPLY_PREFIX, .stored = ">"},
    {.key = INI_TOP, .stored = "_top"},
    {.key = INI_USER_PREFIX, .stored = "u_"},

    // Numbers. Minutes, seconds and kilobytes as their names say.
    {.key = INI_AUTO_LOGOUT_MINS, .kind = ini_kind::number, .stored = "60", .dflt = 60},
    {.key = INI_BODY_LIMIT, .kind = ini_kind::number},
    {.key = INI_COOKIE_IPCHECK, .kind = ini_kind::number, .stored = "3", .dflt = 3},
    {.key = INI_DEFAULT_MAX_DKBYTES, .kind = ini_kind::number, .stored = "4000", .dflt = 4000},
    {.key = INI_DEFAULT_MAX_DMSGS, .kind = ini_kind::number, .stored = "100", .dflt = 100},
    {.key = INI_DEFAULT_QUOTA, .kind = ini_kind::number, .stored = "100000", .dflt = 100000},
    {.key = INI_FETCH_MIN, .kind = ini_kind::number, .stored = "200", .dflt = 200},
    {.key = INI_FLD_MAXLENGTH, .kind = ini_kind::number, .dflt = 14, .min = 1},
    {.key = INI_HASH_NUM, .kind = ini_kind::number, .dflt = 2, .min = 1, .max = 500},
    {.key = INI_IPCHECK, .kind = ini_kind::number, .stored = "3", .dflt = 3},
    {.key = INI_LOCK_FORCE_WAIT, .kind = ini_kind::number},
    {.key = INI_LOCK_OLD, .kind = ini_kind::number, .stored = "300", .dflt = 300},
    {.key = INI_LOCK_WAIT, .kind = ini_kind::number, .stored = "5", .dflt = 5},
    {.key = INI_MAX_SENDS, .kind = ini_kind::number, .stored = "500", .dflt = 500},
    {.key = INI_MCACHE_KBYTES, .kind = ini_kind::number, .stored = "10", .dflt = 10},
    {.key = INI_PAUSE, .kind = ini_kind::number},
    {.key = INI_PICK_ABOOK_MAX, .kind = ini_kind::number, .dflt = 256, .min = 1},
    {.key = INI_POP_DELAY, .kind = ini_kind::number},
    {.key = INI_POP_RETRY, .kind = ini_kind::number, .stored = "1", .dflt = 1},
    {.key = INI_POP_TIMEOUT, .kind = ini_kind::number, .stored = "30", .dflt = 30, .min = 1},
    {.key = INI_POPLIST_WIDTH, .kind = ini_kind::number},
    {.key = INI_PORT, .kind = ini_kind::number, .dflt = 110, .min = 1, .max = 65535},
    // The poppassd server of the password page, on each account's host.
    {.key = INI_POPPASS_PORT, .kind = ini_kind::number, .dflt = 106, .min = 1, .max = 65535},
    {.key = INI_PURGE_MINS, .kind = ini_kind::number},
    // Wrap columns: negative ones mean what the wrapping code says.
    {.key = INI_READ_WRAP, .kind = ini_kind::number, .dflt = 85, .zero_is_default = true},
    {.key = INI_SEND_WRAP, .kind = ini_kind::number, .dflt = 75, .zero_is_default = true},
    {.key = INI_SMTP_PORT, .kind = ini_kind::number, .dflt = 25, .min = 1, .max = 65535},
    {.key = INI_STREAM_MAX, .kind = ini_kind::number, .dflt = 1, .min = 1, .max = 100},
};

// The declaration of a setting, or null when it has none.
constexpr const ini_param* ini_param_of(int key)
{
    for (const ini_param& p : ini_params)
        if (p.key == key) return &p;
    return nullptr;
}

constexpr std::size_t INI_LINE_MAX = 511;    // settings line, trim_spaces result
constexpr std::size_t INI_PATH_MAX = 511;    // rootname, path_script, xroot, config_file
constexpr std::size_t INI_VHOST_MAX = 255;   // virtual-host name
constexpr int INI_TPL_SETS = 29;             // template-set slots 1..29
constexpr int INI_AL_SLOTS = 10;             // auto_login slots 1..10

// One line of the `work` setting: user names from..to live below dir.
struct work_range {
    std::string from, to, dir;
};

// One line of the `match` setting: when the index field `field` of a
// message row contains `text` (does not, with negate), the template
// variable `var` is set to `value`.
struct mitem {
    std::size_t field_len = 0;
    std::string field, text;
    bool negate = false;
    std::string var, value;
};

struct ini_state {
    std::array<std::optional<std::string>, INI_COUNT> values;
    std::string rootname = "tarvel";  // base name of the script
    bool rootname_default = false;    // the script name gave none: the path's base counts
    std::string path_script;          // SCRIPT_NAME as given (or cgi_path)
    std::string xroot;                // directory looked in first
    std::string config_file;          // path tried last
    std::array<std::string, INI_TPL_SETS + 1> tpls;  // template sets 1..29
    std::vector<work_range> work;     // file order
    std::vector<mitem> match;         // newest first
    std::array<std::string, INI_AL_SLOTS + 1> al_url, al_path, al_extra;  // slots 1..10
    std::string g_newpop;
    std::optional<std::string> g_oldpop;
    bool zrimg_is_script = false;     // zrimg defaults to path_script, which it follows
    int user_tpl_set = 0;             // the user's template set (user settings)
    bool read_begun = false;          // a settings read has begun (messages go to the log)
};
extern ini_state g_ini;

// What the reader tells the module above it that writes the log and the
// page (the output module installs both with the leaves' sink; ini_reset
// keeps them). Other messages go through the sink of nlib.
struct ini_hooks {
    // A read begins: from now on messages go to the log file.
    void (*read_begins)() = nullptr;
    // No settings file in any of the three places tried, in the order tried.
    void (*not_found)(const std::string (&tried)[3]) = nullptr;
};
extern ini_hooks g_ini_hooks;

// Back to the state at process start (tests).
void ini_reset();

// Records SCRIPT_NAME: path_script and the base name rootname.
void ini_setscript(std::string_view script);
// Replaces the script path used in links (the `cgi_path` setting); a
// defaulted `zrimg` follows path_script however it is changed.
void ini_set_path_script(std::string_view path);
// The base address of the template images: `zrimg` after the defaults.
const std::string& gzrimg();
// Locates and parses the settings file; 1 when one was read, 0 when none.
// vhost is the lower-case virtual-host name, which `vhost_match` may change.
[[nodiscard]] int ini_read(std::string_view path, std::string& vhost);
// Parses an open settings file (the second half of ini_read).
void ini_parse(FILE* f, std::string& vhost);
// Position of a key name (exact), -1 when absent.
int ini_find(std::string_view name);
// Value of key n; the empty string when unset. Valid until key n is set.
const std::string& wm_ini_get(int n);
bool ini_is_set(int n);
void ini_set(int n, std::string_view value);
// 1 for "true" in any letter case or exactly "1".
int ini_true(int n);
// The number of a setting declared a number in ini_params: its text read
// as nl_atoi reads it, or the declared default (see ini_param).
int ini_number(int n);
// 1 when the `log` setting holds the word; words are found as substrings,
// so "query_string" also switches on "query".
int ini_log(std::string_view word);
// 1 when `no_trash` is exactly "true" or "TRUE".
int no_trash();
// A copy without leading and trailing white space, at most INI_LINE_MAX.
std::string trim_spaces(std::string_view text);
// The path of `name` in the work area: the `workarea` setting, or the
// `templates` setting when that is empty, joined as work_join (nhash.h)
// does; at most FILE_WORK_MAX characters.
std::string file_work(std::string_view name);
// The template directory: `templates`, or the user's template set.
const std::string& get_tpl_dir();
// Parses one `match` value onto the front of the list.
void add_mitem(std::vector<mitem>& list, std::string_view text);
// Parses one `auto_login` value into its numbered slot.
void al_add(std::string_view text);
