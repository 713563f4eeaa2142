// The user settings record and the "user.dat" line format (see user.h).
#include "user.h"

#include "addr.h"
#include "encode.h"
#include "hide.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "tcplib.h"
#include "var.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <vector>

user_settings user_record;

void user_reset() { user_record = user_settings{}; }

std::string user_tab_field(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

bool user_var_name_ok(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}

std::string user_cr_encode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c != '\r') out += c;
    }
    return out;
}

std::string user_cr_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;
        if (text[i] == 'n') out += '\n';
        else if (text[i] == '\\') out += '\\';
    }
    return out;
}

namespace {

// The slot number at the start of a slot line and the text after its
// first blank; false without a blank.
bool split_slot(std::string_view value, int& n, std::string_view& rest)
{
    std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos) return false;
    n = nl_atoi(value.substr(0, blank));
    rest = value.substr(blank + 1);
    return true;
}

// Fields between tabs; empty ones count, a trailing empty one does not.
std::vector<std::string_view> tab_split(std::string_view text)
{
    std::vector<std::string_view> f;
    while (!text.empty()) {
        std::size_t t = text.find('\t');
        f.push_back(text.substr(0, t));
        if (t == std::string_view::npos) break;
        text.remove_prefix(t + 1);
    }
    return f;
}

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

}  // namespace

namespace {

bool slot_has_host(int n)
{
    return n >= 0 && n < POP_MAX && g_user.xpop_name[n] && !g_user.xpop_name[n]->empty();
}

}  // namespace

int user_add_folder(std::string_view value)
{
    int n = 0;
    std::string_view name;
    if (!split_slot(value, n, name)) return 0;
    if (n < 0 || n >= FLD_MAX) return 0;
    user_record.xfld_name[n] = std::string(name);
    if (user_record.nxfld < n + 1) user_record.nxfld = n + 1;
    imsg("add_folder %d %s\n", n, g_user.xfld_name[n]->c_str());
    return 1;
}

int user_add_pophost(std::string_view value)
{
    int n = 0;
    std::string_view rest;
    if (!split_slot(value, n, rest) || n < 0 || n >= POP_MAX) return 0;
    user_record.xpop_name[n].reset();
    user_record.xpop_user[n].clear();
    user_record.xpop_pass[n].clear();
    user_record.xpop_reply[n].clear();
    user_record.xpop_port[n].clear();
    std::vector<std::string_view> f = tab_split(rest);
    if (f.size() <= 3) {
        imsg("Change in pophost %d data tokens\n", static_cast<int>(f.size()));
        if (!f.empty()) {
            user_record.xpop_name[n] = std::string(f[0]);
            user_record.xpop_del[n] = 0;
        }
        return 1;
    }
    user_record.xpop_name[n] = std::string(f[0]);
    user_record.xpop_user[n] = f[1];
    user_record.xpop_pass[n] = x_unhide(user_record.xuser, f[2], HIDE_PASSWORD_SEED);
    user_record.xpop_del[n] = nl_atoi(f[3]);
    if (f.size() > 4) user_record.xpop_reply[n] = f[4];
    if (f.size() > 5) user_record.xpop_port[n] = f[5];
    else if (!wm_ini_get(INI_PORT).empty()) user_record.xpop_port[n] = wm_ini_get(INI_PORT);
    else user_record.xpop_port[n] = "110";
    return 1;
}

int user_add_rule(std::string_view value)
{
    int n = 0;
    std::string_view rest;
    if (!split_slot(value, n, rest)) return 0;
    std::vector<std::string_view> f = tab_split(rest);
    if (f.size() <= 5) {
        emsg(lang_get("E18: Error in rule entry %d tokens\n"), static_cast<int>(f.size()));
        return 1;
    }
    if (n < 0 || n >= RULE_MAX) {
        std::string from_blank(value.substr(value.find(' ')));
        emsg(lang_get("E30: Error in rule entry %s\n"), from_blank.c_str());
        return 1;
    }
    user_record.xrule_hdr[n] = f[0];
    user_record.xrule_contains[n] = f[1];
    user_record.xrule_action[n] = f[2];
    user_record.xrule_folder[n] = f[3];
    user_record.xrule_addr[n] = f[4];
    user_record.xrule_case[n] = nl_atoi(f[5]);
    if (user_record.nxrules < n + 1) user_record.nxrules = n + 1;
    return 1;
}

