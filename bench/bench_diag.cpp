// Times the diagnostics and Varrow pages of tarvel.cgi beside the session
// page `cmd=check` and the static C hello-world CGI program, interleaved so
// that all see the same machine load: the settings listing (`showini`), the
// test page (`test`) with its POP3 and SMTP hosts on closed loopback ports
// (each connection is refused at once, so the figure holds the page and not
// a server's answer), the Varrow page of a data file with 300 list entries,
// and the key list page (its engine is empty: the page is the error page
// that says so).
//
//   bench_diag [runs]
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cgi_bench.h"

namespace {

using namespace bench;

constexpr double TARGET = 1.3;  // each page against cmd=check

std::string vuser_dat()
{
    std::string t = "# ini file written by Varrow daemon\r\nsmtp_address 127.0.0.1\r\nlast_check 1700000000\r\n"
                    "check_mins 60\r\nreport_days 5\r\nhold_days 5\r\ncurrent_held 12\r\n";
    for (int i = 0; i < 200; i++) t += "friend friend" + std::to_string(i) + "@bench.example\r\n";
    for (int i = 0; i < 100; i++) t += "hostile <spam" + std::to_string(i) + "@bench.example>\r\n";
    for (int i = 0; i < 50; i++) t += "mpoh held-" + std::to_string(i) + " 1700000000 42\r\n";
    return t + "report_id 7\r\noffer_id 8\r\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 300);

    // The POP3 and SMTP hosts on a closed port: each connection is refused.
    const int closed = free_port();
    site st;
    session s;
    if (!st.make("tarvel_bench_diag_") ||
        !st.settings("smtphost 127.0.0.1\nsmtp_port " + std::to_string(closed) + "\nnotest false\n", closed) ||
        !st.add_user("joe", site::plain_user("joe")) || !st.login(s, "joe", TARVEL_CGI_PATH)) {
        std::fprintf(stderr, "bench_diag: could not set up the site\n");
        return 1;
    }
    std::ofstream(st.user_dir("joe") + "/vuser.dat") << vuser_dat();
    std::vector<timed> pages = {
        {"session page", s.page("cmd=check"), holds("+OK")},
        {"settings listing showini", {"cmd=showini", "", ""}, holds("Config Settings")},
        {"test page (refused)     ", {"cmd=test", "", ""}, holds("SMTP Open")},
        {"Varrow page cmd=vconf   ", s.page("cmd=vconf"), holds("friend199@bench.example")},
        {"key list cmd=keylist    ", s.page("cmd=keylist"), holds("Could not get list from pgp")},
    };
    std::vector<double> hello;
    const int failed = time_beside_hello(TARVEL_CGI_PATH, st.dir, hello, pages, runs, failures::of_runs, pages[0].r);
    reap(true);

    const double mh = median(hello), mc = median(pages[0].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)     %8.1f us\n", mh);
    std::printf("  session page cmd=check   %8.1f us  %5.2f x hello\n", mc, ratio(mc, mh));
    for (std::size_t k = 1; k < pages.size(); k++) {
        const double m = median(pages[k].t);
        std::printf("  %s %8.1f us  %5.2f x hello  %5.2f x cmd=check (target <= %.1f)\n", pages[k].what, m,
                    ratio(m, mh), ratio(m, mc), TARGET);
    }
    fs::remove_all(st.dir);
    return failed == runs ? 1 : 0;
}
