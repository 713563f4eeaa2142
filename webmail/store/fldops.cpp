// Folder operations and trash (see fldops.h).
#include "fldops.h"

#include "addr.h"
#include "cgilib.h"
#include "fld.h"
#include "fsio.h"
#include "session.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "user.h"
#include "userdir.h"
#include "userwork.h"
#include "var.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

fldops_state g_fldops;
fldops_hooks g_fldops_hooks;

void fldops_reset() { g_fldops = fldops_state{}; }

namespace {

constexpr std::size_t COPY_BLOCK = 65536;

bool same_account(const idx_rec& r)
{
    const int c = g_user.xpop_cur >= 0 && g_user.xpop_cur < POP_MAX ? g_user.xpop_cur : 0;
    return r.get(H_POPHOST) == g_user.xpop_name[c].value_or("") && r.get(H_POPUSER) == g_user.xpop_user[c];
}

bool trash_exists() { return g_user.xwaste >= 0 && g_user.xwaste < FLD_MAX && g_user.xfld_name[g_user.xwaste].has_value(); }

// The ids of `mainidx` with their positions, sorted, so that a batch
// finds its messages without a pass per message.
using id_positions = std::vector<std::pair<int, int>>;

id_positions positions()
{
    id_positions pos;
    const auto& r = g_fld.mainidx.records;
    pos.reserve(r.size());
    for (std::size_t i = 0; i < r.size(); i++) pos.emplace_back(rec_id(r[i]), static_cast<int>(i));
    // In arrival order the ids already ascend.
    if (!std::is_sorted(pos.begin(), pos.end())) std::sort(pos.begin(), pos.end());
    return pos;
}

// Position of the first record of an id, or -1.
int pos_of(const id_positions& pos, int id)
{
    auto it = std::lower_bound(pos.begin(), pos.end(), std::pair<int, int>(id, INT32_MIN));
    return it != pos.end() && it->first == id ? it->second : -1;
}

// One message of a batch.
struct item {
    int id = 0;       // id in the source folder
    int pos = -1;     // position in the source index
    int ok = 0;       // 1: in the destination afterwards
    bool moved = false;   // the source file itself became the destination file
    bool unfetched = false;  // a body left on the server that could not be fetched
    bool drop_here = false;  // removed from the source alone, no copy made and no server touched
};

// Copies or moves (`move`: the source file itself goes over) the items
// from folder src, whose index is in `mainidx`, into folder dst. Marks
// each item's result; leaves the source index loaded.
//
// The destination's records are appended and flushed first, under names
// that no file has; then each file takes its name there (renamed for a
// move, else copied). A crash in between leaves a record without its file
// in the destination while the source still holds the message, which the
// next request's repair drops again: a message is never in no folder.
void copy_items(int src, std::vector<item>& items, int dst, bool move)
{
    bool src_changed = false;
    std::vector<idx_rec> copies;
    std::vector<std::size_t> which;
    const auto pos = positions();
    for (std::size_t i = 0; i < items.size(); i++) {
        item& it = items[i];
        imsg("fld_item_copy %d:%d -> %d\n", src, it.id, dst);
        it.pos = pos_of(pos, it.id);
        if (it.pos < 0) {
            imsg("Cant find message %d\n", it.id);
            continue;
        }
        if (flag_has(*fld_getrec(it.pos), "rbody,")) {
            // A copy of the placeholder would lose the message once the
            // source is deleted: without its body there is no copy.
            if (!g_fldops_hooks.fetch_body || !g_fldops_hooks.fetch_body(it.pos)) {
                f_error("%s", lang_get("pop read of remote message failed\n"));
                it.unfetched = true;
                continue;
            }
            src_changed = true;
            it.pos = fld_findid(it.id);
            if (it.pos < 0) continue;
        }
        idx_rec c = *fld_getrec(it.pos);
        c.set(H_REMOTE, "0");
        copies.push_back(std::move(c));
        which.push_back(i);
    }
    if (src_changed) fld_write(src);
    if (copies.empty()) return;

    fld_push();
    if (!fld_readxov(dst)) {
        fld_pop();
        return;
    }
    // The records first, each under the id of a name free in dst.
    std::string lines;
    struct placed {
        std::size_t item;
        int dst_id;
    };
    std::vector<placed> plan;
    const std::string src_dir = user_fld_file(src, "");
    fld_dups dups;
    for (std::size_t k = 0; k < copies.size(); k++) {
        item& it = items[which[k]];
        idx_rec& c = copies[k];
        if (dups.isdup(c)) {
            imsg("Message (%s) already in destination folder\n", c.str(H_SUBJECT).c_str());
            it.ok = 1;
            continue;
        }
        const int id = fld_addxov_mem(c);
        if (id < 0) continue;
        dups.added();
        fld_format_line(g_fld.mainidx.records.back(), NHEAD, lines);
        plan.push_back({which[k], id});
    }
    if (!lines.empty() && !fld_append_lines(dst, lines, true)) {
        fld_pop();
        return;
    }
    // Then the files. A file that cannot go takes its record out again.
    std::vector<int> failed;
    for (const placed& p : plan) {
        item& it = items[p.item];
        const std::string from = src_dir + "m_" + std::to_string(it.id) + ".dat";
        const std::string to = fld_item(dst, p.dst_id);
        if (move && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            it.moved = true;
        } else if (move && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EPERM) {
            f_error(lang_get("Could not copy file %s %s\n"), from.c_str(), strerror(errno));
            failed.push_back(p.dst_id);
            continue;
        } else if (!fld_copy_file(from, to, move)) {
            // A copy that stands in for a move is flushed: the source goes.
            f_error(lang_get("Could not copy file %s %s\n"), from.c_str(), strerror(errno));
            failed.push_back(p.dst_id);
            continue;
        }
        imsg("Copy file %s -> %s\n", from.c_str(), to.c_str());
        it.ok = 1;
    }
    if (!failed.empty()) {
        for (int id : failed) fld_delrec(fld_findid(id));
        fld_write(dst);
    }
    fld_pop();
}

// Removes the source side of the items that reached their destination (or
// all of them, for a delete in the trash): server copy, file, record; an
// item to drop here alone loses its file and record only, its server copy
// left alone. The files go before the index is rewritten: a crash in
// between leaves records without files, whose messages are in the
// destination (or were being deleted), and the repair drops them; the
// other order would leave files that the repair lists again.
void remove_items(int src, std::vector<item>& items, bool all)
{
    std::vector<const item*> gone;
    const auto pos = positions();
    for (item& it : items) {
        if (!(it.ok || all || it.drop_here)) continue;
        it.pos = pos_of(pos, it.id);
        if (it.pos < 0) continue;
        if (src == 0 && g_fldops_hooks.server_delete && !it.drop_here) g_fldops_hooks.server_delete(it.pos);
        fld_delrec(it.pos);
        gone.push_back(&it);
    }
    if (gone.empty()) return;
    user_changed();
    for (const item* it : gone) {
        if (it->moved) continue;  // its file went with it
        int r = fld_remove_file(fld_item(src, it->id));
        if (r != 0 && errno != ENOENT)
            f_error(lang_get("Del Item: Cannot remove file %d %s\n"), it->pos, strerror(errno));
    }
    if (!fld_write(src)) return;
    fld_purge_deleted();
}

std::vector<item> items_of(const std::vector<int>& ids)
{
    std::vector<item> items(ids.size());
    for (std::size_t i = 0; i < ids.size(); i++) items[i].id = ids[i];
    return items;
}

// The sender of a rejected message onto the reject list: the bare address
// of Sender, else Reply-To, else From (the first that holds an address). An
// address that would make a pattern of the list is not added.
void reject_sender(const idx_rec& r)
{
    for (int f : {H_SENDER, H_REPLYTO, H_FROM}) {
        if (r.empty(f) || !addr_only(r.str(f))) continue;
        if (std::optional<std::string> a = addr_list_entry(r.str(f))) {
            user_add_reject(*a);
            user_changed();
        } else {
            imsg("r_reject: the sender is no plain address");
        }
        return;
    }
    imsg("r_reject: no sender");
}

}  // namespace

