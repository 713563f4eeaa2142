// The compose, reply and forward-as-edit pages (see compose.h).
#include "compose.h"

#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "fld.h"
#include "fldcmd.h"
#include "lang.h"
#include "mime.h"
#include "msgfile.h"
#include "outmsg.h"
#include "pgp.h"
#include "pickpage.h"
#include "output.h"
#include "pop.h"
#include "rows.h"
#include "send.h"
#include "session.h"
#include "showitem.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"
#include "wm_main.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

// Fills page variables from the request, the user's settings and a stored message, then shows a
// template. Both reply pages start with reply_start, which loads and marks the message, add their
// own variables and end in f_send; the forward page does its own set-up and shows its template
// itself. The user's settings must be read before anything that uses g_user, the message loaded
// before variables are made from msg_buf, and all variables set before tpl_show.
compose_state g_compose;

void compose_reset() { g_compose = compose_state{}; }

namespace {

constexpr std::size_t TO_ADDR_MAX = 511;  // "to" as given to addr_only

// The caller must have checked that xpop_name[n] is set, since it is dereferenced here.
void set_slot_vars(int n)
{
    const std::string k = std::to_string(n);
    const std::string& host = *g_user.xpop_name[n];
    var_set("pop_name" + k, value_encode(host));
    var_set("pop_user" + k, value_encode(g_user.xpop_user[n]));
    var_set("pop_port" + k, value_encode(pop_sport(n)));
    const std::string reply =
        g_user.xpop_reply[n].empty() ? g_user.xpop_user[n] + "@" + host : g_user.xpop_reply[n];
    var_set("pop_reply" + k, value_encode(reply));
}

// Tokens that yield no address are skipped, as is one exactly equal to leave_out; with no
// leave_out, every address is kept.
std::string tidy(std::string_view list, const std::optional<std::string>& leave_out)
{
    std::string out;
    const std::string copy(list);
    next_addr tok(copy, ", <>");
    while (std::optional<std::string_view> t = tok()) {
        const std::optional<std::string> a = addr_only(*t);
        if (!a || (leave_out && *a == *leave_out)) continue;
        // Counts the comma too. With 505 characters held, a 6-character address needs 7, which
        // would make 512, so the list ends there instead of holding half an address.
        const std::size_t need = a->size() + (out.empty() ? 0 : 1);
        if (out.size() + need > TIDY_MAX) break;
        if (!out.empty()) out += ',';
        out += *a;
    }
    return out;
}

// The message of the request's "fld" and "item" in the message buffer with
// its flag word added; false when it could not be loaded (the loader said
// why).
bool load_marked(std::string_view word)
{
    const std::string& fld = form_find("fld");
    const std::string& item = form_find("item");
    if (!get_item(fld, item)) return false;
    // Flagged only after the load succeeded, so a message that could not be opened keeps its
    // flags.
    flags_add(nl_atoi(fld), nl_atoi(item), word);
    return true;
}

// The ids a reply names: the message's own Message-ID, and its References
// (or In-Reply-To) with that id after them.
void set_thread_vars()
{
    std::vector<mime_field> fields;
    mime_header(msg_buf.text, 0, fields);
    const std::string own = msgid_list(mime_field_value(fields, "message-id"), 1);
    // Without a usable Message-ID neither thread variable is set.
    if (own.empty()) return;
    std::string before = mime_field_value(fields, "references");
    // In-Reply-To stands in only when References holds no id.
    if (msgid_list(before, 1).empty()) before = mime_field_value(fields, "in-reply-to");
    var_set("in_reply_to", value_encode(own));
    // The message's own id goes last, after its ancestors: "<a@x>" before and "<b@x>" own are
    // passed on as "<a@x> <b@x>".
    var_set("references", value_encode(msgid_list(before + " " + own, OM_REFS_MAX)));
}

// The line that opens the quotation: when and who.
void set_attribution()
{
    std::vector<mime_field> fields;
    mime_header(msg_buf.text, 0, fields);
    std::string name = h_from_trim(rfc1522s(mime_field_value(fields, "from")));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string line;
    // A translation of this text must keep two %s in this order, date then name, because the
    // arguments are matched by position.
    format_max(line, ATTRIBUTION_MAX, lang_get("On %s, %s wrote:"), mime_field_value(fields, "date").c_str(),
               name.c_str());
    var_set("attribution", value_encode(line) + "\n");
}

// What the reply pages have in common before the compose page: the session,
// the message marked, its header variables.
bool reply_start()
{
    // The order matters: load_marked needs the user's settings, and the header, thread and
    // attribution steps need the message it loads. On false the caller returns 0 and shows no
    // page.
    get_token();
    if (!user_getinfo(0, 0)) return false;
    if (!load_marked("replied,")) return false;
    tpl_init_item();
    set_thread_vars();
    set_attribution();
    var_set("is_reply", "true");
    return true;
}

// A send form that came back (its send failed before anything went out):
// what the user wrote is offered again as it was, in `d_to`, `d_cc`,
// `d_bcc`, `d_subject` and `d_message`, with `redraft` set. A reply keeps
// the ids it answers. Attachments cannot come back: a browser fills no
// file field.
void set_draft()
{
    if (!nform_find("message")) return;
    var_set("redraft", "true");
    std::string to = form_find("to");
    if (to.empty()) to = form_find("tolist");
    if (to.starts_with('(')) to.clear();
    var_set("d_to", value_encode(to.substr(0, SEND_TO_MAX)));
    var_set("d_cc", value_encode(form_find("cc").substr(0, SEND_CC_MAX)));
    var_set("d_bcc", value_encode(form_find("bcc").substr(0, SEND_CC_MAX)));
    var_set("d_subject", value_encode(form_find("subject")));
    var_set("d_message", value_encode(form_find("message")));
    if (!g_compose.xisfwdedit && !form_find("item").empty()) {
        var_set("is_reply", "true");
        var_set("item", value_encode(form_find("item")));
        var_set("in_reply_to", value_encode(form_find("in_reply_to")));
        var_set("references", value_encode(form_find("references")));
    }
}

void remove_spell_state()
{
    // The result of remove is ignored, so files that do not exist do no harm.
    for (const char* name : {"spell.dat", "spell.msg"}) std::remove(user_fname(name).c_str());
}

}  // namespace

