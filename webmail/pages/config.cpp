// The options page and its save (see config.h).
#include "config.h"

#include "addr.h"
#include "cgilib.h"
#include "encode.h"
#include "fld.h"
#include "fldcmd.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "rules.h"
#include "send.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userio.h"
#include "var.h"
#include "wild.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

const char* checked(bool on) { return on ? "checked" : ""; }

void set_int(const std::string& name, long v) { var_set(name, std::to_string(v)); }

std::string numbered(std::string_view name, int n) { return std::string(name) + std::to_string(n); }

bool has_host(int n) { return g_user.xpop_name[n] && !g_user.xpop_name[n]->empty(); }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string trim_blanks(std::string_view s) { return std::string(trimmed(s)); }

// The option list of the template sets a user may choose: the site's
// own and every set the settings give a directory.
std::string tpl_set_options()
{
    std::string out;
    bool any = false;
    auto option = [&](int n, const std::string& label) {
        out += "<option value=\"" + std::to_string(n) + "\"" + (g_ini.user_tpl_set == n ? " selected" : "") +
               ">" + value_encode(label) + "</option>\n";
    };
    option(0, lang_get("Standard"));
    for (int n = 1; n <= INI_TPL_SETS; n++) {
        if (g_ini.tpls[n].empty()) continue;
        std::string label;
        format_max(label, OPT_TEXT_MAX, lang_get("Set %d"), n);
        option(n, label);
        any = true;
    }
    return any ? out : std::string();
}

bool tpl_set_ok(int n) { return n == 0 || (n >= 1 && n <= INI_TPL_SETS && !g_ini.tpls[n].empty()); }

// Sort fields the list can sort by: an index field or "datetime", with a
// leading "-" for the other direction.
bool sort_field_ok(std::string_view f)
{
    if (f.starts_with('-')) f.remove_prefix(1);
    if (f == "datetime") return true;
    for (std::string_view n : h_names)
        if (n == f && !n.starts_with('_')) return true;
    return false;
}

bool contains_nc(std::string_view text, std::string_view part)
{
    return nl_find_nc(text, part) != std::string_view::npos;
}

// The request's fields by name, as nform_find finds them (the first of a
// name, one of the body before one of the query), each found in constant
// time: the save of a page of many rules asks for thousands of them.
class form_fields {
public:
    form_fields()
    {
        for (const auto* st : {&g_cgi.form, &g_cgi.query})
            for (const auto& [name, value] : *st) map_.try_emplace(name, &value);
    }
    const std::string* find(std::string_view name) const
    {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : it->second;
    }
    const std::string* findi(std::string_view name, int i) const
    {
        key_.assign(name);
        key_ += std::to_string(i);
        return find(key_);
    }
    const std::string& get(std::string_view name) const { return value(find(name)); }
    const std::string& geti(std::string_view name, int i) const { return value(findi(name, i)); }
    bool on(std::string_view name) const { return cgi_on(get(name)); }
    bool oni(std::string_view name, int i) const { return cgi_on(geti(name, i)); }

private:
    static const std::string& value(const std::string* v)
    {
        static const std::string none;
        return v ? *v : none;
    }
    std::unordered_map<std::string_view, const std::string*> map_;
    mutable std::string key_;
};

// The save of the options form: each step takes its fields into the user
// record or names on the page what it refused.
class options_save {
public:
    void run()
    {
        folder_and_flags();
        accounts();
        current_account();
        rules();
        lists_and_texts();
        numbers();
        remember_me();
        page_sizes();
    }

private:
    const user_settings& u = g_user;
    const form_fields f;

    void refuse(const char* what, std::string_view name)
    {
        f_error(lang_get(what), std::string(name).c_str());
    }
    void refuse_control(std::string_view label) { refuse("Not saved: %s holds a control character\n", label); }
    void refuse_number(std::string_view label, long lo, long hi)
    {
        if (lo == INT_MIN && hi == INT_MAX)
            f_error(lang_get("Not saved: %s must be a whole number\n"), std::string(label).c_str());
        else
            f_error(lang_get("Not saved: %s must be a number from %ld to %ld\n"), std::string(label).c_str(), lo, hi);
    }

