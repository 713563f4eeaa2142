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

#include "cgi_bench.h"
#include "hide.h"

namespace {

using namespace bench;
const char* g_program = TARVEL_CGI_PATH;

constexpr double LOGIN_PAGE_TARGET = 1.3;
constexpr double SESSION_PAGE_TARGET = 3.0;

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
        // A static file about the size of the session page's answer.
        if (!server.start(st.dir, g_program, "+OK \n")) {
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
