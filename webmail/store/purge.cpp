// Account administration (see purge.h).
#include "purge.h"

#include "encode.h"
#include "filelock.h"
#include "fsio.h"
#include "ini.h"
#include "lang.h"
#include "nhash.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "wild.h"

#include "fld.h"
#include "fldops.h"
#include "mylock.h"
#include "session.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

manager_state g_manager;

void purge_reset() { g_manager = manager_state{}; }

namespace {

constexpr long MANAGER_FILE_MAX = 64 * 1024;  // a larger "manager.dat" is not ours
constexpr const char* MANAGER_FILE = "manager.dat";
// The resource of the periodic purge's election: "manager_lock" in the work
// area.
constexpr const char* ELECTION_RESOURCE = "manager";

long now() { return static_cast<long>(time(nullptr)); }

void sleep_ms(long ms) { usleep(static_cast<useconds_t>(ms * 1000)); }

// A result text of the program's own, translated, with its arguments.
template <typename... Args>
std::string text_of(const char* format, Args... args)
{
    std::string out;
    format_max(out, OUT_MSG_MAX, lang_get(format), args...);
    return out;
}

// Puts a result text (HTML) in front of the information message, with the
// line-break text between them.
void info_front(const std::string& text)
{
    const std::string before = g_out.xinfomsg.value_or("");
    g_out.xinfomsg = before.empty() ? text : text + g_req.gbr + before;
}

// The work area without a trailing "/".
std::string work_root()
{
    std::string root = file_work("");
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// A name that stays one piece of a path: a list file's name (a file of the
// work area itself) or a user id that a list file names.
bool one_piece(std::string_view name, std::size_t max)
{
    return !name.empty() && name.size() <= max && name[0] != '.' && !nl_has_control(name) &&
           name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Reads a settings file whole: 1 read, 0 it does not exist, -1 it cannot be
// read (errno set); failures other than a missing file are tried again.
int read_settings(const std::string& path, std::string& text)
{
    int e = 0;
    for (int attempt = 1; attempt <= USER_READ_TRIES; attempt++) {
        if (attempt > 1) sleep_ms(USER_READ_WAIT_MS);
        nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd && errno == ENOENT) return 0;
        if (fd && fd_read_all(fd.get(), text, static_cast<std::size_t>(USER_FILE_MAX))) return 1;
        e = errno;
    }
    errno = e;
    return -1;
}

// The name of this process's new settings file in a user's directory (the
// loader's fallback knows it when "user.dat" has gone missing).
std::string new_settings_path(const std::string& dir)
{
    return dir + "/user_" + std::to_string(getpid()) + ".tmp";
}

// Makes a new settings file and writes the text into it. The descriptor,
// or none with a page error (nothing left behind).
nl_fd write_new_settings(const std::string& path, std::string_view text)
{
    // Made new, so that it is the owner's alone from the start (the file
    // holds passwords); one that an earlier process of this id left goes.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    nl_fd fd(open(path.c_str(), flags, 0600));
    if (!fd && errno == EEXIST && unlink(path.c_str()) == 0) fd.reset(open(path.c_str(), flags, 0600));
    if (!fd) {
        f_error("User_update: Cannot wopen (%s) (%s)", path.c_str(), strerror(errno));
        return fd;
    }
    if (!nl_write_all(fd.get(), text)) {
        const int e = errno;
        fd.reset();
        unlink(path.c_str());
        f_error("Unable to write user data file %s\n", strerror(e));
    }
    return fd;
}

// Reads a user's "user.dat" and edits it: 1 with the edit, 0 when there is
// nothing to change (no file, or no line the edit changes), -1 when it
// cannot be read (a page error).
int edit_of(const std::string& dat, std::string_view key, std::string_view value, bool add, bool only_empty,
            line_edit& edit)
{
    std::string text;
    const int r = read_settings(dat, text);
    if (r < 0) f_error("Cannot ropen (%s) (%s)", dat.c_str(), strerror(errno));
    if (r <= 0) return r;
    edit = user_edit_text(text, key, value, add, only_empty);
    return edit.modified || edit.added ? 1 : 0;
}

// Replaces one user's "user.dat" by the edit of it, on disk before it takes
// the old file's name. The caller holds the user's lock. 1 when edited or
// unchanged or missing, 0 on a failure.
int edit_settings_file(const std::string& dir, std::string_view key, std::string_view value, bool add,
                       bool only_empty)
{
    const std::string dat = dir + "/user.dat";
    line_edit edit;
    const int r = edit_of(dat, key, value, add, only_empty, edit);
    if (r <= 0) return r + 1;
    const std::string fresh = new_settings_path(dir);
    nl_fd fd = write_new_settings(fresh, edit.text);
    if (!fd) return 0;
    if (fsync(fd.get()) != 0 || !fd.close()) {
        f_error("Unable to close user data file %s\n", strerror(errno));
        unlink(fresh.c_str());
        return 0;
    }
    if (rename(fresh.c_str(), dat.c_str()) != 0) {
        imsg("Unable to rename %s as %s %s\n", fresh.c_str(), dat.c_str(), strerror(errno));
        unlink(fresh.c_str());
        return 0;
    }
    (void)dir_sync(dat);
    return 1;
}

// The names of a directory's entries, at most max (skipping "." and "..").
std::vector<std::string> entries_of(int dirfd, int max)
{
    std::vector<std::string> names;
    const int fd = dup(dirfd);
    if (fd < 0) return names;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return names;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (static_cast<int>(names.size()) >= max) break;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

// Removes one entry of a directory (a file, a link as itself, or an empty
// directory); true when it has gone.
bool remove_entry(int dirfd, const std::string& name, const std::string& shown)
{
    if (unlinkat(dirfd, name.c_str(), 0) == 0 ||
        ((errno == EISDIR || errno == EPERM) && unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0)) {
        imsg("Remove: %s\n", shown.c_str());
        return true;
    }
    if (errno == ENOENT) return true;
    imsg("Can't delete %s: %s\n", shown.c_str(), strerror(errno));
    return false;
}

// Empties a user directory open as dirfd, two levels deep as the store
// makes them, relative to the directory so that no link is followed; the
// lock's own files stay for its release. True when everything went.
bool remove_contents(int dirfd, const std::string& path, const user_dir_lock& lock)
{
    bool ok = true;
    std::vector<std::string> top = entries_of(dirfd, REMOVE_TOP_MAX);
    for (auto it = top.rbegin(); it != top.rend(); ++it) {
        const std::string& name = *it;
        const std::string shown = path + "/" + name;
        if (name[0] == '.') {
            ok = false;
            continue;
        }
        if (lock.is_lock_file(name)) continue;
        struct stat st{};
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            nl_fd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                imsg("Can't delete directory %s: %s\n", shown.c_str(), strerror(errno));
                ok = false;
                continue;
            }
            std::vector<std::string> inner = entries_of(sub.get(), REMOVE_SUB_MAX);
            for (auto jt = inner.rbegin(); jt != inner.rend(); ++jt) {
                if ((*jt)[0] == '.') {
                    ok = false;
                    continue;
                }
                ok = remove_entry(sub.get(), *jt, shown + "/" + *jt) && ok;
            }
            if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0) {
                imsg("Remove: %s\n", shown.c_str());
            } else if (errno != ENOENT) {
                imsg("Can't delete directory %s: %s\n", shown.c_str(), strerror(errno));
                ok = false;
            }
        } else {
            ok = remove_entry(dirfd, name, shown) && ok;
        }
    }
    return ok;
}