    // A text of the form, checked; none (reported) when it is refused.
    // `max` is what the settings file reads back: a longer text is cut
    // there, and the page says so.
    std::optional<std::string> text(std::string_view label, std::string v, std::size_t max, bool lines = false)
    {
        if (nl_has_control(v, lines ? "\n\r\t" : "")) {
            refuse_control(label);
            return std::nullopt;
        }
        if (v.size() > max) {
            v.resize(max);
            f_error(lang_get("%s was cut to %d characters\n"), std::string(label).c_str(), static_cast<int>(max));
        }
        return v;
    }

    // A number field: false when absent; refused (reported) when it is not
    // a whole number from lo to hi.
    bool number(std::string_view name, std::string_view label, int lo, int hi, int& out)
    {
        const std::string* v = f.find(name);
        if (!v) return false;
        if (!nl_parse_int(trim_blanks(*v), lo, hi, out)) {
            refuse_number(label, lo, hi);
            return false;
        }
        return true;
    }

    void folder_and_flags()
    {
        fldcmd_from_request();
        int set = 0;
        if (number("tpl_set", lang_get("The template set"), 0, INI_TPL_SETS, set)) {
            if (tpl_set_ok(set)) g_ini.user_tpl_set = set;
            else refuse("Not saved: template set %s is not offered here\n", std::to_string(set));
        }
        user_set_list_flags(f.on("nosortpick"), f.on("nosortaddr"), f.on("popall"), f.on("wysiwyg"));
        for (int n = 1; n <= INI_TPL_SETS; n++) {
            if (f.geti("tpl_set", n).find("checked") == std::string::npos) continue;
            if (tpl_set_ok(n)) g_ini.user_tpl_set = n;
            else refuse("Not saved: template set %s is not offered here\n", std::to_string(n));
        }
    }

    // A host of account n the site's host rules allow: the one it has, or
    // for the login account a host a login may use, for the others one of
    // `valid_pop` (any host when that is empty).
    bool host_ok(int n, const std::string& host)
    {
        if (host.find_first_of(" /\\") != std::string::npos || host.find("..") != std::string::npos) return false;
        if (u.xpop_name[n] && *u.xpop_name[n] == host) return true;
        if (n == 0) return pop_host_configured(host);
        const std::string& valid = wm_ini_get(INI_VALID_POP);
        return valid.empty() || list_match(valid, host);
    }

    void accounts()
    {
        for (int n = 0; n < POP_MAX; n++) {
            const std::string& host = f.geti("pop_name", n);
            if (host.empty()) continue;
            std::string label;
            format_max(label, OPT_TEXT_MAX, lang_get("The host of account %d"), n + 1);
            const std::optional<std::string> h = text(label, trim_blanks(host), OPT_TEXT_MAX);
            if (!h) continue;
            if (!host_ok(n, *h)) {
                f_error(lang_get("Not saved: account %d may not use the host %s\n"), n + 1, h->c_str());
                continue;
            }
            user_set_pop_host(n, *h);
            if (const std::string& port = f.geti("pop_port", n); !port.empty()) {
                int p = 0;
                format_max(label, OPT_TEXT_MAX, lang_get("The port of account %d"), n + 1);
                if (nl_parse_int(trim_blanks(port), 1, 65535, p)) user_set_pop_port(n, std::to_string(p));
                else refuse_number(label, 1, 65535);
            }
            if (const std::string& reply = f.geti("pop_reply", n); !reply.empty()) {
                format_max(label, OPT_TEXT_MAX, lang_get("The reply address of account %d"), n + 1);
                if (auto r = text(label, trim_blanks(reply), OPT_TEXT_MAX)) user_set_pop_reply(n, *r);
            }
            // The other accounts take the name as it comes: an empty one
            // ends the account. The login account keeps a name.
            const std::string* user = f.findi("pop_user", n);
            if (user && (n > 0 || !user->empty())) {
                format_max(label, OPT_TEXT_MAX, lang_get("The user name of account %d"), n + 1);
                if (auto v = text(label, trim_blanks(*user), OPT_TEXT_MAX)) user_set_pop_user(n, *v);
            }
            // The page shows a placeholder, never the password; a password
            // is never cut (it would be another one).
            if (const std::string& pass = f.geti("pop_pass", n);
                !pass.empty() && pass.find("***") == std::string::npos) {
                format_max(label, OPT_TEXT_MAX, lang_get("The password of account %d"), n + 1);
                if (pass.size() > OPT_PASS_MAX)
                    f_error(lang_get("Not saved: %s is longer than %d characters\n"), label.c_str(),
                            static_cast<int>(OPT_PASS_MAX));
                else if (auto v = text(label, pass, OPT_PASS_MAX))
                    user_set_pop_pass(n, *v);
            }
            user_set_pop_del(n, f.oni("pop_del", n));
        }
    }

