// Times whole requests of tarvel.cgi against a static C hello-world CGI
// program: the login page (no session, the shipped templates) and a session
// page (`cmd=check` after a login). Each time runs from the fork until the
// end of the program's standard output, which is when a web server has the
// whole response; the program may still be releasing its lock after that.
// Then, through lighttpd with one keep-alive connection, the same session
// page against a static file of the same server.
//
//   bench_request [runs [program]]
//
// `program` takes the place of the built tarvel.cgi (to compare builds).
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all. lighttpd must be installed (scripts/install-deps.sh
// or tests/servers/servers.sh install); without it that part is skipped.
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
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hide.h"

namespace {

namespace fs = std::filesystem;
const char* g_program = TARVEL_CGI_PATH;
using clock_type = std::chrono::steady_clock;

constexpr double LOGIN_PAGE_TARGET = 1.3;
constexpr double SESSION_PAGE_TARGET = 3.0;

double micros(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct request {
    std::string query;
    std::string body;     // a POST body when not empty
    std::string cookie;   // HTTP_COOKIE
};

// Processes whose output has ended but which may still run (the lock's
// release); reaped as they end, so that they do not pile up.
std::vector<pid_t> g_pending;

void reap(bool all)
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
double one_request(const char* program, const std::string& dir, const request& r, std::string* out = nullptr)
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

// The site of the benchmark: settings beside the program, the shipped
// templates, a work area, and a user whose first account holds the password
// in its stored form (a login asks no POP3 server).
struct site {
    std::string dir;
    std::string token, utokc;

    bool make()
    {
        char tmpl[] = "/tmp/tarvel_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        const std::string udir = dir + "/work/u_jo/joe@127_0_0_1";
        fs::create_directories(udir);
        std::ofstream(dir + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\n"
                                           << "workarea " << dir << "/work\n"
                                           << "log_file " << dir << "/tarvel.log\n"
                                           << "pophost 127.0.0.1\nport 1\n"
                                           << "hide_key benchmarkbenchmarkbenchmarkbe\n";
        std::ofstream(udir + "/user.dat") << "folder 0 New Mail\npophost 0 127.0.0.1\tjoe\t"
                                          << x_hide("joe@127.0.0.1", "pw", HIDE_PASSWORD_SEED) << "\t0\t\t1\n";
        std::string out;
        if (one_request(g_program, dir, {"", "cmd=login&user=joe&pass=pw", ""}, &out) < 0) return false;
        reap(true);
        std::smatch t, c;
        static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
        if (!std::regex_search(out, t, tok) || !std::regex_search(out, c, chk)) {
            std::fprintf(stderr, "login gave no session:\n%s\n", out.c_str());
            return false;
        }
        token = t[1].str();
        for (std::size_t p; (p = token.find('@')) != std::string::npos;) token.replace(p, 1, "%40");
        utokc = c[1].str();
        return true;
    }
    request session_page() const { return {"cmd=check&utoken=" + token, "", "utokc=" + utokc}; }
};

// --- lighttpd with one keep-alive connection -------------------------------

int free_port()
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

int connect_to(int port)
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
int read_response(int s, std::string& rest, std::string* body_out)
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

    bool start(const std::string& dir)
    {
        if (!fs::exists("/usr/sbin/lighttpd")) return false;
        const std::string www = dir + "/www";
        fs::create_directories(www + "/cgi-bin");
        fs::copy_file(g_program, www + "/cgi-bin/tarvel.cgi", fs::copy_options::overwrite_existing);
        fs::copy_file(dir + "/tarvel.ini", www + "/cgi-bin/tarvel.ini", fs::copy_options::overwrite_existing);
        // A static file about the size of the session page's answer.
        std::ofstream(www + "/static.txt") << "+OK \n";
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

// One request on the open connection: microseconds until the whole answer
// has arrived, or -1.
double http_request(int s, std::string& rest, const std::string& path, const std::string& cookie)
{
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    req += "\r\n";
    auto start = clock_type::now();
    if (write(s, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
    std::string body;
    int status = read_response(s, rest, &body);
    auto end = clock_type::now();
    if (status != 200 || body.rfind("+OK", 0) != 0) return -1;
    return micros(start, end);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 300;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    if (runs < 1) runs = 1;
    if (argc > 2) g_program = argv[2];

    site st;
    if (!st.make()) {
        std::fprintf(stderr, "bench_request: could not set up the site\n");
        return 1;
    }
    const request login_page{"", "", ""};
    const request session_page = st.session_page();

    std::vector<double> hello, login, session;
    int failed = 0;
    // Interleaved, so that all three see the same machine load.
    for (int i = 0; i < runs; i++) {
        double h = one_request(HELLO_CGI_PATH, st.dir, login_page);
        double l = one_request(g_program, st.dir, login_page);
        std::string out;
        double s = one_request(g_program, st.dir, session_page, &out);
        if (h < 0 || l < 0 || s < 0 || out.find("+OK") == std::string::npos) {
            failed++;
            continue;
        }
        hello.push_back(h);
        login.push_back(l);
        session.push_back(s);
    }
    reap(true);

    const double mh = median(hello), ml = median(login), ms = median(session);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)   %8.1f us\n", mh);
    std::printf("  login page             %8.1f us  ratio %5.2f (target <= %.1f)\n", ml, mh > 0 ? ml / mh : 0,
                LOGIN_PAGE_TARGET);
    std::printf("  session page cmd=check %8.1f us  ratio %5.2f (target <= %.1f)\n", ms, mh > 0 ? ms / mh : 0,
                SESSION_PAGE_TARGET);

    int status = failed == runs ? 1 : 0;
    {
        lighttpd server;
        if (!server.start(st.dir)) {
            std::printf("lighttpd: not started, skipped\n");
        } else {
            int s = connect_to(server.port);
            std::string rest;
            std::vector<double> cgi, file;
            int lfailed = 0;
            const std::string cgi_path = "/cgi-bin/tarvel.cgi?" + session_page.query;
            for (int i = 0; s >= 0 && i < runs; i++) {
                double f = http_request(s, rest, "/static.txt", "");
                double c = http_request(s, rest, cgi_path, session_page.cookie);
                if (f < 0 || c < 0) {
                    lfailed++;
                    // The connection may be out of step: start a new one.
                    close(s);
                    rest.clear();
                    s = connect_to(server.port);
                    continue;
                }
                file.push_back(f);
                cgi.push_back(c);
            }
            if (s >= 0) close(s);
            const double mf = median(file), mc = median(cgi);
            std::printf("lighttpd keep-alive runs %d (failed %d), median time until the whole answer:\n", runs,
                        lfailed);
            std::printf("  static file            %8.1f us\n", mf);
            std::printf("  session page cmd=check %8.1f us  ratio %5.2f\n", mc, mf > 0 ? mc / mf : 0);
            if (lfailed == runs) status = 1;
        }
    }
    fs::remove_all(st.dir);
    return status;
}