bool fld_named(int n, bool allow_held)
{
    return (allow_held && n == -1) || (n >= 0 && n < g_user.nxfld && n < FLD_MAX && g_user.xfld_name[n]);
}

bool fld_req_folder(std::string_view field, int fallback, bool allow_held, int& out)
{
    const std::string* v = nform_find(field);
    int n = v ? nl_atoi(*v) : fallback;
    if (!fld_named(n, allow_held)) {
        f_error(lang_get("Folder %s does not exist\n"), (v ? *v : std::to_string(n)).c_str());
        return false;
    }
    out = n;
    return true;
}

int fld_change_allowed()
{
    if (fld_writable()) return 1;
    f_error("%s", lang_get("Server busy, please try again."));
    return 0;
}

int fld_get_sel()
{
    g_fldops.sel.clear();
    // The value of each "sel_" field as form_find gives it (the form's first
    // entry of a name, else the query's), gathered in one pass.
    std::unordered_map<std::string_view, bool> on;
    for (const auto* store : {&g_cgi.form, &g_cgi.query})
        for (const auto& [name, value] : *store)
            if (name.starts_with("sel_")) on.emplace(std::string_view(name).substr(4), value == "on");
    if (on.empty()) return 0;
    for (const idx_rec& r : g_fld.mainidx.records) {
        auto it = on.find(r.get(H_ID));
        if (it == on.end() || !it->second) continue;
        if (static_cast<int>(g_fldops.sel.size()) >= SEL_MAX) {
            f_error(lang_get("Too many messages selected processing first %d"), SEL_MAX);
            break;
        }
        g_fldops.sel.push_back(rec_id(r));
    }
    return static_cast<int>(g_fldops.sel.size());
}