int compose_continues()
{
    if (g_wm.gcmd == "send" || g_wm.gcmd == "dosend") return 1;
    static constexpr std::array<std::string_view, 8> spell = {"spell_check", "spell_fix", "spell_set",
                                                              "spell_add",   "spell_alt", "spell_done",
                                                              "spell_save",  "spell_edit"};
    // An image button submits its click position as "name.x" and "name.y" instead of its plain
    // name, so both forms are tested.
    for (std::string_view b : spell)
        if (!form_find(b).empty() || !form_find(std::string(b) + ".x").empty()) return 1;
    return 0;
}

// When the reply address does not parse, addr_only gives nothing and no address is left out.
std::string replyall_tidy(std::string_view list) { return tidy(list, addr_only(get_reply())); }

std::string addr_list_tidy(std::string_view list)
{
    // Text such as "bob, amy" has no address to extract, so it passes through as typed, cut to 511
    // characters.
    if (list.find('@') == std::string_view::npos) return std::string(list.substr(0, TIDY_MAX));
    return tidy(list, std::nullopt);
}

int f_send()
{
    get_token();
    if (!user_getinfo(0, 0)) return 0;
    fld_picklist("rfldlist", g_user.grdst);
    pgp_picklist("");  // no key chosen yet
    pick_lists();
    const std::string& to = form_find("to");
    if (!to.empty()) {
        var_set("h_from", value_encode(rfc1522s(to)));
        if (std::optional<std::string> a = addr_only(to.substr(0, TO_ADDR_MAX))) var_set("a_from", value_encode(*a));
    }
    for (int n = 0; n < POP_MAX; n++)
        if (g_user.xpop_name[n] && !g_user.xpop_name[n]->empty()) set_slot_vars(n);
    g_user.g_sw = true;
    g_user.ui_changed = 1;
    user_write();
    set_draft();
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "send" : page);
    remove_spell_state();
    return 1;
}

int f_reply()
{
    if (!reply_start()) return 0;
    var_set("h_cc", "");
    return f_send();
}

int f_replyall()
{
    if (!reply_start()) return 0;
    const std::string& fld = form_find("fld");
    if (!fld_readxov(nl_atoi(fld))) return 0;
    // When the index has no record of the message, the page keeps the variables that reply_start
    // set.
    if (const idx_rec* r = fld_getrec(fld_findid(nl_atoi(form_find("item"))))) {
        // The sender stands first because the cut to 1023 characters takes from the end of the
        // list.
        std::string list(r->get(H_FROM));
        if (!r->empty(H_TO)) list.append(", ").append(r->get(H_TO));
        if (!r->empty(H_CC)) list.append(", ").append(r->get(H_CC));
        if (list.size() > REPLYALL_MAX) list.resize(REPLYALL_MAX);
        const std::string shown = value_encode(rfc1522s(list));
        // The h_ variables show the full list with names; the a_ ones hold bare addresses without
        // the user's own.
        const std::string bare = value_encode(replyall_tidy(list));
        var_set("h_from", shown);
        var_set("h_reply", shown);
        var_set("a_from", bare);
        var_set("a_reply", bare);
    }
    var_set("h_cc", "");
    return f_send();
}

int f_forward_edit()
{
    get_token();
    if (!user_getinfo(0, 0)) return 0;
    if (!load_marked("forwarded,")) return 0;
    if (g_user.v_inline) {
        g_user.v_inline = 0;
        g_user.ui_changed = 1;
    }
    tpl_init_item();
    pgp_picklist("");  // no key chosen yet
    pick_lists();
    var_set("h_from", "");
    var_set("a_reply", "");
    for (const char* v : {"fwdedit", "fwdedit_headers", "fwdedit_attachments"}) var_set(v, "checked");
    g_compose.xisfwdedit = true;
    // The message is offered for editing as it reads, not as a quotation.
    g_show.dont_quote = true;
    set_draft();
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "fwdedit" : page);
    return 1;
}
