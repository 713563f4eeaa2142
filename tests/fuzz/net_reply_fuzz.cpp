// Feeds outside text to the connection module as a server's replies,
// through a socket pair: the greeting and the poppassd dialogue, and the
// same bytes as an SMTP greeting with its multi-line replies and a message
// sent after it.
//
// Checks: every reply kept is one line of at most NET_LINE_MAX characters
// without its line end; a refused reply is what the error text shows; the
// dialogue ends (closed channels) however the server answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "network.h"

namespace {

// A connection whose channel reads the given bytes, then their end.
bool feed(net_conn& c, int channel, const uint8_t* data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    for (size_t at = 0; at < size;) {
        ssize_t n = write(sv[1], data + at, size - at);
        if (n <= 0) abort();
        at += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    // What the client sends goes nowhere that matters.
    close(sv[1]);
    c.sockets[channel].reset(sv[0]);
    return true;
}

void check(const net_conn& c)
{
    if (c.last_reply.size() > NET_LINE_MAX) abort();
    if (c.last_reply.find_first_of("\r\n") != std::string::npos) abort();
    for (const std::string& b : c.rbuf)
        if (b.size() > NET_BUF_SIZE) abort();
    if (net_texterror(&c).size() > NET_TEXT_MAX) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The replies must fit the socket's buffer: nothing reads them while
    // they are written.
    if (size > 60000) return 0;
    {
        net_conn c;
        net_init(&c, nullptr, nullptr);
        net_set_timeout(&c, 0, 0);
        net_set_user(&c, "joe", "pw");
        if (!feed(c, NET_POPPASS, data, size)) return 0;
        std::string greeting;
        if (net_readln(&c, NET_POPPASS, greeting) == 1 && check_cmd_response(NET_POPPASS, greeting) &&
            net_send_userpass(&c, NET_POPPASS))
            (void)net_cmd(&c, NET_POPPASS, "newpass %s", "new");
        check(c);
        net_send_quit(&c);
        if (net_check(&c, NET_POPPASS)) abort();
    }
    {
        net_conn c;
        net_init(&c, nullptr, nullptr);
        net_set_timeout(&c, 0, 0);
        if (!feed(c, NET_SMTP, data, size)) return 0;
        (void)net_cmd(&c, NET_SMTP, "HELO me");
        (void)net_send(&c, "a@b.example", {"c@d.example"}, "Subject: x\n\n.line\n");
        check(c);
        net_clear(&c);
    }
    return 0;
}
