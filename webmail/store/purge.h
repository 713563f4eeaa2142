// Account administration below the manager page: the manager state file,
// the walk over the user directories, the manager's line edit of users'
// settings files, the removal of user directories (account deletion by a
// wildcard or a list file) and the purge of idle users' cached mail, run
// from the manager page or periodically after a login by form.
//
// The state file "manager.dat" in the work area holds the manager's last
// form values, a few counters and the time of the last purge. It is read
// whole and replaced whole: a temporary of this process, flushed, renamed
// over it.
//
// Every user visited is locked first with one attempt (user_dir_lock): a
// user whose own request holds the lock is passed over and counted in
// `nskipped`, so that no edit is undone by that request's save and no
// directory is emptied under it. The work is done in the user's directory
// as the walk found it: the walk takes real directories only (never a
// symbolic link), and a removal opens each level below its base with
// O_NOFOLLOW and removes entries relative to it, so nothing outside the
// work area is reached.
//
// The purge works through the folder store on a record of the user it
// visits, which it resets before and after each user: whatever user the
// process held before is gone afterwards, and nothing of it is saved.
//
// Results are counted in g_manager; the result texts of the manager's
// actions are put in front of the information message (g_out.xinfomsg),
// as HTML (every outside text in them escaped).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t MANAGER_LINE_MAX = 510;    // a line of "manager.dat"
constexpr std::size_t MANAGER_WILD_MAX = 500;    // uwild and dwild, as kept
constexpr std::size_t MANAGER_KEY_MAX = 100;     // uset
constexpr std::size_t MANAGER_VALUE_MAX = 500;   // uval
constexpr std::size_t WALK_PATTERN_MAX = 511;    // the walk's pattern
constexpr int WALK_GROUPS_MAX = 3000;            // entries of the work area, and of a first level
constexpr int WALK_USERS_MAX = 20000;            // user directories of one group
constexpr int REMOVE_TOP_MAX = 3000;             // entries of a user directory
constexpr int REMOVE_SUB_MAX = 20000;            // entries of one of its folders
constexpr std::size_t DELETE_LIST_LINE_MAX = 510;  // a line of an account list file
constexpr int DELETE_LIST_LINES_MAX = 100000;    // lines of it read
constexpr int USER_READ_TRIES = 6;               // reads of a settings file that fails
constexpr int USER_READ_WAIT_MS = 100;
// New settings files written before they are flushed together and put in
// place. One flush of the file system per batch costs what one flush per
// file would cost for a single file (each flush waits for the disk); the
// batch holds one open lock file per user.
constexpr int UPDATE_BATCH = 256;

struct manager_state {
    // Kept in "manager.dat".
    long last_login = 0;  // the last accepted manager action
    long log_time = 0;    // the last write
    long last_purge = 0;  // the last purge (0: never)
    int mpid = 0;         // the process that wrote last
    int nusers = 0;       // settings files of the last bulk change over all users
    int tcode = 0;        // the last accepted manager form code
    int uadd = 0, ub_only = 0, upurge = 0, ukill_days = 0;
    std::string uwild = "*", uset, uval;
    bool mi_changed = false;  // the state must be written

    // Counts of this request's actions.
    int nmatches = 0;          // users the bulk change visited
    int nmodified = 0;         // lines replaced or dropped
    int nadded = 0;            // lines appended
    int nkilled = 0;           // accounts the purge deleted
    int nskipped = 0;          // users passed over: their lock was held
    long long msgs_served = 0;   // "msgs" of the users the purge read
    long long msgs_diskuse = 0;  // "diskuse" of the same
};
extern manager_state g_manager;

// Back to the state at process start (tests).
void purge_reset();

// Reads "manager.dat" into g_manager (a missing file gives the defaults:
// uwild "*", no setting, numbers 0). 1, or 0 when the file exists but
// cannot be read.
[[nodiscard]] int manager_read();
// Writes g_manager when `mi_changed` is set, recording this process and
// the time; 1, or 0 with a page error.
[[nodiscard]] int manager_write();