void user_add_newaddr(litem_list& list, std::string_view text)
{
    std::optional<std::string> bare = addr_only(text);
    if (!bare) return;
    for (const litem* p = list.get(); p; p = p->next.get()) {
        std::optional<std::string> other = addr_only(p->text);
        if (other && *other == *bare) return;
    }
    add_litem(list, text);
}

int user_fld_find(std::string_view name)
{
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++)
        if (g_user.xfld_name[i] && *g_user.xfld_name[i] == name) return i;
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++)
        if (g_user.xfld_name[i] && lc_equal(*g_user.xfld_name[i], name)) return i;
    return -1;
}

// ---------------------------------------------------------------- the key table

namespace {

// How the value of a key is read and written.
enum class uk : unsigned char {
    number,   // decimal, an int field of the record
    text,     // a text field, cut to `limit` on reading
    encoded,  // a text field written with cr_encode, read with cr_decode and cut to `limit`
    list,     // one entry of a sender or child list a line (add_newaddr_litem)
    // Keys whose reading or writing does more than store one value; the
    // switches of user_read_line and user_format say what.
    has_checksum, from, folder, dflt_reply, domain, frames, v_asis, cookie, log_time, tpl_set,
    tcode, ltcode, body_limit, sw, remote_addr, pophost, pop_cur, rule, user_vars, checksum,
};

// When a key's line is written.
enum class uw : unsigned char { always, when_set, when_nonzero, when_positive, when_no_parent };

struct user_key {
    std::string_view name;  // "" for lines that are no key (the user variables)
    uk kind;
    uw written = uw::always;
    int user_settings::*num = nullptr;
    std::string user_settings::*text = nullptr;
    litem_list user_settings::*list = nullptr;
    int list_index = 0;  // of user_line_counts::bare
    std::size_t limit = std::string::npos;
};

constexpr user_key number(std::string_view name, int user_settings::*f, uw w = uw::always)
{
    return {.name = name, .kind = uk::number, .written = w, .num = f};
}
constexpr user_key text(std::string_view name, std::string user_settings::*f, uw w = uw::when_set,
                        std::size_t limit = std::string::npos)
{
    return {.name = name, .kind = uk::text, .written = w, .text = f, .limit = limit};
}
constexpr user_key capped(std::string_view name, std::string user_settings::*f, std::size_t limit)
{
    return text(name, f, uw::always, limit);
}
constexpr user_key list(std::string_view name, litem_list user_settings::*f, int index, uw w = uw::always)
{
    return {.name = name, .kind = uk::list, .written = w, .list = f, .list_index = index};
}
constexpr user_key special(std::string_view name, uk kind) { return {.name = name, .kind = kind}; }

using U = user_settings;

// Every line of "user.dat", in the order of writing. The reader looks a
// key up here; the writer walks the table.
constexpr user_key USER_KEYS[] = {
    special("has_checksum", uk::has_checksum),
    special("from", uk::from),
    special("folder", uk::folder),
    {.name = "sig", .kind = uk::encoded, .text = &U::xsig, .limit = XSIG_MAX},
    {.name = "uaddress", .kind = uk::encoded, .written = uw::when_set, .text = &U::uaddress},
    text("usex", &U::usex),
    text("child_edit", &U::child_edit),
    text("parent", &U::parent),
    list("af:", &U::accept_from, 0),
    list("rf:", &U::reject_from, 1),
    list("ch:", &U::children, 2, uw::when_no_parent),
    capped("nm_sound", &U::nm_sound, NM_SOUND_MAX),
    text("ni", &U::next_item),
    text("pi", &U::prev_item),
    text("uvar1", &U::uvar1),
    text("uvar2", &U::uvar2),
    text("uvar3", &U::uvar3),
    text("uvar4", &U::uvar4),
    number("gutokc", &U::gutokc, uw::when_nonzero),
    capped("dflt_key", &U::xdflt_key, DFLT_KEY_MAX),
    {.name = "dflt_reply", .kind = uk::dflt_reply, .text = &U::xdflt_reply, .limit = DFLT_REPLY_MAX},
    {.name = "domain", .kind = uk::domain, .written = uw::when_set, .text = &U::xdomain},
    capped("real_name", &U::xreal_name, REAL_NAME_MAX),
    number("popall", &U::xpopall, uw::when_nonzero),
    number("v_font", &U::v_font),
    number("v_myfrom", &U::v_myfrom),
    number("uage", &U::uage),
    number("umax_attach", &U::umax_attach),
    number("refresh", &U::xrefresh),
    number("nnew_sl", &U::gnnew_sl, uw::when_nonzero),
    special("frames", uk::frames),
    number("autoadd", &U::xautoadd),
    number("autoadda", &U::xautoadda),
    text("abo", &U::abook_only),
    text("add_book", &U::xadd_book),
    number("page_size", &U::xpage_size, uw::when_positive),
    number("wml_page_size", &U::wml_xpage_size, uw::when_positive),
    number("v_headers", &U::v_headers),
    number("v_inline", &U::v_inline),
    {.name = "v_asis", .kind = uk::v_asis, .num = &U::v_asis},
    number("fetch_last", &U::xfetch_last),
    number("rejected", &U::rejected, uw::when_nonzero),
    number("last_login", &U::xlast_login),
    number("ll", &U::xll),
    special("c:", uk::cookie),
    text("sort_on", &U::sort_on),
    special("log_time", uk::log_time),
    number("fld", &U::xfolder),
    number("dfld", &U::xdstfld, uw::when_nonzero),
    number("rdst", &U::grdst),
    number("diskuse", &U::xdiskuse),
    number("msgs", &U::xmsgs),
    special("tpl_set", uk::tpl_set),
    number("disk_quota", &U::xdiskquota),
    number("max_download_kbytes", &U::xmax_download_kbytes),
    number("max_download_msgs", &U::xmax_download_msgs),
    number("nextid", &U::xnextid),
    number("copyself", &U::xcopyself),
    number("send_autocc", &U::xautocc),
    number("rmove", &U::xrmove),
    number("nosortpick", &U::xnosortpick, uw::when_nonzero),
    number("nosortaddr", &U::xnosortaddr, uw::when_nonzero),
    number("wysiwyg", &U::xwysiwyg, uw::when_nonzero),
    number("addsig", &U::xaddsig),
    {.name = "tcode", .kind = uk::tcode, .num = &U::xtcode},
    {.name = "ltcode", .kind = uk::ltcode, .num = &U::xltcode},
    number("sends", &U::xsends),
    number("send_day", &U::xsend_day),
    {.name = "body_limit", .kind = uk::body_limit, .written = uw::when_nonzero, .num = &U::body_limit},
    special("sw", uk::sw),
    {.name = "remote_addr", .kind = uk::remote_addr, .text = &U::xremote_addr, .limit = REMOTE_ADDR_MAX},
    text("addr_books", &U::addr_books),
    text("gaddr_books", &U::gaddr_books),
    special("pophost", uk::pophost),
    special("pop_cur", uk::pop_cur),
    special("rule", uk::rule),
    special("", uk::user_vars),
    special("checksum", uk::checksum),
};

const user_key* find_key(std::string_view name)
{
    static const std::unordered_map<std::string_view, const user_key*> by_name = [] {
        std::unordered_map<std::string_view, const user_key*> m;
        for (const user_key& k : USER_KEYS)
            if (!k.name.empty()) m.emplace(k.name, &k);
        return m;
    }();
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// add_newaddr_litem for one list of the file being read, through the set
// of bare addresses already listed.
void add_read_litem(user_line_counts& counts, const user_key& k, std::string_view text)
{
    if (!counts.seeded) {
        for (const user_key& l : USER_KEYS) {
            if (l.kind != uk::list) continue;
            for (const litem* p = (user_record.*l.list).get(); p; p = p->next.get())
                if (auto b = addr_only(p->text)) counts.bare[static_cast<std::size_t>(l.list_index)].insert(std::move(*b));
        }
        counts.seeded = true;
    }
    std::optional<std::string> bare = addr_only(text);
    if (bare && counts.bare[static_cast<std::size_t>(k.list_index)].insert(std::move(*bare)).second)
        add_litem(user_record.*k.list, text);
}

const std::string& user_prefix()
{
    static const std::string fallback = "u_";
    const std::string& p = wm_ini_get(INI_USER_PREFIX);
    return p.empty() ? fallback : p;
}

}  // namespace

std::size_t user_key_limit(std::string_view key)
{
    const user_key* k = find_key(key);
    return k ? k->limit : std::string::npos;
}

// ---------------------------------------------------------------- reading

void user_read_line(std::string_view line, bool from_default, user_line_counts& counts)
{
    std::size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) return;
    line.remove_prefix(b);
    std::size_t blank = line.find(' ');
    std::string_view key = line.substr(0, std::min(blank, USER_KEY_MAX));
    std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    // The value ends at the first CR or LF (find_first_of would test every
    // character against the set one call at a time).
    std::size_t e = std::min(value.find('\r'), value.find('\n'));
    if (e != std::string_view::npos) value = value.substr(0, e);