    void current_account()
    {
        const std::string* v = f.find("pop_cur");
        if (!v) return;
        const int n = nl_atoi(*v);
        user_set_pop_cur(n >= 0 && n < POP_MAX && has_host(n) ? n : 0);
    }

    // The header and action of a rule row must be choices the page offers.
    static bool choice_ok(std::string_view v, const std::string* choices, int count, std::string_view none)
    {
        if (v.empty() || (!none.empty() && v.find(none) != std::string_view::npos)) return true;
        for (int i = 0; i < count; i++)
            if (choices[i] == v) return true;
        return false;
    }

    // The delete guard: a Delete rule may not take mail that `no_delete`
    // names. A rule matches a header that contains its text, so it takes
    // such mail when its text is a piece of the protected text, or holds it.
    static void delete_guard(std::string& text, std::string& action)
    {
        const std::string& guarded = wm_ini_get(INI_NO_DELETE);
        if (guarded.empty() || text.empty() || action != lang_get("Delete")) return;
        if (!contains_nc(guarded, text) && !contains_nc(text, guarded)) return;
        f_error(lang_get("Invalid delete rule rejected because it contains %s"), text.c_str());
        imsg("Invalid delete rule rejected %s contains %s", guarded.c_str(), text.c_str());
        action.clear();
        text = lang_get("Invalid");
    }

    void rules()
    {
        const std::string no_rule = lang_get("(No Rule)");
        const std::string no_folder = lang_get("(none)");
        int nxrules = u.nxrules;
        for (int i = 0; i < RULE_MAX && i < nxrules + OPT_RULE_ROWS_MORE; i++) {
            const std::string* hdr = f.findi("r_header", i);
            if (!hdr) continue;
            const std::string& contains = f.geti("r_contains", i);
            const std::string& action = f.geti("r_action", i);
            std::string folder = f.geti("r_dstfld", i);
            if (folder == no_folder) folder.clear();
            const std::string& addr = f.geti("r_addr", i);
            std::string label;
            format_max(label, OPT_TEXT_MAX, lang_get("Rule %d"), i);  // as the page numbers its rows
            if (nl_has_control(*hdr) || nl_has_control(contains) ||
                nl_has_control(action) || nl_has_control(folder) ||
                nl_has_control(addr)) {
                refuse_control(label);
                continue;
            }
            if (!choice_ok(*hdr, g_rules.rhdr.data(), g_rules.nrhdr, no_rule) ||
                !choice_ok(action, g_rules.ract.data(), g_rules.nract, "")) {
                refuse("Not saved: %s is not a choice the page offers\n", label);
                continue;
            }
            if (!hdr->empty() && !contains.empty() && hdr->find(no_rule) == std::string::npos) nxrules = i + 1;
            std::string text = contains.substr(0, OPT_TEXT_MAX), act = action;
            delete_guard(text, act);
            user_set_rule(i, *hdr, text, act, folder.substr(0, OPT_TEXT_MAX), addr.substr(0, OPT_TEXT_MAX),
                          f.oni("r_iscase", i));
        }
        user_set_nxrules(nxrules);
    }

