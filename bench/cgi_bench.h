// Whole requests of a CGI program for the benchmarks: one request forked
// and timed until the end of its standard output, pages timed beside the
// hello-world program in one interleaved loop, the benchmark site in a
// temporary directory with its logged-in users, and lighttpd serving the
// program on loopback with a keep-alive connection to time requests through.
// The build names the source tree (TARVEL_SOURCE_DIR, for the shipped
// templates) and the hello-world program (HELLO_CGI_PATH).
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
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hide.h"

namespace bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

inline double micros(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// The run count a benchmark takes as its first argument, at least 1.
inline int runs_arg(int argc, char** argv, int fallback)
{
    int runs = fallback;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    return std::max(runs, 1);
}

// a / b, or 0 when there is no b to set a beside.
inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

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

// The CGI environment of a request, as a web server sets it.
struct cgi_env {
    std::vector<std::string> vars;
    std::vector<char*> envp;  // into vars, ends with a null pointer

    explicit cgi_env(const request& r)
        : vars{"GATEWAY_INTERFACE=CGI/1.1", "SCRIPT_NAME=/cgi-bin/tarvel.cgi", "SERVER_NAME=localhost",
               "SERVER_PORT=80",            "REMOTE_ADDR=127.0.0.1",           "PATH=/usr/bin:/bin",
               "QUERY_STRING=" + r.query}
    {
        if (r.body.empty()) {
            vars.push_back("REQUEST_METHOD=GET");
        } else {
            vars.push_back("REQUEST_METHOD=POST");
            vars.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
            vars.push_back("CONTENT_LENGTH=" + std::to_string(r.body.size()));
        }
        if (!r.cookie.empty()) vars.push_back("HTTP_COOKIE=" + r.cookie);
        for (auto& e : vars) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    cgi_env(const cgi_env&) = delete;
    cgi_env& operator=(const cgi_env&) = delete;
};

// One request: fork, exec with a CGI environment, read standard output to
// its end. Microseconds until that end (the output in `out`), or -1.
inline double one_request(const char* program, const std::string& dir, const request& r, std::string* out = nullptr)
{
    std::string argv0 = dir + "/tarvel.cgi";
    char* argv[] = {argv0.data(), nullptr};
    cgi_env env(r);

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
        execve(program, argv, env.envp.data());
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

// A form value as a browser encodes it, of any length (url_encode_all
// stops at its input limit, below the size of a long list).
inline std::string form_encode(std::string_view v)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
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
    // A form posted with the session token in its body.
    request post(const std::string& fields) const { return {"", fields + "&utoken=" + token, "utokc=" + utokc}; }
};

// The site of a benchmark in a temporary directory: the settings file
// beside the program, a work area, the log, and users on 127.0.0.1 whose
// first account holds the password "pw" in its stored form, so that a
// login asks no POP3 server.
struct site {
    std::string dir;

    // Makes the directory /tmp/<prefix>XXXXXX.
    bool make(const char* prefix)
    {
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        if (!mkdtemp(tmpl.data())) return false;
        dir = tmpl;
        return true;
    }
    // Writes tarvel.ini: the templates, the work area, the log, the POP3
    // host 127.0.0.1 on `port` (1, where nothing answers, unless the
    // benchmark runs a server), the lines of `extra`, the hide key.
    bool settings(const std::string& extra = "", int port = 1,
                  const std::string& templates = TARVEL_SOURCE_DIR "/templates") const
    {
        std::ofstream ini(dir + "/tarvel.ini");
        ini << "templates " << templates << "\n"
            << "workarea " << dir << "/work\n"
            << "log_file " << dir << "/tarvel.log\n"
            << "pophost 127.0.0.1\nport " << port << "\n"
            << extra << "hide_key benchmarkbenchmarkbenchmarkbe\n";
        return ini.good();
    }
    // The settings line of user's first account on 127.0.0.1.
    static std::string account(const std::string& user)
    {
        return "pophost 0 127.0.0.1\t" + user + "\t" + x_hide(user + "@127.0.0.1", "pw", HIDE_PASSWORD_SEED) +
               "\t0\t\t1\n";
    }
    // The settings of a user with the inbox and that account alone.
    static std::string plain_user(const std::string& user) { return "folder 0 New Mail\n" + account(user); }
    // The directory of user@127.0.0.1 in the work area.
    std::string user_dir(const std::string& user) const
    {
        return dir + "/work/u_" + user.substr(0, 2) + "/" + user + "@127_0_0_1";
    }
    // Makes user's directory with `dat` as the settings file.
    bool add_user(const std::string& user, const std::string& dat) const
    {
        std::error_code ec;
        fs::create_directories(user_dir(user), ec);
        std::ofstream out(user_dir(user) + "/user.dat");
        out << dat;
        return out.good();
    }
    // Logs `user` in as `s`, with program.
    bool login(session& s, const std::string& user, const char* program) const
    {
        s.dir = dir;
        return s.login(user, program);
    }
    // With BENCH_KEEP set in the environment the site stays and each of
    // `kept` is printed (directory, query, cookie) to be run again under a
    // profiler; else the site is removed.
    void finish(const std::vector<request>& kept = {}) const
    {
        if (!std::getenv("BENCH_KEEP")) {
            fs::remove_all(dir);
            return;
        }
        for (const request& r : kept)
            std::printf("kept: %s QUERY_STRING=%s HTTP_COOKIE=%s\n", dir.c_str(), r.query.c_str(), r.cookie.c_str());
    }
};

// --- pages timed beside the hello-world program ------------------------------

// Whether an answer holds a text.
inline std::function<bool(const std::string&)> holds(std::string want)
{
    return [want = std::move(want)](const std::string& out) { return out.find(want) != std::string::npos; };
}

// One page of an interleaved loop and its times.
struct timed {
    const char* what;                               // its label in the figures
    request r;
    std::function<bool(const std::string&)> ok{};   // whether its answer is right (none: any answer)
    bool settle = false;  // its process is waited for before the next request: it writes under the lock
    int runs = INT_MAX;   // in the first this many runs only (the large ones)
    std::vector<double> t{};
};

// How the failures of an interleaved loop are counted.
enum class failures {
    of_runs,      // a run counts whole or not at all: one failed request drops it
    of_requests,  // each request counts on its own
};

// Times `hello_request` of the hello-world program and then each of `pages`
// of `program` in `dir`, `runs` times over, interleaved so that all see the
// same machine load; `after_run` tidies between runs. The hello-world times
// go to `hello`, each page's to its own. The count of failures; the answers
// of the first failed run (counted by runs) go to standard error.
inline int time_beside_hello(const char* program, const std::string& dir, std::vector<double>& hello,
                             std::vector<timed>& pages, int runs, failures count, const request& hello_request = {},
                             const std::function<void()>& after_run = {})
{
    int failed = 0;
    std::vector<double> t(pages.size());
    std::vector<std::string> out(pages.size());
    for (int i = 0; i < runs; i++) {
        const double h = one_request(HELLO_CGI_PATH, dir, hello_request);
        bool run_ok = h >= 0;
        if (count == failures::of_requests) {
            if (run_ok) hello.push_back(h);
            else failed++;
        }
        for (std::size_t k = 0; k < pages.size(); k++) {
            timed& p = pages[k];
            if (i >= p.runs) continue;
            // A request counted on its own keeps no answer: a large one held
            // on would make every fork after it slower.
            std::string own;
            std::string& o = count == failures::of_runs ? out[k] : own;
            t[k] = one_request(program, dir, p.r, &o);
            if (p.settle) reap(true);
            const bool ok = t[k] >= 0 && (!p.ok || p.ok(o));
            run_ok = run_ok && ok;
            if (count == failures::of_requests) {
                if (ok) p.t.push_back(t[k]);
                else failed++;
            }
        }
        if (after_run) after_run();
        if (count == failures::of_requests) continue;
        if (!run_ok) {
            if (failed++ == 0) {
                std::fprintf(stderr, "a failed run:\n");
                for (const std::string& o : out) std::fprintf(stderr, "%.4000s\n", o.c_str());
            }
            continue;
        }
        hello.push_back(h);
        for (std::size_t k = 0; k < pages.size(); k++)
            if (i < pages[k].runs) pages[k].t.push_back(t[k]);
    }
    return failed;
}

// Asks for each page once, untimed (the first request of a page may build
// or sort its folder's index); false, the answer printed, when one of them
// is not right.
inline bool first_requests(const char* name, const char* program, const std::string& dir,
                           const std::vector<timed>& pages)
{
    for (const timed& p : pages) {
        std::string out;
        if (one_request(program, dir, p.r, &out) < 0 || (p.ok && !p.ok(out))) {
            std::fprintf(stderr, "%s: %s failed:\n%.2000s\n", name, p.what, out.c_str());
            return false;
        }
    }
    reap(true);
    return true;
}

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

// One GET on the open connection: microseconds until the whole answer has
// arrived, or -1 when it is not a 200 holding `want`.
inline double http_get(int s, std::string& rest, const std::string& path, const std::string& cookie, const char* want)
{
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    req += "\r\n";
    auto start = clock_type::now();
    if (write(s, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
    std::string body;
    int status = read_response(s, rest, &body);
    auto end = clock_type::now();
    if (status != 200 || body.find(want) == std::string::npos) return -1;
    return micros(start, end);
}

// A page asked for through the web server, and its times.
struct http_page {
    std::string path, cookie;
    const char* want;  // the answer holds this
    std::vector<double> t{};
};

// Times `a` and then `b` on one keep-alive connection to `port`, `runs`
// times over; a failed pair starts a new connection, as the old one may be
// out of step. The count of failed pairs.
inline int time_keep_alive(int port, int runs, http_page& a, http_page& b)
{
    int s = connect_to(port);
    std::string rest;
    int failed = 0;
    for (int i = 0; s >= 0 && i < runs; i++) {
        const double x = http_get(s, rest, a.path, a.cookie, a.want);
        const double y = http_get(s, rest, b.path, b.cookie, b.want);
        if (x < 0 || y < 0) {
            failed++;
            close(s);
            rest.clear();
            s = connect_to(port);
            continue;
        }
        a.t.push_back(x);
        b.t.push_back(y);
    }
    if (s >= 0) close(s);
    return failed;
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
