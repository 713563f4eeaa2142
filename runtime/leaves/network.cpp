// Connection module (see network.h).
#include "network.h"

#include "tcplib.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* CHANNEL_NAMES[NET_CHANNELS] = {"POP", "SMTP", "POPPASS"};

bool channel_ok(int ch) { return ch >= 0 && ch < NET_CHANNELS; }

// Overwrites a secret before its memory is given back.
void wipe(std::string& s)
{
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// A connection used before net_init is a fault of the program: stop.
void need_init(const net_conn* c)
{
    if (c->magic == NET_MAGIC) return;
    nl_msg(NL_ERROR, "Error Using Network before Init\n");
    std::exit(1);
}

void say(net_msg_fn cb, const char* format, va_list ap)
{
    if (!cb) return;
    std::string text;
    vformat_max(text, NL_MSG_MAX, format, ap);
    cb("NET: " + text);
}

void net_emsg(const net_conn* c, const char* format, ...) NL_PRINTF(2, 3);
void net_emsg(const net_conn* c, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    say(c->error_cb, format, ap);
    va_end(ap);
}

void net_dmsg(const net_conn* c, const char* format, ...) NL_PRINTF(2, 3);
void net_dmsg(const net_conn* c, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    say(c->debug_cb, format, ap);
    va_end(ap);
}

// The current system error number.
int tcp_error() { return errno; }

// Milliseconds a wait may take; -1 for no limit.
int wait_ms(const net_conn* c)
{
    const long long us = static_cast<long long>(c->timeout_sec) * 1000000LL + c->timeout_usec;
    if (us < 0) return -1;
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
}

// Waits until fd is ready for `events`: 1 ready, 0 time-out, -1 error
// (errno set).
int wait_for(const net_conn* c, int fd, short events, short& revents)
{
    pollfd p{fd, events, 0};
    int n;
    do {
        n = poll(&p, 1, wait_ms(c));
    } while (n < 0 && errno == EINTR);
    revents = p.revents;
    return n;
}

// The reply code: three digits at the start, followed by the end, a blank
// or "-"; 0 for a line without one.
int reply_code(std::string_view line)
{
    if (line.size() < 3) return 0;
    for (int i = 0; i < 3; i++)
        if (line[i] < '0' || line[i] > '9') return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

void close_channel(net_conn* c, int ch)
{
    c->sockets[ch].reset();
    c->rbuf[ch].clear();
}

// One line of a channel into `line` (see net_readln).
int net_read(net_conn* c, int ch, std::string& line)
{
    std::string& buf = c->rbuf[ch];
    for (;;) {
        const std::size_t lf = buf.find('\n');
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > 0 && buf[end - 1] == '\r') end--;
            line.assign(buf, 0, std::min(end, NET_LINE_MAX));
            buf.erase(0, lf + 1);
            return 1;
        }
        const int fd = c->sockets[ch].get();
        if (fd < 0) return 0;
        short revents = 0;
        const int ready = wait_for(c, fd, POLLIN, revents);
        if (ready <= 0) {
            c->last_error = ready == 0 ? ETIMEDOUT : tcp_error();
            net_dmsg(c, "setting timeout failed");
            return -1;
        }
        if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
            int err = 0;
            socklen_t len = sizeof err;
            c->last_error = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err ? err : EIO;
            return 0;
        }
        const std::size_t room = NET_BUF_SIZE - std::min(buf.size(), NET_BUF_SIZE);
        if (room == 0) {
            // A line longer than the buffer: no reply of these protocols.
            c->last_error = EMSGSIZE;
            return 0;
        }
        char tmp[NET_BUF_SIZE];
        ssize_t got;
        do {
            got = recv(fd, tmp, room, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            c->last_error = got == 0 ? ECONNRESET : tcp_error();
            // The peer has gone: later commands on the channel fail at once.
            close_channel(c, ch);
            return 0;
        }
        buf.append(tmp, static_cast<std::size_t>(got));
    }
}

// One reply: a line, and for SMTP the last line of a multi-line reply
// ("250-" lines go before it).
int read_reply(net_conn* c, int ch, std::string& line)
{
    int r = net_read(c, ch, line);
    for (int n = 1; r == 1 && ch == NET_SMTP && line.size() > 3 && reply_code(line) && line[3] == '-'; n++) {
        if (n >= NET_REPLY_LINES_MAX) {
            c->last_error = EMSGSIZE;
            return 0;
        }
        r = net_read(c, ch, line);
    }
    return r;
}