    // Whether the form's text holds the list's entries line by line, as
    // the page showed them (the browser ends each line with CR LF).
    static bool same_lines(std::string_view text, const litem_list& list)
    {
        for (const litem* p = list.get(); p; p = p->next.get()) {
            const std::size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line != p->text) return false;
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        }
        return text.find_first_not_of("\r\n") == std::string_view::npos;
    }

    // A sender list of the form: one entry a line, each with an address,
    // each address once. Kept in the order the settings file gives it
    // back, so the page shows the list again as it was typed.
    void sender_list(std::string_view name, std::string_view label, bool reject)
    {
        const litem_list& into = reject ? u.reject_from : u.accept_from;
        const std::string* v = f.find(name);
        if (!v) return;
        // A list sent back as the page showed it needs no checking and no
        // rebuilding, which would be most of a save's work for hundreds of
        // entries. It is only turned around: the file gives a list back in
        // the other order, and the page must show it as it did.
        if (same_lines(*v, into)) {
            user_turn_senders(reject);
            return;
        }
        litem_list list;
        std::unordered_set<std::string> seen;
        seen.reserve(static_cast<std::size_t>(std::count(v->begin(), v->end(), '\n')) + 1);
        std::string_view rest = *v;
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            const std::string_view entry = trimmed(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (entry.empty()) continue;
            if (nl_has_control(entry)) {
                refuse_control(label);
                return;
            }
            if (entry.size() > OPT_TEXT_MAX) {
                f_error(lang_get("Not saved: %s holds an entry longer than %d characters\n"),
                        std::string(label).c_str(), static_cast<int>(OPT_TEXT_MAX));
                return;
            }
            std::optional<std::string> bare = addr_only(entry);
            if (!bare) {
                f_error(lang_get("Not saved in %s: %s is no address\n"), std::string(label).c_str(),
                        std::string(entry).c_str());
                continue;
            }
            if (seen.insert(std::move(*bare)).second) add_litem(list, entry);
        }
        user_set_senders(reject, std::move(list));
    }

    void lists_and_texts()
    {
        // A child's lists are its parent's to keep.
        if (u.parent.empty()) {
            sender_list("accept_from", lang_get("Accepted senders"), false);
            sender_list("reject_from", lang_get("Rejected senders"), true);
        }
        if (const std::string* v = f.find("dflt_reply"); v && !ini_true(INI_NOEDIT_REPLY_TO))
            if (auto t = text(lang_get("The reply address"), trim_blanks(*v), user_key_limit("dflt_reply")))
                user_set_dflt_reply(*t);
        if (const std::string* v = f.find("real_name"); v && !ini_true(INI_NOEDIT_REAL_NAME))
            if (auto t = text(lang_get("The real name"), trim_blanks(*v), user_key_limit("real_name")))
                user_set_real_name(*t);
        if (const std::string* v = f.find("sort_on")) {
            if (auto s = text(lang_get("The sort order"), trim_blanks(*v), OPT_TEXT_MAX)) {
                if (nl_lower(*s) == "arrival") user_set_sort_on("");
                else if (sort_field_ok(*s)) user_set_sort_on(*s);
                else refuse("Not saved: %s is not a sort order the list offers\n", *s);
            }
        }
        if (const std::string* v = f.find("nm_sound"))
            if (auto t = text(lang_get("The sound"), *v, user_key_limit("nm_sound"))) user_set_nm_sound(*t);
        if (const std::string* v = f.find("sig")) {
            // The file keeps line feeds only.
            std::string sig = *v;
            std::erase(sig, '\r');
            if (auto t = text(lang_get("The signature"), sig, user_key_limit("sig"), true)) user_set_sig(*t);
        }
        if (const std::string* v = f.find("usex"))
            if (auto t = text(lang_get("The profile text"), *v, OPT_TEXT_MAX)) user_set_usex(*t);
    }

    void numbers()
    {
        int v = 0;
        if (number("refresh", lang_get("The refresh interval"), INT_MIN, INT_MAX, v)) {
            const int least = ini_number(INI_FETCH_MIN);
            user_set_refresh(v > 0 && v < least ? least : v);
        }
        if (number("uage", lang_get("The age"), INT_MIN, INT_MAX, v)) user_set_uage(v);
        int kbytes = u.xmax_download_kbytes, msgs = u.xmax_download_msgs;
        download_limit("max_download_kbytes", lang_get("The download size"), INI_DEFAULT_MAX_DKBYTES,
                       "Download size limited to %d by ini setting", kbytes);
        download_limit("max_download_msgs", lang_get("The messages to download"), INI_DEFAULT_MAX_DMSGS,
                       "Messages to download limited to %d by ini setting", msgs);
        user_set_download_limits(kbytes, msgs);
    }

    // A download limit: one above the site's is cut to it, and said; only
    // a positive one is stored.
    void download_limit(std::string_view name, std::string_view label, int setting, const char* cut, int& into)
    {
        int v = 0;
        if (!number(name, label, INT_MIN, INT_MAX, v)) return;
        const int site = ini_number(setting);
        if (v > site) {
            v = site;
            f_error(lang_get(cut), site);
        }
        if (v > 0) into = v;
    }

    void remember_me()
    {
        const std::string* a = f.find("set_cookie");
        const std::string* b = f.find("setcookie");
        if (!a && !b) return;
        if ((a && cgi_on(*a)) || (b && cgi_on(*b)))
            session_set_remember_me();
        else
            session_clear_remember_me();
    }

    void page_sizes()
    {
        int v = 0;
        if (number("page_size", lang_get("Messages a page"), OPT_PAGE_SIZE_MIN, OPT_PAGE_SIZE_MAX, v))
            user_set_page_size(v, false);
        if (number("wml_page_size", lang_get("Messages a WAP page"), OPT_PAGE_SIZE_MIN, OPT_PAGE_SIZE_MAX, v))
            user_set_page_size(v, true);
    }
};

