// Connection module: a small client for the line-oriented mail protocols.
// One connection object (net_conn) holds three channels, POP, SMTP and
// POPPASS (poppassd), each with its host, port and socket, the user name and
// password they log in with, the last refused reply and the last error code.
// A command is one line out and one reply in, each bounded by the
// connection's time-out. The program uses it to change a POP3 password at a
// poppassd server (net_change_pass); the POP and SMTP paths serve the same
// dialogue shape.
//
// Replies: a POP reply is good when it begins with "+OK", a poppassd reply
// when its code is 2xx, an SMTP reply when its code is 2xx or 3xx (DATA is
// answered 354); anything else, an unreadable line included, fails the step.
// Lines are at most NET_LINE_MAX characters each way; a command that holds
// CR, LF or NUL is never sent, so no field can add a line of its own.
//
// Messages go to the connection's two callbacks as finished texts that begin
// with "NET: " (never formats: a "%" in a password is text). Nothing logged
// carries a password: "pass" and "newpass" lines show "****".
//
// Every operation but net_init checks that the object was initialised; one
// used before net_init is a fault of the program, which then stops (status
// 1). Null objects give 0 (or "NET has not been defined").
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nlib.h"

inline constexpr int NET_MAGIC = 32000;            // set by net_init
inline constexpr std::size_t NET_BUF_SIZE = 1024;  // receive buffer of a channel
inline constexpr std::size_t NET_LINE_MAX = 1023;  // a command or reply line
inline constexpr std::size_t NET_TEXT_MAX = 1023;  // net_texterror's text
inline constexpr int NET_TIMEOUT_DEFAULT = 30;     // seconds
inline constexpr int NET_REPLY_LINES_MAX = 100;    // lines of one multi-line SMTP reply

enum net_channel : int { NET_POP = 0, NET_SMTP = 1, NET_POPPASS = 2, NET_CHANNELS = 3 };

// Error codes of net_lasterror besides server reply codes and system error
// numbers (the reserved ones keep their numbers for texts callers know).
enum net_error : int {
    NET_E_USER = 10,       // user name or password missing
    NET_E_HOST = 11,       // host missing
    NET_E_TYPE = 12,       // no such channel
    NET_E_IDX_OPEN = 20,   // reserved
    NET_E_IDX_WRITE = 21,  // reserved
    NET_E_IDX_READ = 22,   // reserved
    NET_E_IDX_CLOSE = 23,  // reserved
    NET_E_LOGIN = 30,      // the server refused the user name or password
    NET_E_HELO = 31,       // the SMTP greeting command was refused
    NET_E_CONNECT = 32,    // a channel could not be opened
    NET_E_NOPORT = 33,     // no channel has a port
};

// Receives one finished message text.
using net_msg_fn = void (*)(std::string_view text);

struct net_conn {
    int magic = 0;
    net_msg_fn error_cb = nullptr;
    net_msg_fn debug_cb = nullptr;
    std::string last_reply;  // the last reply that failed the reply test
    int last_error = 0;      // code (above), reply code or system error number
    // Input read and not yet returned, per channel: bytes of one server are
    // never taken for another's reply.
    std::array<std::string, NET_CHANNELS> rbuf;
    std::array<nl_fd, NET_CHANNELS> sockets;
    long timeout_sec = NET_TIMEOUT_DEFAULT;  // a negative total: no limit
    long timeout_usec = 0;
    std::array<std::string, NET_CHANNELS> hosts;
    std::array<int, NET_CHANNELS> ports{};
    std::string user, password;
    int failed_channel = -1;  // the channel a NET_E_CONNECT names

    net_conn() = default;
    net_conn(const net_conn&) = delete;
    net_conn& operator=(const net_conn&) = delete;
    // Closes what is open and wipes the password.
    ~net_conn();
};

// Clears the object and sets the callbacks (either may be null), all
// channels closed and the 30-second time-out. 0 for a null object.
int net_init(net_conn* conn, net_msg_fn error_cb, net_msg_fn debug_cb);
// Debug "net started."; 1.
int net_start(net_conn* conn);
// Stores the user name and password (the old password is wiped first). 1,
// or 0 with error NET_E_USER when either is empty.
int net_set_user(net_conn* conn, std::string_view user, std::string_view password);
// Stores host and port of a channel. 1, or 0 with NET_E_HOST for an empty
// host and NET_E_TYPE for a channel that does not exist.
int net_set(net_conn* conn, std::string_view host, int port, int channel);
// Read and write time-out; a negative total waits without limit.
int net_set_timeout(net_conn* conn, long seconds, long microseconds);

// Opens the channels that the set ports call for and logs in (see the
// source for the three cases); 0 on success, else the error code (also
// stored as the last error).
int net_open(net_conn* conn);
// Opens one channel and reads its greeting: 1 when the greeting is good.
int net_pop_smtp_open(net_conn* conn, int channel);
// One command and its reply (formatted, at most NET_LINE_MAX characters).
// 1 for a good reply, -1 for a QUIT the server closed on without a reply
// (done as well), 0 when the channel is closed, the line could not be sent
// or read, or the reply was refused (stored as the last reply).
int net_cmd(net_conn* conn, int channel, const char* format, ...) NL_PRINTF(3, 4);
// Sends "user" and "pass" on a channel; 1 when both were accepted.
int net_send_userpass(net_conn* conn, int channel);
// Formats a text and sends it as a line without reading a reply; 1 when sent.
int net_printf(net_conn* conn, int channel, const char* format, ...) NL_PRINTF(3, 4);
// The next line of a channel without its line end, waiting at most the
// time-out: 1 with the line, 0 when the channel is closed or the peer ended
// it (or sent NET_BUF_SIZE bytes without a line end), -1 on a time-out.
int net_readln(net_conn* conn, int channel, std::string& line);
// Closes every open channel; 0 when a close failed.
int net_close(net_conn* conn);

// The poppassd dialogue: opens the POPPASS channel, logs in with the stored
// user name and password ("user", "pass") and sends "newpass". 1 when the
// server accepted the new password.
int net_change_pass(net_conn* conn, std::string_view new_password);
// Sends a message over the SMTP channel: MAIL FROM, RCPT TO for each
// recipient, DATA with "To:" and "From:" lines before the text, whose lines
// are sent with a dot doubled at the start. 1 when the server took it.
int net_send(net_conn* conn, std::string_view from, const std::vector<std::string>& to,
             std::string_view text);
// Sends QUIT on the SMTP, POP and POPPASS channels that are open, in that
// order, and closes every channel; 1.
int net_send_quit(net_conn* conn);
// Closes every channel and forgets hosts, user name, password and last reply.
int net_clear(net_conn* conn);

// 1 when the channel is open.
int net_check(net_conn* conn, int channel);
std::string net_get_ip_address(net_conn* conn, int channel);
int net_get_port(net_conn* conn, int channel);
std::string net_get_user(net_conn* conn);
int net_lasterror(net_conn* conn);
// The message for the last error (at most NET_TEXT_MAX characters).
std::string net_texterror(const net_conn* conn);

// 1 when a reply line of that channel is good (see the header comment).
int check_cmd_response(int channel, std::string_view line);
// A command or reply as the log shows it: a "pass" or "newpass" line (any
// letter case) becomes "pass ****" or "newpass ****".
std::string net_masked(std::string_view line);
