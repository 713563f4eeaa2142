// Login, logout and cookie login: the login page (with the remember-me
// cookie login), the login form handler with the POP3 password check, the
// login-page replay guard (`tcode`), the login access list (`login_valid_user`),
// logout and the logged-out page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t LOGIN_USER_MAX = 230;   // typed user name
inline constexpr std::size_t LOGIN_PASS_MAX = 230;   // typed password
inline constexpr std::size_t LOGIN_ID_MAX = 511;     // user id, POP3 host
inline constexpr std::size_t LOGIN_DOCMD_MAX = 511;  // `docmd` of the frame page
inline constexpr std::size_t VALID_USER_LINE_MAX = 511;
// Seconds since the last save after which a login empties the trash
// (with `empty_trash_on_exit`).
inline constexpr int LOGIN_TRASH_IDLE = 7200;

struct login_state {
    std::string xpass;  // the typed password of this login
    int isframe = 0;    // the frames layout this login asks for
    // The last password check found the password wrong: the server refused
    // it, or, with no server to ask, it is not the stored one.
    bool password_wrong = false;
};
extern login_state g_login;

void login_reset();

// The login page; with no_cookie = 0 the remember-me cookie login first.
int f_login(int no_cookie);
// The login form (auto = 1: password from the auto-login pass file).
int r_login(int auto_login);
// Logout; 0 when the session cannot be loaded.
int r_logout(int wml_redirect);
// The logged-out page: clears the session cookies, shows "logout".
void f_login_again();
// The password check of a login: the typed password against the POP3
// server of account 0, which becomes the stored password when it passes.
// The stored password stands in for the server only when the server
// cannot be reached at all; a server that refuses the password has the
// last word. 1 / 0.
int login_check_password(const std::string& xpass);
// Joins these pages to the session check: a failed check shows the login
// or the logged-out page (session.h).
void login_install();
// 1 when the POP3 user name may log in.
int login_valid_user(std::string_view name);
// Cuts text at its first CR or LF and drops the blanks before the cut
// (trailing blanks when there is none).
void strtrm(std::string& text);
