// The user store as a request sees it: a session's changed setting is saved
// to "user.dat" at the request end; a read-only request, or one that finds
// the user's lock held, runs without saving; a login refused because its
// directory belongs to another id leaves that directory alone. The login
// takes the stored-password shortcut, so no POP3 server is asked.
#include "cgi_run.h"
#include "cgi_session.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Nothing listens on this port: a request that asked the server would fail.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlog user_rw,lock\n";

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(UserStoreRequest, ChangedSettingIsSavedAtTheEndAndReadOnlyRequestsSaveNothing)
{
    cgi_site site(SETTINGS);
    site.write("templates/error.tpl", "ERROR %%error%%\n");
    const std::string dir = cgi_user_dir("joe@127_0_0_1");
    site.write(dir + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
    std::optional<cgi_session> s = cgi_login(site, "joe", "pw");
    ASSERT_TRUE(s);
    const std::string dat = site.read(dir + "/user.dat");
    ASSERT_NE(dat.find("has_checksum -1\n"), std::string::npos) << dat;
    const cgi_env cookie = s->cookie();
    const std::string form = "stub=1&" + s->utoken();

    // A step is a GET of `query`, or a form POST of `body` when it has one.
    struct step {
        const char* what;
        std::string query, body;
        bool hold_lock;
        const char* saved;    // the line user.dat must hold afterwards
        const char* log_has;  // the path the request took
    };
    const step steps[] = {
        {"changed", "", form + "&u_color=red", false, "u_color red\n", "user_write: cs="},
        {"read_only field", "", form + "&u_color=blue&read_only=1", false, "u_color red\n",
         "user_lock: read_only not locking"},
        {"lock held elsewhere", "", form + "&u_color=green", true, "u_color red\n",
         "user_lock: Didn't get lock setting ro"},
        {"lock free again", "", form + "&u_color=green", false, "u_color green\n", "user_write: cs="},
        {"form read_only", "", form + "&uvar1=hello&read_only=1", false, "u_color green\n",
         "user_lock: read_only not locking"},
        {"form change", "", form + "&uvar1=hello", false, "uvar1 hello\n", "user_write: cs="},
    };
    for (const step& st : steps) {
        const std::string before = site.read(dir + "/user.dat");
        std::optional<lock_holder> other;
        if (st.hold_lock) {
            other.emplace(site.path(dir + "/user"), 0);
            ASSERT_TRUE(other->holds()) << st.what;
        }
        cgi_result r = st.body.empty() ? site.get(st.query, cookie) : site.post("", st.body, cookie);
        other.reset();
        const std::string after = site.read(dir + "/user.dat");
        EXPECT_EQ(r.status, 0) << st.what;
        EXPECT_NE(r.log.find(st.log_has), std::string::npos) << st.what << "\n" << r.log;
        EXPECT_NE(after.find(st.saved), std::string::npos) << st.what << "\n" << after;
        if (std::string(st.log_has) != "user_write: cs=") {
            EXPECT_EQ(after, before) << st.what;
            EXPECT_NE(r.log.find("user_write called with changed true and read_only true"), std::string::npos)
                << st.what << "\n" << r.log;
        } else {
            EXPECT_NE(after, before) << st.what;
        }
        // Nothing is left behind: no new copy, no lost file, no lock (the
        // inbox is the one the list page shows).
        EXPECT_EQ(names_in(site.path(dir)), (std::vector<std::string>{"0", "user.dat"})) << st.what;
    }
}

TEST(UserStoreRequest, LoginRefusedForAnotherIdsDirectoryLeavesItAlone)
{
    cgi_site site(SETTINGS);
    site.write("templates/error.tpl", "ERROR %%error%%\n");
    // a.b and a_b clean to one directory name; it was made for a.b, which
    // has no inbox yet.
    const std::string dir = cgi_user_dir("a_b@127_0_0_1");
    const std::string dat = cgi_stored_settings("a.b@127.0.0.1", "a.b", "pw");
    site.write(dir + "/user.dat", dat);
    site.write(dir + "/user.id", "a.b@127.0.0.1\n");
    for (const char* pass : {"pw", "wrong"}) {
        cgi_result r = site.post("", std::string("cmd=login&user=a_b&pass=") + pass);
        EXPECT_NE(r.out.find("This user name cannot be used"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Set-cookie: utok="), std::string::npos) << r.out;
        EXPECT_EQ(site.read(dir + "/user.dat"), dat);
        EXPECT_EQ(names_in(site.path(dir)), (std::vector<std::string>{"user.dat", "user.id"}));
    }
    // The owner still logs in.
    EXPECT_TRUE(cgi_login(site, "a.b", "pw"));
}

// The work area gone (a shared volume that this host lost): a session
// request ends with one clear page and makes no work area, user directory,
// lock or lost-settings file in its place; once it is back the session
// goes on.
TEST(UserStoreRequest, MissingWorkAreaGivesAClearPageAndMakesNothing)
{
    cgi_site site(SETTINGS);
    site.write("templates/error.tpl", "ERROR %%error%%\n");
    const std::string dir = cgi_user_dir("joe@127_0_0_1");
    const std::string dat = cgi_stored_settings("joe@127.0.0.1", "joe", "pw");
    site.write(dir + "/user.dat", dat);
    std::optional<cgi_session> s = cgi_login(site, "joe", "pw");
    ASSERT_TRUE(s);
    const std::string saved = site.read(dir + "/user.dat");
    fs::rename(site.path("work"), site.path("away"));

    const cgi_result requests[] = {
        site.get("cmd=list&must_lock=1&" + s->utoken(), s->cookie()),
        site.get("cmd=list&" + s->utoken(), s->cookie()),
    };
    for (const cgi_result& r : requests) {
        EXPECT_NE(r.out.find("ERROR Mail storage not available, please try again later."), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("User settings lost"), std::string::npos) << r.out;
        EXPECT_NE(r.log.find("work area " + site.path("work") + "/ not available"), std::string::npos) << r.log;
        EXPECT_FALSE(fs::exists(site.path("work")));
    }
    // A login (refused here by the POP3 server, which is not there) makes
    // nothing either.
    site.post("", "cmd=login&user=newcomer&pass=pw");
    EXPECT_FALSE(fs::exists(site.path("work")));
    fs::rename(site.path("away"), site.path("work"));
    EXPECT_EQ(site.read(dir + "/user.dat"), saved);
    // The inbox the login's list made, before the work area went.
    EXPECT_EQ(names_in(site.path(dir)), (std::vector<std::string>{"0", "user.dat"}));
    cgi_result r = site.get("cmd=list&" + s->utoken(), s->cookie());
    EXPECT_EQ(r.out.find("Mail storage not available"), std::string::npos) << r.out;
}

}  // namespace
