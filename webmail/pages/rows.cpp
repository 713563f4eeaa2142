// List, folder and rule rows and the message header variables (see rows.h).
#include "rows.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "addr.h"
#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "parsedate.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

#include "fld.h"
#include "fldops.h"
#include "head.h"
#include "msgfile.h"
#include "rules.h"
#include "showitem.h"
#include "tplinit.h"
#include "user.h"

rows_state g_rows;

void rows_reset() { g_rows = rows_state{}; }

namespace {

std::string tr(const char* text) { return lang_get(text); }

// A decoded header text of a message, on one line.
std::string decoded(std::string_view text) { return rfc1522s_line(text); }

std::string cut(std::string text, std::size_t max)
{
    if (text.size() > max) text.resize(max);
    return text;
}

// The script path as link text.
std::string script() { return value_encode(g_ini.path_script); }

void set_flag(const char* name, bool on) { var_set(name, on ? "1" : "0"); }

void set_int(const char* name, long v) { var_set(name, std::to_string(v)); }

// Substitutes the row's variables into a copy of the row template and
// writes it with a line end.
void write_row(const std::string& row_template)
{
    std::string row = row_template.substr(0, ROW_MAX);
    tpl_replace_vars(row, ROW_MAX + 1);
    row += '\n';
    gputs(row);
}

// The `match` rules for one record.
void set_match_vars(const idx_rec& rec)
{
    for (const mitem& m : g_ini.match) {
        for (int f = 0; f < NHEAD; f++) {
            std::string_view value = rec.get(f);
            if (value.empty()) continue;
            std::string_view name = h_names[f];
            if (name.size() < m.field_len || strncmpnc(name, m.field, m.field_len) != 0) continue;
            bool has = value.find(m.text) != std::string_view::npos;
            var_set(m.var, has != m.negate ? m.value : "");
        }
    }
}

// h_popn: the first account slot (up to the first without a host) that
// delivered the record; unchanged when none did.
void set_popn(const idx_rec& rec)
{
    for (int i = 0; i < POP_MAX && g_user.xpop_name[i]; i++)
        if (g_user.xpop_user[i] == rec.get(H_POPUSER) && *g_user.xpop_name[i] == rec.get(H_POPHOST)) {
            set_int("h_popn", i);
            return;
        }
}

std::string kbytes(std::string_view bytes)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.0f", nl_atoi(bytes) / 1024.0);
    return buf;
}

// The size as a reader wants it: bytes below a kilobyte (where the
// rounded kilobytes would say 0 or 1), kilobytes from there on.
std::string size_text(std::string_view bytes)
{
    const long n = nl_atoi(bytes);
    if (n < 1024) return std::to_string(n < 0 ? 0 : n) + " " + tr("bytes");
    return kbytes(bytes) + " " + tr("KB");
}

// The Date header as a machine-readable UTC time for <time datetime>;
// "" when it cannot be read.
std::string datetime_attr(std::string_view date)
{
    const time_t t = date.empty() ? 0 : parsedate(date);
    tm u{};
    if (t <= 0 || !gmtime_r(&t, &u)) return "";
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u) == 0) return "";
    return buf;
}

void set_subject_vars(std::string_view raw)
{
    std::string subject = rows_whitespace(raw) ? tr("(no subject)") : decoded(raw);
    var_set("h_subject", value_encode(subject));
    var_set("h_subject_40", value_encode(h_trim(subject, 40)));
    var_set("h_subject_60", value_encode(h_trim(subject, 60)));
    var_set("h_subject_30", value_encode(h_trim(subject, 30)));
}

void set_date_vars(std::string_view date)
{
    var_set("h_date", value_encode(date));
    var_set("h_date_time", value_encode(h_date_time(date)));
    var_set("h_date_t24", value_encode(h_date_t24(date)));
    var_set("h_date_day", value_encode(h_date_day(date)));
}

