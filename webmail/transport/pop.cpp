// POP3 connection and line reader (see pop.h).
#include "pop.h"

#include "ini.h"
#include "lang.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "session.h"
#include "tcplib.h"
#include "user.h"
#include "wild.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

pop_state g_pop;
pop_hooks g_pop_hooks;

static_assert(ini_param_of(INI_PORT)->dflt == POP_DEFAULT_PORT);

namespace {

int read_timeout()
{
    if (g_pop.pop_timeout == 0) {
        g_pop.pop_timeout = ini_number(INI_POP_TIMEOUT);
    }
    return g_pop.pop_timeout;
}

// A connection to host:port into the mail connection; a connect may take
// as long as a reply (`pop_timeout`).
void connect_to(std::string& host, int port, int* dns)
{
    tcp_set_connect_timeout(read_timeout());
    g_pop.sk = tcp_openx(host, port, dns);
}

void close_socket()
{
    if (g_pop.sk >= 0) close(g_pop.sk);
    g_pop.sk = -1;
}

// Sends one command line; a failed write has closed the socket.
void send_cmd(const char* format, std::string_view arg)
{
    std::string a(arg);
    if (!tcp_printf(g_pop.sk, format, a.c_str())) g_pop.sk = -1;
}

// A user name or password that would end the command line early.
bool breaks_line(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool has_host(int n)
{
    return n >= 0 && n < POP_MAX && g_user.xpop_name[n] && !g_user.xpop_name[n]->empty();
}

void connect_failed(const std::string& host, int port, int dns, bool reconnect)
{
    if (dns)
        f_error(lang_get("DNS lookup for POP host %s failed"), host.c_str());
    else if (reconnect)
        f_error(lang_get("Cannot connect to POP host %s\n"), host.c_str());
    else
        f_error(lang_get("Cannot connect to POP host %s:%d"), host.c_str(), port);
    imsg(reconnect ? "Can't connect to POP host %s Error: %d:%s" : "Cannot connect to POP host %s Error: %d:%s",
         host.c_str(), dns, tcperror().c_str());
}

enum class attempt { ok, retry, no_greeting, refused };

// USER and PASS on a fresh connection.
attempt login_dialogue(int n, int delay)
{
    if (!pop_readln()) {
        f_error("%s", lang_get("W12: No initial response from POP host"));
        return attempt::no_greeting;
    }
    pop_readln_flush();
    send_cmd("user %s\r\n", g_user.xpop_user[n]);
    if (!pop_readok()) return attempt::retry;
    send_cmd("pass %s\r\n", g_user.xpop_pass[n]);
    if (delay > 0) {
        imsg("++ adding delay of %d secs", delay);
        sleep(static_cast<unsigned>(delay));
    }
    pop_readln();
    if (pop_isok(g_pop.reason)) return attempt::ok;
    const std::string& busy = ini_is_set(INI_POP_BUSY) ? wm_ini_get(INI_POP_BUSY) : "try again";
    if (g_pop.reason.empty() || (!busy.empty() && g_pop.reason.find(busy) != std::string::npos))
        return attempt::retry;
    return attempt::refused;
}

// A failed read of the mail connection: the error recorded, the socket
// closed, `reason` empty.
void read_failed(int n, int err)
{
    pop_read_error(n, err);
    // A late reply must never be read as the answer to the next command.
    close_socket();
    g_pop.reason.clear();
}

}  // namespace

void pop_reset()
{
    close_socket();
    g_pop = pop_state{};
}

int pop_open(int n)
{
    g_pop.unreachable = false;
    g_pop.refused = false;
    if (n < 0 || n >= POP_MAX) n = 0;
    int retries = std::max(0, ini_number(INI_POP_RETRY));  // negative counts as 0
    int delay = ini_number(INI_POP_DELAY);

    // A slot without a user name logs in as slot 0, on slot 0's host: its
    // password must never go to another slot's server.
    if (g_user.xpop_user[n].empty()) {
        if (g_user.xpop_user[0].empty()) {
            imsg("pop_open: No username for pophost %d and no pophost[0] setting", n);
            f_error("Username or password failed - pophost settings invalid");
            pop_close();
            return 0;
        }
        imsg("pop_open: No username for pophost %d reverting to %s", n, g_user.xpop_user[0].c_str());
        n = 0;
        user_set_pop_cur(0);
    }

    if (g_pop.sk >= 0) {
        if (g_pop.curpop == n) {
            imsg("Pop already open\n");
            return 1;
        }
        pop_close();  // the session it replaces is ended properly
    }
    // A new session: the message list of any earlier one no longer holds.
    if (g_pop_hooks.session_end) g_pop_hooks.session_end(false);
    g_pop.curpop = n;
    std::string host = pop_host(n);
    const int port = pop_port(n);
    imsg("Open socket to %s:%d\n", host.c_str(), port);

    if (!wm_ini_get(INI_VALID_POP).empty() && !list_match(wm_ini_get(INI_VALID_POP), host)) {
        f_error(lang_get("Invalid POP host %s\n"), host.c_str());
        return 0;
    }
    if (breaks_line(g_user.xpop_user[n]) || breaks_line(g_user.xpop_pass[n])) {
        imsg("pop_open: user name or password of slot %d holds a line break", n);
        f_error("Username or password failed\n");
        user_set_bad(true);
        g_pop.refused = true;
        return 0;
    }
    int dns = 0;
    connect_to(host, port, &dns);
    if (g_pop.sk < 0) {
        connect_failed(host, port, dns, false);
        g_pop.unreachable = true;
        return 0;
    }
    if (!session_get_user()) {
        f_error("Username or password failed\n");
        pop_close();
        return 0;
    }

    for (;;) {
        attempt a = login_dialogue(n, delay);
        if (a == attempt::ok) return 1;
        g_pop.unreachable = a == attempt::no_greeting;
        g_pop.refused = a == attempt::refused;
        if (a == attempt::refused || retries <= 0) break;
        retries--;
        imsg("pop connection failed for %s (%s) retrying...\n", g_user.xuser.c_str(),
             g_pop.reason.c_str());
        pop_close();
        if (g_pop.retry_wait > 0) sleep(static_cast<unsigned>(g_pop.retry_wait));
        dns = 0;
        connect_to(host, port, &dns);
        if (g_pop.sk < 0) {
            connect_failed(host, port, dns, true);
            g_pop.unreachable = true;
            pop_close();
            return 0;
        }
    }

    user_set_bad(true);
    if (!ini_true(INI_HIDE_HOST) && !g_req.cmdline)
        f_error(lang_get("W10: Cannot login to host (%s:%d) \n"), host.c_str(), port);
    if (!g_user.xpop_user[n].empty())
        f_error(lang_get("W11: User or Password incorrect for %s (%s)\n"),
                g_user.xpop_user[n].c_str(), g_pop.reason.c_str());
    else
        f_error("%s", lang_get("User or Password incorrect and NULL"));
    if (g_user.xpop_pass[n].empty()) f_error("Zero length password");
    pop_close();
    return 0;
}

void pop_close()
{
    bool answered = false;
    if (g_pop.sk >= 0) {
        if (g_pop_hooks.before_quit) g_pop_hooks.before_quit();
        imsg("Pop quit and close\n");
        if (!tcp_printf(g_pop.sk, "quit\r\n")) g_pop.sk = -1;
        if (g_pop.sk >= 0 && pop_readln()) {
            answered = pop_isok(g_pop.reason);
            if (!answered && !g_pop.reason.empty())
                imsg("pop_close: Invalid response to quit: %s\n", g_pop.reason.c_str());
        }
        close_socket();
    }
    pop_readln_clear();
    if (g_pop_hooks.session_end) g_pop_hooks.session_end(answered);
}

int pop_open_check(std::string_view user, std::string_view password, std::string_view host_in)
{
    std::string host(host_in);
    if (user.empty()) {
        imsg("Null username for pop_open_check of domain %s", host.c_str());
        return 0;
    }
    if (breaks_line(user) || breaks_line(password)) {
        imsg("pop_open_check: user name or password holds a line break");
        return 0;
    }
    // A form names the host: only the site's own servers are asked, or
    // the check would probe any host and port for the form's sender.
    if (!pop_host_configured(host)) {
        imsg("pop_open_check: %s is no POP3 host of this site", host.c_str());
        f_error(lang_get("Invalid POP host %s\n"), host.c_str());
        return 0;
    }
    const std::string& orig = wm_ini_get(INI_ORIGINAL_POPHOST);
    if (!orig.empty() && host == orig) host = wm_ini_get(INI_POPHOST);
    if (g_pop.sk >= 0) pop_close();
    const int port = pop_get_port();
    imsg("Open socket to %s:%d\n", host.c_str(), port);
    int dns = 0;
    connect_to(host, port, &dns);
    // This connection belongs to no account slot, so pop_open never reuses it.
    g_pop.curpop = -1;
    if (g_pop.sk < 0) {
        if (dns)
            f_error(lang_get("DNS lookup for POP host %s failed"), host.c_str());
        else
            f_error(lang_get("Cannot connect to POP host %s Error: %d,%s"), host.c_str(), dns,
                    tcperror().c_str());
        return 0;
    }
    if (!pop_readln()) {
        imsg("pop_open_check: No initial response from POP host");
        return 0;
    }
    pop_readln_flush();
    send_cmd("user %s\r\n", user);
    if (!pop_readok()) return 0;
    send_cmd("pass %s\r\n", password);
    int delay = ini_number(INI_POP_DELAY);
    if (delay > 0) {
        imsg("++ adding delay of %d secs", delay);
        sleep(static_cast<unsigned>(delay));
    }
    return pop_readok();
}

bool pop_host_configured(std::string_view host)
{
    if (host.empty()) return false;
    const std::string& primary = wm_ini_get(INI_POPHOST);
    const std::string& orig = wm_ini_get(INI_ORIGINAL_POPHOST);
    if (host == primary || (!orig.empty() && host == orig)) return true;
    const std::string& valid = wm_ini_get(INI_VALID_POP);
    return !valid.empty() && list_match(valid, host);
}

std::string pop_host(int n)
{
    std::string host;
    if (has_host(n)) host = *g_user.xpop_name[n];
    else host = wm_ini_get(INI_POPHOST);
    if (host.empty()) host = tcp_hostname();
    if (n == 0 && ini_is_set(INI_ORIGINAL_POPHOST)) {
        const std::string& orig = wm_ini_get(INI_ORIGINAL_POPHOST);
        if (orig != wm_ini_get(INI_POPHOST) && host == orig) host = wm_ini_get(INI_POPHOST);
    }
    return host;
}

int pop_get_port()
{
    if (g_pop.port == 0) {
        g_pop.port = ini_number(INI_PORT);
    }
    return g_pop.port;
}

int pop_port(int n)
{
    if (n <= 0 || n >= POP_MAX) return pop_get_port();
    int p = nl_atoi(g_user.xpop_port[n]);
    return (p > 0 && p < 65536) ? p : POP_DEFAULT_PORT;
}

int pop_smtp_port()
{
    if (g_pop.smtp_port == 0) {
        g_pop.smtp_port = ini_number(INI_SMTP_PORT);
    }
    return g_pop.smtp_port;
}

std::string pop_smtp_host()
{
    const std::string& h = wm_ini_get(INI_SMTPHOST);
    if (h.empty()) return tcp_hostname();
    if (h == "$pophost" && has_host(g_user.xpop_cur)) return *g_user.xpop_name[g_user.xpop_cur];
    return h;
}

int pop_send(std::string_view text)
{
    if (g_pop.sk < 0) return 0;
    if (!tcp_send(g_pop.sk, text, false)) {
        g_pop.sk = -1;
        return 0;
    }
    return 1;
}

int pop_isok(std::string_view line) { return !line.empty() && line[0] == '+'; }

int pop_readok()
{
    pop_readln();
    return pop_isok(g_pop.reason);
}

int pop_readln()
{
    for (;;) {
        std::size_t crlf = g_pop.rest.find("\r\n");
        if (crlf != std::string::npos) {
            g_pop.reason = g_pop.rest.substr(0, std::min(crlf, POP_LINE_MAX));
            g_pop.rest.erase(0, crlf + 2);
            g_pop.partial = false;
            return 1;
        }
        if (g_pop.sk < 0) {
            g_pop.reason.clear();
            emsg("%s", lang_get("E26: Invalid socket in readln\n"));
            return 0;
        }
        char buf[POP_READ_MAX];
        int n = pop_tsocket_read(g_pop.sk, buf, sizeof buf, read_timeout());
        if (n <= 0) {
            read_failed(n, errno);
            return 0;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        if (g_pop.rest.size() + got > POP_WRAP_AT) {
            if (g_pop.rest.empty()) {
                g_pop.reason.assign(buf, std::min(got, POP_LINE_MAX));
                imsg("Line too long %d wrapping at %d", n, static_cast<int>(POP_WRAP_AT));
            } else {
                imsg("Line too long %d+%d wrapping at %d", static_cast<int>(g_pop.rest.size()), n,
                     static_cast<int>(POP_WRAP_AT));
                // The input a multi-line read left behind may be longer
                // than one piece.
                const std::size_t cut = std::min(g_pop.rest.size(), POP_LINE_MAX);
                g_pop.reason.assign(g_pop.rest, 0, cut);
                g_pop.rest.erase(0, cut);
                g_pop.rest.append(buf, got);
            }
            g_pop.partial = true;
            return 1;
        }
        g_pop.rest.append(buf, got);
    }
}

void pop_readln_clear()
{
    g_pop.rest.clear();
    g_pop.reason.clear();
}

int pop_readln_flush()
{
    pop_readln_clear();
    if (g_pop.sk < 0) return -1;
    int dropped = 0;
    for (;;) {
        pollfd p{g_pop.sk, POLLIN | POLLPRI, 0};
        int r = poll(&p, 1, 0);
        if (r < 0 || (p.revents & (POLLPRI | POLLNVAL | POLLERR))) {
            close_socket();
            break;
        }
        if (r == 0) break;
        char buf[POP_FLUSH_READ];
        int n = pop_tsocket_read(g_pop.sk, buf, sizeof buf, POP_FLUSH_TIMEOUT);
        if (n <= 0) break;  // the peer closed: the next read reports it
        dropped += n;
    }
    return dropped;
}

void pop_read_error(int result, int err)
{
    do_content();
    if (result == TSOCK_TIMEOUT)
        f_error("%s", lang_get("E27: Timeout reading from pop/smtp server\n"));
    else
        f_error(lang_get("E28: Error reading from pop/smtp (%s)\n"),
                result == TSOCK_CLOSED ? "Socket closed" : strerror(err));
}

int pop_tsocket_read(int fd, char* buffer, std::size_t length, int seconds)
{
    if (seconds >= 0) {
        pollfd p{fd, POLLIN | POLLPRI, 0};
        int r = poll(&p, 1, seconds * 1000);
        if (r < 0) return TSOCK_WAIT_ERROR;
        if (r == 0) return TSOCK_TIMEOUT;
        if (p.revents & POLLPRI) {
            imsg("Select exception error\n");
            return TSOCK_EXCEPTION;
        }
    }
    ssize_t n = read(fd, buffer, length);
    if (n == 0) {
        imsg("Socket closed\n");
        return TSOCK_CLOSED;
    }
    return n < 0 ? TSOCK_ERROR : static_cast<int>(n);
}

int pop_read_multi(pop_line_fn fn, void* ctx)
{
    std::string& buf = g_pop.rest;
    std::size_t pos = 0;         // start of the input not handed out yet
    bool line_start = true;      // pos is at the start of a line
    for (;;) {
        const std::size_t crlf = buf.find("\r\n", pos);
        if (crlf != std::string::npos) {
            std::string_view line(buf.data() + pos, crlf - pos);
            pos = crlf + 2;
            if (line_start) {
                if (line == ".") {
                    buf.erase(0, pos);
                    return 1;
                }
                if (!line.empty() && line[0] == '.') line.remove_prefix(1);
            }
            fn(ctx, line, true);
            line_start = true;
            continue;
        }
        // No line end in what has come: a long line goes out in pieces,
        // keeping back its last byte, which may be the CR of its end.
        if (buf.size() - pos > POP_PIECE_MAX) {
            std::string_view piece(buf.data() + pos, buf.size() - pos - 1);
            pos = buf.size() - 1;
            if (line_start && piece[0] == '.') piece.remove_prefix(1);
            fn(ctx, piece, false);
            line_start = false;
        }
        buf.erase(0, pos);
        pos = 0;
        if (g_pop.sk < 0) {
            g_pop.reason.clear();
            emsg("%s", lang_get("E26: Invalid socket in readln\n"));
            return 0;
        }
        char chunk[POP_BULK_READ];
        int n = pop_tsocket_read(g_pop.sk, chunk, sizeof chunk, read_timeout());
        if (n <= 0) {
            read_failed(n, errno);
            return 0;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

void pop_install() { g_msg_hooks.loaded = pop_readln_clear; }
