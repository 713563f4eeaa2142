// Session token, cookies and the per-request session check.
//
// The token is the user id, "_" and the session code hidden under a key
// derived from the installation's hide_key, the user id and the day number
// by a keyed hash (HMAC-SHA-256), with the day number as seed; it ends at
// the day boundary (moved by logout_time). Without hide_key no token can be
// made, and two users' tokens for one code differ in every byte. The
// session code is drawn by the server at each login; it and the
// check-cookie and remember-me numbers are random.
//
// Per-request state in g_session; the user record is g_user (user.h).
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::size_t TOKEN_MAX = 511;      // `rutoken`
inline constexpr std::size_t COOKIE_TEXT_MAX = 511;  // one queued Set-cookie text
// Bytes of the token key: a session code's decimal text has at most 11.
inline constexpr std::size_t SESSION_KEY_BYTES = 32;

struct session_state {
    std::string rutoken;   // the token as received, or as made at login
    std::string xttcode;   // the session code decoded from the received token
    int day = 0;           // day number D of this request
    int checked = -1;      // result of the session check; -1 = not run yet
    // The driver: whether this request continues a compose view (a send or
    // a step of the spell check), which a "sw" mark spares the idle
    // time-out. Asked only when the mark is set.
    std::function<bool()> compose_continues;
    // The driver: this request proves the user's intent (a form of this
    // site posted with the session token in its body). Only such a request
    // puts its own values (user variables) into the record.
    bool intent = false;
};
extern session_state g_session;

// What a failed session check leaves for a page to show.
enum class session_failure : int {
    login_page,  // no token came, the check cookie or the token was refused:
                 // the login page
    logged_out,  // not logged in, or no longer: the logged-out page
    timed_out,   // the session's own token timed out: its cached copies of
                 // mail kept on a server go, then the logged-out page
};
// The pages' side of a failed check, installed by the login pages; unset,
// a failed check shows nothing but its page error. `proved` runs when a
// session check or a login has proved the user (the store's repair after
// a request that died, installed by the driver).
struct session_hooks {
    void (*failed)(session_failure why) = nullptr;
    void (*proved)() = nullptr;
};
extern session_hooks g_session_hooks;

void session_reset();

// Day number D: day of the year of now less the logout_time shift.
int session_day(time_t now);
// The key the session code of user id is hidden under on day number day:
// SESSION_KEY_BYTES bytes of HMAC-SHA-256 under hide_key.
std::string session_token_key(std::string_view id, int day);

// Marks the page of a request that carries a session token (field or
// cookie) as a page of a session, before its header is written.
void session_note_request();
// Reads the request's token once; 1 when a user id is known afterwards.
int session_get_user();
int session_get_token();
// Builds the token of id and code_text into g_session.rutoken.
void session_make_token(std::string_view id, std::string_view code_text);



// The record of a login proved at time now: the last login is now, the
// next list fetches at once; marked. A logout: no login, no new mail
// counted, the next login fetches at once; marked.
void session_logged_in(int now);
void session_logged_out();

// The per-request session check; on failure it also clears ui_changed.
[[nodiscard]] int user_checkauth();
// The session check, run once per request: later calls give the first
// result.
[[nodiscard]] int user_checkauth2();
// The token and client-address part of the check.
[[nodiscard]] int user_authok();
// Draws and stores a new check number and queues the utokc cookie.
void session_set_utokc();
// Queues the session cookie utok with the current token.
void session_set_utok();
// Draws a new remember-me signature and queues the tvlid/tvlsig pair.
void session_set_remember_me();
// Clears the remember-me signature and queues the pair that clears both
// cookies.
void session_clear_remember_me();
// The text that clears the utok and utokc cookies.
std::string session_clear_cookies_text();
// Attributes every cookie carries: HttpOnly, SameSite=Lax, Secure on HTTPS.
std::string session_cookie_attrs();
// True when the first n dot-separated parts of the stored address equal
// those of the current one (the stored address ending early also passes);
// *parts gets the number of dots passed.
bool session_ip_match(std::string_view stored, std::string_view current, int n, int* parts);
// Nothing in the request says it came from another site's page: the
// browser's Sec-Fetch-Site is neither "cross-site" nor "same-site" (another
// port or another name under the same domain is same-site to a browser, and
// still another site's page), and an Origin it names is this server's
// (pages carry no-referrer, under which a browser names the origin of its
// own form "null": that tells nothing, Sec-Fetch-Site does).
bool session_from_this_site();
// Whether the browser says a request came from this site's own page: its
// Sec-Fetch-Site is "same-origin", or its Origin is this server. Silence
// proves nothing here, where session_from_this_site lets it pass.
bool session_said_this_site();
// session_logout_mins as a number (60 when unset).
int session_logout_mins();