// A user directory found by the walk.
struct walk_user {
    std::string rel;  // below the work area: "u_an/ann@mail"
    std::string dir;  // the whole path
    std::string id;   // the user id it belongs to
};
// Visits the user directories of the work area whose names match the
// wildcard (encoded as user names are when the hash method is 2), each
// list from its last entry to its first; directories that `work` ranges
// place elsewhere are not walked. Sets `mi_changed` when a group directory
// held any. Returns the number of users visited.
int user_walk(std::string_view wildcard, const std::function<void(const walk_user&)>& visit);

// A key the line edit may set: no blank or control character, at most
// MANAGER_KEY_MAX characters, and not one of the line-count keys.
bool user_update_key_ok(std::string_view key);
// A text without control characters (a value, a wildcard).
bool manager_text_ok(std::string_view text);

// The line edit of one settings text. A line matches when it begins with
// the key (so a key that begins other keys changes them all); the
// line-count lines never match. With only_empty, a matching line with a
// value is kept and ends the edit; otherwise a matching line is replaced
// by "key value" (or dropped for an empty value), which also ends adding.
// When add or only_empty is still on at the end, "key value" is added
// before the line count. A "checksum" line is set to the new number of
// lines, so the file still passes the loader's line-count check.
struct line_edit {
    std::string text;
    int modified = 0;  // lines replaced or dropped
    int added = 0;     // lines appended
};
line_edit user_edit_text(std::string_view text, std::string_view key, std::string_view value, bool add,
                         bool only_empty);

// The manager's bulk change: edits users' settings files in batches. Each
// edit takes the user's lock once and holds it, with the new file, until
// its batch is flushed and every new file renamed over its "user.dat".
class user_update_batch {
public:
    user_update_batch();
    ~user_update_batch();
    user_update_batch(const user_update_batch&) = delete;
    user_update_batch& operator=(const user_update_batch&) = delete;
    // Edits the settings file of one user (counting into g_manager). 1 when
    // it is edited or has nothing to change or does not exist; 0 on a
    // failure (page error) or when the user's lock is held (nskipped).
    int user_update(const walk_user& user, std::string_view key, std::string_view value, bool add,
                    bool only_empty);
    // Puts every pending new file in place and releases their locks; 0
    // when one of them could not be put in place.
    int flush();

private:
    struct pending;
    struct flusher;  // an open new file of each file system, to flush it by
    std::vector<pending> pending_;
    std::vector<flusher> flushers_;
    std::string renamed_in_;  // a file put in place since the last flush

};

// Removes a user directory (base: the work area or a `work` range's
// directory; rel: the levels below it) and everything in it, taking the
// user's lock once unless the caller holds it. Entries whose names begin
// with '.' stay, and so does the directory then.
enum class remove_result { removed, failed, busy, missing };
remove_result user_delete(const std::string& base, const std::string& rel);

// Deletes the accounts that dwild names: a wildcard, or "@" and the name
// of a list file in the work area (one user id a line). The result text
// goes in front of the information message. 1, or 0 when nothing was done.
int del_accounts(std::string_view dwild);

// Purges every user whose directory matches the wildcard; accounts whose
// settings were last saved more than kill_days days ago are deleted (0:
// none). The result text goes in front of the information message and
// `last_purge` becomes now when a user was visited. The number of users
// purged.
int purge(std::string_view wildcard, int kill_days);
// Purges one user: when idle (logged in, but neither the login nor the
// last save of the settings within `auto_logout_mins`), drops the local
// copies of mail still on the server and (with `empty_trash_on_exit`)
// empties the trash, and writes the new disk use into the settings file;
// a user not logged in keeps the cache. Deletes the account when its
// settings were last saved more than kill_days days ago. The number of
// message files removed.
int do_purge(const walk_user& user, int kill_days);

// The election of the periodic purge: under a lock of the work area,
// reads the state and, when the purge is due, moves `last_purge` to now and
// writes it. 1 when this process is to purge.
int purge_elect();
// The periodic purge, at the end of a login by form, after the page has
// gone and the user's lock is released: when `purge_mins` is set and the
// purge is due, a process detached from the web server's request (its own
// session, no standard streams) is elected or not and purges every user;
// this process returns at once.
void auto_purge();