    std::string substituted;
    if (from_default) {
        if (std::size_t at = value.find("%%user%%"); at != std::string_view::npos) {
            substituted = std::string(value.substr(0, at)) + user_only(g_user.xuser) +
                          std::string(value.substr(at + 8));
            if (substituted.size() > DEFAULT_VALUE_MAX) substituted.resize(DEFAULT_VALUE_MAX);
            value = substituted;
        }
    }
    if (value.empty()) return;

    const std::string& prefix = user_prefix();
    if (key.starts_with(prefix)) {
        if (!user_var_name_ok(key)) return;
        // A user variable was set by a request: it keeps the request's mark
        // through the file, so pages escape it and commands never get it.
        var_set_marked(key, value);
        if (key == "u_eight_bit") g_enc.g_eight_bit = nl_atoi(value) != 0;
        return;
    }

    const user_key* k = find_key(key);
    if (!k) return;
    user_settings& u = user_record;
    switch (k->kind) {
    case uk::number: u.*k->num = nl_atoi(value); break;
    case uk::text: u.*k->text = cut(value, k->limit); break;
    case uk::encoded: u.*k->text = cut(user_cr_decode(value), k->limit); break;
    case uk::list: add_read_litem(counts, *k, value); break;
    case uk::has_checksum: counts.has_checksum = nl_atoi(value); break;
    case uk::checksum: counts.checksum = nl_atoi(value); break;
    case uk::from: user_addfrom(0, value); break;
    case uk::folder: user_add_folder(value); break;
    case uk::pophost: user_add_pophost(value); break;
    case uk::rule: user_add_rule(value); break;
    case uk::dflt_reply:
        if (value.starts_with("$(user)"))
            u.xdflt_reply = cut(user_only(u.xuser) + std::string(value.substr(7)), DFLT_REPLY_USER_MAX);
        else
            u.xdflt_reply = cut(value, k->limit);
        break;
    case uk::domain:
        u.xdomain = value;
        user_set_domain(value);
        break;
    case uk::frames: g_req.xisframes = nl_atoi(value) != 0; break;
    case uk::v_asis: u.v_asis = ini_true(INI_SAVE_V_ASIS) ? nl_atoi(value) : 0; break;
    case uk::cookie: u.xcookie = tdecode(value); break;
    case uk::log_time: u.xlog_time = nl_atoi(value); break;
    case uk::tpl_set: g_ini.user_tpl_set = nl_atoi(value); break;
    case uk::tcode:
        u.xtcode = u.old_xtcode = nl_atoi(value);
        if (!counts.ltcode_seen) u.xltcode = u.old_xltcode = u.xtcode;
        break;
    case uk::ltcode:
        u.xltcode = u.old_xltcode = nl_atoi(value);
        counts.ltcode_seen = true;
        break;
    case uk::body_limit:
        u.body_limit = nl_atoi(value);
        if (ini_log("body_limit"))
            imsg("body_limit set from user.dat file to %d", u.body_limit);
        break;
    case uk::sw: u.g_xsw = true; break;
    case uk::remote_addr: u.xremote_addr = cut(value, k->limit); break;
    case uk::pop_cur: {
        int n = nl_atoi(value);
        u.xpop_cur = n >= 0 && n < POP_MAX ? n : 0;
        break;
    }
    case uk::user_vars: break;
    }
}

