// Times the password page and the auto-login hand-off of tarvel.cgi beside
// the session page (`cmd=check`) and the static C hello-world CGI program,
// interleaved so that all see the same machine load, each until the end of
// its standard output: the password form (the button `set_pass0`), the
// hand-off's redirect (a posted `send_auto_login`, which writes a pass file
// into the partner's directory) and, reported on its own, the password
// change itself: the dialogue with a loopback poppassd, the saved settings
// and the message list that follows.
//
//   bench_handoff [runs]
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cgi_bench.h"

namespace {

using namespace bench;

constexpr double PAGE_TARGET = 1.3;  // of the session page

// A poppassd on loopback that takes every password: the dialogue's
// figure is the program's, not a server's.
struct poppassd {
    int fd = -1, port = -1;
    std::thread thread;
    bool start()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) return;
                auto say = [c](const char* t) { return send(c, t, std::strlen(t), MSG_NOSIGNAL) > 0; };
                say("200 hello\r\n");
                std::string buf;
                char ch;
                while (read(c, &ch, 1) == 1) {
                    if (ch != '\n') {
                        buf += ch;
                        continue;
                    }
                    const bool quit = buf.rfind("QUIT", 0) == 0;
                    say(quit ? "200 Bye.\r\n" : "200 ok\r\n");
                    buf.clear();
                    if (quit) break;
                }
                close(c);
            }
        });
        return true;
    }
    ~poppassd()
    {
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
    }
};

// What the partner and the hourly count would take away between runs.
void tidy(const std::string& partner, const std::string& udir)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(partner, ec)) fs::remove(e.path(), ec);
    fs::remove(udir + "/chpass.dat", ec);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 300);

    poppassd server;
    site st;
    session s;
    std::string partner, udir;
    const bool made = server.start() && st.make("tarvel_bench_");
    if (made) {
        partner = st.dir + "/partner";
        udir = st.user_dir("joe");
        fs::create_directories(partner);
    }
    if (!made ||
        !st.settings("poppass_port " + std::to_string(server.port) +
                     "\nauto_login 1 http://partner.example/cgi-bin/tarvel.cgi " + partner + "\n") ||
        !st.add_user("joe", site::plain_user("joe")) || !st.login(s, "joe", TARVEL_CGI_PATH)) {
        std::fprintf(stderr, "bench_handoff: could not set up the site\n");
        return 1;
    }
    std::vector<timed> pages = {
        {"session page", s.page("cmd=check"), holds("+OK")},
        {"password page", s.post("set_pass0=1"), holds("id=\"ch_pass\"")},
        {"hand-off redirect", s.post("cmd=send_auto_login&n=1"), holds("\nLocation: "), true},
        {"password change", s.post("do_ch_pass=1&n=0&old_pass=pw&new_pass1=pw&new_pass2=pw"),
         holds("Password change succeeded"), true},
    };
    std::vector<double> hello;
    const int failed = time_beside_hello(TARVEL_CGI_PATH, st.dir, hello, pages, runs, failures::of_runs, {},
                                         [&] { tidy(partner, udir); });
    const double mh = median(hello), mc = median(pages[0].t), mf = median(pages[1].t), mr = median(pages[2].t),
                 md = median(pages[3].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)     %8.1f us\n", mh);
    std::printf("  session page cmd=check   %8.1f us  %5.2f x hello\n", mc, ratio(mc, mh));
    std::printf("  password page            %8.1f us  %5.2f x hello  %5.2f x session page (target <= %.1f)\n", mf,
                ratio(mf, mh), ratio(mf, mc), PAGE_TARGET);
    std::printf("  hand-off redirect        %8.1f us  %5.2f x hello  %5.2f x session page (target <= %.1f)\n", mr,
                ratio(mr, mh), ratio(mr, mc), PAGE_TARGET);
    std::printf("  password change (poppassd dialogue, save, list page)\n"
                "                           %8.1f us  %5.2f x hello  %5.2f x session page\n",
                md, ratio(md, mh), ratio(md, mc));
    fs::remove_all(st.dir);
    return failed == runs ? 1 : 0;
}
