// Child accounts, the parent's side (see child.h).
#include "child.h"

#include "addr.h"
#include "cgilib.h"
#include "config.h"
#include "encode.h"
#include "fetch.h"
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "forward.h"
#include "ini.h"
#include "lang.h"
#include "litem.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "parent.h"
#include "pickpage.h"
#include "pop.h"
#include "reqstate.h"
#include "send.h"
#include "senders.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::string> bare(std::string_view v)
{
    if (v.empty()) return std::nullopt;
    return addr_only(v);
}

// The user's own address, as the child's file records its parent.
std::optional<std::string> own_address()
{
    std::string a = send_login_reply();
    trim(a);
    return bare(a);
}

// A child id of the form: no control characters; a name without '@' is a
// user of the site's POP3 host.
std::optional<std::string> form_child(const std::string& v)
{
    std::string c = v;
    trim(c);
    while (!c.empty() && c.front() == ' ') c.erase(0, 1);
    // The pick list's prompt names no child.
    if (c.empty() || c == "(select child)" || nl_has_control(c)) return std::nullopt;
    if (c.find('@') == std::string::npos) c += "@" + wm_ini_get(INI_POPHOST);
    return c.substr(0, USER_ID_MAX);
}

// The bare id of a child that may be edited: a user of this site other
// than the user, whose directory is its own. None with a page error.
std::optional<std::string> child_of(std::string_view child)
{
    std::optional<std::string> id = bare(child);
    if (!id || *id == g_user.xuser || id->size() > USER_ID_MAX || !user_dir_serves(*id)) {
        f_error("%s", lang_get("Invalid child"));
        return std::nullopt;
    }
    return id;
}

// The lines of a list field of the child page; false (reported) when one
// holds a control character.
bool form_list(std::string_view name, const char* label, litem_list& into)
{
    litem_list got;
    form_get_list(name, got);
    for (const litem* p = got.get(); p; p = p->next.get()) {
        if (nl_has_control(p->text)) {
            f_error(lang_get("Not saved: %s holds a control character\n"), lang_get(label));
            return false;
        }
    }
    into = std::move(got);
    return true;
}

void show_child_page()
{
    pickpage_laddr_picklist("child_pick", g_user.children.get());
    if (std::optional<std::string> t = config_list_text(g_user.children)) var_set("children", *t);
    var_set("child_edit", value_encode(g_user.child_edit));
    if (!form_find("newframe").empty() && g_req.xisframes)
        tpl_show("frame");
    else
        tpl_show("child");
}

// The message of the form's `item` in the folder of `fld`: its index
// loaded, its position. -1 with the log line `missing` and a page error.
int form_record(const char* missing)
{
    if (!fldcmd_from_request() || !fld_readxov(g_user.xfolder)) return -1;
    const std::string& item = form_find("item");
    const int pos = item.empty() ? -1 : fld_findid(nl_atoi(item));
    if (pos < 0) {
        imsg("%s", missing);
        f_error("%s", lang_get(missing));
    }
    return pos;
}

// The sender of a message as an entry of a sender list: the first of
// Sender, Reply-To and From that holds an address decides.
std::optional<std::string> sender_of(const idx_rec& r)
{
    for (int f : {H_SENDER, H_REPLYTO, H_FROM})
        if (bare(r.get(f))) return addr_list_entry(r.get(f));
    return std::nullopt;
}

}  // namespace