// ---------------------------------------------------------------- writing

namespace {

struct line_writer {
    std::string& out;
    int lines = 0;
    void text(std::string_view key, std::string_view value)
    {
        out.append(key);
        out += ' ';
        // Appended whole, then CR and LF blanked in place: appending one
        // character at a time took twice as long.
        const std::size_t start = out.size();
        out.append(value);
        std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                        [](char c) { return c == '\r' || c == '\n'; }, ' ');
        out += '\n';
        lines++;
    }
    void number(std::string_view key, long n)
    {
        char buf[24];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
        (void)ec;
        text(key, std::string_view(buf, static_cast<std::size_t>(p - buf)));
    }
    void list(std::string_view key, const litem_list& l)
    {
        for (const litem* p = l.get(); p; p = p->next.get()) text(key, p->text);
    }
};

// Whether the line of key k is written for a value that is set (a text
// that is not empty) or, for a number, n.
bool is_written(const user_key& k, bool set, long n)
{
    switch (k.written) {
    case uw::always: return true;
    case uw::when_set: return set;
    case uw::when_nonzero: return n != 0;
    case uw::when_positive: return n > 0;
    case uw::when_no_parent: return g_user.parent.empty();
    }
    return true;
}

// "$(pophost)" in the default reply address becomes the login's POP3 host,
// or slot 0's; the expanded text stays in the record.
void expand_reply()
{
    std::string& r = user_record.xdflt_reply;
    std::size_t at = r.find("$(pophost)");
    if (at == std::string::npos) return;
    std::string host = !g_user.xpophost.empty() ? g_user.xpophost : g_user.xpop_name[0].value_or("");
    if (host.empty()) return;
    r = r.substr(0, at) + host + r.substr(at + 10);
    if (r.size() > DFLT_REPLY_EXPAND_MAX) r.resize(DFLT_REPLY_EXPAND_MAX);
}


}  // namespace