// Removes base/rel (see user_delete) with the user's lock that the caller
// holds, or else takes it.
remove_result remove_user_dir(const std::string& base, const std::string& rel, user_dir_lock* held)
{
    const std::string path = base + "/" + rel;
    std::vector<std::string> pieces;
    for (std::size_t from = 0; from <= rel.size();) {
        std::size_t slash = rel.find('/', from);
        if (slash == std::string::npos) slash = rel.size();
        pieces.push_back(rel.substr(from, slash - from));
        from = slash + 1;
    }
    for (const std::string& p : pieces)
        if (p.empty() || p == "." || p == "..") {
            imsg("Can't delete directory %s: not a user directory\n", path.c_str());
            return remove_result::failed;
        }
    // Each level below the base opened as itself, never through a link.
    nl_fd parent;
    nl_fd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int e = errno;
    for (std::size_t i = 0; dir && i < pieces.size(); i++) {
        nl_fd next(openat(dir.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        e = errno;
        parent = std::move(dir);
        dir = std::move(next);
    }
    if (!dir) {
        if (e == ENOENT) return remove_result::missing;
        imsg("Can't delete directory %s: %s\n", path.c_str(), strerror(e));
        return remove_result::failed;
    }
    std::optional<user_dir_lock> own;
    if (!held) {
        own.emplace(path);
        if (!own->held()) {
            imsg("Deletion of %s passed over: its lock is held\n", path.c_str());
            return remove_result::busy;
        }
        held = &*own;
    }
    const bool emptied = remove_contents(dir.get(), path, *held);
    held->release();
    dir.reset();
    if (unlinkat(parent.get(), pieces.back().c_str(), AT_REMOVEDIR) == 0) {
        imsg("Remove: %s\n", path.c_str());
        return emptied ? remove_result::removed : remove_result::failed;
    }
    if (errno != ENOENT) imsg("Can't delete directory %s: %s\n", path.c_str(), strerror(errno));
    return remove_result::failed;
}

// Directories among the entries of path that match pattern, as wild_find2
// lists them: never a link, never a name beginning with '.'.
std::vector<std::string> dirs_matching(const std::string& path, std::string_view pattern, int max)
{
    std::vector<std::string> names, dirs;
    if (wild_find2(path, pattern, names, max) == 0) return dirs;
    nl_fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return dirs;
    for (std::string& n : names) {
        if (n[0] == '.') continue;
        struct stat st{};
        if (fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            dirs.push_back(std::move(n));
    }
    return dirs;
}

// One user's values that the purge reads from its settings file.
struct purge_values {
    long diskuse = 0, log_time = 0, last_login = 0, msgs = 0;
};

// Reads the purge's values and the folder table into the record.
purge_values read_purge_values(std::string_view text)
{
    purge_values v;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const std::size_t end = line.find_first_of(" \t\r");
        std::string_view key = line.substr(0, end);
        std::string_view value = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
        value = value.substr(0, value.find_first_of("\r\n"));
        if (key == "diskuse") v.diskuse = nl_atoi(value);
        else if (key == "folder") user_add_folder(value);
        else if (key == "log_time") v.log_time = nl_atoi(value);
        else if (key == "msgs") v.msgs = nl_atoi(value);
        else if (key == "last_login") v.last_login = nl_atoi(value);
    }
    return v;
}

// Whatever user the process held goes: the purge works on a record of the
// user it visits and never saves the one before.
void clear_user_state()
{
    user_reset();
    userio_reset();
    mylock_reset();
    fld_reset();
    fldops_reset();
}

}  // namespace

// ---- The state file --------------------------------------------------------------------

int manager_read()
{
    manager_state& m = g_manager;
    m.last_login = m.log_time = m.last_purge = 0;
    m.mpid = m.nusers = m.tcode = 0;
    m.uadd = m.ub_only = m.upurge = m.ukill_days = 0;
    m.uwild = "*";
    m.uset.clear();
    m.uval.clear();

    const std::string path = file_work(MANAGER_FILE);
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::string text;
    if (!fd || !fd_read_all(fd.get(), text, MANAGER_FILE_MAX)) {
        const int e = errno;
        imsg("Couldn't open %s %s\n", path.c_str(), strerror(e));
        return e == ENOENT ? 1 : 0;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, std::min(nl, MANAGER_LINE_MAX));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const std::size_t blank = line.find(' ');
        std::string_view key = line.substr(0, blank);
        std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        value = value.substr(0, value.find_first_of("\r\n"));
        const long n = nl_atoi(value);
        if (key == "last_login") m.last_login = n;
        else if (key == "log_time") m.log_time = n;
        else if (key == "last_purge") m.last_purge = n;
        else if (key == "pid") m.mpid = static_cast<int>(n);
        else if (key == "users") m.nusers = static_cast<int>(n);
        else if (key == "tcode") m.tcode = static_cast<int>(n);
        else if (key == "uadd") m.uadd = static_cast<int>(n);
        else if (key == "ub_only") m.ub_only = static_cast<int>(n);
        else if (key == "upurge") m.upurge = static_cast<int>(n);
        else if (key == "ukill_days") m.ukill_days = static_cast<int>(n);
        else if (key == "uwild") m.uwild = value;
        else if (key == "uset") m.uset = value;
        else if (key == "uval") m.uval = value;
    }
    return 1;
}