int pop_check_parent(std::string_view child)
{
    std::optional<std::string> id = bare(child);
    if (!id) {
        imsg("child empty");
        return 0;
    }
    const std::string& pass = form_only("child_pass");
    if (pass.empty()) return 0;
    const std::string user = user_only(*id);
    const std::string host = id->substr(std::min(user.size() + 1, id->size()));
    if (!pop_host_configured(host)) {
        f_error(lang_get("Invalid POP host %s\n"), host.c_str());
        return 0;
    }
    // Only a user of this site can be a child: no password is tried for
    // one that has never logged in.
    if (!user_settings_exist(*id)) {
        f_error("%s", lang_get("Can't open user.dat for child - they should login first"));
        return 0;
    }
    // Each try is counted before it is made: the page must not become a
    // way to try passwords in bulk.
    if (!user_take_try(CHILD_TRIES_FILE, CHILD_TRIES_PER_HOUR)) {
        f_error(lang_get("Too many tries of a child's password: at most %d an hour\n"), CHILD_TRIES_PER_HOUR);
        return 0;
    }
    if (!pop_open_check(user, pass, host)) {
        pop_close();
        f_error(lang_get("The POP3 server refused the password of %s\n"), id->c_str());
        return 0;
    }
    pop_close();
    parent_add_child(*id);
    return 1;
}

int file_check_parent(std::string_view child)
{
    std::optional<std::string> id = bare(child);
    if (!id) {
        imsg("Empty child");
        return 0;
    }
    if (!parent_is_child(*id)) {
        imsg("%s is not one of the children of %s", id->c_str(), g_user.xuser.c_str());
        return 0;
    }
    std::string text;
    if (!parent_read_child(*id, text)) {
        imsg("Can't open child's user.dat %s: %s", user_file(*id).c_str(), strerror(errno));
        return 0;
    }
    const std::string parent = parent_recorded(text);
    const std::optional<std::string> own = own_address();
    if (own && bare(parent) == own) return 1;
    imsg("We (%s) are not the parent of (%s) their parent is (%s)", own ? own->c_str() : "", id->c_str(),
         parent.c_str());
    return 0;
}

int r_childx(int save, int release)
{
    imsg("load/save child");
    if (!fld_change_allowed()) return 0;
    const user_settings& u = g_user;
    if (const std::string* v = nform_find("child_edit")) {
        std::optional<std::string> c = form_child(*v);
        if (!c) {
            f_error("%s", lang_get("Invalid child"));
            return 0;
        }
        parent_set_child_edit(*c);
    }
    // A child account is watched by its parent: it may not watch others.
    if (!u.parent.empty() && !release) {
        f_error("%s", lang_get("Sorry children cant be parents"));
        return 0;
    }
    std::optional<std::string> id = child_of(u.child_edit);
    if (!id) return 0;
    const std::string parent_line = send_login_reply();
    if (nl_has_control(parent_line)) {
        imsg("r_childx: the login address of %s holds a control character", u.xuser.c_str());
        return 0;
    }
    const int ok = pop_check_parent(*id);

    if (save) {
        litem_list accept, reject;
        if (!release && (!form_list("ch_accept_from", "Accepted senders", accept) ||
                         !form_list("ch_reject_from", "Rejected senders", reject)))
            return 0;
        if (!ok && !file_check_parent(*id)) {
            f_error(lang_get("Not registered as parent of %s"), id->c_str());
            parent_drop_child(*id);
            return 0;
        }
        const bool ok_edit = parent_edit_child(*id, "Can't open user.dat for child - they should login first %s: %s",
                                               [&](std::string_view old) {
            std::string text = parent_without_lines(old);
            if (!release) {
                for (const litem* p = accept.get(); p; p = p->next.get()) text += "af: " + p->text + "\n";
                for (const litem* p = reject.get(); p; p = p->next.get()) text += "rf: " + p->text + "\n";
                text += "parent " + parent_line + "\n";
            }
            return text + "has_checksum 0\n";
        });
        if (!ok_edit) return 0;
    } else if (ok) {
        if (!parent_append_child(*id, "parent " + parent_line + "\n",
                                "Cant append to user.dat for child %s: %s"))
            return 0;
    }
    if (release) parent_drop_child(*id);
    user_changed();
    user_write();
    return f_child_show();
}

int r_child(int save) { return r_childx(save, 0); }

