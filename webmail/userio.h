// Loading and saving the user settings: user_getinfo takes the per-user
// lock, reads "user.dat" with retries and a line-count check, falls back to
// the newest complete new copy of a concurrent writer, handles lost or
// corrupt settings and new users (from "default.dat"), and completes the
// record with default folders and quotas; user_write writes a complete new
// file under a temporary name and renames it over "user.dat".
//
// The request end calls user_write (saves only when a setting changed and
// the request is not read-only) and then user_release (mylock.h).
#pragma once

#include <string>

// Files that the loader accepts as settings.
constexpr long USER_FILE_MAX = 16L << 20;
// Names of leftover new copies looked at by the fallback search.
constexpr int USER_FALLBACK_MAX = 100;
// The id that owns a user directory, written when the user is created.
constexpr const char* USER_OWNER_FILE = "user.id";

struct userio_state {
    int gotinfo = 0;     // the record has been loaded in this process
    int gnewuser = 0;    // the record came from "default.dat"
    std::string red_file;  // the settings file read (empty: none or "default.dat")
    int lines = 0;       // lines of the last file read
    int has_checksum = 0, checksum = -1;
    int checksum_retries = 0, open_retries = 0;
    int lost_folders = 0;  // K: first folder number without an index, when settings were lost
};
extern userio_state g_userio;

// Back to the state at process start (tests).
void userio_reset();

// Loads the current user's (g_user.xuser) settings under the lock. 1 when
// loaded (at once when they already were), 0 on failure with a page error
// recorded and the changed flag cleared. allow_new lets a missing file make
// a new user; reset_utokc drops the stored check-cookie value.
int user_getinfo(int allow_new, int reset_utokc);
// Writes the settings when they changed and the request may write: the new
// file is complete and closed before a rename puts it in place of
// "user.dat" in one step. Returns 1 when a file was written.
int user_write();