// Writes all of text, each wait bounded by the time-out; 1 when written.
int net_write(net_conn* c, int ch, std::string_view text)
{
    const int fd = c->sockets[ch].get();
    if (fd < 0) return 0;
    while (!text.empty()) {
        short revents = 0;
        const int ready = wait_for(c, fd, POLLOUT, revents);
        if (ready <= 0) {
            c->last_error = ready == 0 ? ETIMEDOUT : tcp_error();
            net_dmsg(c, "setting timeout failed");
            return 0;
        }
        if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLOUT)) {
            c->last_error = EIO;
            net_emsg(c, "Write Exception Error -- out-of-band data or any exceptional error condition");
            return 0;
        }
        // MSG_NOSIGNAL: a peer that has gone away must not end the process.
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            c->last_error = n < 0 ? tcp_error() : EIO;
            net_emsg(c, "net_write failed to write data correctly.");
            return 0;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 1;
}

// A command line fit to send: at most NET_LINE_MAX characters and no CR,
// LF or NUL (a field must not add a command of its own).
bool line_ok(std::string_view text)
{
    return text.size() <= NET_LINE_MAX && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

int net_writeln(net_conn* c, int ch, std::string_view text)
{
    std::string line(text);
    line += "\r\n";
    return net_write(c, ch, line);
}

// Formats a command; false (with the error reported) when it is not fit
// to send.
bool format_command(net_conn* c, int ch, std::string& out, const char* format, va_list ap)
{
    const int full = vformat_max(out, NET_LINE_MAX + 1, format, ap);
    if (full >= 0 && line_ok(out)) return true;
    c->last_error = EINVAL;
    net_emsg(c, "On %d -- Command refused: too long or holds a line break {%s}", ch, net_masked(out).c_str());
    return false;
}

int command(net_conn* c, int ch, const std::string& cmd)
{
    const std::string shown = net_masked(cmd);
    if (!c->sockets[ch]) {
        c->last_error = ENOTCONN;
        net_emsg(c, "On %d -- Channel is not open for command {%s}", ch, shown.c_str());
        return 0;
    }
    net_dmsg(c, "%s {%s}", "Server <--", shown.c_str());
    if (!net_writeln(c, ch, cmd)) {
        net_emsg(c, "On %d -- Failed to write command {%s}", ch, shown.c_str());
        return 0;
    }
    std::string reply;
    if (read_reply(c, ch, reply) != 1) {
        if (strcmpnc(cmd, "QUIT") == 0) return -1;
        net_dmsg(c, "On %d -- Failed to read responce from command {%s}", ch, shown.c_str());
        return 0;
    }
    net_dmsg(c, "%s {%s}", "Server -->", net_masked(reply).c_str());
    if (check_cmd_response(ch, reply)) return 1;
    c->last_reply = reply;
    c->last_error = reply_code(reply);
    net_dmsg(c, "On %d -- Command Error located {%s}", ch, net_masked(reply).c_str());
    return 0;
}

// The addresses of a host: a numeric address as it stands, else the name
// resolved (a name may begin with a digit).
addrinfo* resolve(const std::string& host, int port)
{
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) == 0 && res) return res;
    hints.ai_flags = AI_NUMERICSERV;
    res = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) == 0 && res) return res;
    return nullptr;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool valid_address(std::string_view a)
{
    if (a.empty()) return false;
    for (unsigned char ch : a)
        if (ch <= ' ' || ch == 0x7f || ch == '<' || ch == '>') return false;
    return true;
}

}  // namespace

net_conn::~net_conn() { wipe(password); }

int check_cmd_response(int channel, std::string_view line)
{
    switch (channel) {
    case NET_POP:
        return line.starts_with("+OK");
    case NET_POPPASS: {
        const int code = reply_code(line);
        return code >= 200 && code < 300;
    }
    case NET_SMTP: {
        const int code = reply_code(line);
        return code >= 200 && code < 400;
    }
    default:
        return 0;
    }
}

std::string net_masked(std::string_view line)
{
    if (nl_starts_nc(line, "newpass")) return "newpass ****";
    if (nl_starts_nc(line, "pass")) return "pass ****";
    return std::string(line);
}

int net_init(net_conn* c, net_msg_fn error_cb, net_msg_fn debug_cb)
{
    if (!c) return 0;
    for (int ch = 0; ch < NET_CHANNELS; ch++) {
        close_channel(c, ch);
        c->hosts[ch].clear();
        c->ports[ch] = 0;
    }
    wipe(c->password);
    c->user.clear();
    c->last_reply.clear();
    c->last_error = 0;
    c->failed_channel = -1;
    c->timeout_sec = NET_TIMEOUT_DEFAULT;
    c->timeout_usec = 0;
    c->error_cb = error_cb;
    c->debug_cb = debug_cb;
    c->magic = NET_MAGIC;
    return 1;
}

