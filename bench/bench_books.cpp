// Times the address books: whole requests of tarvel.cgi beside the session
// page `cmd=check` and the static C hello-world CGI program, interleaved so
// that all see the same machine load, for a user with 5 books of 2000 lines
// each and a full list of 30 recent addresses:
//   - the compose page (`cmd=send`), whose pick list reads every book;
//   - a send to 20 nicknames spread over the books, to a relay on loopback
//     that this program plays (it answers every command at once, so the
//     figure holds the request and not a mail server);
// and, in this process, the completion of those 20 nicknames (`abook_fix_local`)
// over the 10000 book lines: once with the books loaded and indexed by it,
// once more with them at hand.
//
//   bench_books [runs]
//
// Targets: the compose page within 1.3x cmd=check; the completion under
// 1 ms. The completion is a function of its own (step_fix_local), so that
// an instruction count can be taken of it alone:
//   valgrind --tool=callgrind --toggle-collect='*step_fix_local*' bench_books 1
//
// With BENCH_KEEP set in the environment the site stays, and the queries
// of the two compose pages are printed ("kept: dir query cookie").
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all.
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_bench.h"

#include "abook.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "output.h"
#include "pickpage.h"
#include "var.h"
#include "pop.h"
#include "user.h"
#include "userdir.h"

namespace {

using namespace bench;

constexpr double PAGE_TARGET = 1.3;     // the compose page against cmd=check
constexpr double FIX_TARGET_US = 1000;  // the completion of 20 nicknames
constexpr int BOOKS = 5;
constexpr int LINES = 2000;
constexpr int NICKS = 20;

std::string nick(int i) { return "n" + std::to_string(10000 + i); }

// The 20 nicknames, four from each book, the last lines included.
std::string to_list()
{
    std::string to;
    for (int k = 0; k < NICKS; k++) {
        const int i = (k % BOOKS) * LINES + (k / BOOKS) * (LINES / 4) + LINES / 4 - 1;
        to += (to.empty() ? "" : ", ") + nick(i);
    }
    return to;
}

// A relay and a POP3 server on loopback that say yes to everything, one
// connection at a time, on a thread of their own.
class yes_server {
public:
    explicit yes_server(bool smtp) : smtp_(smtp)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~yes_server()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port = -1;

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            talk(c);
            close(c);
        }
    }
    static void say(int c, const char* text) { (void)!write(c, text, std::strlen(text)); }
    void talk(int c)
    {
        say(c, smtp_ ? "220 bench\r\n" : "+OK bench\r\n");
        std::string in;
        bool data = false;
        char buf[16384];
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            for (std::size_t e; (e = in.find("\r\n")) != std::string::npos;) {
                std::string line = in.substr(0, e);
                in.erase(0, e + 2);
                for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (data) {
                    if (line == ".") {
                        data = false;
                        say(c, "250 queued\r\n");
                    }
                    continue;
                }
                if (line.rfind("quit", 0) == 0) {
                    say(c, smtp_ ? "221 bye\r\n" : "+OK bye\r\n");
                    return;
                }
                if (smtp_ && line == "data") {
                    data = true;
                    say(c, "354 go ahead\r\n");
                } else {
                    say(c, smtp_ ? "250 ok\r\n" : "+OK\r\n");
                }
            }
        }
    }
    bool smtp_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The settings and the books of joe, and a user without books, for the
// compose page as it is without them.
bool make_site(const site& st, int pop_port, int smtp_port)
{
    std::string dat = site::plain_user("joe") + "autoadd 1\naddr_books b0,b1,b2,b3,b4\ndflt_reply joe@bench.example\n";
    for (int i = 0; i < UFROM_MAX; i++)
        dat += "from Recent Person " + std::to_string(i) + " <recent" + std::to_string(i) + "@elsewhere.example>\n";
    if (!st.settings("smtphost 127.0.0.1\nsmtp_port " + std::to_string(smtp_port) +
                     "\ndomain bench.example\nmax_sends 2000000000\n",
                     pop_port) ||
        !st.add_user("joe", dat) || !st.add_user("ann", site::plain_user("ann") + "dflt_reply ann@bench.example\n"))
        return false;
    for (int b = 0; b < BOOKS; b++) {
        std::ofstream book(st.user_dir("joe") + "/b" + std::to_string(b) + ".abk");
        for (int l = 0; l < LINES; l++) {
            const int i = b * LINES + l;
            book << nick(i) << " = Person " << i << " <p" << i << "@bench.example>\n";
        }
    }
    return true;
}

// The completion of the 20 nicknames in this process.
__attribute__((noinline)) std::string step_fix_local(const std::string& list) { return abook_fix_local(list, FIX_LOCAL_WORK); }

