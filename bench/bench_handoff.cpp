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
#include "hide.h"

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

struct site {
    std::string dir, udir, partner;
    session s;
    bool make(int poppass_port)
    {
        char tmpl[] = "/tmp/tarvel_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        udir = dir + "/work/u_jo/joe@127_0_0_1";
        partner = dir + "/partner";
        fs::create_directories(udir);
        fs::create_directories(partner);
        std::ofstream(dir + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\n"
                                           << "workarea " << dir << "/work\n"
                                           << "log_file " << dir << "/tarvel.log\n"
                                           << "pophost 127.0.0.1\nport 1\n"
                                           << "poppass_port " << poppass_port << "\n"
                                           << "auto_login 1 http://partner.example/cgi-bin/tarvel.cgi " << partner
                                           << "\nhide_key benchmarkbenchmarkbenchmarkbe\n";
        std::ofstream(udir + "/user.dat") << "folder 0 New Mail\npophost 0 127.0.0.1\tjoe\t"
                                          << x_hide("joe@127.0.0.1", "pw", HIDE_PASSWORD_SEED) << "\t0\t\t1\n";
        s.dir = dir;
        return s.login("joe", TARVEL_CGI_PATH);
    }
    request post(const std::string& fields) const { return {"", fields + "&utoken=" + s.token, "utokc=" + s.utokc}; }
    // What the partner and the hourly count would take away between runs.
    void tidy() const
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(partner, ec)) fs::remove(e.path(), ec);
        fs::remove(udir + "/chpass.dat", ec);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 300;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    if (runs < 1) runs = 1;

    poppassd server;
    site st;
    if (!server.start() || !st.make(server.port)) {
        std::fprintf(stderr, "bench_handoff: could not set up the site\n");
        return 1;
    }
    const request check = st.s.page("cmd=check");
    const request form = st.post("set_pass0=1");
    const request handoff = st.post("cmd=send_auto_login&n=1");
    const request change = st.post("do_ch_pass=1&n=0&old_pass=pw&new_pass1=pw&new_pass2=pw");

    std::vector<double> hello, session_page, form_page, redirect, dialogue;
    int failed = 0;
    for (int i = 0; i < runs; i++) {
        std::string o1, o2, o3, o4;
        const double h = one_request(HELLO_CGI_PATH, st.dir, {"", "", ""});
        const double c = one_request(TARVEL_CGI_PATH, st.dir, check, &o1);
        const double f = one_request(TARVEL_CGI_PATH, st.dir, form, &o2);
        const double r = one_request(TARVEL_CGI_PATH, st.dir, handoff, &o3);
        reap(true);
        const double d = one_request(TARVEL_CGI_PATH, st.dir, change, &o4);
        reap(true);
        st.tidy();
        if (h < 0 || c < 0 || f < 0 || r < 0 || d < 0 || o1.find("+OK") == std::string::npos ||
            o2.find("id=\"ch_pass\"") == std::string::npos || o3.find("\nLocation: ") == std::string::npos ||
            o4.find("Password change succeeded") == std::string::npos) {
            if (failed++ == 0) std::fprintf(stderr, "a failed run:\n%s\n%s\n%s\n", o2.c_str(), o3.c_str(), o4.c_str());
            continue;
        }
        hello.push_back(h);
        session_page.push_back(c);
        form_page.push_back(f);
        redirect.push_back(r);
        dialogue.push_back(d);
    }
    const double mh = median(hello), mc = median(session_page), mf = median(form_page), mr = median(redirect),
                 md = median(dialogue);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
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
