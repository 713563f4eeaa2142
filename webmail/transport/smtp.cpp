// The SMTP client (see smtp.h).
#include "smtp.h"

#include "mime64.h"
#include "output.h"
#include "pop.h"
#include "tcplib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

int smtp_code(std::string_view line)
{
    if (line.size() < 3) return -1;
    for (std::size_t i = 0; i < 3; i++)
        if (line[i] < '0' || line[i] > '9') return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

namespace {

bool reply_ok(int code) { return code >= SMTP_CODE_MIN && code < SMTP_CODE_FAIL; }

// lost() of a write that failed: tcp_send has closed the socket already.
constexpr int WRITE_FAILED = 0;

bool breaks_command(std::string_view arg)
{
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

smtp_client::smtp_client(smtp_faults faults, int seconds) : faults_(faults), seconds_(seconds > 0 ? seconds : 1) {}

smtp_client::~smtp_client()
{
    // A relay that still listens is told goodbye.
    if (fd_) (void)quit();
}

bool smtp_client::connect(std::string& host, int port, int* dns_failed)
{
    drop();
    reason_.clear();
    tcp_set_connect_timeout(seconds_);
    fd_.reset(tcp_openx(host, port, dns_failed));
    return is_open();
}

void smtp_client::drop()
{
    fd_.reset();
    rest_.clear();
}

void smtp_client::lost(int result, int err)
{
    const bool wrote = result == WRITE_FAILED;
    if (wrote) (void)fd_.release();
    else drop();
    rest_.clear();
    if (faults_ == smtp_faults::page) {
        if (!wrote) pop_read_error(result, err);
        reason_.clear();
        return;
    }
    const std::string why = std::strerror(err);
    switch (result) {
    case WRITE_FAILED:
        reason_ = "500 Closed";
        break;
    case TSOCK_CLOSED:
        imsg("SMTP Socket closed\n");
        reason_ = "500 Closed";
        break;
    case TSOCK_TIMEOUT:
        imsg("SMTP Socket timeout error\n");
        reason_ = "500 Timeout";
        break;
    case TSOCK_WAIT_ERROR:
        f_error("smtp select error %s", why.c_str());
        imsg("Error on select from smtp (%s)\n", why.c_str());
        reason_ = "500 ERROR " + why;
        break;
    case TSOCK_EXCEPTION:
        reason_ = "500 ERROR " + why;
        break;
    default:
        f_error("smtp error %s", why.c_str());
        imsg("Error reading from smtp (%s)\n", why.c_str());
        reason_ = "500 ERROR " + why;
    }
}

bool smtp_client::read_line(std::string& line)
{
    // SMTP_LINE_MAX characters and the CR of the line end are kept; the
    // rest of a longer line is skipped.
    constexpr std::size_t keep = SMTP_LINE_MAX + 1;
    line.clear();
    for (;;) {
        const std::size_t lf = rest_.find('\n');
        const std::size_t end = lf == std::string::npos ? rest_.size() : lf;
        if (line.size() < keep) line.append(rest_, 0, std::min(end, keep - line.size()));
        if (lf != std::string::npos) {
            rest_.erase(0, lf + 1);
            break;
        }
        rest_.clear();
        if (!fd_) {
            reason_ = closed_reason();
            return false;
        }
        char buf[SMTP_READ_MAX];
        const int n = pop_tsocket_read(fd_.get(), buf, sizeof buf, seconds_);
        if (n <= 0) {
            lost(n, errno);
            return false;
        }
        rest_.append(buf, static_cast<std::size_t>(n));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > SMTP_LINE_MAX) line.resize(SMTP_LINE_MAX);
    return true;
}

int smtp_client::read_reply(std::vector<std::string>* lines)
{
    std::string line;
    for (int n = 0; n < SMTP_REPLY_LINES_MAX; n++) {
        if (!read_line(line)) return -1;
        imsg("response: %s\n", line.c_str());
        if (lines) lines->push_back(line);
        if (line.size() < 4 || line[3] != '-') {
            reason_ = std::move(line);
            return smtp_code(reason_);
        }
    }
    imsg("smtp: no end of the reply after %d lines", SMTP_REPLY_LINES_MAX);
    lost(TSOCK_ERROR, EMSGSIZE);
    return -1;
}

bool smtp_client::send(const char* format, std::string_view arg, bool secret)
{
    if (breaks_command(arg)) {
        imsg("smtp: a command argument holds a control character; not sent");
        reason_ = faults_ == smtp_faults::page ? "" : "500 Not sent";
        return false;
    }
    if (!fd_) {
        reason_ = closed_reason();
        return false;
    }
    const std::string a(arg);
    const int sent = secret ? tcp_printf_secret(fd_.get(), format, a.c_str()) : tcp_printf(fd_.get(), format, a.c_str());
    if (!sent) lost(WRITE_FAILED, g_tcp.werrno);
    return sent != 0;
}

bool smtp_client::step(const char* format, std::string_view arg)
{
    return send(format, arg) && reply_ok(read_reply());
}

bool smtp_client::greeting() { return reply_ok(read_reply()); }

bool smtp_client::data() { return send("data\r\n") && read_reply() == SMTP_DATA_GO; }

bool smtp_client::text_taken() { return reply_ok(read_reply()); }

int smtp_client::quit()
{
    if (!fd_) return -1;
    const int code = send("quit\r\n") ? read_reply() : -1;
    drop();
    return code;
}

int smtp_auth(smtp_client& c, std::string_view domain, std::string_view user, std::string_view password)
{
    if (!c.send("ehlo %s\r\n", domain)) return 0;
    std::vector<std::string> lines;
    const int status = c.read_reply(&lines);
    std::string auth;
    for (const std::string& l : lines) {
        std::string lower = nl_lower(l, AUTH_LINE_MAX);
        if (lower.find("auth ") != std::string::npos) auth = std::move(lower);
    }
    if (status < 200 || status > 299) {
        imsg("smtp_auth: ehlo failed status %d\n", status);
        return 0;
    }
    if (auth.empty()) {
        imsg("smtp_auth: smtp server didn't return auth information\n");
        return 0;
    }
    // The mechanism spoken here is LOGIN: the server must offer it.
    if (auth.find("login") == std::string::npos) {
        imsg("smtp_auth: smtp doesn't support auth login\n");
        return 0;
    }
    if (!c.send("auth login\r\n")) return 0;
    for (int round = 0; round < AUTH_ROUNDS_MAX; round++) {
        const int code = c.read_reply();
        if (code >= 200 && code < 300) {
            imsg("smtp_auth: auth login, smtp server told us we're done authenticating (%.200s)\n",
                 c.reason().c_str());
            return 1;
        }
        if (code < 300 || code >= SMTP_CODE_FAIL) {
            imsg("smtp_auth: auth login, failed response (%.200s)\n", c.reason().c_str());
            return 0;
        }
        // A challenge of the code alone asks for nothing in particular.
        const std::string_view challenge = std::string_view(c.reason()).substr(std::min<std::size_t>(4, c.reason().size()));
        const std::string asked = nl_lower(decode_base64s(challenge));
        std::string answer;
        if (asked.find("username") != std::string::npos) {
            sencode_base64(user, answer);
        } else if (asked.find("password") != std::string::npos) {
            sencode_base64(password, answer);
        } else {
            imsg("smtp_auth: server requested extra auth information (%.200s)\r\n", c.reason().c_str());
            answer = "*";
        }
        // The answers are credentials: the send log shows them masked.
        if (!c.send("%s\r\n", answer, true)) return 0;
    }
    imsg("smtp_auth: auth login, too many challenges\n");
    return 0;
}
