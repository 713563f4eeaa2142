// The manager page: an administrator works on every account of the
// installation from one page, behind the `manager_password` setting: a
// setting changed in the settings files of every user whose name matches a
// wildcard, accounts deleted (by a wildcard or a list file of the work
// area), cached mail purged. The work itself is purge.h.
//
// No session is involved. The manager proves himself with every action: by
// the password (kept as a crypt(3) hash, or in clear as older installations
// keep it) and by the page's one-time form code, which the state file
// remembers so that a form sent twice is refused. Until the password is
// proved the page is only its login form: nothing stored is shown and
// nothing is written. The driver lets the actions come only from a form of
// this site posted with its fields in the body (dispatch.cpp).
//
// `no_manager` turns the page off; `manager_ip` (client address patterns)
// limits who may reach it, and an empty `manager_ip` lets every client try
// the password, which the page says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t MANAGER_PASS_FILE_LINE_MAX = 98;  // the password file's first line
constexpr std::size_t MANAGER_PASS_MAX = 4096;          // a typed password
constexpr std::size_t MANAGER_USER_MAX = 100;           // the name the manager gives, for the log
// Seconds a failed password waits before its page: tries of a password
// come one at a time at most this often from one connection.
constexpr int MANAGER_FAIL_PAUSE_S = 2;

// The manager page. Unproved (proved = 0, as the commands "manager" show
// it): the login form alone. Proved (after r_manager): the stored form
// values, the counters and the results, with a fresh form code; the state
// is written (the time and this process). 1, or 0 with a page error.
int f_manager(int proved);
// The manager's form (commands "domanage" and "domanager"): the password,
// the form code, then the action; shows the page. 1, or 0 with a page error.
int r_manager();

// The password of a `manager_password` value beginning with "@": the first
// line of the template directory's file named by the rest and ".dat".
// False (with an error message) when the file gives none.
bool get_pass(std::string_view setting, std::string& password);
// Whether the typed password matches the stored form: a crypt(3) hash
// ("$" id "$" ..., such as yescrypt "$y$" or SHA-512 "$6$") is checked by
// crypt(3); any other text is the password itself. The comparison takes
// the same time wherever the texts differ.
bool manager_pass_matches(std::string_view stored, std::string_view typed);
// Whether stored is in the crypt(3) form.
bool manager_pass_is_hash(std::string_view stored);