int net_start(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    net_dmsg(c, "net started.");
    return 1;
}

int net_set_user(net_conn* c, std::string_view user, std::string_view password)
{
    if (!c) return 0;
    need_init(c);
    net_dmsg(c, "net set username and password.");
    wipe(c->password);
    // A NUL would cut the text where it is formatted into a command.
    if (user.empty() || password.empty() || has_nul(user) || has_nul(password)) {
        c->user.clear();
        c->last_error = NET_E_USER;
        return 0;
    }
    c->user = std::string(user);
    c->password = std::string(password);
    net_dmsg(c, "  username = %s.", c->user.c_str());
    return 1;
}

int net_set(net_conn* c, std::string_view host, int port, int channel)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(channel)) {
        c->last_error = NET_E_TYPE;
        return 0;
    }
    if (host.empty()) {
        c->last_error = NET_E_HOST;
        return 0;
    }
    c->hosts[channel] = std::string(host);
    c->ports[channel] = port;
    net_dmsg(c, "%s Connection information setup.", CHANNEL_NAMES[channel]);
    net_dmsg(c, "  IP Address = %s", c->hosts[channel].c_str());
    net_dmsg(c, "        Port = %d", port);
    return 1;
}

int net_set_timeout(net_conn* c, long seconds, long microseconds)
{
    if (!c) return 0;
    need_init(c);
    c->timeout_sec = seconds;
    c->timeout_usec = microseconds;
    return 1;
}

int net_pop_smtp_open(net_conn* c, int ch)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(ch)) {
        c->last_error = NET_E_TYPE;
        net_emsg(c, "Unexpected server type in net_pop_smtp_open...");
        return 0;
    }
    if (c->sockets[ch]) {
        net_dmsg(c, "Connection %d is already up...", ch);
        return 1;
    }
    std::string& host = c->hosts[ch];
    if (host.empty()) {
        net_emsg(c, "Could not open net -- IP Address not set {%d}", ch);
        return 0;
    }
    const int port = c->ports[ch];
    if (port <= 0 || port > 65535) {
        net_emsg(c, "Could not open net -- Port not set {%d}", ch);
        return 0;
    }
    strlwr(host);
    addrinfo* res = resolve(host, port);
    if (!res) {
        c->last_error = EHOSTUNREACH;
        net_dmsg(c, "gethostbyname failed.");
        return 0;
    }
    nl_fd s;
    for (addrinfo* a = res; a && !s; a = a->ai_next) {
        nl_fd t(socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!t) {
            c->last_error = tcp_error();
            freeaddrinfo(res);
            net_emsg(c, "Failed to open socket correctly.");
            return 0;
        }
        if (tcp_connect_bounded(t.get(), a->ai_addr, a->ai_addrlen, wait_ms(c)) == 0) s = std::move(t);
        else c->last_error = tcp_error();
    }
    freeaddrinfo(res);
    if (!s) {
        net_emsg(c, "Connection to Socket Failed.");
        return 0;
    }
    net_dmsg(c, "Channel successfully opened.");
    c->sockets[ch] = std::move(s);
    c->rbuf[ch].clear();
    std::string line;
    if (read_reply(c, ch, line) != 1) {
        close_channel(c, ch);
        net_emsg(c, "No reply message received.");
        return 0;
    }
    net_dmsg(c, "%s %s", "Server -->", net_masked(line).c_str());
    if (check_cmd_response(ch, line)) return 1;
    c->last_reply = line;
    c->last_error = reply_code(line);
    return 0;
}

int net_cmd(net_conn* c, int channel, const char* format, ...)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(channel)) {
        c->last_error = NET_E_TYPE;
        net_emsg(c, "Unexpected server type in net_cmd...");
        return 0;
    }
    std::string cmd;
    va_list ap;
    va_start(ap, format);
    const bool ok = format_command(c, channel, cmd, format, ap);
    va_end(ap);
    if (!ok) return 0;
    return command(c, channel, cmd);
}

int net_send_userpass(net_conn* c, int channel)
{
    if (!c) return 0;
    need_init(c);
    if (net_cmd(c, channel, "user %s", c->user.c_str()) != 1) return 0;
    return net_cmd(c, channel, "pass %s", c->password.c_str()) == 1;
}

