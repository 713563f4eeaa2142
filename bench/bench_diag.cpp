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
#include "hide.h"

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

bool make_site(std::string& dir)
{
    char tmpl[] = "/tmp/tarvel_bench_diag_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    const std::string udir = dir + "/work/u_jo/joe@127_0_0_1";
    fs::create_directories(udir);
    const int closed = free_port();
    std::ofstream(dir + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\n"
                                       << "workarea " << dir << "/work\n"
                                       << "log_file " << dir << "/tarvel.log\n"
                                       << "pophost 127.0.0.1\nport " << closed << "\n"
                                       << "smtphost 127.0.0.1\nsmtp_port " << closed << "\n"
                                       << "notest false\n"
                                       << "hide_key benchmarkbenchmarkbenchmarkbe\n";
    std::ofstream(udir + "/user.dat") << "folder 0 New Mail\npophost 0 127.0.0.1\tjoe\t"
                                      << x_hide("joe@127.0.0.1", "pw", HIDE_PASSWORD_SEED) << "\t0\t\t1\n";
    std::ofstream(udir + "/vuser.dat") << vuser_dat();
    return true;
}

struct figure {
    const char* label;
    request req;
    const char* want;  // a text the answer must hold
    std::vector<double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 300;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    if (runs < 1) runs = 1;

    session s;
    if (!make_site(s.dir) || !s.login("joe", TARVEL_CGI_PATH)) {
        std::fprintf(stderr, "bench_diag: could not set up the site\n");
        return 1;
    }
    std::vector<double> hello, check;
    figure figs[] = {
        {"settings listing showini", {"cmd=showini", "", ""}, "Config Settings", {}},
        {"test page (refused)     ", {"cmd=test", "", ""}, "SMTP Open", {}},
        {"Varrow page cmd=vconf   ", s.page("cmd=vconf"), "friend199@bench.example", {}},
        {"key list cmd=keylist    ", s.page("cmd=keylist"), "Could not get list from pgp", {}},
    };
    const request check_page = s.page("cmd=check");
    int failed = 0;
    for (int i = 0; i < runs; i++) {
        std::string out;
        const double h = one_request(HELLO_CGI_PATH, s.dir, check_page);
        const double c = one_request(TARVEL_CGI_PATH, s.dir, check_page, &out);
        bool ok = h >= 0 && c >= 0 && out.find("+OK") != std::string::npos;
        double t[4];
        for (int k = 0; k < 4; k++) {
            t[k] = one_request(TARVEL_CGI_PATH, s.dir, figs[k].req, &out);
            ok = ok && t[k] >= 0 && out.find(figs[k].want) != std::string::npos;
        }
        if (!ok) {
            failed++;
            continue;
        }
        hello.push_back(h);
        check.push_back(c);
        for (int k = 0; k < 4; k++) figs[k].times.push_back(t[k]);
    }
    reap(true);

    const double mh = median(hello), mc = median(check);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)     %8.1f us\n", mh);
    std::printf("  session page cmd=check   %8.1f us  %5.2f x hello\n", mc, mh > 0 ? mc / mh : 0);
    for (const figure& f : figs) {
        const double m = median(f.times);
        std::printf("  %s %8.1f us  %5.2f x hello  %5.2f x cmd=check (target <= %.1f)\n", f.label, m,
                    mh > 0 ? m / mh : 0, mc > 0 ? m / mc : 0, TARGET);
    }
    fs::remove_all(s.dir);
    return failed == runs ? 1 : 0;
}
