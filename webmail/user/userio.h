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
#include <string_view>

// Files that the loader accepts as settings.
constexpr long USER_FILE_MAX = 16L << 20;
// Names of leftover new copies looked at by the fallback search.
constexpr int USER_FALLBACK_MAX = 100;
// The id that owns a user directory, written when the user is created.
constexpr const char* USER_OWNER_FILE = "user.id";
// Pause before a file that failed its line count is read again.
constexpr int USER_RECOUNT_WAIT_MS = 1000;
// Attempts that a user_take_try count remembers: those of the last hour.
constexpr int USER_TRY_WINDOW = 3600;
constexpr std::size_t USER_TRIES_LINES = 100;  // lines of a count file read

// How the loader treats the check cookie `utokc`.
enum user_utokc_mode : int {
    UTOKC_CHECK = 0,  // the browser's cookie must match a stored number
    UTOKC_RESET = 1,  // a login: the stored number is dropped, the cookie ignored
    UTOKC_KEEP = 2,   // the stored number stays, the cookie is neither checked nor taken
};

struct userio_state {
    int gotinfo = 0;     // the record has been loaded in this process
    int gnewuser = 0;    // the record came from "default.dat"
    std::string red_file;  // the settings file read (empty: none or "default.dat")
    int lines = 0;       // lines of the last file read
    int has_checksum = 0, checksum = -1;
    int checksum_retries = 0, open_retries = 0;
    int lost_folders = 0;  // K: first folder number without an index, when settings were lost
    // Unreadable settings to put aside as "user.lost" with the first write
    // of the new ones (a request that has proved nothing moves no file).
    std::string lost_path;
    const char* lost_mark = nullptr;
    bool vars_taken = false;  // the request's user variables are in the record
    int recount_wait_ms = USER_RECOUNT_WAIT_MS;  // tests shorten it
};
extern userio_state g_userio;

// Back to the state at process start (tests).
void userio_reset();

// Loads the current user's (g_user.xuser) settings under the lock. 1 when
// loaded (at once when they already were), 0 on failure with a page error
// recorded and the changed flag cleared. allow_new lets a missing file make
// a new user (the caller has proved the login when there is no directory
// yet); without it a user with no directory fails at once and nothing is
// made. reset_utokc is a user_utokc_mode.
//
// Loading changes nothing on disk and takes nothing of the request into
// the record: the request's user variables come with
// user_take_request_vars once the session or login is proved.
int user_getinfo(int allow_new, int reset_utokc);
// Takes the request's user variables (`clear_uvars`, the user-prefix
// fields) into the loaded record and marks it changed when there were
// any; once per request. Called once a session or a login is proved.
void user_take_request_vars();
// The settings file as it was read, with only the remember-me signature
// turned off: the one change a request that has not proved a login may
// make. Needs the loaded record and the lock; 1 when the file was replaced.
int user_signature_off();
// Whether a settings file (or a new copy of one) exists for user id.
bool user_settings_exist(std::string_view id);
// Whether the directory of user id is that id's own: no other id that
// cleans to the same directory name is recorded as its owner.
bool user_dir_serves(std::string_view id);
// Counts one attempt of a kind limited per user and hour (a password
// tried against a server): the file `name` of the current user's directory
// keeps the times of the last hour's attempts. False when `per_hour` were
// made within the hour, or when the count cannot be kept (a count that
// cannot be kept would be no limit).
bool user_take_try(std::string_view name, int per_hour);
// Writes the settings when they changed and the request may write: the new
// file is complete and closed before a rename puts it in place of
// "user.dat" in one step. Returns 1 when a file was written.
int user_write();