int net_printf(net_conn* c, int channel, const char* format, ...)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(channel)) {
        c->last_error = NET_E_TYPE;
        return 0;
    }
    std::string text;
    va_list ap;
    va_start(ap, format);
    const bool ok = format_command(c, channel, text, format, ap);
    va_end(ap);
    if (!ok) return 0;
    if (!c->sockets[channel]) {
        c->last_error = ENOTCONN;
        net_emsg(c, "On %d -- Channel is not open for command {%s}", channel, net_masked(text).c_str());
        return 0;
    }
    return net_writeln(c, channel, text);
}

int net_readln(net_conn* c, int channel, std::string& line)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(channel)) return 0;
    return net_read(c, channel, line);
}

int net_close(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    int ok = 1;
    for (int ch = 0; ch < NET_CHANNELS; ch++) {
        if (!c->sockets[ch]) continue;
        c->rbuf[ch].clear();
        if (c->sockets[ch].close()) {
            net_dmsg(c, "Channel %d close successfully", ch);
        } else {
            c->last_error = tcp_error();
            net_emsg(c, "Channel %d close failed", ch);
            ok = 0;
        }
    }
    return ok;
}

int net_open(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    auto fail = [c](int code, int channel = -1) {
        c->last_error = code;
        if (code == NET_E_CONNECT) c->failed_channel = channel;
        return code;
    };
    if (c->ports[NET_POPPASS] > 0) {
        if (!net_pop_smtp_open(c, NET_POPPASS)) {
            net_emsg(c, "Failed to connect to POPPASS port");
            return fail(NET_E_CONNECT, NET_POPPASS);
        }
        if (!net_send_userpass(c, NET_POPPASS)) {
            net_dmsg(c, "Failed password check to POPPASS");
            return fail(NET_E_LOGIN);
        }
        return 0;
    }
    if (c->ports[NET_POP] <= 0 && c->ports[NET_SMTP] <= 0) {
        net_emsg(c, "Unexpected connection type in net_open");
        return fail(NET_E_NOPORT);
    }
    // POP first: the SMTP path logs in to the mailbox before it sends.
    if (!net_pop_smtp_open(c, NET_POP)) {
        net_emsg(c, "Connection to pop server failed in net_open");
        return fail(NET_E_CONNECT, NET_POP);
    }
    if (!net_send_userpass(c, NET_POP)) {
        net_emsg(c, "Pop Password/Username Failed");
        return fail(NET_E_LOGIN);
    }
    if (c->ports[NET_SMTP] <= 0) return 0;
    if (!net_pop_smtp_open(c, NET_SMTP)) {
        net_emsg(c, "Failed to open SMTP server correctly");
        net_send_quit(c);
        return fail(NET_E_CONNECT, NET_SMTP);
    }
    // HELO names this machine, as the protocol asks.
    const std::string& me = tcp_hostname();
    if (net_cmd(c, NET_SMTP, "HELO %s", me.empty() ? "localhost" : me.c_str()) != 1) {
        net_emsg(c, "SMTP 'HELO' command failed");
        return fail(NET_E_HELO);
    }
    return 0;
}

int net_change_pass(net_conn* c, std::string_view new_password)
{
    if (!c) return 0;
    need_init(c);
    if (new_password.empty() || has_nul(new_password)) {
        c->last_error = NET_E_USER;
        return 0;
    }
    if (c->ports[NET_POPPASS] < 1) {
        net_emsg(c, "Port for POPPASS has not been set");
        return 0;
    }
    if (net_open(c) != 0) {
        net_dmsg(c, "Connection to POPPASS Failed to open");
        return 0;
    }
    const std::string pw(new_password);
    if (net_cmd(c, NET_POPPASS, "newpass %s", pw.c_str()) == 1) {
        net_dmsg(c, "Password has been changed at POPPASS");
        return 1;
    }
    net_dmsg(c, "New Password Failed at POPPASS");
    return 0;
}