int manager_write()
{
    manager_state& m = g_manager;
    if (!m.mi_changed) return 1;
    m.log_time = now();
    m.mpid = static_cast<int>(getpid());
    std::string text = "last_login " + std::to_string(m.last_login) + "\nlog_time " + std::to_string(m.log_time) +
                       "\nlast_purge " + std::to_string(m.last_purge) + "\npid " + std::to_string(m.mpid) +
                       "\nusers " + std::to_string(m.nusers) + "\ntcode " + std::to_string(m.tcode) + "\nuadd " +
                       std::to_string(m.uadd) + "\nub_only " + std::to_string(m.ub_only) + "\nupurge " +
                       std::to_string(m.upurge) + "\nukill_days " + std::to_string(m.ukill_days) + "\n";
    // A value that would break its line, or make one too long to read
    // back, is not kept.
    auto text_line = [&text](const char* key, const std::string& value) {
        if (!value.empty() && !nl_has_control(value) && value.size() + std::strlen(key) + 1 <= MANAGER_LINE_MAX)
            text.append(key).append(" ").append(value).append("\n");
    };
    text_line("uwild", m.uwild);
    text_line("uset", m.uset);
    text_line("uval", m.uval);

    // Every writer has a temporary of its own: two manager processes
    // never write into one file, and "manager.dat" is replaced in one step.
    const std::string path = file_work(MANAGER_FILE);
    std::string tmp = path + ".XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) {
        f_error("Cannot write manager data (%s) (%s)", path.c_str(), strerror(errno));
        return 0;
    }
    nl_scope_exit drop([&tmp] { unlink(tmp.c_str()); });
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0) {
        f_error("Unable to write manager data file %s\n", strerror(errno));
        return 0;
    }
    if (!fd.close()) {
        f_error("Unable to close manager data file %s\n", strerror(errno));
        return 0;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        f_error("Unable to rename manager data file %s\n", strerror(errno));
        return 0;
    }
    drop.dismiss();
    (void)dir_sync(path);
    m.mi_changed = false;
    return 1;
}

