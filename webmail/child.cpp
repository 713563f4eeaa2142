// Child accounts, the parent's side (see child.h).
#include "child.h"

#include "cgilib.h"
#include "config.h"
#include "encode.h"
#include "fetch.h"
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "forward.h"
#include "fsio.h"
#include "ini.h"
#include "lang.h"
#include "litem.h"
#include "msgfile.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "send.h"
#include "senders.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The key and the value of a settings line, as the settings reader takes
// them: the first blank-delimited word (leading blanks skipped), and the
// rest after the blank that ends it, up to a CR.
std::pair<std::string_view, std::string_view> key_value(std::string_view line)
{
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    line.remove_prefix(b);
    if (std::size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::optional<std::string> bare(std::string_view v)
{
    if (v.empty()) return std::nullopt;
    return addr_only(v);
}

// The user's own address, as the child's file records its parent.
std::optional<std::string> own_address()
{
    std::string a = login_reply();
    trim(a);
    return bare(a);
}

bool is_child(std::string_view id)
{
    for (const litem* p = g_user.children.get(); p; p = p->next.get())
        if (bare(p->text) == std::optional<std::string>(std::string(id))) return true;
    return false;
}

void drop_child(std::string_view id)
{
    for (litem_list* p = &g_user.children; *p;) {
        if (bare((*p)->text) == std::optional<std::string>(std::string(id))) {
            litem_list gone = std::move(*p);
            *p = std::move(gone->next);
        } else {
            p = &(*p)->next;
        }
    }
    g_user.child_edit = g_user.children ? g_user.children->text : std::string();
    g_user.ui_changed = 1;
}

// The child's settings file, whole; false (errno set) when it cannot be
// read.
bool read_child_file(std::string_view id, std::string& text)
{
    const std::string path = user_file(id);
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    return fd_read_all(fd.get(), text, static_cast<std::size_t>(USER_FILE_MAX));
}

// The parent the child's file records: its last "parent" line with a
// value, as the child's own reader takes it; "" without one.
std::string recorded_parent(std::string_view text)
{
    std::string parent;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        auto [key, value] = key_value(text.substr(0, nl));
        // The reader passes over a line without a value.
        if (key == "parent" && !value.empty()) parent = value;
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return parent;
}

// Edits the child's settings file: `edit` makes the new text from the
// old one, both under the child's lock (taken with one attempt). The new
// text goes to a temporary file of the child's directory (a name the
// child's reader never takes), on disk before a rename replaces the old
// file in one step; the temporary file never outlives a failure. 0 with a
// page error; `unreadable` names the failure to read the old file (its
// two arguments: the path and the system's error text).
template <class Edit>
int edit_child_file(std::string_view id, const char* unreadable, Edit edit)
{
    other_user_lock lock(id);
    if (!lock.held()) {
        f_error(lang_get("The settings of %s are busy, please try again.\n"), std::string(id).c_str());
        return 0;
    }
    const std::string dat = user_file(id);
    std::string old;
    if (!read_child_file(id, old)) {
        const int e = errno;
        imsg("Can't read %s: %s", dat.c_str(), strerror(e));
        f_error(lang_get(unreadable), dat.c_str(), strerror(e));
        return 0;
    }
    const std::string text = edit(old);
    std::string tmp = user_dir(id) + "/parent_XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) {
        imsg("Can't make %s: %s", tmp.c_str(), strerror(errno));
        f_error("%s", lang_get("Can't open new user.dat for child"));
        return 0;
    }
    nl_scope_exit drop([&] { unlink(tmp.c_str()); });
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0) {
        imsg("Writing %s failed: %s", tmp.c_str(), strerror(errno));
        f_error("%s", lang_get("Error writting to new child user.dat"));
        return 0;
    }
    if (!fd.close()) {
        f_error("%s", lang_get("Error closing new child user.dat"));
        return 0;
    }
    if (rename(tmp.c_str(), dat.c_str()) != 0) {
        imsg("rename %s as %s failed: %s", tmp.c_str(), dat.c_str(), strerror(errno));
        f_error("%s", lang_get("Save failed"));
        return 0;
    }
    drop.dismiss();
    (void)dir_sync(dat);
    return 1;
}

