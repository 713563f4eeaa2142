// TCP client helpers (see tcplib.h).
#include "tcplib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

tcp_state g_tcp;

void tcp_reset()
{
    g_tcp.tlog.reset();
    g_tcp = tcp_state{};
}

void tcp_lasterror() { g_tcp.werrno = errno; }

std::string tcperror() { return strerror(g_tcp.werrno); }

void tcp_startup() {}

int isipaddrs(const char* text)
{
    if (!text) return 0;
    for (const char* p = text; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    return 1;
}

int tcp_connect_timeout() { return g_tcp.connect_timeout; }

void tcp_set_connect_timeout(int seconds)
{
    g_tcp.connect_timeout = seconds > 0 ? seconds : TCP_CONNECT_TIMEOUT_DEFAULT;
}

int tcp_connect_bounded(int s, const sockaddr* addr, socklen_t len, int millis)
{
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return connect(s, addr, len);
    int rc = connect(s, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        rc = -1;
        pollfd p{s, POLLOUT, 0};
        int n;
        do {
            n = poll(&p, 1, millis < 0 ? -1 : millis);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            errno = ETIMEDOUT;
        } else if (n > 0) {
            int err = 0;
            socklen_t elen = sizeof err;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) rc = 0;
            else errno = err ? err : ECONNREFUSED;
        }
    }
    int saved = errno;
    (void)fcntl(s, F_SETFL, flags);
    errno = saved;
    return rc;
}

int tcp_openx(std::string& host, int port, int* dns_failed)
{
    strlwr(host);
    sockaddr_storage addr{};
    socklen_t addrlen = 0;
    int family = AF_INET;
    uint16_t nport = htons(static_cast<uint16_t>(port));
    if (isipaddrs(host.c_str())) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = AF_INET;
        in->sin_port = nport;
        if (inet_aton(host.c_str(), &in->sin_addr) == 0) {
            errno = EINVAL;
            tcp_lasterror();
            return -1;
        }
        addrlen = sizeof *in;
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            if (dns_failed) *dns_failed = 1;
            return -1;
        }
        family = res->ai_family;
        addrlen = std::min<socklen_t>(res->ai_addrlen, sizeof addr);
        memcpy(&addr, res->ai_addr, addrlen);
        freeaddrinfo(res);
        if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&addr)->sin_port = nport;
        else if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = nport;
    }
    nl_fd s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    tcp_lasterror();
    if (!s) return -1;
    int rc = tcp_connect_bounded(s.get(), reinterpret_cast<sockaddr*>(&addr), addrlen,
                                 tcp_connect_timeout() * 1000);
    tcp_lasterror();
    if (rc != 0) return -1;
    return s.release();
}

std::string tcp_log_line(std::string_view text, bool secret)
{
    if (text.size() >= TCP_LOG_MAX) return "";
    if (secret || nl_find_nc(text, "pass") != std::string_view::npos) return "-> pass ****\n";
    return "-> " + std::string(text);
}

static void capture(std::string_view text)
{
    FILE* f = g_tcp.tlog.get();
    if (!f) return;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos) {
            std::string_view last = text.substr(start);
            if (!last.empty() || start == 0) {
                fwrite(last.data(), 1, last.size(), f);
                fputc('\n', f);
            }
            break;
        }
        fwrite(text.data() + start, 1, cr - start, f);
        fputc('\n', f);
        start = cr + 1;
        if (start < text.size() && text[start] == '\n') start++;
    }
}

int tcp_send(int sock, std::string_view text, bool secret)
{
    text = text.substr(0, TCP_SEND_MAX - 1);
    int sent = 0;
    if (sock == -1) {
        nl_msg(NL_INFO, "tcp_printf: with invalid socket parameter\n");
    } else {
        // MSG_NOSIGNAL: a peer that has gone away must not kill the process.
        ssize_t n = send(sock, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 || static_cast<std::size_t>(n) != text.size()) {
            tcp_lasterror();
            nl_msg(NL_INFO, "Socket write failed\n");
            close(sock);
        } else {
            sent = 1;
        }
    }
    if (g_tcp.glog_send) {
        std::string line = tcp_log_line(text, secret);
        if (!line.empty()) nl_msg(NL_INFO, "%s", line.c_str());
    }
    capture(text);
    return sent;
}

static std::string format_send(const char* format, va_list ap)
{
    std::string s;
    vformat_max(s, TCP_SEND_MAX - 1, format, ap);
    return s;
}

int tcp_printf(int sock, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = format_send(format, ap);
    va_end(ap);
    return tcp_send(sock, s, false);
}

int tcp_printf_secret(int sock, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = format_send(format, ap);
    va_end(ap);
    return tcp_send(sock, s, true);
}

void tcp_logfile(const char* path)
{
    g_tcp.tlog.reset();
    if (!path) return;
    FILE* f = fopen(path, "wbe");
    if (!f) {
        nl_msg(NL_INFO, "Could not open copy self temp file %s %s\n", path, strerror(errno));
        return;
    }
    g_tcp.tlog.reset(f);
}

const std::string& tcp_hostname()
{
    if (g_tcp.hostname.empty()) {
        char buf[TCP_HOSTNAME_MAX + 1] = {};
        if (gethostname(buf, TCP_HOSTNAME_MAX) != 0) {
            nl_msg(NL_PAGE, "tcp: Can't get host name\n");
            return g_tcp.hostname;
        }
        g_tcp.hostname = buf;
    }
    return g_tcp.hostname;
}