int user_format(std::string& out, std::string_view remote_addr, long now)
{
    user_settings& u = user_record;
    const bool counted = !ini_true(INI_NO_CHECKSUM);
    line_writer w{out};
    for (const user_key& k : USER_KEYS) {
        switch (k.kind) {
        case uk::number:
            if (is_written(k, true, u.*k.num)) w.number(k.name, u.*k.num);
            break;
        case uk::text:
        case uk::domain:
            if (is_written(k, !(u.*k.text).empty(), 0)) w.text(k.name, u.*k.text);
            break;
        case uk::encoded:
            if (is_written(k, !(u.*k.text).empty(), 0)) w.text(k.name, user_cr_encode(u.*k.text));
            break;
        case uk::list:
            if (is_written(k, true, 0)) w.list(k.name, u.*k.list);
            break;
        case uk::v_asis:
        case uk::tcode:
        case uk::ltcode:
        case uk::body_limit:
            if (is_written(k, true, u.*k.num)) w.number(k.name, u.*k.num);
            break;
        case uk::has_checksum:
            if (counted) w.text(k.name, "-1");
            break;
        case uk::checksum:
            if (counted) w.number(k.name, w.lines + 1);
            break;
        case uk::from:
            for (const std::string& f : u.ufrom)
                if (!f.empty()) w.text(k.name, f);
            break;
        case uk::folder:
            for (int i = 0; i < u.nxfld && i < FLD_MAX; i++)
                if (u.xfld_name[i]) w.text(k.name, std::to_string(i) + " " + *u.xfld_name[i]);
            break;
        case uk::dflt_reply:
            expand_reply();
            w.text(k.name, u.xdflt_reply);
            break;
        case uk::frames: w.number(k.name, g_req.xisframes ? 1 : 0); break;
        case uk::cookie:
            if (u.xcookie) w.text(k.name, tencode(u.xcookie));
            break;
        case uk::log_time: w.number(k.name, now); break;
        case uk::tpl_set: w.number(k.name, g_ini.user_tpl_set); break;
        case uk::sw:
            if (u.g_sw) w.text(k.name, "1");
            break;
        case uk::remote_addr: w.text(k.name, remote_addr); break;
        case uk::pophost: {
            bool cur_written = false;
            for (int i = 0; i < POP_MAX; i++) {
                if (!u.xpop_name[i] || u.xpop_user[i].empty()) continue;
                if (i == u.xpop_cur) cur_written = true;
                std::string v = std::to_string(i) + " " + user_tab_field(*u.xpop_name[i]) + "\t" +
                                user_tab_field(u.xpop_user[i]) + "\t" +
                                (u.xpop_pass[i].empty() ? std::string()
                                                        : x_hide(u.xuser, u.xpop_pass[i], HIDE_PASSWORD_SEED)) +
                                "\t" + std::to_string(u.xpop_del[i]) + "\t" + user_tab_field(u.xpop_reply[i]) + "\t" +
                                user_tab_field(user_pop_port(i));
                w.text(k.name, v);
            }
            if (!cur_written) u.xpop_cur = 0;
            break;
        }
        case uk::pop_cur: w.number(k.name, u.xpop_cur); break;
        case uk::rule: {
            // A rule whose header holds the translated "(No Rule)" is dropped.
            const char* no_rule = u.nxrules > 0 ? lang_get("(No Rule)") : "";
            int written = 0;
            for (int i = 0; i < u.nxrules && i < RULE_MAX; i++) {
                if (u.xrule_hdr[i].find(no_rule) != std::string::npos && *no_rule) continue;
                std::string v = std::to_string(written++) + " ";
                for (const std::string* f : {&u.xrule_hdr[i], &u.xrule_contains[i], &u.xrule_action[i],
                                             &u.xrule_folder[i], &u.xrule_addr[i]}) {
                    v += user_tab_field(*f);
                    v += '\t';
                }
                v += std::to_string(u.xrule_case[i]);
                v += '\t';
                w.text(k.name, v);
            }
            break;
        }
        case uk::user_vars: {
            const std::string& prefix = user_prefix();
            for (int i = 0; i < g_var.nvar; i++) {
                const std::string& name = g_var.var_names[i];
                if (!name.starts_with(prefix) || g_var.var_values[i].empty()) continue;
                // A name from a request field must not carry a blank or a
                // line end into the file.
                if (!user_var_name_ok(name)) continue;
                w.text(name, g_var.var_values[i]);
            }
            break;
        }
        }
    }
    return w.lines;
}