// The state of a request of joe in this process, its log in the site.
void in_process(const std::string& dir)
{
    output_reset();
    g_out.pre_ini = false;
    g_out.log_file = dir + "/inprocess.log";
    lang_english();
    ini_set(INI_WORKAREA, dir + "/work");
    ini_set(INI_DOMAIN, "bench.example");
    user_reset();
    userdir_reset();
    user_record.xuser = "joe@127.0.0.1";
    user_record.addr_books = "b0,b1,b2,b3,b4";
}

// The pick lists of the compose page, in this process.
__attribute__((noinline)) void step_pick_lists() { pickpage_lists(); }

// Microseconds of the compose page's pick lists, the books loaded by them.
std::vector<double> time_pick_lists(const std::string& dir, int runs)
{
    in_process(dir);
    for (int i = 0; i < UFROM_MAX; i++)
        user_record.ufrom[static_cast<std::size_t>(i)] = "Recent Person " + std::to_string(i) + " <recent" + std::to_string(i) + "@elsewhere.example>";
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        abook_reset();
        var_reset();
        const auto start = clock_type::now();
        step_pick_lists();
        t.push_back(micros(start, clock_type::now()));
    }
    return t;
}

// Microseconds of the completion: with the books loaded by it (`cold`), or
// with them loaded before.
std::vector<double> time_fix_local(const std::string& dir, int runs, bool cold, std::string& result)
{
    in_process(dir);
    const std::string list = to_list();
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        abook_reset();
        if (!cold) (void)step_fix_local(list);
        const auto start = clock_type::now();
        result = step_fix_local(list);
        t.push_back(micros(start, clock_type::now()));
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 200);

    yes_server pop(false), smtp(true);
    site st;
    session s, plain;
    if (pop.port < 0 || smtp.port < 0 || !st.make("tarvel_bench_books_") || !make_site(st, pop.port, smtp.port) ||
        !st.login(s, "joe", TARVEL_CGI_PATH) || !st.login(plain, "ann", TARVEL_CGI_PATH)) {
        std::fprintf(stderr, "bench_books: could not set up the site\n");
        return 1;
    }
    const request compose = s.page("cmd=send");
    const request bare_compose = plain.page("cmd=send");
    // The pick list holds the first line of each book, not the last one.
    auto pick_list = [](const std::string& out) {
        return out.find(">n19999</option>") == std::string::npos && out.find(">n10000</option>") != std::string::npos;
    };
    std::vector<timed> pages = {
        {"session page", s.page("cmd=check"), holds("+OK")},
        {"compose page", compose, pick_list},
        {"compose page without books", bare_compose},
        {"send to 20 nicknames",
         s.post("cmd=send&must_lock=1&to=" + url_encode(to_list()) + "&subject=Bench&message=Hello"),
         holds("Your message has been sent"), true},
    };
    std::vector<double> hello;
    const int failed =
        time_beside_hello(TARVEL_CGI_PATH, st.dir, hello, pages, runs, failures::of_runs, pages[0].r);

    const std::vector<double> lists = time_pick_lists(st.dir, runs);
    const bool listed = var_find("tolist").find(">n10000</option>") != std::string::npos;
    std::string completed;
    const std::vector<double> cold = time_fix_local(st.dir, runs, true, completed);
    const std::vector<double> warm = time_fix_local(st.dir, runs, false, completed);
    const bool right = std::count(completed.begin(), completed.end(), '@') == NICKS &&
                       completed.find("p9999@bench.example") != std::string::npos;

    const double mh = median(hello), mc = median(pages[0].t), mp = median(pages[1].t), mb = median(pages[2].t),
                 ms = median(pages[3].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)        %8.1f us\n", mh);
    std::printf("  session page cmd=check      %8.1f us  %5.2f x hello\n", mc, ratio(mc, mh));
    std::printf("  compose page, 5 x 2000 lines %7.1f us  %5.2f x hello  %5.2f x cmd=check (target <= %.1f)\n", mp,
                ratio(mp, mh), ratio(mp, mc), PAGE_TARGET);
    std::printf("  compose page without books  %8.1f us  %5.2f x hello  %5.2f x cmd=check\n", mb, ratio(mb, mh),
                ratio(mb, mc));
    std::printf("  send to 20 nicknames        %8.1f us  %5.2f x hello  %5.2f x cmd=check\n", ms, ratio(ms, mh),
                ratio(ms, mc));
    std::printf("pick lists of the compose page (5 books read)%s: %8.1f us\n", listed ? "" : " (WRONG RESULT)",
                median(lists));
    std::printf("abook_fix_local of 20 nicknames over %d book lines%s:\n", BOOKS * LINES, right ? "" : " (WRONG RESULT)");
    std::printf("  books loaded and indexed by it %8.1f us (target < %.0f)\n", median(cold), FIX_TARGET_US);
    std::printf("  books at hand                  %8.1f us\n", median(warm));
    // With BENCH_KEEP set the site stays, and the compose pages are named
    // for an instruction count of a whole request (bench/instructions.sh).
    st.finish({compose, bare_compose});
    return failed == runs || !right || !listed ? 1 : 0;
}