void set_row_vars(const idx_rec& rec, const std::string& tok, int folder)
{
    const std::string s = script();
    const std::string id = value_encode(rec.get(H_ID));
    const std::string f = std::to_string(folder);
    var_set("b_item", cut(s + "?cmd=item&amp;utoken=" + tok + "&amp;item=" + id + "&amp;fld=" + f, ROW_LINK_MAX));
    var_set("item", id);
    var_set("b_reply", cut(s + "?cmd=reply&amp;item=" + id + "&amp;utoken=" + tok + "&amp;fld=" + f, ROW_LINK_MAX));
    var_set("b_forward", cut(s + "?cmd=forward&amp;utoken=" + tok + "&amp;item=" + id + "&amp;fld=" + f, ROW_LINK_MAX));
    var_set("b_forward_edit",
            cut(s + "?cmd=forward_edit&amp;utoken=" + tok + "&amp;item=" + id + "&amp;fld=" + f, ROW_LINK_MAX));
    set_flag("h_isread", flag_has(rec, "read,"));
    set_flag("h_isunseen", flag_has(rec, "unseen,"));
    set_flag("h_isremote", rec.get(H_REMOTE) == "1");
    set_popn(rec);
    std::string_view popuser = rec.get(H_POPUSER);
    var_set("h_pophost", popuser.find('@') == std::string_view::npos ? value_encode(rec.get(H_POPHOST)) : "");
    var_set("h_popuser", value_encode(popuser));
    set_flag("h_isreplied", flag_has(rec, "replied,"));
    set_flag("h_isforwarded", flag_has(rec, "forwarded,"));
    set_flag("h_isattached", flag_has(rec, "file,"));
    // Words for what the list shows as marks, so that a screen reader says them.
    var_set("h_unread", flag_has(rec, "read,") ? "" : value_encode(tr("Unread")));
    var_set("h_attached", flag_has(rec, "file,") ? value_encode(tr("Attachment")) : "");

    const std::string from = decoded(rec.get(H_FROM));
    const std::string to = decoded(rec.get(H_TO));
    var_set("h_from", value_encode(from));
    var_set("h_to", value_encode(to));
    var_set("h_pri", value_encode(head_priority(rec.get(H_PRIORITY))));
    var_set("h_uidl", id);
    var_set("h_status", value_encode(rec.get(H_STATUS)));
    var_set("h_lines", value_encode(rec.get(H_LINES)));
    var_set("h_bytes", value_encode(rec.get(H_BYTES)));
    var_set("h_kbytes", kbytes(rec.get(H_BYTES)));
    var_set("h_size", value_encode(size_text(rec.get(H_BYTES))));
    var_set("h_cc", value_encode(rec.get(H_CC)));
    std::string_view date = rec.get(H_DATE);
    var_set("h_date", value_encode(date));
    var_set("h_date_trim", value_encode(h_date_trim(date)));
    var_set("h_date_day", value_encode(h_date_day(date)));
    var_set("h_date_time", value_encode(h_date_time(date)));
    var_set("h_date_t24", value_encode(h_date_t24(date)));
    var_set("h_datetime", datetime_attr(date));
    const std::string ftrim = rows_from_name(from);
    var_set("h_from_trim", value_encode(ftrim));
    var_set("h_from_trim2", value_encode(ftrim.substr(0, ftrim.find('@'))));
    var_set("h_to_trim", value_encode(rows_from_name(to)));
    set_subject_vars(rec.get(H_SUBJECT));
}