// ---- The walk -----------------------------------------------------------------------

int user_walk(std::string_view wildcard, const std::function<void(const walk_user&)>& visit)
{
    const bool method2 = userdir_hash_method() == 2;
    std::string pattern(wildcard.substr(0, WALK_PATTERN_MAX));
    if (method2) pattern = rencodew(pattern, WALK_PATTERN_MAX + 1);
    const std::string root = work_root();

    std::vector<std::string> groups;
    std::vector<std::string> first = dirs_matching(root, method2 ? "n_*" : "u_*", WALK_GROUPS_MAX);
    for (auto it = first.rbegin(); it != first.rend(); ++it) {
        if (!method2) {
            groups.push_back(*it);
            continue;
        }
        std::vector<std::string> second = dirs_matching(root + "/" + *it, "*", WALK_GROUPS_MAX);
        for (auto jt = second.rbegin(); jt != second.rend(); ++jt) groups.push_back(*it + "/" + *jt);
    }

    int visited = 0;
    for (const std::string& group : groups) {
        std::vector<std::string> users = dirs_matching(root + "/" + group, pattern, WALK_USERS_MAX);
        if (!users.empty()) g_manager.mi_changed = true;
        for (auto it = users.rbegin(); it != users.rend(); ++it) {
            walk_user u;
            u.rel = group + "/" + *it;
            u.dir = file_work(u.rel);
            u.id = method2 ? rdecode(*it) : *it;
            visited++;
            visit(u);
        }
    }
    return visited;
}

