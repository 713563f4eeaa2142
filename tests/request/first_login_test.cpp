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
            EXPECT_NE(r.out.find("W14: Login failed, try again"), std::string::npos) << i << "\n" << r.out;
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