// An option list of a rule row, made once for a page of rule rows: every
// value and label is escaped once, and a row only marks its own choice.
// The page closes the last option.
class choice_options {
public:
    // Choices (value = the choice, label = its display text); the first
    // stands without a value and is never selected.
    choice_options(const std::string* choices, int count, bool translate)
    {
        head_ = wm_ini_get(INI_SEPARATOR).empty() ? "<option>" : "";
        if (count <= 0) return;
        head_ += value_encode(translate ? tr(choices[0].c_str()) : choices[0]);
        for (int i = 1; i < count; i++) {
            const std::string& c = choices[i];
            const std::string label = translate ? tr(c.c_str()) : c;
            add(c, value_encode(cut(c, ROW_CHOICE_MAX)), value_encode(cut(label, ROW_CHOICE_MAX)));
        }
    }
    // The folders: "(none)", then every named folder; the options stop
    // once the list has passed RULE_FOLDERS_MAX characters.
    static choice_options folders()
    {
        choice_options o;
        const std::string none = value_encode(tr("(none)"));
        o.head_ = wm_ini_get(INI_SEPARATOR).empty() ? "<option value=\"" + none + "\">" + none : none;
        o.stop_ = RULE_FOLDERS_MAX;
        for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++) {
            if (!g_user.xfld_name[i]) continue;
            const std::string n = value_encode(cut(*g_user.xfld_name[i], ROW_CHOICE_MAX));
            o.add(*g_user.xfld_name[i], n, n);
        }
        return o;
    }
    std::string list(std::string_view selected) const
    {
        std::string out = head_;
        for (const auto& [choice, tail] : rest_) {
            if (out.size() > stop_) break;
            out += "</option>\n<option ";
            if (!selected.empty() && choice == selected) out += "selected";
            out += tail;
        }
        return out;
    }

private:
    choice_options() = default;
    void add(const std::string& choice, const std::string& value, const std::string& label)
    {
        rest_.push_back({choice, " value=\"" + value + "\">" + label});
    }
    std::string head_;
    std::vector<std::pair<std::string, std::string>> rest_;  // the choice, its value and label
    std::size_t stop_ = std::string::npos;
};

}  // namespace

int rows_page_size()
{
    int s = g_req.gwml ? g_user.wml_xpage_size : g_user.xpage_size;
    if (s <= 0) return g_req.gwml ? 5 : 10;
    return s > PAGE_SIZE_MAX ? PAGE_SIZE_MAX : s;
}

void rows_show_list()
{
    const int n = mainidx.count();
    int top = n - 1, bottom = 0;
    if (ini_true(INI_USE_PAGE_SIZE)) {
        if (g_rows.upto)
            top = *g_rows.upto;
        else if (const std::string* u = nform_find("upto"))
            top = nl_atoi(*u);
        if (top >= n) top = n - 1;
        bottom = top - rows_page_size() + 1;
        if (bottom < 0) bottom = 0;
    }
    const bool limit = ini_true(INI_LIMIT_LIST) && g_user.body_limit != 0;
    const bool log_limit = limit && ini_log("body_limit");
    const std::string tok = tpl_page_token();
    const std::string row = g_tpl.tpl_item;
    int i = 1;
    for (int pos = top; pos >= bottom && pos >= 0; pos--, i++) {
        if (limit) {
            if (log_limit) imsg("+ body_limit=%d gsent=%ld", g_user.body_limit, g_out.gsent);
            if (g_out.gsent + 40 >= g_user.body_limit) break;
        }
        const idx_rec& rec = mainidx.records[static_cast<std::size_t>(pos)];
        set_match_vars(rec);
        set_row_vars(rec, tok, g_user.xfolder);
        set_int("list_i", i);
        set_int("list_m", n - pos);
        write_row(row);
    }
}