// ---- The line edit --------------------------------------------------------------------

bool manager_text_ok(std::string_view text) { return !nl_has_control(text); }

bool user_update_key_ok(std::string_view key)
{
    if (key.empty() || key.size() > MANAGER_KEY_MAX || key == "checksum" || key == "has_checksum") return false;
    return std::none_of(key.begin(), key.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7f;
    });
}

line_edit user_edit_text(std::string_view text, std::string_view key, std::string_view value, bool add,
                         bool only_empty)
{
    line_edit r;
    r.text.reserve(text.size() + key.size() + value.size() + 32);
    // The last "checksum" line of the output: its place, and whether it
    // is the file's last line.
    std::size_t count_at = std::string::npos;
    auto is_key = [](std::string_view line, std::string_view k) {
        return line.starts_with(k) && (line.size() == k.size() || line[k.size()] == ' ');
    };
    auto emit = [&](std::string_view line) {
        if (is_key(line, "checksum")) count_at = r.text.size();
        r.text.append(line).append("\n");
    };
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const bool count_line = is_key(line, "checksum") || is_key(line, "has_checksum");
        if (count_line || !line.starts_with(key)) {
            emit(line);
            continue;
        }
        const bool has_value = line.substr(key.size()).find_first_not_of(" \t\r") != std::string_view::npos;
        if (only_empty && has_value) {
            emit(line);
            add = only_empty = false;
            continue;
        }
        r.modified++;
        if (value.empty()) continue;
        r.text.append(key).append(" ").append(value).append("\n");
        add = only_empty = false;
    }
    if (add || only_empty) {
        r.added++;
        std::string line = std::string(key) + " " + std::string(value) + "\n";
        // Before the line count when that ends the file, as the writer
        // puts it last.
        if (count_at != std::string::npos && r.text.find('\n', count_at) + 1 == r.text.size()) {
            r.text.insert(count_at, line);
            count_at += line.size();
        } else {
            r.text += line;
        }
    }
    if (count_at != std::string::npos) {
        const long lines = std::count(r.text.begin(), r.text.end(), '\n');
        const std::size_t end = r.text.find('\n', count_at);
        r.text.replace(count_at, end - count_at, "checksum " + std::to_string(lines));
    }
    return r;
}

struct user_update_batch::pending {
    user_dir_lock lock;
    std::string fresh, dat;
};

struct user_update_batch::flusher {
    dev_t dev;
    nl_fd fd;       // none where each file is flushed itself
};

namespace {

constexpr long FUSE_MAGIC = 0x65735546;

// Whether one flush of the file system holding fd puts every file written
// on disk. A FUSE file system (a cluster volume) may not pass that flush to
// its server: there each file is flushed by itself.
bool flush_covers_all(int fd)
{
    struct statfs fs{};
    return fstatfs(fd, &fs) != 0 || static_cast<long>(fs.f_type) != FUSE_MAGIC;
}

}  // namespace

user_update_batch::user_update_batch() = default;

user_update_batch::~user_update_batch()
{
    flush();
    // The renames of the last batch reach the disk too.
    if (renamed_in_.empty()) return;
    const std::string dir = renamed_in_.substr(0, renamed_in_.rfind('/'));
    nl_fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) (void)syncfs(d.get());
}