// The child's file with lines added at its end, and "has_checksum 0".
int append_child_lines(std::string_view id, const std::string& lines, const char* unreadable)
{
    return edit_child_file(id, unreadable, [&](std::string text) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        return text + lines + "has_checksum 0\n";
    });
}

// A child id of the form: no control characters; a name without '@' is a
// user of the site's POP3 host.
std::optional<std::string> form_child(const std::string& v)
{
    std::string c = v;
    trim(c);
    while (!c.empty() && c.front() == ' ') c.erase(0, 1);
    if (c.empty() || config_has_control(c, false)) return std::nullopt;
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
        if (config_has_control(p->text, false)) {
            f_error(lang_get("Not saved: %s holds a control character\n"), lang_get(label));
            return false;
        }
    }
    into = std::move(got);
    return true;
}

// The option list of the user's children (the page closes the last
// option), the child being edited selected.
std::string child_pick()
{
    std::string out;
    for (const litem* p = g_user.children.get(); p; p = p->next.get()) {
        const std::string v = value_encode(p->text);
        if (!out.empty()) out += "</option>\n";
        out += "<option value=\"" + v + "\"" + (p->text == g_user.child_edit ? " selected" : "") + ">" + v;
    }
    return out;
}

void show_child_page()
{
    var_set("child_pick", child_pick());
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
    if (!fld_from_request() || !fld_readxov(g_user.xfolder)) return -1;
    const std::string& item = form_find("item");
    const int pos = item.empty() ? -1 : fld_findid(nl_atoi(item));
    if (pos < 0) {
        imsg("%s", missing);
        f_error("%s", lang_get(missing));
    }
    return pos;
}

// The sender of a message: Sender, else Reply-To, else From. It becomes
// an entry of a sender list, where "*@*" would stand for every sender:
// an address with a character that makes a pattern (or a line break) is
// no sender.
std::optional<std::string> sender_of(const idx_rec& r)
{
    for (int f : {H_SENDER, H_REPLYTO, H_FROM})
        if (std::optional<std::string> a = bare(r.get(f))) {
            if (config_has_control(*a, false) || a->find_first_of("*?[]\\,! ") != std::string::npos)
                return std::nullopt;
            return a;
        }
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
    if (!is_child(*id)) {
        add_litem(g_user.children, *id);
        g_user.ui_changed = 1;
    }
    return 1;
}

int file_check_parent(std::string_view child)
{
    std::optional<std::string> id = bare(child);
    if (!id) {
        imsg("Empty child");
        return 0;
    }
    if (!is_child(*id)) {
        imsg("%s is not one of the children of %s", id->c_str(), g_user.xuser.c_str());
        return 0;
    }
    std::string text;
    if (!read_child_file(*id, text)) {
        imsg("Can't open child's user.dat %s: %s", user_file(*id).c_str(), strerror(errno));
        return 0;
    }
    const std::string parent = recorded_parent(text);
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
    user_settings& u = g_user;
    if (const std::string* v = nform_find("child_edit")) {
        std::optional<std::string> c = form_child(*v);
        if (!c) {
            f_error("%s", lang_get("Invalid child"));
            return 0;
        }
        u.child_edit = *c;
        u.ui_changed = 1;
    }
    // A child account is watched by its parent: it may not watch others.
    if (!u.parent.empty() && !release) {
        f_error("%s", lang_get("Sorry children cant be parents"));
        return 0;
    }
    std::optional<std::string> id = child_of(u.child_edit);
    if (!id) return 0;
    const std::string parent_line = login_reply();
    if (config_has_control(parent_line, false)) {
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
            drop_child(*id);
            return 0;
        }
        const bool ok_edit = edit_child_file(*id, "Can't open user.dat for child - they should login first %s: %s",
                                             [&](std::string_view old) {
            std::string text;
            text.reserve(old.size() + 1024);
            while (!old.empty()) {
                const std::size_t nl = old.find('\n');
                std::string_view line = old.substr(0, nl);
                old = nl == std::string_view::npos ? std::string_view() : old.substr(nl + 1);
                if (line.starts_with("af:") || line.starts_with("rf:") || line.starts_with("parent")) continue;
                text.append(line);
                text += '\n';
            }
            if (!release) {
                for (const litem* p = accept.get(); p; p = p->next.get()) text += "af: " + p->text + "\n";
                for (const litem* p = reject.get(); p; p = p->next.get()) text += "rf: " + p->text + "\n";
                text += "parent " + parent_line + "\n";
            }
            return text + "has_checksum 0\n";
        });
        if (!ok_edit) return 0;
    } else if (ok) {
        if (!append_child_lines(*id, "parent " + parent_line + "\n",
                                "Cant append to user.dat for child %s: %s"))
            return 0;
    }
    if (release) drop_child(*id);
    u.ui_changed = 1;
    user_write();
    return f_child_show();
}