// ---------------------------------------------------------------- derived

std::string user_only(std::string_view id)
{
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
    if (!suffix.empty() && s.size() > suffix.size()) s.resize(s.size() - suffix.size());
    if (s.size() <= prefix.size()) return "";
    return s.substr(prefix.size());
}

std::string user_domain()
{
    const bool cur = slot_has_host(g_user.xpop_cur);
    if (g_user.mail_domain) {
        if (*user_record.mail_domain == "$pophost" && cur) user_record.mail_domain = *user_record.xpop_name[user_record.xpop_cur];
        return *g_user.mail_domain;
    }
    std::string d = wm_ini_get(INI_DOMAIN);
    if (d == "$pophost" && cur) d = *g_user.xpop_name[g_user.xpop_cur];
    if (d.empty()) d = tcp_hostname();
    return d;
}

void user_set_domain(std::string_view text) { user_record.mail_domain = std::string(text); }

std::string user_pop_port(int n)
{
    if (n > 0 && n < POP_MAX && !g_user.xpop_port[n].empty()) return g_user.xpop_port[n];
    if (!wm_ini_get(INI_PORT).empty()) return wm_ini_get(INI_PORT);
    return "110";
}

// ---------------------------------------------------------------- recent addresses

namespace {

std::optional<std::string> bare_lower(std::string_view text)
{
    std::optional<std::string> a = addr_only(text);
    if (!a || a->empty()) return std::nullopt;
    return nl_lower(*a);
}

// The bare address of each slot as last worked out, with the text it came
// from: adding the list read from the settings file compares every new
// entry with every stored one, and the stored ones rarely change.
struct bare_memo {
    std::string text;
    std::optional<std::string> bare;
};
std::array<bare_memo, UFROM_MAX> g_bare;

const std::optional<std::string>& slot_bare(std::size_t i)
{
    bare_memo& m = g_bare[i];
    if (m.text != g_user.ufrom[i]) {
        m.text = g_user.ufrom[i];
        m.bare = bare_lower(m.text);
    }
    return m.bare;
}

}  // namespace

std::vector<std::string> user_from_list(std::string_view list)
{
    const std::string copy(list.substr(0, UFROM_TEXT_MAX));
    std::vector<std::string> out;
    addr_next tok(copy, ",");
    while (std::optional<std::string_view> piece = tok()) out.emplace_back(*piece);
    return out;
}

std::string user_from_text(std::string_view text)
{
    std::string s(text.substr(0, UFROM_TEXT_MAX));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    // Every white-space character but the blank is a control character.
    return std::string(nl_trim(s, " "));
}

void user_clear()
{
    for (std::string& f : user_record.ufrom) f.clear();
}

void user_addfrom(int changed, std::string_view list)
{
    for (const std::string& piece : user_from_list(list)) user_addfrom1(changed, piece);
}

void user_addfrom1(int changed, std::string_view text) { user_addfrom2(changed, user_from_text(text)); }

void user_addfrom2(int changed, std::string_view text)
{
    if (text.find('@') == std::string_view::npos) return;
    const std::optional<std::string> bare = bare_lower(text);
    if (!bare) return;
    for (std::size_t i = 0; i < g_user.ufrom.size(); i++)
        if (!g_user.ufrom[i].empty() && slot_bare(i) == bare) return;
    if (user_record.atfrom > UFROM_MAX - 1 || user_record.atfrom < 0) user_record.atfrom = 0;
    user_record.ufrom[static_cast<std::size_t>(user_record.atfrom++)] = std::string(text);
    if (changed) user_record.ui_changed = 1;
}

void user_add_diskuse(long long delta)
{
    long long v = static_cast<long long>(g_user.xdiskuse) + delta;
    user_record.xdiskuse = static_cast<int>(std::clamp<long long>(v, INT32_MIN, DISKUSE_MAX));
    user_record.ui_changed = 1;
}

// ---------------------------------------------------------------- changes