int user_update_batch::user_update(const walk_user& user, std::string_view key, std::string_view value, bool add,
                                   bool only_empty)
{
    if (key.empty()) return 1;
    user_dir_lock lock(user.dir);
    if (!lock.held()) {
        imsg("Update: %s passed over: its lock is held\n", user.dir.c_str());
        g_manager.nskipped++;
        return 0;
    }
    const std::string dat = user.dir + "/user.dat";
    line_edit edit;
    const int r = edit_of(dat, key, value, add, only_empty, edit);
    if (r <= 0) return r + 1;
    g_manager.nmodified += edit.modified;
    g_manager.nadded += edit.added;
    const std::string fresh = new_settings_path(user.dir);
    nl_fd fd = write_new_settings(fresh, edit.text);
    if (!fd) return 0;
    // The first new file of each file system stays open to flush it by;
    // the others are closed at once.
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) st.st_dev = 0;
    auto known = std::find_if(flushers_.begin(), flushers_.end(), [&st](const flusher& f) { return f.dev == st.st_dev; });
    if (known == flushers_.end()) {
        if (flush_covers_all(fd.get())) {
            flushers_.push_back({st.st_dev, std::move(fd)});
        } else {
            flushers_.push_back({st.st_dev, nl_fd()});
            known = flushers_.end() - 1;
        }
    }
    if (fd && ((!known->fd && fsync(fd.get()) != 0) || !fd.close())) {
        f_error("Unable to close user data file %s\n", strerror(errno));
        unlink(fresh.c_str());
        return 0;
    }
    pending_.push_back({std::move(lock), fresh, dat});
    if (static_cast<int>(pending_.size()) >= UPDATE_BATCH) flush();
    return 1;
}

int user_update_batch::flush()
{
    // Every new file is on disk before any takes its old file's name, as a
    // flush of each would make it: one flush of each file system for the
    // whole batch.
    // The flush also takes the renames of the batch before.
    bool synced = true;
    for (flusher& f : flushers_)
        if (f.fd) synced = syncfs(f.fd.get()) == 0 && f.fd.close() && synced;
    if (!synced) sync();
    if (!flushers_.empty()) renamed_in_.clear();
    flushers_.clear();
    int ok = 1;
    for (pending& p : pending_) {
        if (rename(p.fresh.c_str(), p.dat.c_str()) != 0) {
            imsg("Unable to rename %s as %s %s\n", p.fresh.c_str(), p.dat.c_str(), strerror(errno));
            unlink(p.fresh.c_str());
            ok = 0;
        }
        p.lock.release();
    }
    if (!pending_.empty()) renamed_in_ = pending_.back().dat;
    pending_.clear();
    return ok;
}

// ---- Deletion --------------------------------------------------------------------------

remove_result user_delete(const std::string& base, const std::string& rel)
{
    return remove_user_dir(base, rel, nullptr);
}