void next_page()
{
    const std::string& page = form_find("page");
    if (!form_find("newframe").empty() && g_req.xisframes) {
        tpl_show("frame");
    } else if (page == "config") {
        f_config();
    } else if (!page.empty()) {
        tpl_show(page);
    } else {
        fldcmd_do_list();
    }
}

}  // namespace

std::optional<std::string> config_list_text(const litem_list& list)
{
    std::string v = value_encode_all(litem_join(list));
    if (v.size() > OPT_LIST_SHOW_MAX) return std::nullopt;
    return v;
}

void sort_on_pick()
{
    if (!g_user.sort_on.empty()) var_set(g_user.sort_on + "selected", "selected");
}

int f_config()
{
    if (!user_checkauth()) return 0;
    fldcmd_from_request();
    const user_settings& u = g_user;

    if (tpl_set_ok(g_ini.user_tpl_set)) var_set(numbered("tpl_set", g_ini.user_tpl_set), "checked");
    if (std::string sets = tpl_set_options(); !sets.empty()) var_set("tpl_sets", sets);

    const bool del_default = ini_true(INI_POP_DELETE_DEFAULT);
    for (int n = 0; n < POP_MAX; n++) {
        if (!has_host(n)) {
            var_set(numbered("pop_del", n), checked(del_default));
            continue;
        }
        var_set(numbered("pop_name", n), value_encode(*u.xpop_name[n]));
        if (!u.xpop_reply[n].empty()) var_set(numbered("pop_reply", n), value_encode(u.xpop_reply[n]));
        var_set(numbered("pop_port", n), value_encode(user_pop_port(n)));
        var_set(numbered("pop_user", n), value_encode(u.xpop_user[n]));
        var_set(numbered("pop_del", n), checked(u.xpop_del[n]));
        // Only that a password is kept: the page shows a placeholder.
        if (!u.xpop_pass[n].empty()) var_set(numbered("pop_haspass", n), "true");
    }
    var_set("dflt_reply", value_encode(send_reply()));
    set_int("refresh", u.xrefresh);
    set_int("tpl_set", g_ini.user_tpl_set);
    set_int("max_download_kbytes", u.xmax_download_kbytes);
    set_int("max_download_msgs", u.xmax_download_msgs);
    var_set("sig", value_encode_all(u.xsig));
    const struct {
        const char* name;
        const litem_list& list;
    } lists[] = {{"accept_from", u.accept_from}, {"reject_from", u.reject_from}, {"children", u.children}};
    for (const auto& l : lists) {
        if (std::optional<std::string> t = config_list_text(l.list)) var_set(l.name, *t);
        else set_int(std::string(l.name) + "_long", litem_count(l.list));
    }
    set_int("sig_max", static_cast<long>(user_key_limit("sig")));
    set_int("reply_max", static_cast<long>(user_key_limit("dflt_reply")));
    set_int("real_name_max", static_cast<long>(user_key_limit("real_name")));
    if (ini_true(INI_NOEDIT_REPLY_TO)) var_set("noedit_reply_to", "true");
    if (ini_true(INI_NOEDIT_REAL_NAME)) var_set("noedit_real_name", "true");
    set_int("fetch_min", ini_number(INI_FETCH_MIN));
    sort_on_pick();

    // A request field `page` names another template in its place.
    tpl_show("config");
    return 1;
}

int r_config()
{
    if (!user_checkauth()) {
        do_content();
        return 0;
    }
    options_save{}.run();
    user_changed();
    user_write();
    if (g_user.ui_changed) {
        imsg("r_config: the settings of %s were not written", g_user.xuser.c_str());
        f_error("%s", lang_get("Failed to save new settings"));
    } else if (form_find("page") == "config") {
        info_msg("%s", lang_get("Options saved"));
    }
    do_content();
    next_page();
    return 1;
}
