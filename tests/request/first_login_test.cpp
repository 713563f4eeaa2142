// First logins of one new user, many at once, against a real POP3 server
// (Dovecot): the ones with the right password all get in, whatever the
// refused ones beside them do.
#include "cgi_run.h"
#include "pop3_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int LOGINS = 16;
constexpr int WRONG_EVERY = 4;  // every fourth login types a wrong password

TEST(FirstLogin, ParallelFirstLoginsWithSomeWrongPasswordsAllGetInWhenRight)
{
    pop3_server pop({{std::string("newbie"), std::string("right-pw")}});
    if (!pop.running()) GTEST_SKIP() << pop.why();
    // The logins queue for the user's lock: the wait must not be the limit.
    cgi_site site("pophost 127.0.0.1\nport " + std::to_string(pop.port()) + "\nlock_wait 60\n");
    site.use_project_templates();

    std::vector<cgi_result> results(LOGINS);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < LOGINS; i++)
        threads.emplace_back([&, i] {
            const bool wrong = i % WRONG_EVERY == 0;
            ready++;
            while (ready < LOGINS) std::this_thread::yield();
            results[i] = site.post("", std::string("cmd=login&user=newbie&pass=") + (wrong ? "wrong-pw" : "right-pw"));
        });
    for (auto& t : threads) t.join();

    int in = 0, refused = 0;
    for (int i = 0; i < LOGINS; i++) {
        const cgi_result& r = results[i];
        EXPECT_EQ(r.status, 0) << i;
        EXPECT_EQ(r.out.find("Server busy"), std::string::npos) << i << "\n" << r.out;
        if (i % WRONG_EVERY == 0) {
            EXPECT_NE(r.out.find("The user name or password is wrong"), std::string::npos) << i << "\n" << r.out;
            refused += r.out.find("Set-cookie: utok=newbie@") == std::string::npos;
        } else {
            const bool got = r.out.find("Set-cookie: utok=newbie@") != std::string::npos;
            EXPECT_TRUE(got) << i << "\n" << r.out;
            in += got;
        }
    }
    EXPECT_EQ(in, LOGINS - LOGINS / WRONG_EVERY);
    EXPECT_EQ(refused, LOGINS / WRONG_EVERY);
    // One user directory with its settings, and nothing left of the locks.
    const std::string dir = site.path("work/u_ne/newbie@127_0_0_1");
    EXPECT_TRUE(std::filesystem::exists(dir + "/user.dat"));
    for (auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("lock"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// A wrong password, typed into the login page of the page set: the login
// form again with one clear line, whatever the server said. With the server
// down, the stored password of a known user tells a wrong one; a new user's
// page says what failed, as the password was never checked.
TEST(WrongPassword, OneClearLineAndTheLoginFormAgain)
{
    pop3_server pop({{std::string("ann"), std::string("right-pw")}});
    if (!pop.running()) GTEST_SKIP() << pop.why();
    cgi_site site("pophost 127.0.0.1\nport " + std::to_string(pop.port()) + "\n");
    site.use_project_templates();
    const std::string server_down = "templates " + site.templates() + "\nworkarea " + site.path("work") +
                                    "\nlog_file " + site.log_path() + "\npophost 127.0.0.1\nport 1\n";
    for (const std::string who : {"new user", "known user", "known user, server down"}) {
        if (who == "known user") {
            ASSERT_NE(site.post("", "cmd=login&user=ann&pass=right-pw").out.find("Set-cookie: utok=ann@"),
                      std::string::npos);
        }
        if (who == "known user, server down") site.settings(server_down);
        const std::string code = [&] {
            const std::string page = site.get("cmd=flogin").out;
            const std::size_t at = page.find("name=\"tcode\" value=\"");
            return at == std::string::npos ? std::string() : page.substr(at + 20, page.find('"', at + 20) - at - 20);
        }();
        // The page set's form names its own error page; a client's bare
        // post names none: both get the form once, with the one line.
        for (const char* form : {"", "&error_do=flogin"}) {
            cgi_result r = site.post("", "cmd=login&user=ann&pass=wrong-pw&tcode=" + code + form);
            const std::string where = who + form + "\n" + r.out;
            auto count = [&](std::string_view s) {
                int n = 0;
                for (std::size_t at = r.out.find(s); at != std::string::npos; at = r.out.find(s, at + 1)) ++n;
                return n;
            };
            EXPECT_EQ(count("id=\"login\""), 1) << where;
            EXPECT_EQ(count("id=\"error\""), 1) << where;
            const std::size_t at = r.out.find("id=\"error\"");
            ASSERT_NE(at, std::string::npos) << where;
            std::string line = r.out.substr(at, r.out.find("</p>", at) - at);
            if (line.ends_with("<br>")) line.resize(line.size() - 4);
            EXPECT_EQ(line, "id=\"error\" role=\"alert\">The user name or password is wrong, please try again.")
                << where;
            for (const char* coded : {"W13", "W14", "W15", "W20", "POP open failed", "-ERR"})
                EXPECT_EQ(r.out.find(coded), std::string::npos) << coded << " " << where;
        }
    }
    const cgi_result first = site.post("", "cmd=login&user=newbie&pass=any&error_do=flogin");
    EXPECT_NE(first.out.find("Cannot connect to POP host 127.0.0.1:1"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("password is wrong"), std::string::npos) << first.out;
    // The stored password still lets the known user in.
    EXPECT_NE(site.post("", "cmd=login&user=ann&pass=right-pw").out.find("Set-cookie: utok=ann@"), std::string::npos);
}

}  // namespace