int del_accounts(std::string_view dwild_in)
{
    const std::string dwild(dwild_in.substr(0, MANAGER_WILD_MAX));
    if (dwild.empty() || dwild[0] == '.') return 0;
    int deleted = 0, total = 0;
    auto count = [&deleted](remove_result r) {
        if (r == remove_result::removed) deleted++;
        if (r == remove_result::busy) g_manager.nskipped++;
    };
    std::string text;
    if (dwild[0] == '@') {
        const std::string name = dwild.substr(1);
        // Only a file of the work area, opened without following a link.
        if (!one_piece(name, MANAGER_WILD_MAX)) {
            f_error("%s", lang_get("E3: The list of accounts must be a file of the work area\n"));
            return 0;
        }
        const std::string path = file_work(name);
        nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        file_ptr f(fd ? fdopen(fd.get(), "r") : nullptr);
        if (!f) {
            f_error(lang_get("E3: Couldn't open %s: %s\n"), name.c_str(), strerror(errno));
            return 0;
        }
        fd.release();
        std::string line;
        bool continued = false;  // the rest of a line longer than read at once
        for (int lines = 0; lines < DELETE_LIST_LINES_MAX && nl_getline(f.get(), line, DELETE_LIST_LINE_MAX);) {
            const bool rest = continued;
            continued = line.empty() || line.back() != '\n';
            if (rest) continue;
            lines++;
            total++;
            const std::size_t b = line.find_first_not_of(" \t\r\n");
            if (b == std::string::npos) continue;
            const std::string id = line.substr(b, line.find_first_of(" \t\r\n", b) - b);
            if (!one_piece(id, USER_ID_MAX)) continue;
            const user_dir_place p = user_dir_parts(id);
            if (!p.path.ends_with("/" + p.rel)) continue;
            imsg("Deleteing user: %s\n", p.path.c_str());
            count(user_delete(p.path.substr(0, p.path.size() - p.rel.size() - 1), p.rel));
        }
        text = text_of("I2: %d of %d users from %s user directories deleted successfuly", deleted, total,
                       value_encode(name).c_str());
    } else {
        const std::string root = work_root();
        user_walk(dwild, [&](const walk_user& u) {
            total++;
            imsg("Deleteing user: %s\n", u.dir.c_str());
            count(user_delete(root, u.rel));
        });
        text = text_of("I3: %d of %d matching user directories deleted successfuly", deleted, total);
    }
    if (deleted) g_manager.mi_changed = true;
    info_front(text);
    return 1;
}

// ---- The purge -------------------------------------------------------------------------

int do_purge(const walk_user& user, int kill_days)
{
    const bool log = ini_log("purge");
    clear_user_state();
    nl_scope_exit forget([] { clear_user_state(); });
    user_set_id(user.id);
    // The folder store finds the user's files by the user id: it must lead
    // to the directory found.
    if (user_dir(user.id) != user.dir) {
        if (log) imsg("do_purge: %s is not where its id %s leads\n", user.dir.c_str(), user.id.c_str());
        return 0;
    }
    fld_proved();
    user_dir_lock lock(user.dir);
    // Its mark of unfinished work goes while the lock is still held.
    nl_scope_exit work_done([] { user_work_end(true); });
    if (!lock.held()) {
        imsg("do_purge: %s user_lock failed %s", user.id.c_str(), "(held by another request)");
        g_manager.nskipped++;
        return 0;
    }
    const std::string dat = user.dir + "/user.dat";
    std::string text;
    const int r = read_settings(dat, text);
    if (r <= 0) {
        if (log && r == 0) imsg("do_purge: %s failed no user.dat %s", user.id.c_str(), dat.c_str());
        if (log && r < 0)
            imsg("do_purge: %s failed cannot read user data (%s) %s", user.id.c_str(), dat.c_str(), strerror(errno));
        return 0;
    }
    const purge_values v = read_purge_values(text);
    text.clear();
    g_manager.msgs_served += v.msgs;
    g_manager.msgs_diskuse += v.diskuse;
    user_set_diskuse(v.diskuse);
    const std::string& waste = wm_ini_get(INI_WASTE_NAME);
    user_set_waste(waste.empty() ? std::string_view("Trash Can") : std::string_view(waste));

    const long t = now();
    // Idle since the later of the login and the last save of the settings:
    // a user logged in long ago but at work since is not idle.
    const long active = std::max(v.last_login, v.log_time);
    const long mins = (t - active) / 60;
    if (v.last_login != 0 && mins <= session_logout_mins()) {
        if (log) imsg("do_purge: %s skipped %ld<=%d mins old", user.id.c_str(), mins, session_logout_mins());
        return 0;
    }
    if (v.last_login == 0 && log) imsg("do_purge: %s skipped as logged out", user.id.c_str());
    const long days = v.log_time ? (t - v.log_time) / 86400 : 0;
    if (kill_days > 0 && v.log_time != 0 && days > kill_days) {
        if (log) imsg("Removing account for user %s unused for %ld days", user.id.c_str(), days);
        imsg("Emptying user directory {%s}", user.dir.c_str());
        clear_user_state();
        if (remove_user_dir(work_root(), user.rel, &lock) == remove_result::removed) g_manager.nkilled++;
        return 0;
    }
    if (v.last_login == 0) return 0;

    if (log) imsg("do_purge: %s", user.id.c_str());
    int removed = fld_empty_remote(1, 1);
    if (log) imsg("do_purge: %s empty remote new mail returned %d", user.id.c_str(), removed);
    if (ini_true(INI_EMPTY_TRASH_ON_EXIT) && g_user.xwaste >= 0) {
        const int emptied = fld_empty_trash(1);
        if (log) imsg("do_purge: %s empty trash returned %d", user.id.c_str(), emptied);
        removed += emptied;
    }
    if (g_user.xdiskuse != v.diskuse)
        (void)edit_settings_file(user.dir, "diskuse", std::to_string(g_user.xdiskuse), true, false);
    return removed;
}

