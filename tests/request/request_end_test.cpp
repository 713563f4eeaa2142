// Every end of a request sends the whole page before the user's lock is
// released: the web server reads standard output through a pipe and sees
// its end while the lock file is still there and the program still runs.
// The lock's release is held back by the lock_force_wait setting, so the
// order shows without any timing. Then, as web servers do once they have
// the whole answer, the test sends SIGTERM: the request still ends as it
// would have, with its release, the log lines after it and its status.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cgi_run.h"
#include "cgi_session.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// Nothing listens on this port: a request that asked the server would fail.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlog lock,dotlock\n";
// The lock stays at least a second after its release starts.
constexpr const char* HOLD = "lock_force_wait 2\n";

struct end_case {
    const char* name;
    // The query (GET) or, when `form` is set, the body of a POST whose
    // query is `form_query`; "%T" is replaced by the session's token text.
    const char* request;
    bool form;
    const char* form_query;
    bool good_cookie;     // the session's check cookie, else a wrong one
    int status;           // exit status
    const char* page_has;
};

void PrintTo(const end_case& c, std::ostream* os) { *os << c.name; }

const end_case cases[] = {
    {"normal", "cmd=check&%T", false, "", true, 0, "+OK"},
    {"second_command", "cmd=flogin&%T&process=check", false, "", true, 0, "+OK"},
    {"error", "%T", true, "cmd=logout", false, 1, "<p class=\"error\" id=\"error\""},
    {"logout", "%T", true, "cmd=logout", true, 0, "Content-type:"},
    {"login", "cmd=login&user=joe&pass=pw", true, "", true, 0, "Set-cookie: utok="},
};

class PageBeforeRelease : public ::testing::TestWithParam<end_case> {};

TEST_P(PageBeforeRelease, EndOfOutputComesWhileTheLockIsHeld)
{
    const end_case& c = GetParam();
    cgi_site site(SETTINGS);
    site.use_project_templates();
    const std::string dir = cgi_user_dir("joe@127_0_0_1");
    site.write(dir + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
    std::optional<cgi_session> s = cgi_login(site, "joe", "pw");
    ASSERT_TRUE(s);

    std::string request = c.request;
    if (auto p = request.find("%T"); p != std::string::npos) request.replace(p, 2, s->utoken());
    cgi_env cookie = c.good_cookie ? s->cookie() : cgi_env{{"HTTP_COOKIE", "utokc=1"}};
    site.settings(site.read("tarvel.ini") + HOLD);

    cgi_env env = c.form ? cgi_site::get_env(c.form_query, {{"REQUEST_METHOD", "POST"},
                                                  {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                  {"CONTENT_LENGTH", std::to_string(request.size())}})
                         : cgi_site::get_env(request);
    for (auto& e : cookie) env.push_back(e);
    auto run = site.start(env, c.form ? request : "");
    ASSERT_TRUE(run);
    const std::string page = run->read_to_eof();
    const bool running = process_running(run->pid());
    const bool locked = fs::exists(site.path(dir + "/user_lock"));
    kill(run->pid(), SIGTERM);
    const int status = run->wait();
    const std::string log = site.read("tarvel.log");

    EXPECT_TRUE(running) << "the program had ended when its output did";
    EXPECT_TRUE(locked) << "the lock was gone when the output ended\n" << log;
    EXPECT_EQ(status, c.status);
    EXPECT_NE(page.find(c.page_has), std::string::npos) << page;
    // The release after the page ran to its end, and its log lines are kept.
    EXPECT_NE(log.find("lock: freeing lock for joe@127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Lock expired after 2 secs"), std::string::npos) << log;
    EXPECT_NE(log.find("Finished"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(site.path(dir + "/user_lock")));
}

INSTANTIATE_TEST_SUITE_P(Ends, PageBeforeRelease, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
