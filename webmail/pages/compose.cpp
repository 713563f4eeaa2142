// The compose, reply and forward-as-edit pages (see compose.h).
#include "compose.h"

#include "addr.h"
#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "fld.h"
#include "fldops.h"
#include "forward.h"
#include "fetch.h"
#include "lang.h"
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
#include "tplinit.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t TO_ADDR_MAX = 511;  // "to" as given to addr_only

void set_slot_vars(int n)
{
    const std::string k = std::to_string(n);
    const std::string& host = *g_user.xpop_name[n];
    var_set("pop_name" + k, value_encode(host));
    var_set("pop_user" + k, value_encode(g_user.xpop_user[n]));
    var_set("pop_port" + k, value_encode(user_pop_port(n)));
    const std::string reply =
        g_user.xpop_reply[n].empty() ? g_user.xpop_user[n] + "@" + host : g_user.xpop_reply[n];
    var_set("pop_reply" + k, value_encode(reply));
}

std::string tidy(std::string_view list, const std::optional<std::string>& leave_out)
{
    std::string out;
    const std::string copy(list);
    addr_next tok(copy, ", <>");
    while (std::optional<std::string_view> t = tok()) {
        const std::optional<std::string> a = addr_only(*t);
        if (!a || (leave_out && *a == *leave_out)) continue;
        const std::size_t need = a->size() + (out.empty() ? 0 : 1);
        if (out.size() + need > TIDY_MAX) break;
        if (!out.empty()) out += ',';
        out += *a;
    }
    return out;
}

// The message of the request's "fld" and "item" in the message buffer;
// false when it could not be loaded (the loader said why). Opening the page
// marks nothing: the send marks the message once it has gone.
bool load_item()
{
    return msg_get_item(form_find("fld"), form_find("item"));
}

// The ids a reply names: the message's own Message-ID, and its References
// (or In-Reply-To) with that id after them.
void set_thread_vars()
{
    std::vector<mime_field> fields;
    mime_header(msg_buf.text, 0, fields);
    const std::string own = out_msgid_list(mime_field_value(fields, "message-id"), 1);
    if (own.empty()) return;
    std::string before = mime_field_value(fields, "references");
    if (out_msgid_list(before, 1).empty()) before = mime_field_value(fields, "in-reply-to");
    var_set("in_reply_to", value_encode(own));
    var_set("references", value_encode(out_msgid_list(before + " " + own, OM_REFS_MAX)));
}

// The line that opens the quotation: when and who.
void set_attribution()
{
    std::vector<mime_field> fields;
    mime_header(msg_buf.text, 0, fields);
    std::string name = rows_from_name(rfc1522s(mime_field_value(fields, "from")));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string line;
    format_max(line, ATTRIBUTION_MAX, lang_get("On %s, %s wrote:"), mime_field_value(fields, "date").c_str(),
               name.c_str());
    var_set("attribution", value_encode(line) + "\n");
}

// What the reply pages have in common before the compose page: the session,
// the message, its header variables.
bool reply_start()
{
    session_get_token();
    if (!user_getinfo(0, 0)) return false;
    if (!load_item()) return false;
    rows_init_item();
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
    if (!g_tplinit.xisfwdedit && !form_find("item").empty()) {
        var_set("is_reply", "true");
        var_set("item", value_encode(form_find("item")));
        var_set("in_reply_to", value_encode(form_find("in_reply_to")));
        var_set("references", value_encode(form_find("references")));
    }
}

void remove_spell_state()
{
    for (const char* name : {"spell.dat", "spell.msg"}) std::remove(user_fname(name).c_str());
}

// The ids of the form's fwd_list: numbers split at commas and blanks.
std::vector<int> fwd_ids()
{
    std::vector<int> ids;
    const std::string list = form_find("fwd_list").substr(0, FWD_LIST_MAX);
    std::size_t i = 0;
    while (i < list.size() && static_cast<int>(ids.size()) < FWD_IDS_MAX) {
        const std::size_t e = list.find_first_of(", ", i);
        const std::string_view tok = std::string_view(list).substr(i, e == std::string::npos ? list.npos : e - i);
        i = e == std::string::npos ? list.size() : e + 1;
        if (tok.empty() || tok.find_first_not_of("0123456789") != std::string_view::npos) continue;
        ids.push_back(nl_atoi(tok));
    }
    return ids;
}

int forwarding_failed()
{
    f_error("%s", lang_get("Forwarding failed"));
    pop_close();
    return 0;
}

}  // namespace

std::string compose_replyall_tidy(std::string_view list) { return tidy(list, addr_only(send_reply())); }

std::string compose_addr_list_tidy(std::string_view list)
{
    if (list.find('@') == std::string_view::npos) return std::string(list.substr(0, TIDY_MAX));
    return tidy(list, std::nullopt);
}