void rows_show_flist()
{
    var_set("f_rename", "");
    var_set("f_delete", "");
    var_set("f_newname", "");
    long tmsgs = 0, tunread = 0, tnew = 0, tsize = 0;
    const std::string s = script();
    const std::string tok = tpl_page_token();
    const std::string row = g_tpl.tpl_item;
    const int maxlength = ini_number(INI_FLD_MAXLENGTH);
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++) {
        if (!g_user.xfld_name[i]) continue;
        const std::string name = value_encode(*g_user.xfld_name[i]);
        var_set("f_href", s + "?cmd=list&amp;utoken=" + tok + "&amp;fld=" + std::to_string(i));
        var_set("f_name", name);
        int st[4];
        if (!fld_read_stats(i, st)) continue;
        tmsgs += st[0];
        tsize += st[1];
        tunread += st[2];
        tnew += st[3];
        set_int("f_msgs", st[0]);
        set_int("f_unread", st[2]);
        set_int("f_new", st[3]);
        set_int("f_size", st[1]);
        set_int("f_id", i);
        var_set("f_del", s + "?cmd=fld_delete&amp;utoken=" + tok + "&amp;dstfld=" + std::to_string(i));
        // The inbox, trash and copies folders keep their names: their rows
        // carry no controls, never those of the row before.
        if (i <= 2 || i == g_user.xwaste || i == g_user.xcopyfld) {
            var_set("f_delete", "");
            var_set("f_rename", "");
            var_set("f_newname", "");
        } else {
            var_set("f_delete", "<a href=\"" + s + "?cmd=fld_delete&amp;utoken=" + tok + "&amp;dstfld=" +
                                    std::to_string(i) + "&amp;\"> " + value_encode(tr("Delete")) + "</a>");
            var_set("f_rename", "<input type=\"submit\" name=\"fld_rename" + std::to_string(i) + "\" value=\"" +
                                    value_encode(tr("Rename")) + "\">");
            // The box is named after its folder: a screen reader meets
            // one such box per row.
            std::string label;
            format_max(label, ROW_LINK_MAX, tr("New name for %s").c_str(), g_user.xfld_name[i]->c_str());
            var_set("f_newname", "<input type=\"text\" maxlength=\"" + std::to_string(maxlength) +
                                     "\" size=\"12\" name=\"f_name" + std::to_string(i) + "\" value=\"" + name +
                                     "\" aria-label=\"" + value_encode(label) + "\">");
        }
        write_row(row);
    }
    set_int("f_tmsgs", tmsgs);
    set_int("f_tunread", tunread);
    set_int("f_tnew", tnew);
    set_int("f_tsize", tsize);
    long use = tsize * 1024;
    if (use > DISKUSE_MAX) use = DISKUSE_MAX;
    // Only a changed figure is worth rewriting the settings for.
    if (use != g_user.xdiskuse) {
        user_set_diskuse(use);
    }
}

void rows_show_rules()
{
    const std::string row = g_tpl.tpl_rules;
    const choice_options headers(g_rules.rhdr.data(), g_rules.nrhdr, true);
    const choice_options actions(g_rules.ract.data(), g_rules.nract, false);
    const choice_options folders = choice_options::folders();
    for (int r = 0; r < g_user.nxrules + 4; r++) {
        const bool real = r < g_user.nxrules && r < RULE_MAX;
        const std::size_t k = static_cast<std::size_t>(real ? r : 0);
        std::string_view hdr = real ? std::string_view(g_user.xrule_hdr[k]) : std::string_view();
        std::string_view act = real ? std::string_view(g_user.xrule_action[k]) : std::string_view();
        std::string_view folder = real ? std::string_view(g_user.xrule_folder[k]) : std::string_view();
        var_set("r_headers", headers.list(hdr));
        var_set("r_actions", actions.list(act));
        for (int a = 1; a < g_rules.nract; a++)
            var_set(g_rules.ract[static_cast<std::size_t>(a)] + "_sel",
                    !act.empty() && act == g_rules.ract[static_cast<std::size_t>(a)] ? "selected" : "");
        var_set("r_folders", folders.list(folder));
        set_int("n", r);
        var_set("r_iscase", real && g_user.xrule_case[k] ? "checked" : "");
        var_set("r_addr", real ? value_encode(g_user.xrule_addr[k]) : "");
        var_set("r_contains", real ? value_encode(g_user.xrule_contains[k]) : "");
        write_row(row);
    }
}