void user_changed() { user_record.ui_changed = 1; }
void user_unchanged() { user_record.ui_changed = 0; }
void user_set_bad(bool bad) { user_record.gbad = bad; }
void user_set_id(std::string_view id) { user_record.xuser = std::string(id); }

void user_set_waste(std::string_view name)
{
    user_record.xwastename = std::string(name);
    user_record.xwaste = user_fld_find(name);
}
void user_set_pophost(std::string_view host) { user_record.xpophost = std::string(host); }
void user_set_xdomain(std::string_view domain) { user_record.xdomain = std::string(domain); }

void user_accounts_reset(int del)
{
    for (int i = 0; i < POP_MAX; i++) {
        user_record.xpop_name[i].reset();
        user_record.xpop_user[i].clear();
        user_record.xpop_pass[i].clear();
        user_record.xpop_reply[i].clear();
        user_record.xpop_port[i].clear();
        user_record.xpop_del[i] = del;
    }
}

namespace {

bool slot_ok(int n) { return n >= 0 && n < POP_MAX; }

}  // namespace

void user_set_pop_host(int n, std::string_view host)
{
    if (slot_ok(n)) user_record.xpop_name[n] = std::string(host);
}
void user_set_pop_user(int n, std::string_view user)
{
    if (slot_ok(n)) user_record.xpop_user[n] = std::string(user);
}
void user_set_pop_pass(int n, std::string_view pass)
{
    if (slot_ok(n)) user_record.xpop_pass[n] = std::string(pass);
}
void user_set_pop_del(int n, int del)
{
    if (slot_ok(n)) user_record.xpop_del[n] = del;
}
void user_set_pop_cur(int n) { user_record.xpop_cur = n; }

void user_set_tcode(int code) { user_record.xtcode = code; }
void user_set_ltcode(int code) { user_record.xltcode = code; }
void user_restore_codes()
{
    user_record.xtcode = user_record.old_xtcode;
    user_record.xltcode = user_record.old_xltcode;
}

void user_set_utokc(int number) { user_record.gutokc = number; }

void user_set_folder(int n) { user_record.xfolder = n; }
void user_set_dstfld(int n) { user_record.xdstfld = n; }
void user_set_rdst(int n) { user_record.grdst = n; }

void user_fld_forget(int n)
{
    if (n < 0 || n >= FLD_MAX) return;
    user_record.xfld_name[n].reset();
    user_record.xfolder = 0;
    if (user_record.xdstfld == n) user_record.xdstfld = 0;
}

void user_fld_rename(int n, std::string_view name)
{
    if (n >= 0 && n < FLD_MAX) user_record.xfld_name[n] = std::string(name);
}

void user_set_neighbours(std::string_view next, std::string_view prev)
{
    user_record.next_item = std::string(next);
    user_record.prev_item = std::string(prev);
}

void user_note_id(int id)
{
    if (id >= user_record.xnextid) user_record.xnextid = id == INT32_MAX ? id : id + 1;
}

void user_set_diskuse(long long bytes)
{
    user_record.xdiskuse = static_cast<int>(std::clamp<long long>(bytes, 0, DISKUSE_MAX));
    user_record.ui_changed = 1;
}

void user_count_rejected()
{
    user_record.rejected++;
    user_record.ui_changed = 1;
}

void user_count_listed(int n)
{
    user_record.xmsgs += n;
    user_record.gnnew_sl += n;
    if (n) user_record.ui_changed = 1;
}

void user_reset_new_count() { user_record.gnnew_sl = 0; }

void user_set_fetch_last(int when)
{
    user_record.xfetch_last = when;
    user_record.ui_changed = 1;
}

void user_seen_last_login()
{
    user_record.xll = user_record.xlast_login;
    user_record.ui_changed = 1;
}

int user_sends_on(int yday) { return user_record.xsend_day == yday ? user_record.xsends : 0; }

void user_count_sends(int yday, int n)
{
    if (user_record.xsend_day != yday) {
        user_record.xsends = 0;
        user_record.xsend_day = yday;
    }
    user_record.xsends += n;
    user_record.ui_changed = 1;
}

void user_set_page_size(int n, bool wml)
{
    int& size = wml ? user_record.wml_xpage_size : user_record.xpage_size;
    if (size != n) user_record.ui_changed = 1;
    size = n;
}

void user_set_view(int font, int inline_parts, int asis, int headers, int exec)
{
    user_record.v_font = font;
    user_record.v_inline = inline_parts;
    user_record.v_asis = asis;
    user_record.v_headers = headers;
    user_record.v_exec = exec;
}

