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
#include <cstdio>
#include <string>
#include <vector>

#include "cgi_bench.h"

namespace {

using namespace bench;

constexpr double LOGIN_PAGE_TARGET = 1.3;
constexpr double SESSION_PAGE_TARGET = 3.0;

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 300);
    const char* program = argc > 2 ? argv[2] : TARVEL_CGI_PATH;

    site st;
    session joe;
    if (!st.make("tarvel_bench_") || !st.settings() || !st.add_user("joe", site::plain_user("joe")) ||
        !st.login(joe, "joe", program)) {
        std::fprintf(stderr, "bench_request: could not set up the site\n");
        return 1;
    }
    const request login_page{"", "", ""};
    const request session_page = joe.page("cmd=check");

    std::vector<double> hello;
    std::vector<timed> pages = {
        {"login page", login_page},
        {"session page", session_page, holds("+OK")},
    };
    const int failed = time_beside_hello(program, st.dir, hello, pages, runs, failures::of_runs, login_page);
    reap(true);

    const double mh = median(hello), ml = median(pages[0].t), ms = median(pages[1].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)   %8.1f us\n", mh);
    std::printf("  login page             %8.1f us  ratio %5.2f (target <= %.1f)\n", ml, ratio(ml, mh),
                LOGIN_PAGE_TARGET);
    std::printf("  session page cmd=check %8.1f us  ratio %5.2f (target <= %.1f)\n", ms, ratio(ms, mh),
                SESSION_PAGE_TARGET);

    int status = failed == runs ? 1 : 0;
    {
        lighttpd server;
        // A static file about the size of the session page's answer.
        if (!server.start(st.dir, program, "+OK \n")) {
            std::printf("lighttpd: not started, skipped\n");
        } else {
            http_page file{"/static.txt", "", "+OK"};
            http_page cgi{"/cgi-bin/tarvel.cgi?" + session_page.query, session_page.cookie, "+OK"};
            const int lfailed = time_keep_alive(server.port, runs, file, cgi);
            const double mf = median(file.t), mc = median(cgi.t);
            std::printf("lighttpd keep-alive runs %d (failed %d), median time until the whole answer:\n", runs,
                        lfailed);
            std::printf("  static file            %8.1f us\n", mf);
            std::printf("  session page cmd=check %8.1f us  ratio %5.2f\n", mc, ratio(mc, mf));
            if (lfailed == runs) status = 1;
        }
    }
    fs::remove_all(st.dir);
    return status;
}
