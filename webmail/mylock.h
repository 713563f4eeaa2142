// The per-user lock: decides for each request whether it waits for the
// user's lock (must-lock), tries it once and otherwise runs read-only
// (try-once), or takes no lock and may not save (read-only); takes the lock
// through the lock-file module and releases it at the end of the request.
//
// The resource is "user" in the user's directory; its lock file is
// "user_lock" beside it.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

struct mylock_state {
    int g_must_lock = 0;  // wait up to `lock_wait` seconds for the lock
    int g_try_only = 0;   // one attempt; busy makes the request read-only
    int g_read_only = 0;  // no lock: no fetching, no saving
    int user_locked = 0;  // the lock module's result (positive: held)
};
extern mylock_state g_mylock;

// Back to the state at process start (tests). Held locks are not removed.
void mylock_reset();

// Decides the mode and takes the lock for the current user (g_user.xuser).
// 1 when the request may go on (lock held, read-only, or locking off);
// 0 when the lock was not obtained (in try-once mode the request has then
// been made read-only).
int user_lock(std::string_view cmd);
// Releases the user's lock when this process holds it; safe otherwise.
void user_release();

// The lock of another user's settings, for a parent that edits a child's
// file: one attempt, never a wait (the other user's request may hold it
// for long), released when the object goes. While it is held the exit
// signals wait, so that its lock file cannot outlive the process: the
// signal handler knows only this request's own lock. held() is false when
// another request holds the lock or it cannot be made; with `no_locks` it
// is true and nothing is taken.
class other_user_lock {
public:
    explicit other_user_lock(std::string_view id);
    ~other_user_lock();
    other_user_lock(const other_user_lock&) = delete;
    other_user_lock& operator=(const other_user_lock&) = delete;
    bool held() const { return held_; }

private:
    std::string resource_;
    bool held_ = false;
    bool taken_ = false;
    sigset_t old_{};
};
