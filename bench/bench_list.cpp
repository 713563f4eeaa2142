// Times the list pages of tarvel.cgi against the static C hello-world CGI
// program, interleaved so that both see the same machine load: the first
// and the last page of a 1000-message (target 2.6x) and of a 9998-message
// folder (target 3.3x) sorted by date (ten a page, the shipped templates),
// the session page cmd=check (the floor of every session page), and the
// folder list of a user with 20 folders of 5000 messages. Each figure:
// least, median and most time, and the ratio of the median to the
// hello-world program's. Then, through lighttpd with one keep-alive
// connection, the first page of the 1000-message folder against the
// hello-world program under the same server.
//
//   bench_list [runs]
//
// With BENCH_KEEP set in the environment the work area stays, and each
// request is printed (directory, query, cookie) to be run again under a
// profiler.
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cgi_bench.h"
#include "hide.h"

namespace {

using namespace bench;

constexpr double PAGE_1000_TARGET = 2.6;
constexpr double PAGE_9998_TARGET = 3.3;

// An index line as a fetch writes it: 24 fields, each followed by TAB.
std::string index_line(int id, int day_seconds)
{
    char date[64];
    const int d = 1 + (day_seconds / 86400) % 28, h = (day_seconds / 3600) % 24, m = (day_seconds / 60) % 60;
    std::snprintf(date, sizeof date, "Tue, %d Dec 2026 %02d:%02d:%02d +0000", d, h, m, day_seconds % 60);
    const std::string n = std::to_string(id);
    const std::string f[24] = {n, "uidl-" + n, id % 3 ? "read," : "unseen,", "<" + n + "@bench.example>",
                               "Message number " + n + " about the quarterly figures",
                               "Sender " + n + " <sender" + n + "@bench.example>", "42",
                               "joe@127.0.0.1", date, "", "3", "127.0.0.1", "0", "joe", "4711",
                               "text/plain; charset=utf-8", "", "", "", "", "", "", "110", ""};
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

void write_folder(const std::string& udir, int folder, int count)
{
    fs::create_directories(udir + "/" + std::to_string(folder));
    std::ofstream out(udir + "/" + std::to_string(folder) + "/index.dat");
    // Arrival order is not date order: every page has to sort.
    for (int i = 0; i < count; i++) out << index_line(i + 1, (i * 7919) % (27 * 86400));
}

std::string user_dat(const std::string& user, int folders)
{
    std::string dat = "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\n";
    for (int i = 3; i < 3 + folders; i++) dat += "folder " + std::to_string(i) + " Folder " + std::to_string(i) + "\n";
    return dat + "sort_on datetime\npage_size 10\npophost 0 127.0.0.1\t" + user + "\t" +
           x_hide(user + "@127.0.0.1", "pw", HIDE_PASSWORD_SEED) + "\t0\t\t1\n";
}

// Whether a list page came back whole, with its rows.
bool list_ok(const std::string& out) { return out.find("</html>") != std::string::npos && out.find("id=\"row_") != std::string::npos; }

// One request on the open connection: microseconds until the whole answer
// has arrived, or -1.
double http_get(int s, std::string& rest, const std::string& path, const std::string& cookie, const char* want)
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

}  // namespace

int main(int argc, char** argv)
{
    int runs = 100;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    if (runs < 1) runs = 1;

    char tmpl[] = "/tmp/tarvel_bench_list_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    session joe{tmpl, "", ""}, ann{tmpl, "", ""};
    const std::string dir = tmpl;
    std::ofstream(dir + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\n"
                                       << "workarea " << dir << "/work\nlog_file " << dir << "/tarvel.log\n"
                                       << "pophost 127.0.0.1\nport 1\nuse_page_size true\n"
                                       << "hide_key benchmarkbenchmarkbenchmarkbe\n";
    const std::string jdir = dir + "/work/u_jo/joe@127_0_0_1", adir = dir + "/work/u_an/ann@127_0_0_1";
    fs::create_directories(jdir);
    fs::create_directories(adir);
    std::ofstream(jdir + "/user.dat") << user_dat("joe", 2);
    std::ofstream(adir + "/user.dat") << user_dat("ann", 20);
    write_folder(jdir, 3, 1000);
    write_folder(jdir, 4, 9998);
    for (int f = 3; f < 23; f++) write_folder(adir, f, 5000);
    if (!joe.login("joe", TARVEL_CGI_PATH) || !ann.login("ann", TARVEL_CGI_PATH)) return 1;

    struct timed {
        const char* what;
        request r;
        double target;
        std::vector<double> t;
    };
    std::vector<timed> pages = {
        {"session page cmd=check   ", joe.page("cmd=check"), 0, {}},
        {"1000 messages, first page", joe.page("cmd=list&fld=3"), PAGE_1000_TARGET, {}},
        {"1000 messages, last page ", joe.page("cmd=list&fld=3&upto=9"), PAGE_1000_TARGET, {}},
        {"9998 messages, first page", joe.page("cmd=list&fld=4"), PAGE_9998_TARGET, {}},
        {"9998 messages, last page ", joe.page("cmd=list&fld=4&upto=7"), PAGE_9998_TARGET, {}},
        {"folder list, 20 x 5000   ", ann.page("cmd=fld_manage"), 0, {}},
    };
    // The first request of each sorts its folder and writes it sorted.
    for (timed& p : pages) {
        std::string out;
        const char* want = p.r.query.starts_with("cmd=check") ? "+OK" : "</html>";
        if (one_request(TARVEL_CGI_PATH, dir, p.r, &out) < 0 || out.find(want) == std::string::npos) {
            std::fprintf(stderr, "bench_list: %s failed:\n%s\n", p.what, out.c_str());
            return 1;
        }
    }
    reap(true);
    std::vector<double> hello;
    int failed = 0;
    for (int i = 0; i < runs; i++) {
        double h = one_request(HELLO_CGI_PATH, dir, {"", "", ""});
        if (h < 0) failed++;
        else hello.push_back(h);
        for (timed& p : pages) {
            std::string out;
            double t = one_request(TARVEL_CGI_PATH, dir, p.r, &out);
            if (t < 0 || (p.target > 0 && !list_ok(out))) failed++;
            else p.t.push_back(t);
        }
    }
    reap(true);
    const spread h = spread_of(hello);
    std::printf("CGI runs %d (failed %d), time until the end of standard output, least / median / most, and the "
                "median's ratio to the hello-world program's:\n",
                runs, failed);
    std::printf("  hello CGI (static C)      %8.1f %8.1f %8.1f us\n", h.min, h.med, h.max);
    for (const timed& p : pages) {
        const spread t = spread_of(p.t);
        std::printf("  %s %8.1f %8.1f %8.1f us  ratio %5.2f", p.what, t.min, t.med, t.max, h.med > 0 ? t.med / h.med : 0);
        if (p.target > 0) std::printf(" (target <= %.1f)", p.target);
        std::printf("\n");
    }

    int status = failed == runs * static_cast<int>(pages.size() + 1) ? 1 : 0;
    {
        lighttpd server;
        if (!server.start(dir, TARVEL_CGI_PATH, "static\n")) {
            std::printf("lighttpd: not started, skipped\n");
        } else {
            fs::copy_file(HELLO_CGI_PATH, dir + "/www/cgi-bin/hello.cgi", fs::copy_options::overwrite_existing);
            int s = connect_to(server.port);
            std::string rest;
            std::vector<double> h, l;
            int lfailed = 0;
            const std::string list = "/cgi-bin/tarvel.cgi?" + pages[1].r.query;
            for (int i = 0; s >= 0 && i < runs; i++) {
                double a = http_get(s, rest, "/cgi-bin/hello.cgi", "", "Hello");
                double b = http_get(s, rest, list, pages[1].r.cookie, "id=\"row_");
                if (a < 0 || b < 0) {
                    lfailed++;
                    close(s);
                    rest.clear();
                    s = connect_to(server.port);
                    continue;
                }
                h.push_back(a);
                l.push_back(b);
            }
            if (s >= 0) close(s);
            const double a = median(h), b = median(l);
            std::printf("lighttpd keep-alive runs %d (failed %d), median time until the whole answer:\n", runs, lfailed);
            std::printf("  hello CGI                 %8.1f us\n", a);
            std::printf("  1000 messages, first page %8.1f us  ratio %5.2f (target <= %.1f)\n", b, a > 0 ? b / a : 0,
                        PAGE_1000_TARGET);
            if (lfailed == runs) status = 1;
        }
    }
    reap(true);
    if (std::getenv("BENCH_KEEP")) {
        for (const timed& p : pages)
            std::printf("kept: %s QUERY_STRING=%s HTTP_COOKIE=%s\n", dir.c_str(), p.r.query.c_str(), p.r.cookie.c_str());
        return status;
    }
    fs::remove_all(dir);
    return status;
}
