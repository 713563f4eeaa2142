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
// folder: such a request waits for the lock as a login does, since run
// read-only it could only fail.
int mylock_fld_change(std::string_view cmd);

// Decides the mode and takes the lock for the current user (g_user.xuser).
// 1 when the request may go on (lock held, read-only, or locking off);
// 0 when the lock was not obtained (in try-once mode the request has then
// been made read-only).
int user_lock(std::string_view cmd);
// Releases the user's lock when this process holds it; safe otherwise.
void user_release();