void user_set_v_exec(int exec) { user_record.v_exec = exec; }
void user_set_v_font(int font) { user_record.v_font = font; }
void user_set_v_inline(int inline_parts) { user_record.v_inline = inline_parts; }
void user_set_v_myfrom(int myfrom) { user_record.v_myfrom = myfrom; }
void user_set_body_limit(int limit) { user_record.body_limit = limit; }
void user_set_sort_on(std::string_view key) { user_record.sort_on = std::string(key); }

void user_set_send_flags(int copyself, int addsig, int autocc)
{
    user_record.xcopyself = copyself;
    user_record.xaddsig = addsig;
    user_record.xautocc = autocc;
}

void user_set_copyself(int copyself) { user_record.xcopyself = copyself; }
void user_set_autocc(int autocc) { user_record.xautocc = autocc; }
void user_set_rmove(int rmove) { user_record.xrmove = rmove; }
void user_set_dflt_reply(std::string_view reply) { user_record.xdflt_reply = std::string(reply); }
void user_set_dflt_key(std::string_view key) { user_record.xdflt_key = std::string(key); }
void user_set_refresh(int seconds) { user_record.xrefresh = seconds; }

void user_mark_compose()
{
    user_record.g_sw = true;
    user_record.ui_changed = 1;
}

void user_set_uvar(int i, std::string_view value)
{
    std::string* uvars[] = {&user_record.uvar1, &user_record.uvar2, &user_record.uvar3, &user_record.uvar4};
    if (i < 1 || i > 4) return;
    *uvars[i - 1] = value == "-" ? std::string() : std::string(value);
    user_record.ui_changed = 1;
}

void user_set_uaddress(std::string_view address, bool mark)
{
    user_record.uaddress = std::string(address);
    if (mark) user_record.ui_changed = 1;
}

void user_add_reject(std::string_view sender) { user_add_newaddr(user_record.reject_from, sender); }

void user_set_addr_books(std::string_view list) { user_record.addr_books = std::string(list); }
void user_set_gaddr_books(std::string_view list) { user_record.gaddr_books = std::string(list); }
void user_set_abook_only(std::string_view name) { user_record.abook_only = std::string(name); }
void user_set_add_book(std::string_view name) { user_record.xadd_book = std::string(name); }

void user_set_autoadd(int recent, int book)
{
    user_record.xautoadd = recent;
    user_record.xautoadda = book;
}

void user_set_pop_reply(int n, std::string_view reply)
{
    if (n >= 0 && n < POP_MAX) user_record.xpop_reply[n] = std::string(reply);
}

void user_set_pop_port(int n, std::string_view port)
{
    if (n >= 0 && n < POP_MAX) user_record.xpop_port[n] = std::string(port);
}

void user_set_rule(int i, std::string_view hdr, std::string_view contains, std::string_view action,
                   std::string_view folder, std::string_view addr, int iscase)
{
    if (i < 0 || i >= RULE_MAX) return;
    const auto k = static_cast<std::size_t>(i);
    user_record.xrule_hdr[k] = hdr;
    user_record.xrule_contains[k] = contains;
    user_record.xrule_action[k] = action;
    user_record.xrule_folder[k] = folder;
    user_record.xrule_addr[k] = addr;
    user_record.xrule_case[k] = iscase;
}

void user_set_nxrules(int n) { user_record.nxrules = std::clamp(n, 0, RULE_MAX); }

void user_set_senders(bool reject, litem_list list)
{
    (reject ? user_record.reject_from : user_record.accept_from) = std::move(list);
}

void user_turn_senders(bool reject) { litem_reverse(reject ? user_record.reject_from : user_record.accept_from); }

void user_set_list_flags(int nosortpick, int nosortaddr, int popall, int wysiwyg)
{
    user_record.xnosortpick = nosortpick;
    user_record.xnosortaddr = nosortaddr;
    user_record.xpopall = popall;
    user_record.xwysiwyg = wysiwyg;
}

void user_set_real_name(std::string_view name) { user_record.xreal_name = std::string(name); }
void user_set_nm_sound(std::string_view sound) { user_record.nm_sound = std::string(sound); }
void user_set_sig(std::string_view sig) { user_record.xsig = std::string(sig); }
void user_set_usex(std::string_view text) { user_record.usex = std::string(text); }
void user_set_uage(int age) { user_record.uage = age; }

void user_set_download_limits(int kbytes, int msgs)
{
    user_record.xmax_download_kbytes = kbytes;
    user_record.xmax_download_msgs = msgs;
}
