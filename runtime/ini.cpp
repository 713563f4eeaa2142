// Settings file (see ini.h). Placeholder body: only the table itself.
#include "ini.h"

#include <strings.h>

// Finds the settings file, parses it into g_ini and answers lookups by setting number. A name's
// position in this table is its number, so the order must match the INI_ constants. ini_setscript
// has to run before ini_read, because the script's name picks the file name; ini_parse then stores
// values line by line and fills in defaults at the end. Lookups go through wm_ini_get, which
// yields an empty string for an unset value, and changes to the hiding key are passed on to the
// hiding module.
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
    "hide_key"
};

ini_state g_ini;

void ini_reset() { g_ini = ini_state{}; }

// The comparison is exact and the table is in lower case, so ini_parse lower-cases the key first.
// Returns -1 for an unknown name.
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
    return *g_ini.values[n];
}

bool ini_is_set(int n) { return n >= 0 && n < INI_COUNT && g_ini.values[n].has_value(); }

void ini_set(int n, std::string_view value)
{
    if (n >= 0 && n < INI_COUNT) g_ini.values[n] = std::string(value);
}

int ini_true(int n)
{
    const std::string& v = wm_ini_get(n);
    return strcasecmp(v.c_str(), "true") == 0 || v == "1";
}