int net_send(net_conn* c, std::string_view from, const std::vector<std::string>& to, std::string_view text)
{
    if (!c) return 0;
    need_init(c);
    const std::string sender(from);
    if (!valid_address(sender)) {
        net_emsg(c, "Could not send Message from: {%s}", sender.c_str());
        return 0;
    }
    if (to.empty()) {
        net_emsg(c, "Could not send Message: no recipient");
        return 0;
    }
    for (const std::string& r : to)
        if (!valid_address(r)) {
            net_emsg(c, "Could not send Message to: {%s}", r.c_str());
            return 0;
        }
    if (net_cmd(c, NET_SMTP, "MAIL FROM:<%s>", sender.c_str()) != 1) {
        net_emsg(c, "Could not send Message from: {%s}", sender.c_str());
        return 0;
    }
    std::string to_line;
    for (const std::string& r : to) {
        if (net_cmd(c, NET_SMTP, "RCPT TO:<%s>", r.c_str()) != 1) {
            net_emsg(c, "Could not send Message to: {%s}", r.c_str());
            return 0;
        }
        if (!to_line.empty()) to_line += ", ";
        to_line += r;
    }
    if (net_cmd(c, NET_SMTP, "DATA") != 1) {
        net_emsg(c, "Could not send Message: DATA refused");
        return 0;
    }
    std::string data = "To: " + to_line + "\r\nFrom: " + sender + "\r\n";
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(".")) data += '.';
        data.append(line);
        data += "\r\n";
    }
    data += ".\r\n";
    std::string reply;
    if (!net_write(c, NET_SMTP, data) || read_reply(c, NET_SMTP, reply) != 1) {
        net_emsg(c, "Could not send Message: no answer to its text");
        return 0;
    }
    net_dmsg(c, "%s {%s}", "Server -->", reply.c_str());
    if (reply_code(reply) / 100 == 2) return 1;
    c->last_reply = reply;
    c->last_error = reply_code(reply);
    net_emsg(c, "Could not send Message: {%s}", reply.c_str());
    return 0;
}

int net_send_quit(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    for (int ch : {NET_SMTP, NET_POP, NET_POPPASS})
        if (c->sockets[ch]) (void)net_cmd(c, ch, "QUIT");
    net_close(c);
    return 1;
}

int net_clear(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    net_close(c);
    for (std::string& h : c->hosts) h.clear();
    c->user.clear();
    wipe(c->password);
    c->last_reply.clear();
    return 1;
}

int net_check(net_conn* c, int channel)
{
    if (!c) return 0;
    need_init(c);
    if (!channel_ok(channel)) {
        net_emsg(c, "Unexpected server type in net_check...");
        return 0;
    }
    return c->sockets[channel] ? 1 : 0;
}

std::string net_get_ip_address(net_conn* c, int channel)
{
    if (!c) return "";
    need_init(c);
    return channel_ok(channel) ? c->hosts[channel] : "";
}

int net_get_port(net_conn* c, int channel)
{
    if (!c) return 0;
    need_init(c);
    return channel_ok(channel) ? c->ports[channel] : 0;
}

std::string net_get_user(net_conn* c)
{
    if (!c) return "";
    need_init(c);
    return c->user;
}

int net_lasterror(net_conn* c)
{
    if (!c) return 0;
    need_init(c);
    return c->last_error;
}

std::string net_texterror(const net_conn* c)
{
    if (!c) return "NET has not been defined";
    need_init(c);
    std::string t;
    switch (c->last_error) {
    case NET_E_USER: t = "Memory Allocation Error -- in net_set_user"; break;
    case NET_E_HOST: t = "Memory Allocation Error -- in net_set"; break;
    case NET_E_TYPE: t = "Connection Type Not Expected"; break;
    case NET_E_IDX_OPEN: t = "Tried to open Index file but failed"; break;
    case NET_E_IDX_WRITE: t = "Tried to write to Index file but failed"; break;
    case NET_E_IDX_READ: t = "Tried to read from Index file but failed"; break;
    case NET_E_IDX_CLOSE: t = "Tried to close Index file but failed"; break;
    case NET_E_LOGIN:
        t = "Incorrect Username/Password (" + (c->last_reply.empty() ? std::string("unknown") : c->last_reply) + ")";
        break;
    case NET_E_HELO: t = "SMTP 'HELO' command failed"; break;
    case NET_E_CONNECT: {
        // The host of the channel that could not be opened.
        const std::string& host = c->hosts[channel_ok(c->failed_channel) ? c->failed_channel : NET_POP];
        t = "Failed to Connected to " + (host.empty() ? std::string("'invalid ip address'") : host);
        break;
    }
    case NET_E_NOPORT: t = "Connection not POP/SMTP/POPPASS"; break;
    default:
        if (!c->last_reply.empty()) t = c->last_reply;
        else if (c->last_error > 0) t = strerror(c->last_error);
        else t = "Unexpected Error";
    }
    if (t.size() > NET_TEXT_MAX) t.resize(NET_TEXT_MAX);
    return t;
}
