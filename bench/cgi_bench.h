// Whole requests of a CGI program for the benchmarks: one request forked
// and timed until the end of its standard output, and lighttpd serving the
// program on loopback with a keep-alive connection to time requests through.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

inline double micros(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The least, the median and the most of some timings.
struct spread {
    double min = 0, med = 0, max = 0;
};

inline spread spread_of(const std::vector<double>& v)
{
    if (v.empty()) return {};
    return {*std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end())};
}

struct request {
    std::string query;
    std::string body;     // a POST body when not empty
    std::string cookie;   // HTTP_COOKIE
};

// Processes whose output has ended but which may still run (the lock's
// release); reaped as they end, so that they do not pile up.
inline std::vector<pid_t> g_pending;

inline void reap(bool all)
{
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        int ws = 0;
        if (waitpid(*it, &ws, all ? 0 : WNOHANG) == *it)
            it = g_pending.erase(it);
        else
            ++it;
    }
}

// One request: fork, exec with a CGI environment, read standard output to
// its end. Microseconds until that end (the output in `out`), or -1.
inline double one_request(const char* program, const std::string& dir, const request& r, std::string* out = nullptr)
{
    std::string argv0 = dir + "/tarvel.cgi";
    char* argv[] = {argv0.data(), nullptr};
    std::vector<std::string> envs{
        "GATEWAY_INTERFACE=CGI/1.1", "SCRIPT_NAME=/cgi-bin/tarvel.cgi", "SERVER_NAME=localhost",
        "SERVER_PORT=80",            "REMOTE_ADDR=127.0.0.1",           "PATH=/usr/bin:/bin",
        "QUERY_STRING=" + r.query,
    };
    if (r.body.empty()) {
        envs.push_back("REQUEST_METHOD=GET");
    } else {
        envs.push_back("REQUEST_METHOD=POST");
        envs.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        envs.push_back("CONTENT_LENGTH=" + std::to_string(r.body.size()));
    }
    if (!r.cookie.empty()) envs.push_back("HTTP_COOKIE=" + r.cookie);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], outp[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(outp, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    auto start = clock_type::now();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in[0], 0);
        dup2(outp[1], 1);
        dup2(null, 2);
        execve(program, argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    close(outp[1]);
    // The body is small: it fits in the pipe.
    if (!r.body.empty() && write(in[1], r.body.data(), r.body.size()) < 0) std::perror("write");
    close(in[1]);
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = read(outp[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    auto end = clock_type::now();
    close(outp[0]);
    g_pending.push_back(pid);
    reap(false);
    if (out) *out = text;
    if (text.rfind("Content-type:", 0) != 0) return -1;
    return micros(start, end);
}

// A logged-in user of a benchmark site: the login request, then the query
// and cookie of each page.
struct session {
    std::string dir, token, utokc;
    bool login(const std::string& user, const char* program)
    {
        std::string out;
        if (one_request(program, dir, {"", "cmd=login&user=" + user + "&pass=pw", ""}, &out) < 0)
            return false;
        reap(true);
        std::smatch t, c;
        static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
        if (!std::regex_search(out, t, tok) || !std::regex_search(out, c, chk)) {
            std::fprintf(stderr, "login of %s gave no session:\n%s\n", user.c_str(), out.c_str());
            return false;
        }
        token = t[1].str();
        for (std::size_t p; (p = token.find('@')) != std::string::npos;) token.replace(p, 1, "%40");
        utokc = c[1].str();
        return true;
    }
    request page(const std::string& query) const { return {query + "&utoken=" + token, "", "utokc=" + utokc}; }
};

// --- lighttpd with one keep-alive connection -------------------------------

inline int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// Reads one HTTP/1.1 response (Content-Length or chunked body) from a
// keep-alive connection; `rest` holds what was read beyond it. The status
// code, or -1.
inline int read_response(int s, std::string& rest, std::string* body_out)
{
    auto fill = [&]() {
        char buf[16384];
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) return false;
        rest.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t hend;
    while ((hend = rest.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return -1;
    std::string head = rest.substr(0, hend);
    rest.erase(0, hend + 4);
    int status = -1;
    if (head.size() > 12) std::from_chars(head.data() + 9, head.data() + 12, status);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string body;
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
        std::size_t len = std::strtoul(lower.c_str() + p + 17, nullptr, 10);
        while (rest.size() < len)
            if (!fill()) return -1;
        body = rest.substr(0, len);
        rest.erase(0, len);
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        for (;;) {
            std::size_t eol;
            while ((eol = rest.find("\r\n")) == std::string::npos)
                if (!fill()) return -1;
            std::size_t len = std::strtoul(rest.c_str(), nullptr, 16);
            while (rest.size() < eol + 2 + len + 2)
                if (!fill()) return -1;
            body.append(rest, eol + 2, len);
            rest.erase(0, eol + 2 + len + 2);
            if (len == 0) break;  // no trailers are sent
        }
    } else {
        return -1;  // a keep-alive response always says where it ends
    }
    if (body_out) *body_out = body;
    return status;
}

struct lighttpd {
    pid_t pid = -1;
    int port = -1;

    // Serves program as /cgi-bin/tarvel.cgi with the site's settings and a
    // static file /static.txt holding static_text.
    bool start(const std::string& dir, const char* program, const std::string& static_text)
    {
        if (!fs::exists("/usr/sbin/lighttpd")) return false;
        const std::string www = dir + "/www";
        fs::create_directories(www + "/cgi-bin");
        fs::copy_file(program, www + "/cgi-bin/tarvel.cgi", fs::copy_options::overwrite_existing);
        fs::copy_file(dir + "/tarvel.ini", www + "/cgi-bin/tarvel.ini", fs::copy_options::overwrite_existing);
        std::ofstream(www + "/static.txt") << static_text;
        port = free_port();
        std::ofstream(dir + "/lighttpd.conf")
            << "server.modules = (\"mod_access\", \"mod_cgi\")\n"
            << "server.document-root = \"" << www << "\"\n"
            << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
            << "server.errorlog = \"" << dir << "/lighttpd.log\"\n"
            << "server.max-keep-alive-requests = 100000\n"
            << "url.access-deny = (\".ini\")\n"
            << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\".cgi\" => \"\") }\n";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (dir + "/lighttpd.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200; i++) {
            int s = connect_to(port);
            if (s >= 0) {
                close(s);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~lighttpd()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace bench