namespace {

// The header texts of the message page, in the order they are tried.
enum item_head : int {
    IH_SUBJECT, IH_DATE, IH_FROM, IH_RESENT_FROM, IH_SENDER, IH_REPLY_TO, IH_TO, IH_BCC, IH_CC,
    IH_REFERENCES, IH_MIME_VERSION, IH_X_HTML, IH_X_PRIORITY, IH_PRIORITY, IH_CTYPE, IH_CTE,
    IH_ZRFLAGS, IH_COUNT
};
constexpr std::array<std::string_view, IH_COUNT> item_heads{
    "subject:", "date:", "from:", "resent-from:", "sender:", "reply-to:", "to:", "bcc:", "cc:",
    "references:", "mime-version:", "x-html:", "x-priority:", "priority:", "content-type:",
    "content-transfer-encoding:", "zrflags:"};

// The tidied address list of a Cc text: each bare address, comma-separated.
std::string addr_list(std::string_view text)
{
    std::string out;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find(',', p);
        if (e == std::string_view::npos) e = text.size();
        if (auto a = addr_only(text.substr(p, e - p))) {
            if (!out.empty()) out += ", ";
            out += *a;
        }
        p = e + 1;
    }
    return out;
}

}  // namespace

void rows_init_item()
{
    const std::string& item = form_find("item");
    const int id = item.empty() ? -1 : nl_atoi(item);
    if (nform_find("fld")) {
        int f = 0;
        if (fld_req_folder("fld", g_user.xfolder, true, f)) user_set_folder(f);
    }
    var_set("item", value_encode(item));
    const int pos = id < 0 ? -1 : fld_findid(id);
    set_int("item_id", mainidx.count() - pos);
    set_int("nitems", mainidx.count());
    if (const idx_rec* rec = fld_getrec(pos)) {
        set_flag("h_isread", flag_has(*rec, "read,"));
        set_flag("h_isunseen", flag_has(*rec, "unseen,"));
        set_flag("h_isremote", rec->get(H_REMOTE) == "1");
        var_set("h_popuser", value_encode(rec->get(H_POPUSER)));
        set_flag("h_isreplied", flag_has(*rec, "replied,"));
        set_flag("h_isattached", flag_has(*rec, "file,"));
    }

    std::array<std::string, IH_COUNT> h;
    msg_get_line_rewind();
    head_no_last();
    while (auto line = msg_get_line()) {
        if (line->empty()) break;
        mime_boundary_add(*line);
        if ((*line)[0] == ' ' || (*line)[0] == '\t') {
            head_cat(*line);
            continue;
        }
        head_no_last();
        for (int k = 0; k < IH_COUNT; k++) {
            // "Priority:" fills the same text as "X-Priority:".
            int into = k == IH_PRIORITY ? IH_X_PRIORITY : k;
            if (head_get(item_heads[k], h[into], *line)) break;
        }
    }
    head_no_last();
    msg_get_line_rewind();

    h[IH_CTE] = nl_lower(h[IH_CTE]);
    const std::string& ctype = h[IH_CTYPE];
    // The message's own charset, for a template to tell; the page itself is
    // UTF-8 whatever it is.
    std::string cs = rows_charset_token(mime_param(ctype, "charset"));
    if (!cs.empty()) var_set("charset", cs);

    var_set("v_font", g_user.v_font ? "checked" : "");
    var_set("v_headers", g_user.v_headers ? "checked" : "");
    var_set("v_inline", g_user.v_inline ? "checked" : "");
    var_set("v_asis", g_user.v_asis ? "checked" : "");

    var_set("h_pri", head_priority(h[IH_X_PRIORITY]));
    const std::string from = decoded(h[IH_FROM]);
    var_set("h_from", value_encode(from));
    var_set("h_resent_from", value_encode(decoded(h[IH_RESENT_FROM])));
    var_set("h_sender", value_encode(decoded(h[IH_SENDER])));
    var_set("h_xfrom", value_encode(from));
    var_set("h_to", value_encode(decoded(h[IH_TO])));
    var_set("h_cc", value_encode(decoded(h[IH_CC])));
    var_set("h_bcc", value_encode(decoded(h[IH_BCC])));
    var_set("h_reply", value_encode(decoded(h[IH_REPLY_TO])));
    var_set("h_from_trim", value_encode(rows_from_name(from)));
    if (auto a = addr_only(h[IH_FROM])) var_set("a_from", value_encode(*a));
    if (auto a = addr_only(h[IH_REPLY_TO])) var_set("a_reply", value_encode(*a));
    var_set("a_cc", value_encode(addr_list(h[IH_CC])));
    var_set("h_references", value_encode(h[IH_REFERENCES]));

    const std::string subject = decoded(h[IH_SUBJECT]);
    var_set("h_subject_raw", value_encode(subject));
    std::string re = subject;
    if (!subject.empty() && strncmpnc(subject, "re:", 3) != 0) re = cut("Re: " + subject, ITEM_HEAD_MAX);
    var_set("h_subject", value_encode(re));

    set_date_vars(h[IH_DATE]);
    var_set("h_content-type", value_encode(ctype));

    const std::string s = script();
    const std::string tok = tpl_page_token();
    const std::string tail = "&amp;item=" + (id >= 0 ? std::to_string(id) : std::string()) + "&amp;utoken=" + tok +
                             "&amp;fld=" + std::to_string(g_user.xfolder);
    var_set("b_reply", s + "?cmd=reply" + tail);
    var_set("b_replyall", s + "?cmd=replyall" + tail);
    var_set("b_forward", s + "?cmd=forward" + tail);
    var_set("b_forward_edit", s + "?cmd=forward_edit" + tail);
    var_set("b_reject", s + "?cmd=reject" + tail);
    if (nl_atoi(h[IH_ZRFLAGS]) & 1) {
        var_set("b_child_accept", s + "?cmd=child_accept" + tail);
        var_set("b_child_reject", s + "?cmd=child_reject" + tail);
    }

    show_csp();
    do_content();

    if (!(g_user.v_inline && !g_req.gwml)) {
        std::string names;
        var_set("attachments", showitem_part_list(names));
        var_set("attachment_names", names);
    }
}

