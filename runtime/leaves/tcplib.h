// TCP client helpers for the mail dialogues: connect to a host name or a
// dotted address, send formatted text (logged with credentials masked when
// send logging is on, and copied into the capture file when one is open),
// this machine's host name and the last socket error.
//
// Reading replies belongs to the POP3 connection module, which also sets
// the connect time-out from its settings; the request driver sets the
// send logging. Messages go to the message sink (nlib.h).
#pragma once

#include "nlib.h"

#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <string>
#include <string_view>

inline constexpr std::size_t TCP_SEND_MAX = 7000;     // one formatted text, with its NUL
inline constexpr std::size_t TCP_LOG_MAX = 200;       // longer texts are not logged
inline constexpr std::size_t TCP_HOSTNAME_MAX = 190;  // this machine's host name
inline constexpr int TCP_CONNECT_TIMEOUT_DEFAULT = 30;  // seconds, until one is set

struct tcp_state {
    int werrno = 0;                                  // last saved socket error
    std::string hostname;                            // cache of tcp_hostname
    file_ptr tlog;                                   // capture file
    int connect_timeout = TCP_CONNECT_TIMEOUT_DEFAULT;  // seconds
    bool glog_send = false;                          // log every text sent
};
extern tcp_state g_tcp;

void tcp_reset();

// Seconds a connect may take: what tcp_set_connect_timeout set last, else 30.
int tcp_connect_timeout();
// Sets the connect time-out; a value below 1 sets the default back.
void tcp_set_connect_timeout(int seconds);
// A connected socket to host:port, or -1; a connect that takes longer than
// tcp_connect_timeout() fails with ETIMEDOUT. host is lower-cased in place;
// *dns_failed becomes 1 when the name does not resolve (left alone otherwise).
[[nodiscard]] int tcp_openx(std::string& host, int port, int* dns_failed);
// connect() that gives up after `millis` milliseconds (negative: no limit):
// a host that never answers must not hold the request until the web server
// kills it. 0, or -1 with errno set (ETIMEDOUT for the time-out).
int tcp_connect_bounded(int s, const sockaddr* addr, socklen_t len, int millis);
// Formats and sends one text (cut to TCP_SEND_MAX - 1 bytes). A failed write
// closes the socket. 1 when the text was sent, 0 when not (the caller's
// socket number is then no longer open).
int tcp_printf(int sock, const char* format, ...) NL_PRINTF(2, 3);
// As tcp_printf for a text that is itself a credential (the answers of an
// SMTP AUTH LOGIN exchange): logged as "-> pass ****".
int tcp_printf_secret(int sock, const char* format, ...) NL_PRINTF(2, 3);
// Sends text as it stands; secret marks it as a credential for the log.
int tcp_send(int sock, std::string_view text, bool secret);
// The log line tcp_send writes for text, or "" when it logs nothing.
std::string tcp_log_line(std::string_view text, bool secret);
// Opens the capture file (binary, truncating) for path; nullptr closes it.
void tcp_logfile(const char* path);
// This machine's host name; "" when the system cannot tell.
const std::string& tcp_hostname();
// The system's text for the last saved socket error.
std::string tcperror();
// Saves the current system error number.
void tcp_lasterror();
void tcp_startup();
// 1 when text holds only digits and dots (the empty text too).
int isipaddrs(const char* text);
