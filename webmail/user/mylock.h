// The per-user lock: decides for each request whether it waits for the
// user's lock (must-lock), tries it once and otherwise runs read-only
// (try-once), or takes no lock and may not save (read-only); takes the lock
// through the lock-file module and releases it at the end of the request.
//
// The resource is "user" in the user's directory; its lock file is
// "user_lock" beside it.
#pragma once

#include <string>
#include <string_view>

struct mylock_state {
    int g_must_lock = 0;  // wait up to `lock_wait` seconds for the lock
    int g_try_only = 0;   // one attempt; busy makes the request read-only
    int g_read_only = 0;  // no lock: no fetching, no saving
    int user_locked = 0;  // the lock module's result (positive: held)
    std::string cmd;      // the request's command, as the driver named it
};
extern mylock_state g_mylock;

// Back to the state at process start (tests). Held locks are not removed.
void mylock_reset();

// The driver names the command of the request before a handler runs: the
// loading of the settings takes the lock for it (userio.h).
void mylock_command(std::string_view cmd);
// 1 when the request names a command or presses a button that changes a
// folder, an address book or the user's settings: such a request waits for
// the lock as a login does, since run read-only it could only fail.
int mylock_fld_change(std::string_view cmd);

// Decides the mode and takes the lock for the current user (g_user.xuser).
// 1 when the request may go on (lock held, read-only, or locking off);
// 0 when the lock was not obtained (in try-once mode the request has then
// been made read-only).
int user_lock(std::string_view cmd);
// Releases the user's lock when this process holds it; safe otherwise.
void user_release();

// Holds the exit signals of sig_exit back while it lives (nested holds
// count; the signals come at the last release), while a lock file is made
// or removed.
class exit_signal_hold {
public:
    exit_signal_hold();
    ~exit_signal_hold();
    exit_signal_hold(const exit_signal_hold&) = delete;
    exit_signal_hold& operator=(const exit_signal_hold&) = delete;
};

// The lock of another user's directory, taken with one attempt and held
// while the object lives: the manager's edits, deletions and purges visit
// many users in one process and skip a user whose own request holds the
// lock. The lock is released at once (no force wait) and never waits.
// While any such lock is held the exit signals wait, so that a signal
// cannot leave a lock file behind; they are delivered at the last release.
// With `no_locks` true the object takes nothing and counts as held.
class user_dir_lock {
public:
    // dir: the user's directory; the resource is "user" in it.
    explicit user_dir_lock(std::string dir);
    ~user_dir_lock() { release(); }
    user_dir_lock(user_dir_lock&& o) noexcept;
    user_dir_lock& operator=(user_dir_lock&& o) noexcept;
    user_dir_lock(const user_dir_lock&) = delete;
    user_dir_lock& operator=(const user_dir_lock&) = delete;

    bool held() const { return held_; }
    // The names of the lock's files in the user's directory (the lock file,
    // and the unique file of the NFS scheme), which a removal of the
    // directory's contents must leave to the release.
    bool is_lock_file(std::string_view name) const;
    void release();

private:
    std::string resource_;
    bool held_ = false;
    bool took_ = false;  // a lock file was made (not with `no_locks`)
    bool signals_ = false;  // this lock holds the exit signals back
};