int f_child_show()
{
    imsg("child_show");
    const user_settings& u = g_user;
    std::optional<std::string> id = bare(u.child_edit);
    if (!u.child_edit.empty() && !id) f_error("%s", lang_get("Invalid child"));
    if (id) {
        std::string text;
        if (!parent_read_child(*id, text)) {
            imsg("Can't open child's user.dat %s: %s", user_file(*id).c_str(), strerror(errno));
            f_error("%s", lang_get("Can't open child's user.dat try again later"));
        } else {
            litem_list accept, reject;
            parent_child_lists(text, accept, reject);
            const std::optional<std::string> own = own_address();
            if (parent_is_child(*id) && own && bare(parent_recorded(text)) == own) {
                const std::optional<std::string> a = config_list_text(accept), r = config_list_text(reject);
                var_set("ch_accept_from", a ? *a : std::string());
                var_set("ch_reject_from", r ? *r : std::string());
                var_set("ch_is_parent", "true");
            } else {
                f_error(lang_get("You are not registered as parent of %s"), u.child_edit.c_str());
            }
        }
    }
    show_child_page();
    return 1;
}

int r_child_ar(int accept)
{
    if (!fld_change_allowed()) return 0;
    const std::string reply = send_reply();
    const char* prefix = accept ? "af: " : "rf: ";
    const int pos = form_record("Cant find child accept/reject item");
    if (pos < 0) return 0;
    const idx_rec rec = *fld_getrec(pos);
    const int id = rec_id(rec);
    const std::optional<std::string> sender = sender_of(rec);
    std::optional<std::string> child = bare(rec.get(H_CHILD_TO));
    if (!child) child = bare(rec.get(H_RESENT_FROM));
    if (!sender || !bare(rec.get(H_TO)) || !child) {
        imsg(!sender  ? "r_child_ar: no sender"
             : !child ? "r_child_ar: no resent-from or x-child-to"
                      : "r_child_ar: no to");
        f_error("%s", lang_get("Invalid format for forwarded child's message"));
        return 0;
    }
    // The line names a child; only the user's own registration and the
    // child's file make the user its parent.
    if (!file_check_parent(*child)) {
        f_error(lang_get("You are not recorded as parent of %s"), child->c_str());
        return 0;
    }
    if (!parent_append_child(*child, prefix + *sender + "\n", "Can't append to child's user.dat %s: %s")) return 0;

    const int folder = g_user.xfolder;
    if (accept) {
        int at = pos;
        if (folder == 0 && flag_has(rec, "rbody,")) {
            if (fetch_rbody(at)) fld_write(0);
            else f_error("%s", lang_get("pop read of remote msg failed\n"));
            at = fld_findid(id);
        }
        if (!msg_get_item(folder, id)) {
            imsg("r_child_ar: Cannot get message to forward");
            return 0;
        }
        const idx_rec* r = fld_getrec(at);
        std::string z = r ? r->str(H_ZRFLAGS) : std::string();
        sender_clear_zrflag(z, 1);
        if (!forward_msg(send_login_reply_of(*child), "", reply, reply, "", "", z, false, false)) return 0;
    }
    if (folder == 0) r_delpop(fld_findid(id));
    fld_item_del(folder, id);
    pop_close();
    return f_nitem(pos);
}

int r_reject()
{
    if (!fld_change_allowed()) return 0;
    const int pos = form_record("Cant find reject item");
    if (pos < 0) return 0;
    const idx_rec rec = *fld_getrec(pos);
    const std::optional<std::string> sender = sender_of(rec);
    if (!sender) {
        imsg("r_reject: no sender");
        f_error("%s", lang_get("The message names no sender to reject"));
        return 0;
    }
    user_add_reject(*sender);
    const int folder = g_user.xfolder;
    if (folder == 0) r_delpop(pos);
    fld_item_del(folder, rec_id(rec));
    pop_close();
    user_changed();
    user_write();
    return f_nitem(pos);
}
