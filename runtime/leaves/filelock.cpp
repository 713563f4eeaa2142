// Lock files (see filelock.h).
#include "filelock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

lock_data g_lock;

namespace {

int no_msg(const char*, ...) { return 0; }

lock_msg_fn dbg() { return g_lock.debug_fn ? g_lock.debug_fn : no_msg; }
lock_msg_fn err() { return g_lock.error_fn ? g_lock.error_fn : no_msg; }

void sleep_ms(long ms)
{
    // The kernel lets a sleep run late by its timer slack (50 us unless
    // set), which would make the 1 ms pause after a lock is taken 5% longer
    // on every request: this process's pauses last what they say.
    static const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)precise;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string content(std::optional<std::string_view> data)
{
    std::string s = "PID=" + std::to_string(getpid()) + ", DATA=";
    if (data) s.append(data->substr(0, LOCK_DATA_MAX));
    else s += "NULL";
    s += '\n';
    return s;
}

bool is_stale(const struct stat& st, int old) { return st.st_ctime + old < time(nullptr); }

// Exclusive-create scheme: 1 when no lock file stands in the way (none, or
// a stale one removed), 0 when it is busy, -3 when a stale one would not go.
int break_stale_std(const std::string& lockname, int old)
{
    nl_fd fd(open(lockname.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return errno == ENOENT ? 1 : 0;
    struct stat st{};
    if (fstat(fd.get(), &st) != 0 || !is_stale(st, old)) return 0;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Its owner still runs: a holder keeps the flock for as long as it lives.
        dbg()("LOCK: Stale lock still held by a running process {%s}", lockname.c_str());
        return 0;
    }
    // Holding the flock, only this process may remove the file; it must
    // still be the one found stale, not a fresh lock made meanwhile.
    struct stat now{};
    if (stat(lockname.c_str(), &now) != 0) return errno == ENOENT ? 1 : 0;
    if (now.st_ino != st.st_ino || now.st_dev != st.st_dev) return 0;
    if (clear_file(lockname) != 0) {
        err()("LOCK: Failed to remove link file on timeout {%s}.", lockname.c_str());
        return -3;
    }
    dbg()("LOCK: Removed stale lock {%s}", lockname.c_str());
    return 1;
}

// The other names of a stale NFS lock in its directory: the unique file
// of the holder that left it (a process killed or cut off), which would
// otherwise stay for good. Only names of this resource's unique files
// ("<path>_...") that are still links to the stale file are removed.
void remove_stale_unique(std::string_view path, const std::string& lockname, const struct stat& stale)
{
    const std::string base(path.substr(0, LOCK_PATH_MAX));
    const std::size_t slash = base.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : base.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? base : base.substr(slash + 1)) + "_";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    std::vector<std::string> names;
    for (const dirent* e; (e = readdir(d.get())) != nullptr;) {
        std::string_view n(e->d_name);
        if (n.starts_with(prefix)) names.emplace_back(n);
    }
    for (const std::string& n : names) {
        std::string p = (slash == std::string::npos ? "" : dir) + n;
        struct stat st{};
        if (p == lockname || lstat(p.c_str(), &st) != 0) continue;
        if (st.st_ino != stale.st_ino || st.st_dev != stale.st_dev) continue;
        if (unlink(p.c_str()) == 0) dbg()("LOCK: Removed the unique file of a stale lock {%s}", p.c_str());
    }
}

// NFS scheme: as break_stale_std. Breakers take turns through a second
// name of the lock file, made with link(), which is atomic on NFS too; the
// lock name itself never goes missing while a breaker looks at it, so a
// fresh lock made meanwhile is never moved or removed.
int break_stale_nfs(std::string_view path, const std::string& lockname, int old)
{
    struct stat st{};
    if (lstat(lockname.c_str(), &st) != 0) return 1;
    if (!is_stale(st, old)) return 0;
    std::string breaker = lockname + ".break";
    if (link(lockname.c_str(), breaker.c_str()) != 0) {
        if (errno == ENOENT) return 1;  // the stale lock went meanwhile
        struct stat bs{};
        // A breaker that died leaves its name behind; it goes once stale.
        if (errno == EEXIST && lstat(breaker.c_str(), &bs) == 0 && is_stale(bs, old))
            (void)unlink(breaker.c_str());
        return 0;
    }
    struct stat held{};
    bool same = lstat(breaker.c_str(), &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev;
    int r = 0;
    if (same) {
        remove_stale_unique(path, lockname, st);
        if (unlink(lockname.c_str()) != 0 && errno != ENOENT) {
            err()("LOCK: Failed to remove link file on timeout {%s}.", lockname.c_str());
            r = -3;
        } else {
            dbg()("LOCK: Removed stale lock {%s}", lockname.c_str());
            r = 1;
        }
    }
    (void)unlink(breaker.c_str());
    return r;
}

int build_std(std::string_view path, std::optional<std::string_view> data, int old)
{
    std::string lockname = mylock_lockname(path);
    if (old != -1) {
        int r = break_stale_std(lockname, old);
        if (r != 1) return r;
    }
    nl_fd fd(open(lockname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return errno == ENOENT ? -1 : 0;
    (void)flock(fd.get(), LOCK_EX | LOCK_NB);
    (void)nl_write_all(fd.get(), content(data));
    g_lock.locks.push_back({std::string(path), std::move(fd), -1});
    dbg()("LOCK: File locked {%s} (wait 1 m-second)", lockname.c_str());
    if (g_lock.settle_ms > 0) sleep_ms(g_lock.settle_ms);
    return 1;
}

int build_nfs(std::string_view path, std::optional<std::string_view> data, int old)
{
    std::string lockname = mylock_lockname(path);
    std::string unique = mylock_uniquename(path);
    if (old == -1) (void)clear_file(unique);
    {
        nl_fd fd(open(unique.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == ENOENT) return -1;
            err()("LOCK: Failed to create Unique file {%s} {%s}", unique.c_str(), strerror(errno));
            return 0;
        }
        (void)nl_write_all(fd.get(), content(data));
    }
    // Every way out but success removes the unique file again.
    nl_scope_exit drop_unique([&unique] { unlink(unique.c_str()); });
    // The link comes first and the stale test only when a lock is there:
    // on a shared volume every look is a round trip, and a free lock is
    // the usual case.
    bool linked = link(unique.c_str(), lockname.c_str()) == 0;
    if (!linked && errno == EEXIST && old != -1) {
        int r = break_stale_nfs(path, lockname, old);
        if (r != 1) return r;
        linked = link(unique.c_str(), lockname.c_str()) == 0;
    }
    if (!linked) {
        err()("LOCK: Error linking to lock file {%s=%s} {%s}", lockname.c_str(), unique.c_str(),
              strerror(errno));
        return 0;
    }
    struct stat us{}, ls{};
    if (stat(unique.c_str(), &us) != 0) {
        err()("LOCK: Failed to create uid file {%s}.", unique.c_str());
        return -2;
    }
    // A breaker may hold a third name of it for a moment.
    if (us.st_nlink < 2) {
        err()("LOCK: Detected %d links, on {%s} {%s}.", static_cast<int>(us.st_nlink), lockname.c_str(),
              unique.c_str());
        return 0;
    }
    if (stat(lockname.c_str(), &ls) != 0) {
        dbg()("LOCK: Failed to generate Link file {%s} {%s}.", lockname.c_str(), unique.c_str());
        return 0;
    }
    if (ls.st_ino != us.st_ino) {
        err()("LOCK: Error linked to incorrect file {%s=%s}", lockname.c_str(), unique.c_str());
        return 0;
    }
    char line[LOCK_LINE_MAX + 1] = {0};
    ssize_t n = -1;
    if (nl_fd lfd(open(lockname.c_str(), O_RDONLY | O_CLOEXEC)); lfd) n = read(lfd.get(), line, LOCK_LINE_MAX);
    int pid = 0;
    if (n > 4) {
        std::string_view l(line, static_cast<std::size_t>(n));
        (void)std::from_chars(l.data() + 4, l.data() + l.size(), pid);
    }
    if (pid != getpid()) {
        err()("LOCK: process %d has this locked not me.{%s=%s}", pid, lockname.c_str(), unique.c_str());
        return 0;
    }
    drop_unique.dismiss();
    g_lock.locks.push_back({std::string(path), nl_fd(), -1});
    dbg()("LOCK: File locked {%s} (wait 1 m-second)", lockname.c_str());
    if (g_lock.settle_ms > 0) sleep_ms(g_lock.settle_ms);
    return 1;
}

}  // namespace

void filelock_reset() { g_lock = lock_data{}; }

std::string mylock_lockname(std::string_view path)
{
    return std::string(path.substr(0, LOCK_NAME_MAX)) + "_lock";
}

std::string mylock_uniquename(std::string_view path)
{
    return std::string(path.substr(0, LOCK_PATH_MAX)) + "_" +
           g_lock.identity.substr(0, LOCK_UNIQUE_ID_MAX);
}

void mylock_init(std::optional<std::string_view> id, int nfs, int force_wait, lock_msg_fn error_fn,
                 lock_msg_fn debug_fn)
{
    g_lock.enabled = true;
    std::string ident = std::to_string(getpid());
    if (id) {
        ident += '_';
        ident.append(id->substr(0, LOCK_ID_TEXT_MAX));
    }
    if (ident.size() > LOCK_ID_MAX) ident.resize(LOCK_ID_MAX);
    if (auto colon = ident.find(':'); colon != std::string::npos) ident.resize(colon);
    for (char& c : ident)
        if (c == '.') c = '_';
    g_lock.identity = ident;
    g_lock.nfs = nfs ? 1 : 0;
    g_lock.force_wait = force_wait;
    g_lock.error_fn = error_fn;
    g_lock.debug_fn = debug_fn;
    if (g_lock.nfs && force_wait) dbg()("LOCK: Setup (NFS Server) (Forced)");
    else if (g_lock.nfs) dbg()("LOCK: Setup (NFS Server)");
    else if (force_wait) dbg()("LOCK: Setup (STD Server) (Forced*)");
    else dbg()("LOCK: Setup (STD Server)");
}

int mylock_have(std::string_view path)
{
    std::string p(path);
    for (std::size_t i = 0; i < g_lock.locks.size(); i++) {
        if (g_lock.locks[i].path == path) {
            dbg()("LOCK: I have a lock for this File {%s}", p.c_str());
            return static_cast<int>(i) + 1;
        }
    }
    dbg()("LOCK: I do not have this File locked {%s}", p.c_str());
    return 0;
}

int mylock_build(std::string_view path, std::optional<std::string_view> data, int old)
{
    return g_lock.nfs ? build_nfs(path, data, old) : build_std(path, data, old);
}

int mylock_get(std::string_view path, std::optional<std::string_view> data, int wait, int old, int force)
{
    if (path.empty() || !g_lock.enabled) return 0;
    if (int h = mylock_have(path)) return g_lock.locks[h - 1].expiry != -1 ? 4 : 3;
    if (wait < 0) wait = 0;
    std::string p(path);
    const int pause_ms = g_lock.retry_ms > 0 ? g_lock.retry_ms : LOCK_RETRY_MS;
    const int retries = static_cast<int>(static_cast<long>(wait) * 1000 / pause_ms);
    dbg()("Retry %d times", retries);
    for (int attempt = 0; attempt < retries + 1; attempt++) {
        int r = mylock_build(path, data, old);
        if (r == 1) {
            dbg()("LOCK: Got lock on {%s}", p.c_str());
            return 1;
        }
        if (r == -1) {
            err()("LOCK: Directory does not exists. (New User?) {%s}", p.c_str());
            return -1;
        }
        if (r == -2 || r == -3) return r;
        if (force) {
            dbg()("LOCK: Force lock on {%s}", p.c_str());
            return 2;
        }
        sleep_ms(pause_ms);
    }
    dbg()("LOCK: Failed in getting lock on {%s}", p.c_str());
    return 0;
}

int mylock_free(std::string_view path)
{
    int h = mylock_have(path);
    if (!h) {
        std::string p(path);
        dbg()("LOCK: lock for {%s} does not exist.", p.c_str());
        return 0;
    }
    lock_entry& e = g_lock.locks[h - 1];
    e.expiry = time(nullptr) + g_lock.force_wait;
    dbg()("LOCK: Lock for (%d) {%s} expires in %d secs {%d}", h - 1, e.path.c_str(), g_lock.force_wait,
          static_cast<int>(e.expiry));
    mylock_idle();
    return 1;
}

void mylock_idle()
{
    long now = time(nullptr);
    for (std::size_t i = 0; i < g_lock.locks.size();) {
        lock_entry& e = g_lock.locks[i];
        if (e.expiry != -1 && e.expiry <= now) {
            dbg()("LOCK: (%d){%s} Lock expired after %d secs", static_cast<int>(i), e.path.c_str(),
                  g_lock.force_wait);
            mylock_kill(e);
            g_lock.locks.erase(g_lock.locks.begin() + static_cast<long>(i));
        } else {
            dbg()("LOCK: (%d){%s} Lock not expired yet (%d secs)", static_cast<int>(i), e.path.c_str(),
                  static_cast<int>(e.expiry == -1 ? -1 : e.expiry - now));
            i++;
        }
    }
    dbg()("LOCK: Finish Idle");
}

int mylock_kill(lock_entry& entry)
{
    if (entry.path.empty()) return 0;
    dbg()("LOCK: Removal of Lock {%s}", entry.path.c_str());
    std::string lockname = mylock_lockname(entry.path);
    int gone;
    if (g_lock.nfs) {
        // The lock name goes only while it is still a second name of this
        // process's unique file: a lock broken as stale belongs to its
        // new holder. The breaker removes the unique file too, so without
        // it the lock is no longer this process's.
        std::string unique = mylock_uniquename(entry.path);
        struct stat mine{}, named{};
        bool have_unique = lstat(unique.c_str(), &mine) == 0;
        bool ours = have_unique && lstat(lockname.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
                    mine.st_dev == named.st_dev;
        if (have_unique && unlink(unique.c_str()) != 0)
            err()("LOCK: Error removing unique file '%s', %s", unique.c_str(), strerror(errno));
        else if (!have_unique)
            dbg()("LOCK: Lock {%s} was broken as stale; the name is left to its new holder", lockname.c_str());
        gone = ours ? unlink(lockname.c_str()) : 0;
    } else {
        // Remove the name while the flock is still held, and only when the
        // name is still this process's file.
        struct stat mine{}, named{};
        bool ours = !entry.fd || (fstat(entry.fd.get(), &mine) == 0 && stat(lockname.c_str(), &named) == 0 &&
                                  mine.st_ino == named.st_ino && mine.st_dev == named.st_dev);
        gone = ours ? clear_file(lockname) : 0;
    }
    int saved = errno;
    entry.fd.reset();
    entry.path.clear();
    if (gone != 0) {
        err()("LOCK: Error removing link '%s', %s", lockname.c_str(), strerror(saved));
        return 0;
    }
    return 1;
}

void mylock_clear()
{
    if (!g_lock.enabled) return;
    if (g_lock.force_wait) {
        dbg()("Clearing locking (Force Wait)");
        // A lock still held would never expire and the wait never end: it
        // is released now and waits out its force wait like the others.
        for (auto& e : g_lock.locks)
            if (e.expiry == -1) e.expiry = time(nullptr) + g_lock.force_wait;
        mylock_idle();
        while (!g_lock.locks.empty()) {
            sleep_ms(1000);
            mylock_idle();
        }
        return;
    }
    dbg()("Clearing locking");
    for (auto& e : g_lock.locks) mylock_kill(e);
    g_lock.locks.clear();
}

int clear_file(std::string_view path)
{
    std::string p(path);
    int r = unlink(p.c_str());
    if (r != 0 && errno == ENOENT) return 0;
    for (int i = 0; r != 0 && i < 3; i++) {
        dbg()("LOCK: Failed removing file {%s}", p.c_str());
        sleep_ms(1000);
        r = unlink(p.c_str());
        if (r != 0 && errno == ENOENT) return 0;
    }
    return r;
}
