// Session token, cookies and the per-request session check.
//
// The token is the user id, "_" and the session code hidden under a key of
// the installation's hide_key and the user id, with the day number as
// seed; it ends at the day boundary (moved by logout_time). Session codes
// and the check-cookie and remember-me numbers are random.
//
// Per-request state in g_session; the user record is g_user (user.h).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr std::size_t TOKEN_MAX = 511;      // `rutoken`
inline constexpr std::size_t COOKIE_NAME_MAX = 99; // name and "="
inline constexpr std::size_t COOKIE_VALUE_MAX = 99;
inline constexpr std::size_t COOKIE_TEXT_MAX = 511;  // one queued Set-cookie text

struct session_state {
    std::string rutoken;   // the token as received, or as made at login
    std::string xttcode;   // the session code decoded from the received token
    int day = 0;           // day number D of this request
    int checked = -1;      // result of the session check; -1 = not run yet
};
extern session_state g_session;

void session_reset();

// Day number D: day of the year of now less the logout_time shift.
int session_day(time_t now);
// The key the session code is hidden under for user id.
std::string token_key(std::string_view id);

// Reads the request's token once; 1 when a user id is known afterwards.
int get_user();
int get_token();
// Builds the token of id and code_text into g_session.rutoken.
void make_token(std::string_view id, std::string_view code_text);

// The value of a request cookie, or "" (a name is matched only at the
// start of a cookie, never inside another cookie's name).
std::string get_cookie(std::string_view name);

// Local part of a user id: cut at the second "@" when there are two, else
// at the first.
std::string user_only(std::string_view id);
// user_only less the lengths of the prefix and suffix settings.
std::string user_only_ns(std::string_view id);

// The per-request session check; 1 when the session is valid.
int user_checkauth();