int f_send()
{
    session_get_token();
    if (!user_getinfo(0, 0)) return 0;
    tpl_fld_picklist("rfldlist", g_user.grdst);
    pgp_picklist("");  // no key chosen yet
    pickpage_lists();
    const std::string& to = form_find("to");
    if (!to.empty()) {
        var_set("h_from", value_encode(rfc1522s(to)));
        if (std::optional<std::string> a = addr_only(to.substr(0, TO_ADDR_MAX))) var_set("a_from", value_encode(*a));
    }
    for (int n = 0; n < POP_MAX; n++)
        if (g_user.xpop_name[n] && !g_user.xpop_name[n]->empty()) set_slot_vars(n);
    user_mark_compose();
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
    if (const idx_rec* r = fld_getrec(fld_findid(nl_atoi(form_find("item"))))) {
        std::string list(r->get(H_FROM));
        if (!r->empty(H_TO)) list.append(", ").append(r->get(H_TO));
        if (!r->empty(H_CC)) list.append(", ").append(r->get(H_CC));
        if (list.size() > REPLYALL_MAX) list.resize(REPLYALL_MAX);
        const std::string shown = value_encode(rfc1522s(list));
        const std::string bare = value_encode(compose_replyall_tidy(list));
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
    session_get_token();
    if (!user_getinfo(0, 0)) return 0;
    if (!load_item()) return 0;
    if (g_user.v_inline) {
        user_set_v_inline(0);
        user_changed();
    }
    rows_init_item();
    pgp_picklist("");  // no key chosen yet
    pickpage_lists();
    var_set("h_from", "");
    var_set("a_reply", "");
    for (const char* v : {"fwdedit", "fwdedit_headers", "fwdedit_attachments"}) var_set(v, "checked");
    g_tplinit.xisfwdedit = true;
    // The message is offered for editing as it reads, not as a quotation.
    g_show.dont_quote = true;
    set_draft();
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "fwdedit" : page);
    return 1;
}

int r_send()
{
    if (!send_form()) return 0;
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "sentok" : page);
    return 1;
}

int r_doforward()
{
    if (!fld_change_allowed()) return 0;
    int folder = g_user.xfolder;
    if (nform_find("fld") && !fld_req_folder("fld", g_user.xfolder, true, folder)) return 0;
    user_set_folder(folder);
    const std::vector<int> ids = fwd_ids();
    if (folder == 0 && !fld_readxov(0)) return forwarding_failed();
    if (form_true("copyself")) user_set_copyself(1);
    user_set_autocc(form_true("send_autocc") ? 1 : 0);
    // Forwarding as if from oneself is the form's choice, kept for the next
    // forward.
    user_set_v_myfrom(form_true("v_myfrom") ? 1 : 0);
    user_changed();

    for (int id : ids) {
        mime_boundary_clear();
        if (folder == 0) {
            if (!fld_readxov(0)) return forwarding_failed();
            const idx_rec* r = fld_getrec(fld_findid(id));
            if (r && flag_has(*r, "rbody,")) {
                // Without its body the recipient would get the placeholder.
                if (!fetch_rbody(fld_findid(id))) {
                    f_error("%s", lang_get("pop read of remote msg failed\n"));
                    return forwarding_failed();
                }
                fld_write(0);
            }
        }
        if (!msg_get_item(folder, id)) {
            f_error("%s", lang_get("Cannot get message to forward"));
            return forwarding_failed();
        }
        if (!forward_msg_form()) return forwarding_failed();
        // Marked once the relay has taken it.
        msg_flags_add(folder, id, "forwarded,");
    }

    if (!form_find("action_senddel").empty()) {
        // The index is read once: each delete takes the record out of the
        // loaded index and writes it, so the next id is found in it as is.
        if (!fld_readxov(folder)) return forwarding_failed();
        for (int id : ids) {
            const int pos = fld_findid(id);
            if (pos < 0) continue;
            imsg("Deleting message %d %s\n", id, fld_getrec(pos)->str(H_XUIDL).c_str());
            if (folder == 0) r_delpop(pos);
            fld_item_del_i(folder, pos);
        }
    }
    pop_close();
    var_set("h_to", value_encode(rfc1522s(form_find("to"))));
    var_set("h_cc", value_encode(rfc1522s(form_find("cc"))));
    var_set("h_bcc", value_encode(rfc1522s(form_find("bcc"))));
    var_set("h_date", value_encode(out_email_date()));
    tpl_show("sentok");
    return 1;
}

int r_forward()
{
    if (!user_checkauth()) return 0;
    int folder = g_user.xfolder;
    if (nform_find("fld")) {
        if (!fld_req_folder("fld", g_user.xfolder, true, folder)) return 0;
        user_set_folder(folder);
    }
    if (!fld_readxov(folder)) return 0;
    fld_get_sel();
    const std::string& item = form_find("item");
    if (g_fldops.sel.empty() && item.empty()) f_error("%s", lang_get("No items selected\n"));

    // The list is made of numbers, never of the request's text.
    std::vector<int> ids;
    if (!item.empty()) {
        if (item.find_first_not_of("0123456789") == std::string::npos && item.size() < 10)
            ids.push_back(nl_atoi(item));
    } else {
        ids = g_fldops.sel;
    }
    std::string list;
    int count = 0;
    for (int id : ids) {
        const std::string one = std::to_string(id) + ",";
        if (list.size() + one.size() > FWD_PAGE_LIST_MAX) break;
        list += one;
        count++;
    }
    if (count == 0) return 0;
    pickpage_lists();
    var_set("fwd_list", list);
    var_set("nfwd", std::to_string(count));
    if (!item.empty())
        if (const idx_rec* r = fld_getrec(fld_findid(ids[0])))
            var_set("h_subject_raw", value_encode(rfc1522s(r->get(H_SUBJECT))));
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "forward" : page);
    return 1;
}
