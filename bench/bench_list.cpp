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
#include <string>
#include <vector>

#include "cgi_bench.h"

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
    return dat + "sort_on datetime\npage_size 10\n" + site::account(user);
}

// Whether a list page came back whole, with its rows.
bool list_ok(const std::string& out) { return out.find("</html>") != std::string::npos && out.find("id=\"row_") != std::string::npos; }

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 100);

    site st;
    session joe, ann;
    if (!st.make("tarvel_bench_list_") || !st.settings("use_page_size true\n") ||
        !st.add_user("joe", user_dat("joe", 2)) || !st.add_user("ann", user_dat("ann", 20)))
        return 1;
    write_folder(st.user_dir("joe"), 3, 1000);
    write_folder(st.user_dir("joe"), 4, 9998);
    for (int f = 3; f < 23; f++) write_folder(st.user_dir("ann"), f, 5000);
    if (!st.login(joe, "joe", TARVEL_CGI_PATH) || !st.login(ann, "ann", TARVEL_CGI_PATH)) return 1;

    std::vector<timed> pages = {
        {"session page cmd=check   ", joe.page("cmd=check"), holds("+OK")},
        {"1000 messages, first page", joe.page("cmd=list&fld=3"), list_ok},
        {"1000 messages, last page ", joe.page("cmd=list&fld=3&upto=9"), list_ok},
        {"9998 messages, first page", joe.page("cmd=list&fld=4"), list_ok},
        {"9998 messages, last page ", joe.page("cmd=list&fld=4&upto=7"), list_ok},
        {"folder list, 20 x 5000   ", ann.page("cmd=fld_manage"), holds("</html>")},
    };
    const double targets[] = {0, PAGE_1000_TARGET, PAGE_1000_TARGET, PAGE_9998_TARGET, PAGE_9998_TARGET, 0};
    // The first request of each sorts its folder and writes it sorted.
    if (!first_requests("bench_list", TARVEL_CGI_PATH, st.dir, pages)) return 1;
    std::vector<double> hello;
    const int failed = time_beside_hello(TARVEL_CGI_PATH, st.dir, hello, pages, runs, failures::of_requests);
    reap(true);
    const spread h = spread_of(hello);
    std::printf("CGI runs %d (failed %d), time until the end of standard output, least / median / most, and the "
                "median's ratio to the hello-world program's:\n",
                runs, failed);
    std::printf("  hello CGI (static C)      %8.1f %8.1f %8.1f us\n", h.min, h.med, h.max);
    for (std::size_t i = 0; i < pages.size(); i++) {
        const spread t = spread_of(pages[i].t);
        std::printf("  %s %8.1f %8.1f %8.1f us  ratio %5.2f", pages[i].what, t.min, t.med, t.max, ratio(t.med, h.med));
        if (targets[i] > 0) std::printf(" (target <= %.1f)", targets[i]);
        std::printf("\n");
    }

    int status = failed == runs * static_cast<int>(pages.size() + 1) ? 1 : 0;
    {
        lighttpd server;
        if (!server.start(st.dir, TARVEL_CGI_PATH, "static\n")) {
            std::printf("lighttpd: not started, skipped\n");
        } else {
            fs::copy_file(HELLO_CGI_PATH, st.dir + "/www/cgi-bin/hello.cgi", fs::copy_options::overwrite_existing);
            http_page hello_page{"/cgi-bin/hello.cgi", "", "Hello"};
            http_page list{"/cgi-bin/tarvel.cgi?" + pages[1].r.query, pages[1].r.cookie, "id=\"row_"};
            const int lfailed = time_keep_alive(server.port, runs, hello_page, list);
            const double a = median(hello_page.t), b = median(list.t);
            std::printf("lighttpd keep-alive runs %d (failed %d), median time until the whole answer:\n", runs, lfailed);
            std::printf("  hello CGI                 %8.1f us\n", a);
            std::printf("  1000 messages, first page %8.1f us  ratio %5.2f (target <= %.1f)\n", b, ratio(b, a),
                        PAGE_1000_TARGET);
            if (lfailed == runs) status = 1;
        }
    }
    reap(true);
    std::vector<request> kept;
    for (const timed& p : pages) kept.push_back(p.r);
    st.finish(kept);
    return status;
}