int fld_item_copy(int src, int id, int dst)
{
    std::vector<item> items = items_of({id});
    copy_items(src, items, dst, false);
    return items[0].ok;
}

int fld_item_del_i(int folder, int pos)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    const std::string path = fld_item(folder, rec_id(*r));
    fld_delrec(pos);
    user_changed();
    // The file first, as in a batch: a record left without it is dropped
    // by the repair, a file left without its record would be listed again.
    if (fld_remove_file(path) != 0 && errno != ENOENT)
        f_error(lang_get("Del Item: Cannot remove file %d %s\n"), pos, strerror(errno));
    fld_write(folder);
    return 1;
}

int fld_item_del(int folder, int id)
{
    if (!fld_readxov(folder)) return 0;
    int pos = fld_findid(id);
    if (pos < 0) {
        imsg("Could not find id to del %d\n", id);
        return 0;
    }
    return fld_item_del_i(folder, pos);
}

int r_moveto_stub(int* dst)
{
    if (!user_checkauth() || !fld_change_allowed()) return 0;
    int src = 0;
    if (!fld_load_source(src)) return 0;
    int d = nl_atoi(form_find("dstfld"));
    if (dst) *dst = d;
    if (d < 0 || d >= g_user.nxfld || d >= FLD_MAX || !g_user.xfld_name[d]) {
        f_error(lang_get("Folder %s does not exist\n"), std::to_string(d).c_str());
        return 0;
    }
    if (src == d) {
        f_error("%s", lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    fld_move_ids({nl_atoi(form_find("item"))}, src, d, "move");
    return 1;
}

bool fld_load_source(int& src)
{
    if (!fld_req_folder("fld", g_user.xfolder, true, src)) return false;
    user_set_folder(src);
    return fld_readxov(src) != 0;
}

int fld_move_ids(const std::vector<int>& ids, int src, int dst, const char* what)
{
    std::vector<item> items = items_of(ids);
    for (std::size_t i = 0; i < items.size(); i++) {
        if (ids.size() > 1)
            imsg("move selection %d/%d %d to folder %d\n", static_cast<int>(i + 1), static_cast<int>(ids.size()),
                 ids[i], dst);
        else
            imsg("%s %d to folder %d\n", what, ids[i], dst);
    }
    copy_items(src, items, dst, true);
    remove_items(src, items, false);
    return static_cast<int>(std::count_if(items.begin(), items.end(), [](const item& it) { return it.ok; }));
}

int fld_delete_ids(int src, const std::vector<int>& ids, bool reject)
{
    std::vector<item> items = items_of(ids);
    if (reject) {
        const auto pos = positions();
        for (const item& it : items)
            if (const idx_rec* r = fld_getrec(pos_of(pos, it.id))) reject_sender(*r);
    }
    const bool direct = src == g_user.xwaste || no_trash() || !trash_exists();
    if (!direct) copy_items(src, items, g_user.xwaste, true);
    // A placeholder whose body cannot be fetched (its account gone, its
    // server down) cannot go to the trash: it is deleted here, and the
    // message stays on its server untouched.
    bool dropped = false;
    for (item& it : items)
        if (it.unfetched) dropped = it.drop_here = true;
    if (dropped)
        info_msg("%s", lang_get("The body of a message was never fetched from its server: it is deleted here, "
                                "not kept in the trash, and stays on the server."));
    remove_items(src, items, direct);
    if (direct) return 0;
    return static_cast<int>(std::count_if(items.begin(), items.end(), [](const item& it) { return it.ok; }));
}

void fld_copy_ids(int src, const std::vector<int>& ids, int dst)
{
    std::vector<item> items = items_of(ids);
    copy_items(src, items, dst, false);
}

int fld_create(std::string_view newname)
{
    std::string name(newname.substr(0, FLD_NAME_MAX));
    for (char& c : name)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (name.empty()) {
        f_error("%s", lang_get("Sorry, no name specified for new folder"));
        return -1;
    }
    if (user_fld_find(name) != -1) {
        f_error("%s", lang_get("Sorry, that folder already exists"));
        return -1;
    }
    int slot = 0;
    while (slot < g_user.nxfld && g_user.xfld_name[slot]) slot++;
    if (slot >= FLD_MAX) {
        f_error(lang_get("Sorry, you cannot have more than %d folders"), FLD_MAX);
        return -1;
    }
    user_add_folder(std::to_string(slot) + " " + name);
    user_changed();
    return slot;
}

int fld_copyself(const std::string& file, int lines, int attach)
{
    if (!g_user.xcopyself || g_user.xcopyfld < 0 || g_user.xcopyfld >= FLD_MAX || !g_user.xfld_name[g_user.xcopyfld])
        return 0;
    imsg("Adding message %s to folder %d isattach=%d\n", file.c_str(), g_user.xcopyfld, attach);
    nl_fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!fd || fstat(fd.get(), &st) != 0) {
        imsg("Could not open %s\n", file.c_str());
        return 0;
    }
    idx_rec rec;
    std::string mail_flags;
    rec_from_headers(fd.get(), rec, mail_flags);
    fd.reset();
    rec.set(H_XUIDL, std::to_string(time(nullptr)));
    rec.set(H_BYTES, std::to_string(st.st_size));
    if (lines >= 0) rec.set(H_LINES, std::to_string(lines));
    if (rec.empty(H_SUBJECT)) rec.set(H_SUBJECT, lang_get("(no subject)"));
    if (rec.empty(H_MSGID)) rec.set(H_MSGID, rec.get(H_XUIDL));
    rec.set(H_FLAGS, attach ? "file," : "");
    if (!fld_readxov(g_user.xcopyfld)) return 0;
    if (fld_isdup(rec)) {
        imsg("Already have a copy in folder so not copying\n");
        return 1;
    }
    int id = fld_addxov_mem(rec);
    if (id < 0) return 0;
    const std::string to = fld_item(g_user.xcopyfld, id);
    if (!fld_copy_file(file, to)) {
        f_error(lang_get("Could not copy file %s %s\n"), file.c_str(), strerror(errno));
        g_fld.mainidx.records.pop_back();
        return 0;
    }
    std::string line;
    fld_format_line(g_fld.mainidx.records.back(), NHEAD, line);
    if (!fld_append_lines(g_user.xcopyfld, line)) {
        fld_remove_file(to);
        g_fld.mainidx.records.pop_back();
        return 0;
    }
    return 1;
}

int fld_clear_unseen()
{
    int changed = 0;
    for (idx_rec& r : g_fld.mainidx.records) changed |= flag_remove(r, "unseen,");
    return changed;
}

int fld_empty_trash(int quiet)
{
    const bool verbose = !quiet || ini_log("purge");
    if (!fld_writable() || !trash_exists()) return 0;
    const int trash = g_user.xwaste;
    if (!fld_readxov(trash)) return 0;
    user_changed();
    std::vector<std::string> files;
    for (int pos = 0; pos < g_fld.mainidx.count(); pos++) {
        files.push_back(fld_item(trash, fld_get_id(pos)));
        fld_delrec(pos);
    }
    if (files.empty()) {
        if (verbose) imsg("Trash empty");
        return 0;
    }
    // The files first: records left without them by a crash are dropped
    // by the repair, files left without records would be listed again.
    int removed = 0;
    for (const std::string& f : files) {
        if (fld_remove_file(f) == 0) {
            removed++;
            if (verbose) imsg("Removed deleted item %s\n", f.c_str());
        } else if (errno != ENOENT) {
            f_error(lang_get("Trash: Cannot remove file %d %s\n"), trash, strerror(errno));
        }
    }
    if (fld_write(trash)) fld_purge_deleted();
    return removed;
}

int fld_empty_remote(int all, int quiet)
{
    const bool verbose = !quiet || ini_log("purge");
    if (!fld_writable()) return 0;
    if (!quiet) {
        bool every = true;
        for (int i = 0; i < POP_MAX; i++) every = every && g_user.xpop_del[i];
        if (every) {
            imsg("Not emptying remote new mail cache as no del from server settings");
            return 0;
        }
    }
    if (!fld_readxov(0)) {
        imsg("Not emptying remote new mail cache as fld read failed");
        return 0;
    }
    if (g_fld.mainidx.count() == 0) {
        if (verbose) imsg("Remote new mail cache empty");
        return 0;
    }
    if (verbose) imsg("Emptying remote new mail cache");
    user_changed();
    fld_clear_unseen();
    const bool keep = ini_true(INI_KEEP_INDEX);
    std::vector<std::string> files;
    for (int pos = 0; pos < g_fld.mainidx.count(); pos++) {
        idx_rec& r = *fld_getrec(pos);
        if (r.empty(H_REMOTE)) {
            imsg("no remote setting for msg %d", pos);
            continue;
        }
        if (r.get(H_REMOTE) == "1" && (all || same_account(r))) {
            files.push_back(fld_item(0, rec_id(r)));
            if (keep) flag_add(r, "new,");
            else fld_delrec(pos);
        } else if (quiet && verbose) {
            imsg("ER: Keeping local item %d %s", pos, r.str(H_SUBJECT).c_str());
        }
    }
    if (files.empty()) return 0;
    fld_purge_deleted();
    // The files first, as for the trash; a record kept waits for its body
    // again ("new,"), one left behind without its file by a crash is
    // dropped by the repair and its message, still on the server, is
    // fetched as new.
    int removed = 0;
    for (std::size_t i = 0; i < files.size(); i++) {
        if (fld_remove_file(files[i]) == 0) removed++;
        else imsg("ER: Cannot remove file %d %s\n", static_cast<int>(i), strerror(errno));
    }
    fld_write(0);
    return removed;
}

int fld_copy_file(const std::string& src, const std::string& dst, bool durable)
{
    nl_fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!in || fstat(in.get(), &st) != 0) {
        f_error("Cannot open/read (%s %s)  ", src.c_str(), strerror(errno));
        return 0;
    }
    if (nl_file_exists(dst)) {
        f_error("Cannot write/create (%s) ", strerror(EEXIST));
        errno = EEXIST;
        return 0;
    }
    // The copy is made under a temporary name and takes its own only when
    // whole: a message file under its name is always complete.
    user_work_begin();
    std::string tmp = dst + ".XXXXXX";
    nl_fd out = userdir_mkstemp(tmp);
    if (!out) {
        f_error("Cannot write/create (%s) ", strerror(errno));
        return 0;
    }
    nl_scope_exit drop_tmp([&] { unlink(tmp.c_str()); });
    std::string buf(COPY_BLOCK, '\0');
    for (;;) {
        ssize_t n = read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        bool failed = n < 0 || (n > 0 && !nl_write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))));
        if (n == 0 && ((durable && fsync(out.get()) != 0) || !out.close() || !fld_place_new(tmp, dst))) failed = true;
        if (failed) {
            int e = errno;
            if (n < 0) f_error("Cannot open/read (%s %s)  ", src.c_str(), strerror(e));
            else f_error("Cannot write/create (%s) ", strerror(e));
            errno = e;
            return 0;
        }
        if (n == 0) break;
    }
    drop_tmp.dismiss();
    // A copy that stands in for a move has its name on disk too before the
    // source goes: across file systems no journal orders the two.
    if (durable) (void)dir_sync(dst);
    user_add_diskuse(st.st_size);
    return 1;
}

bool fld_place_new(const std::string& tmp, const std::string& path)
{
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Without the flag: a second name that link refuses to put over a file,
    // else (no links there either) a rename once no file has the name.
    if (link(tmp.c_str(), path.c_str()) == 0) {
        unlink(tmp.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (nl_file_exists(path)) {
        errno = EEXIST;
        return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

