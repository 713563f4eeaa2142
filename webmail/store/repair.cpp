// The repair after a request that died (see repair.h).
#include "repair.h"

#include "fld.h"
#include "fsio.h"
#include "ini.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "parent.h"
#include "session.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

repair_state g_repair;

void repair_reset() { g_repair = repair_state{}; }

namespace {

constexpr std::size_t TMP_SUFFIX = 6;  // the part of a temporary's name that mkstemp makes

// A decimal number that is all of text (no sign), in int range.
bool number_of(std::string_view text, int& out)
{
    return !text.empty() && text.front() != '-' && nl_parse_int(text, 0, INT32_MAX, out);
}

// "<name>.XXXXXX", the temporary mkstemp makes beside a file called name.
bool temporary_of(std::string_view file, std::string_view name)
{
    if (file.size() != name.size() + 1 + TMP_SUFFIX || !file.starts_with(name) || file[name.size()] != '.')
        return false;
    for (char c : file.substr(name.size() + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// "m_<id>.dat" gives its id.
bool message_name(std::string_view name, int& id)
{
    return name.size() > 6 && name.starts_with("m_") && name.ends_with(".dat") &&
           number_of(name.substr(2, name.size() - 6), id);
}

// One message file of a folder directory.
struct file_info {
    int folder = 0;
    int id = 0;
    off_t size = 0;
    bool listed = false;  // a record of its folder has its id
};

// One folder as found: its index and its message files.
struct folder_scan {
    int n = 0;
    std::string dir;  // with its trailing "/"
    idx index;
    std::unordered_map<int, std::size_t> files;  // id -> position in the file list
    bool changed = false;
    bool gains = false;  // a record was added: written before the others
};

// The folders of the user: the held folder when it has a directory, and
// every named one.
std::vector<int> user_folders()
{
    std::vector<int> out;
    if (nl_file_exists(user_fld_file(-1, ""))) out.push_back(-1);
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++)
        if (g_user.xfld_name[i]) out.push_back(i);
    return out;
}

// Lists one folder directory: temporaries go, message files are noted.
void scan_dir(folder_scan& f, std::vector<file_info>& files, repair_result& out)
{
    DIR* d = opendir(f.dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        int id = 0;
        if (temporary_of(name, "index.dat") ||
            (name.starts_with("m_") && name.size() > TMP_SUFFIX + 1 &&
             message_name(name.substr(0, name.size() - TMP_SUFFIX - 1), id) &&
             temporary_of(name, name.substr(0, name.size() - TMP_SUFFIX - 1)))) {
            if (unlinkat(dfd, e->d_name, 0) == 0) {
                lmsg("Repair: removed the temporary %s%s", f.dir.c_str(), e->d_name);
                out.temporaries++;
            }
            continue;
        }
        if (!message_name(name, id)) continue;
        struct stat st{};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        f.files[id] = files.size();
        files.push_back(file_info{f.n, id, st.st_size});
    }
    closedir(d);
}

// The account of a record: whether it keeps mail on the server, as the
// body fetch sets "_remote" ("0" when the account is gone).
std::string_view remote_of(const idx_rec& r)
{
    for (int i = 0; i < POP_MAX; i++)
        if (g_user.xpop_name[i] && *g_user.xpop_name[i] == r.get(H_POPHOST) && g_user.xpop_user[i] == r.get(H_POPUSER))
            return g_user.xpop_del[i] ? "0" : "1";
    return "0";
}

// Whether message file path is a placeholder (its body on the server) or
// empty: such a file carries no message.
bool carries_nothing(const std::string& path, off_t size)
{
    if (size == 0) return true;
    if (size > static_cast<off_t>(PLACEHOLDER_MAX)) return false;
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::string text;
    return fd && fd_read_all(fd.get(), text, PLACEHOLDER_MAX) && fld_is_placeholder(text);
}

}  // namespace

repair_result repair_run()
{
    repair_result out;
    // The folder loaded now is put aside: the repair loads every folder.
    fld_state aside = std::move(g_fld);
    g_fld = fld_state{};
    g_fld.proved = aside.proved;

    std::vector<folder_scan> folders;
    std::vector<file_info> files;
    int top = -1;
    for (int n : user_folders()) {
        folder_scan f;
        f.n = n;
        f.dir = user_fld_file(n, "");
        if (!nl_file_exists(f.dir)) continue;
        scan_dir(f, files, out);
        if (!fld_readxov(n)) continue;
        f.index = std::move(g_fld.mainidx);
        g_fld.mainidx = idx{};
        for (const idx_rec& r : f.index.records) {
            const int id = rec_id(r);
            top = std::max(top, id);
            if (auto it = f.files.find(id); it != f.files.end()) files[it->second].listed = true;
        }
        folders.push_back(std::move(f));
    }
    for (const file_info& fi : files) top = std::max(top, fi.id);


    // Records without their file, by Message-ID: an unlisted file of the
    // same message takes its record with it.
    struct fileless {
        folder_scan* f;
        std::size_t pos;
        bool taken = false;
    };
    std::unordered_map<std::string, std::vector<fileless>> without;
    for (folder_scan& f : folders) {
        for (std::size_t p = 0; p < f.index.records.size(); p++) {
            idx_rec& r = f.index.records[p];
            if (flag_has(r, "deleted,") || flag_has(r, "new,")) continue;
            auto it = f.files.find(rec_id(r));
            if (it != f.files.end()) {
                // Its body came, but the index did not learn it.
                if (flag_has(r, "rbody,") &&
                    !carries_nothing(f.dir + "m_" + std::to_string(rec_id(r)) + ".dat", files[it->second].size)) {
                    flag_remove(r, "rbody,");
                    r.set(H_REMOTE, remote_of(r));
                    f.changed = true;
                    out.bodies++;
                    lmsg("Repair: folder %d message %d has its body", f.n, rec_id(r));
                }
                continue;
            }
            without[r.str(H_MSGID)].push_back(fileless{&f, p});
        }
    }

    // Files that no record lists.
    std::vector<std::string> to_remove;  // unlisted files that carry no message
    for (file_info& fi : files) {
        if (fi.listed) continue;
        folder_scan* f = nullptr;
        for (folder_scan& x : folders)
            if (x.n == fi.folder) f = &x;
        const std::string path = f->dir + "m_" + std::to_string(fi.id) + ".dat";
        if (carries_nothing(path, fi.size)) {
            to_remove.push_back(path);
            continue;
        }
        idx_rec rec;
        long long size = 0;
        if (fld_rec_from_file(path, fi.id, rec, size) != fld_file::message) continue;
        auto it = without.find(rec.str(H_MSGID));
        if (it != without.end()) {
            for (fileless& w : it->second) {
                const idx_rec& old = w.f->index.records[w.pos];
                if (w.taken || nl_atoi(old.get(H_BYTES)) != size) continue;
                w.taken = true;
                rec = old;
                rec.set(H_ID, std::to_string(fi.id));
                if (w.f != f) rec.set(H_REMOTE, "0");
                break;
            }
        }
        if (idx_add(f->index, rec) < 0) continue;
        f->gains = f->changed = true;
        out.relisted++;
        lmsg("Repair: folder %d message file %d listed again", f->n, fi.id);
    }
    for (auto& [msgid, list] : without)
        for (fileless& w : list) {
            idx_rec& r = w.f->index.records[w.pos];
            if (!w.taken)
                lmsg("Repair: folder %d record %d without its file dropped", w.f->n, rec_id(r));
            r.set(H_FLAGS, "deleted,");
            w.f->changed = true;
            out.dropped += w.taken ? 0 : 1;
        }

    // The folders that gained records first, then the others; files go
    // once no index lists them.
    for (int pass = 0; pass < 2; pass++)
        for (folder_scan& f : folders) {
            if (!f.changed || f.gains != (pass == 0)) continue;
            g_fld.mainidx = std::move(f.index);
            g_fld.curfld = f.n;
            if (!fld_write(f.n)) lmsg("Repair: folder %d could not be written", f.n);
            f.index = std::move(g_fld.mainidx);
        }
    for (const std::string& p : to_remove)
        if (fld_remove_file(p) == 0) {
            out.emptied++;
            lmsg("Repair: removed %s, which holds no message", p.c_str());
        }

    if (top >= g_user.xnextid) {
        lmsg("Repair: message ids go on from %d, not %d", top + 1, g_user.xnextid);
        user_note_id(top);
        out.ids = true;
    }

    // The settings files of dead processes: a complete "user.dat" was read,
    // so every new copy of another process is stale; so is a parent's edit,
    // made under the lock this request holds.
    const std::string dat = user_file(g_user.xuser);
    const bool no_rename = ini_true(INI_NO_RENAME);
    const std::string& red = g_userio.red_file;
    const bool own_copies = !red.empty() && (no_rename || red == dat);
    const std::string dir = user_dir(g_user.xuser);
    if (DIR* d = opendir(dir.c_str())) {
        const std::string_view ext = no_rename ? ".dat" : ".tmp";
        const std::string_view parent_tmp = PARENT_TMP_PREFIX;
        while (const dirent* e = readdir(d)) {
            const std::string_view name = e->d_name;
            int pid = 0;
            const bool own = own_copies && name.starts_with("user_") && name.ends_with(ext) &&
                             number_of(name.substr(5, name.size() - 5 - ext.size()), pid) &&
                             dir + "/" + e->d_name != red;
            const bool parents = name.size() == parent_tmp.size() + TMP_SUFFIX && name.starts_with(parent_tmp) &&
                                 std::all_of(name.begin() + parent_tmp.size(), name.end(),
                                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
            if ((own || parents) && unlinkat(dirfd(d), e->d_name, 0) == 0) {
                lmsg("Repair: removed the settings file %s of a request that did not finish", e->d_name);
                out.temporaries++;
            }
        }
        closedir(d);
    }

    const bool store_changed = out.changes() > 0;
    g_fld = std::move(aside);
    if (store_changed) {
        // The disk use that the dead request counted was not saved.
        fld_recalc_diskuse();
        user_changed();
    }
    return out;
}

int repair_after_crash()
{
    if (g_repair.done || !g_userio.gotinfo || !fld_writable()) return 0;
    const bool no_locks = ini_true(INI_NO_LOCKS);
    if (!no_locks && g_mylock.user_locked != 1 && g_mylock.user_locked != 3) return 0;
    g_repair.done = true;
    std::string what;
    if (!user_work_left(&what)) return 0;
    if (no_locks) {
        // Without the user's lock another request may be at work now: only
        // a mark whose process has ended here is repaired.
        int pid = 0;
        const std::string_view first = std::string_view(what).substr(0, what.find(' '));
        if (!number_of(first, pid) || pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) {
            imsg("Repair of %s left: its mark (%s) may be of a request at work", g_user.xuser.c_str(), what.c_str());
            return 0;
        }
    }
    lmsg("Repair of %s: a request did not finish its work (%s)", g_user.xuser.c_str(), what.c_str());
    user_work_adopt();
    const repair_result r = repair_run();
    lmsg("Repair of %s done: %d temporaries, %d records without files, %d files listed again, %d files "
            "without a message, %d bodies",
            g_user.xuser.c_str(), r.temporaries, r.dropped, r.relisted, r.emptied, r.bodies);
    return 1;
}

void repair_install()
{
    g_session_hooks.proved = [] { (void)repair_after_crash(); };
}