int purge(std::string_view wildcard, int kill_days)
{
    const std::string pattern(wildcard.substr(0, WALK_PATTERN_MAX));
    imsg("Purge users=%s...\n", pattern.c_str());
    int purged = 0;
    const int visited = user_walk(pattern, [&](const walk_user& u) {
        if (do_purge(u, kill_days) > 0) purged++;
    });
    if (visited > 0) {
        g_manager.last_purge = now();
        g_manager.mi_changed = true;
    }
    info_front(text_of("I4: Purged cached messaged for %d of %d users", purged, visited));
    if (g_manager.nkilled) info_front(text_of("Removed files for %d unused accounts", g_manager.nkilled));
    return purged;
}

int purge_elect()
{
    const std::string& id = wm_ini_get(INI_LOCK_ID);
    mylock_init(id.empty() ? std::nullopt : std::optional<std::string_view>(id), ini_true(INI_NFS), 0, imsg,
                ini_log("dotlock") ? imsg : dmsg);
    const std::string resource = file_work(ELECTION_RESOURCE);
    // The test of the due time and its move happen under one lock: of
    // processes that find the purge due at once, the first to take the
    // lock moves the time on, and every later one finds it not due.
    exit_signal_hold signals;
    if (mylock_get(resource, std::string_view("purge"), 0, ini_number(INI_LOCK_OLD), 0) != 1) {
        imsg("auto_purge: another process holds the election");
        return 0;
    }
    nl_scope_exit free([&resource] { mylock_free(resource); });
    if (!manager_read()) {
        imsg("auto_purge: manager read failed");
        return 0;
    }
    const long t = now();
    const long due = g_manager.last_purge + ini_number(INI_PURGE_MINS) * 60L;
    if (t <= due) {
        imsg("auto_purge: not time %ld <= %ld", t, due);
        return 0;
    }
    g_manager.last_purge = t;
    g_manager.mi_changed = true;
    if (!manager_write()) {
        imsg("auto_purge: manager write failed");
        return 0;
    }
    return 1;
}

void auto_purge()
{
    const int mins = ini_number(INI_PURGE_MINS);
    if (mins <= 0) return;
    if (!manager_read()) {
        imsg("auto_purge: manager read failed");
        return;
    }
    const long t = now();
    const long due = g_manager.last_purge + mins * 60L;
    if (t <= due) {
        imsg("auto_purge: not time %ld <= %ld", t, due);
        return;
    }
    // The web server waits for this process and then ends it: the purge
    // runs in a child of a session of its own, holding none of the
    // request's streams, which lives on when this process has gone.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        imsg("auto_purge: cannot start the purge: %s", strerror(errno));
        return;
    }
    if (pid > 0) return;
    setsid();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    // The request held its exit signals back for its page; the purge takes
    // them again while no lock is held (each lock holds them itself).
    sigset_t s;
    sigemptyset(&s);
    for (int sig : REQ_EXIT_SIGNALS) sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    filelock_reset();
    if (purge_elect()) {
        const int n = purge("*", 0);
        imsg("Purge complete updated %d user accounts", n);
    }
    _exit(0);
}
