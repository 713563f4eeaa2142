// Lock files: exclusive use of a named resource (a path) against other
// processes, by a lock file beside it ("<path>_lock"). Two schemes: an
// exclusive create of the lock file, or, for directories shared over NFS, a
// unique file per process hard-linked to the lock name. A process may hold
// several locks; released locks are removed once their force wait is over.
//
// Stale locks (status change older than `old` seconds) are broken so that
// only one process can win: in the exclusive-create scheme every holder
// keeps an flock on its open lock file, so a lock whose owner still runs on
// this host is never broken, and the breaker removes the file only while it
// holds that flock itself and the name still refers to the same file. In the
// NFS scheme breakers take turns through a second name "<lock>.break" made
// with link(); only the one that made it, while it still names the file
// judged stale, removes the lock, and with it the unique file of the
// holder that left it (a process killed, or a host cut off), which is the
// same file under another name. In both schemes a holder removes the lock
// file only while it is still its own, never a new holder's: in the NFS
// scheme, only while its unique file is still there and the same file.
//
// Single-threaded use; messages go through the two callbacks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlib.h"

constexpr std::size_t LOCK_PATH_MAX = 300;    // resource path in the unique file name
constexpr std::size_t LOCK_NAME_MAX = 502;    // resource path in the lock file name
constexpr std::size_t LOCK_ID_MAX = 39;       // process identity
constexpr std::size_t LOCK_ID_TEXT_MAX = 30;  // caller's id text in the identity
constexpr std::size_t LOCK_UNIQUE_ID_MAX = 40;
constexpr std::size_t LOCK_DATA_MAX = 200;    // data text in the lock file
constexpr std::size_t LOCK_LINE_MAX = 511;    // first line read back
constexpr int LOCK_RETRY_MS = 100;            // pause between two attempts of a wait
constexpr int LOCK_SETTLE_MS = 1;             // pause after a lock is made

// Message callbacks take a printf-style format and its arguments.
using lock_msg_fn = int (*)(const char* format, ...);

struct lock_entry {
    std::string path;   // the resource path
    nl_fd fd;           // open lock file (exclusive create), none for NFS
    long expiry = -1;   // -1 while held; after release, when it may go
};

struct lock_data {
    bool enabled = false;
    std::string identity = "0_undefined";
    int nfs = 0;
    int force_wait = 0;
    std::vector<lock_entry> locks;
    lock_msg_fn error_fn = nullptr;
    lock_msg_fn debug_fn = nullptr;
    int retry_ms = LOCK_RETRY_MS;  // tests shorten it; a wait keeps its length
    // The pause after each lock made. A process that takes the locks of
    // thousands of users in turn (the manager's walk) makes it 0 in the
    // exclusive-create scheme, where the create itself settles who holds it.
    int settle_ms = LOCK_SETTLE_MS;
};
extern lock_data g_lock;

// Closes every held descriptor without removing files, and goes back to the
// state at process start (tests; a forked child that must not keep locks).
void filelock_reset();

// Sets up the module: identity "<pid>_<id>" (or "<pid>" without an id),
// cut at its first ":" with every "." made "_"; the scheme; the force wait.
// May be called again; held locks stay.
void mylock_init(std::optional<std::string_view> id, int nfs, int force_wait, lock_msg_fn error_fn,
                 lock_msg_fn debug_fn);

// Takes the lock of `path`. `wait` seconds (0: one attempt; else one more
// attempt after each pause of retry_ms within the wait), `old` seconds
// after which a foreign lock is stale (-1: never), `force` non-zero to get 2
// instead of waiting. Results:
//   1 obtained, 2 busy but forced, 3 already held, 4 held but released and
//   waiting for its expiry, 0 not obtained, -1 no directory (a new user),
//   -2 NFS: the unique file could not be examined, -3 a stale lock could
//   not be removed.
[[nodiscard]] int mylock_get(std::string_view path, std::optional<std::string_view> data, int wait,
                             int old, int force);
// Releases a held lock: it expires force_wait seconds from now. 1, or 0
// when this process does not hold it.
int mylock_free(std::string_view path);
// Removes every released lock whose expiry has come.
void mylock_idle();
// Ends locking for the process: with a force wait, waits in 1-second steps
// until every lock has expired and gone (a lock still held counts as
// released now); otherwise removes every lock.
void mylock_clear();

// Position + 1 of this process's lock of `path`, else 0.
int mylock_have(std::string_view path);
// One attempt: 1, 0, -1, -2 or -3 as for mylock_get.
int mylock_build(std::string_view path, std::optional<std::string_view> data, int old);
// Removes one lock's files; 1, or 0 when the lock file could not go.
int mylock_kill(lock_entry& entry);
// Removes a file, retrying up to 3 more times a second apart; 0 when it is
// gone (a file that does not exist counts as gone).
int clear_file(std::string_view path);

// File names of a resource path.
std::string mylock_lockname(std::string_view path);
std::string mylock_uniquename(std::string_view path);
