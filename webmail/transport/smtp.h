// The SMTP client: one connection to the relay and the steps of a dialogue
// with it (greeting, EHLO with AUTH LOGIN, HELO, MAIL FROM, RCPT TO, DATA,
// the end of the text, QUIT), for sending and for forwarding.
//
// Ownership: an smtp_client owns its socket and is the only one to close
// it, once: when QUIT has been answered, when a read fails (a late reply
// must never be taken as the answer to the next command), when the text of
// a message is cut short, and at the latest when the object goes, which
// says QUIT first to a relay that still listens. A write that fails has
// already closed the socket (tcp_send): the client then forgets it without
// closing it again, so that a descriptor opened since is never touched.
//
// Replies: the lines of one reply are read up to the line whose fourth
// character is not "-", however the relay splits them into reads; a line
// ends at LF (a CR before it is dropped) and is kept up to SMTP_LINE_MAX
// characters, the rest of an over-long line is skipped. The number at the
// start of the last line is the reply's code; a code above 399, or a reply
// that cannot be read, fails the step. Every reply line is logged.
//
// Commands: an argument that came from outside is never sent when it holds
// a control character (it would end the command line early). The answers
// of AUTH LOGIN are credentials: the send log shows them masked.
//
// The two dialogues report a reply that cannot be read differently, each as
// its users know it (smtp_faults).
#pragma once

#include "nlib.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t SMTP_LINE_MAX = 1999;     // a reply line as kept
inline constexpr std::size_t SMTP_READ_MAX = 511;      // one read of a reply
inline constexpr int SMTP_REPLY_LINES_MAX = 1000;      // lines of one reply
inline constexpr std::size_t AUTH_LINE_MAX = 502;      // an EHLO reply line, as examined
inline constexpr int AUTH_ROUNDS_MAX = 4;              // AUTH LOGIN challenges answered
inline constexpr int SMTP_CODE_MIN = 200;              // a reply code below: no reply
inline constexpr int SMTP_CODE_FAIL = 400;             // a code from here up fails the step
inline constexpr int SMTP_DATA_GO = 354;               // the reply that lets the text follow

// The code of an SMTP reply line: its three leading digits, or -1 when it
// does not begin as a reply.
int smtp_code(std::string_view line);

// How a reply that cannot be read (time-out, closed, read error) is told.
enum class smtp_faults {
    // On the page, as the mail connection tells it ("E27: Timeout reading
    // from pop/smtp server", "E28: Error reading from pop/smtp (...)"); the
    // reply text is then empty. The send command's way.
    page,
    // In the log, as a reply of its own: "500 Timeout", "500 Closed",
    // "500 ERROR <system text>" (a failed wait or read is also a page error:
    // "smtp select error %s", "smtp error %s"). The forward's way.
    reply,
};

class smtp_client {
public:
    // seconds: how long one reply may take (a value below 1 means 1).
    smtp_client(smtp_faults faults, int seconds);
    ~smtp_client();
    smtp_client(const smtp_client&) = delete;
    smtp_client& operator=(const smtp_client&) = delete;

    // Connects to host:port (host is lower-cased in place); a connect may
    // take as long as a reply. *dns_failed becomes 1 when the name does not
    // resolve. False when no connection was made (tcperror says why).
    [[nodiscard]] bool connect(std::string& host, int port, int* dns_failed);
    bool is_open() const { return static_cast<bool>(fd_); }
    // The socket, for the text of a message (msg_out); -1 when closed.
    int fd() const { return fd_.get(); }
    int seconds() const { return seconds_; }

    // Reads one whole reply: its code, or -1 when none could be read (the
    // connection is closed then). lines, when given, receives every line.
    int read_reply(std::vector<std::string>* lines = nullptr);
    // Sends one command, format with one %s for arg (which must not hold a
    // control character); secret marks the text as a credential for the
    // log. False when not sent (reason() says why).
    bool send(const char* format, std::string_view arg = {}, bool secret = false);
    // A command and its reply: true when the reply's code is a success.
    bool step(const char* format, std::string_view arg = {});

    // The greeting of the relay, which speaks first.
    bool greeting();
    bool helo(std::string_view domain) { return step("helo %s\r\n", domain); }
    bool mail_from(std::string_view sender) { return step("mail from:%s\r\n", sender); }
    bool rcpt_to(std::string_view address) { return step("rcpt to:%s\r\n", address); }
    // DATA: true when the relay asks for the text (SMTP_DATA_GO).
    bool data();
    // The reply to the text (msg_out::finish has sent the final "."): true
    // when the relay took the message.
    bool text_taken();
    // QUIT and its reply, then the socket is closed: the reply's code, or
    // -1 when QUIT could not be sent or answered. Nothing when closed.
    int quit();
    // Closes without QUIT: after a text cut short, QUIT would be read as
    // more of the text.
    void drop();

    // The last line of the last reply, or what the faults rule makes of a
    // reply that could not be read (see smtp_faults).
    const std::string& reason() const { return reason_; }

private:
    // A failed read (a TSOCK_ result) or write: the connection is gone,
    // reason() says so as the faults rule tells it.
    void lost(int result, int err);
    // reason() for a command or read on a connection already closed.
    std::string closed_reason() const { return faults_ == smtp_faults::page ? "" : "500 Closed"; }
    bool read_line(std::string& line);

    smtp_faults faults_;
    int seconds_;
    nl_fd fd_;
    std::string rest_;    // input not yet read as a line
    std::string reason_;
};

// EHLO and AUTH LOGIN with user and password: 1 when the relay accepted the
// login, 0 otherwise (the caller then greets with HELO). The relay must
// offer LOGIN on the AUTH line of its EHLO reply.
int smtp_auth(smtp_client& c, std::string_view domain, std::string_view user, std::string_view password);
