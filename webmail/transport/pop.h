// The mail connection: one POP3 session at a time for one of the user's
// account slots (open, log in, reuse, close), its line reader, and the
// choice of mail hosts and ports, the SMTP relay's too (the SMTP dialogue
// is smtp.h; the mail domain and an account's port text are the user
// record's, user.h).
//
// Process-wide state in g_pop. `reason` holds the last line read, without
// its CR LF; it is empty after a failed read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t POP_LINE_MAX = 1999;   // `reason`, `rest`
inline constexpr std::size_t POP_READ_MAX = 412;    // one read
inline constexpr std::size_t POP_WRAP_AT = 1989;    // a longer line is returned in pieces
inline constexpr std::size_t POP_FLUSH_READ = 511;  // one read of pop_readln_flush
inline constexpr int POP_FLUSH_TIMEOUT = 10;        // seconds, pop_readln_flush
inline constexpr int POP_DEFAULT_PORT = 110;         // also the `port` setting's default
inline constexpr int POP_RETRY_WAIT = 2;            // seconds before a reconnect
inline constexpr std::size_t POP_BULK_READ = 16384; // one read of a multi-line reply
inline constexpr std::size_t POP_PIECE_MAX = 65536; // a longer line is handed out in pieces

// pop_tsocket_read results besides the byte count.
inline constexpr int TSOCK_ERROR = -1;
inline constexpr int TSOCK_WAIT_ERROR = -2;
inline constexpr int TSOCK_TIMEOUT = -3;
inline constexpr int TSOCK_CLOSED = -4;
inline constexpr int TSOCK_EXCEPTION = -5;

struct pop_state {
    int sk = -1;                        // mail connection; -1 closed
    int curpop = 0;                     // slot whose session sk holds
    std::string reason;                 // last line read
    std::string rest;                   // input not yet returned as a line
    bool partial = false;               // reason is a piece of a longer line; the rest follows
    int pop_timeout = 0;                // seconds; 0 = not read yet
    int port = 0;                       // cached POP3 port; 0 = not read yet
    int smtp_port = 0;                  // cached SMTP port
    int retry_wait = POP_RETRY_WAIT;    // seconds before a reconnect
    // The last pop_open failed before the server answered: no connection,
    // or no greeting. A refused USER or PASS is an answer.
    bool unreachable = false;
    // The last pop_open failed because the server refused the user name
    // or password it was given (or the password could not be sent).
    bool refused = false;
};
extern pop_state g_pop;

// Closes an open connection without a dialogue and forgets all state (tests).
void pop_reset();

// What the end of a session tells the module above that made a listing of
// it (the fetch sets it with its first listing): the listing is forgotten,
// and with quit_answered false the server kept what the DELE commands of
// the session named. `before_quit` runs just before the QUIT that commits
// the session's deletions (the fetch flushes the local copies of what it
// deleted there).
struct pop_hooks {
    void (*session_end)(bool quit_answered) = nullptr;
    void (*before_quit)() = nullptr;
};
extern pop_hooks g_pop_hooks;

// Joins the line reader to the message buffer: loading a message drops
// the unread input of the mail socket (msgfile.h).
void pop_install();

// 1 when slot n's session is open and logged in.
[[nodiscard]] int pop_open(int n);
// QUIT and close, when a connection is open.
void pop_close();
// A login test of user and password (the child-account check): only
// against a host the site names (pop_host_configured; `original_pophost`
// reaches `pophost` as a login does), at the site's POP3 port (`port`).
// Takes over the mail connection; 0 for a host of any other name, without
// connecting.
[[nodiscard]] int pop_open_check(std::string_view user, std::string_view password,
                                 std::string_view host);
// Whether the settings name host as a POP3 server of the site: the
// `pophost` setting, its old name `original_pophost`, or a host that a
// non-empty `valid_pop` list allows.
bool pop_host_configured(std::string_view host);

std::string pop_host(int n);
int pop_port(int n);
int pop_get_port();
int pop_smtp_port();
std::string pop_smtp_host();

// Sends one command text as it stands; 0 when it could not be sent (the
// connection is closed then).
int pop_send(std::string_view text);

// The line starts with "+".
int pop_isok(std::string_view line);
// pop_readln, then pop_isok(reason).
int pop_readok();
// The next line into reason; 0 on failure.
int pop_readln();
// One line of a multi-line reply, dot-unstuffed and without its CR LF. A
// line longer than POP_PIECE_MAX comes in pieces: line_end is false for
// every piece but the last. The view is valid for the call only.
using pop_line_fn = void (*)(void* ctx, std::string_view text, bool line_end);
// Reads the lines of a multi-line reply (after its status line) up to the
// line ".", handing each to fn. 1 at the end of the reply; 0 when the
// connection failed first (the lines before it have been handed over; the
// error is recorded as pop_readln records it). Lines of any length pass whole.
int pop_read_multi(pop_line_fn fn, void* ctx);
// The same with a callable: f(std::string_view text, bool line_end).
template <class F>
int pop_read_lines(F& f)
{
    return pop_read_multi([](void* c, std::string_view t, bool e) { (*static_cast<F*>(c))(t, e); },
                          static_cast<void*>(&f));
}
// Drops input already waiting; the number of bytes dropped, -1 when closed.
int pop_readln_flush();
void pop_readln_clear();
// One read of at most length bytes, waiting at most seconds (no wait when
// negative): the byte count, or one of the TSOCK_ results.
int pop_tsocket_read(int fd, char* buffer, std::size_t length, int seconds);
// The page error of a mail-server read that failed with a TSOCK_ result
// (err: the system error number of the read): E27 for a time-out, E28
// otherwise.
void pop_read_error(int result, int err);