void rows_install()
{
    g_tpl_hooks.tpl_show_list = rows_show_list;
    g_tpl_hooks.tpl_show_flist = rows_show_flist;
    g_tpl_hooks.tpl_show_rules = rows_show_rules;
}

std::string rows_from_name(std::string_view text)
{
    text = text.substr(0, ITEM_HEAD_MAX);
    auto between = [&](std::size_t open, char close) {
        std::size_t e = text.find(close, open + 1);
        return e == std::string_view::npos ? std::string(text) : std::string(text.substr(open + 1, e - open - 1));
    };
    if (std::size_t p = text.find('('); p != std::string_view::npos) return between(p, ')');
    if (std::size_t q = text.find('"'); q != std::string_view::npos) {
        if (q + 1 < text.size() && text[q + 1] == '"') {
            text = text.substr(q + 2);  // an empty name: what follows it counts
        } else {
            return between(q, '"');
        }
    }
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::string_view t = b == std::string_view::npos ? std::string_view() : text.substr(b);
    if (std::size_t lt = t.find('<'); lt != std::string_view::npos) {
        if (lt == 0) {
            std::size_t gt = t.find('>');
            return gt == std::string_view::npos ? std::string(t) : std::string(t.substr(1, gt - 1));
        }
        return std::string(t.substr(0, lt));
    }
    return std::string(t.substr(0, t.find_first_of(" \t\r\n")));
}

int rows_whitespace(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string rows_charset_token(std::string_view text)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`{|}~";
    text = text.substr(0, ITEM_CHARSET_MAX);
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string_view::npos) return "";
    }
    // A browser told that a page is UTF-16 reads every byte of it anew, so
    // the markup the page was escaped for is no longer what it shows: those
    // labels are not passed on, and the page keeps its own charset.
    static constexpr std::string_view utf16_labels[] = {
        "utf-16", "utf-16le", "utf-16be", "unicode", "unicodefeff", "unicodefffe",
        "csunicode", "iso-10646-ucs-2", "ucs-2"};
    const std::string low = nl_lower(text);
    for (std::string_view label : utf16_labels)
        if (low == label) return "";
    return std::string(text);
}