int r_child(int save) { return r_childx(save, 0); }

int f_child_show()
{
    imsg("child_show");
    user_settings& u = g_user;
    std::optional<std::string> id = bare(u.child_edit);
    if (!u.child_edit.empty() && !id) f_error("%s", lang_get("Invalid child"));
    if (id) {
        std::string text;
        if (!read_child_file(*id, text)) {
            imsg("Can't open child's user.dat %s: %s", user_file(*id).c_str(), strerror(errno));
            f_error("%s", lang_get("Can't open child's user.dat try again later"));
        } else {
            litem_list accept, reject;
            std::string_view rest = text;
            while (!rest.empty()) {
                const std::size_t nl = rest.find('\n');
                auto [key, value] = key_value(rest.substr(0, nl));
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
                if (key == "af:") add_newaddr_litem(accept, value);
                else if (key == "rf:") add_newaddr_litem(reject, value);
            }
            const std::optional<std::string> own = own_address();
            if (is_child(*id) && own && bare(recorded_parent(text)) == own) {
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
    const std::string reply = get_reply();
    const char* prefix = accept ? "af: " : "rf: ";
    const int pos = form_record("Cant find child accept/reject item");
    if (pos < 0) return 0;
    const idx_rec rec = *fld_getrec(pos);
    const int id = rec_id(rec);
    const std::optional<std::string> sender = sender_of(rec);
    std::optional<std::string> child = bare(rec.get(H_CHILD_TO));
    if (!child) child = bare(rec.get(H_RESENT_FROM));
    if (!sender || !bare(rec.get(H_TO)) || !child) {
        imsg(!sender ? "r_child_ar: no sender" : !child ? "r_child_ar: no resent-from or x-child-to" : "r_child_ar: no to");
        f_error("%s", lang_get("Invalid format for forwarded child's message"));
        return 0;
    }
    // The line names a child; only the user's own registration and the
    // child's file make the user its parent.
    if (!file_check_parent(*child)) {
        f_error(lang_get("You are not recorded as parent of %s"), child->c_str());
        return 0;
    }
    if (!append_child_lines(*child, prefix + *sender + "\n", "Can't append to child's user.dat %s: %s")) return 0;

    const int folder = g_user.xfolder;
    if (accept) {
        int at = pos;
        if (folder == 0 && flag_has(rec, "rbody,")) {
            if (pop_read_rbody(at)) fld_write(0);
            else f_error("%s", lang_get("pop read of remote msg failed\n"));
            at = fld_findid(id);
        }
        if (!get_item(folder, id)) {
            imsg("r_child_ar: Cannot get message to forward");
            return 0;
        }
        const idx_rec* r = fld_getrec(at);
        std::string z = r ? r->str(H_ZRFLAGS) : std::string();
        clear_zrflag(z, 1);
        if (!forward_msg(login_reply_of(*child), "", reply, reply, "", "", z, false, false)) return 0;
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
    add_litem(g_user.reject_from, *sender);
    const int folder = g_user.xfolder;
    if (folder == 0) r_delpop(pos);
    fld_item_del(folder, rec_id(rec));
    pop_close();
    g_user.ui_changed = 1;
    user_write();
    return f_nitem(pos);
}
