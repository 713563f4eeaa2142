// The user store as a request sees it: a session's changed setting is saved
// to "user.dat" at the request end; a read-only request, or one that finds
// the user's lock held, runs without saving; a login refused because its
// directory belongs to another id leaves that directory alone. The login
// takes the stored-password shortcut, so no POP3 server is asked.
#include "cgi_run.h"
#include "hide.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Nothing listens on this port: a request that asked the server would fail.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlog user_rw,lock\n";

// The directory of a user id at this POP3 host with the default layout.
std::string user_dir_of(std::string_view clean)
{
    return "work/u_" + std::string(clean.substr(0, 2)) + "/" + std::string(clean);
}

// A settings file typed by hand, without a line count, whose first account
// holds the password `pass` in its stored form.
std::string stored_settings(std::string_view id, std::string_view user, std::string_view pass)
{
    return "folder 0 New Mail\npophost 0 127.0.0.1\t" + std::string(user) + "\t" +
           x_hide(id, pass, HIDE_PASSWORD_SEED) + "\t0\t\t1\n";
}

struct session {
    std::string token, utokc;
};

std::optional<session> login(const cgi_site& site, std::string_view user, std::string_view pass)
{
    cgi_result r = site.post("", "cmd=login&user=" + std::string(user) + "&pass=" + std::string(pass));
    std::smatch t, c;
    static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
    if (!std::regex_search(r.out, t, tok) || !std::regex_search(r.out, c, chk)) {
        ADD_FAILURE() << "login of " << user << " gave no session:\n" << r.out << r.log;
        return std::nullopt;
    }
    return session{t[1].str(), c[1].str()};
}

std::string url_at(std::string s)
{
    for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, "%40");
    return s;
}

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
    const std::string dir = user_dir_of("joe@127_0_0_1");
    site.write(dir + "/user.dat", stored_settings("joe@127.0.0.1", "joe", "pw"));
    std::optional<session> s = login(site, "joe", "pw");
    ASSERT_TRUE(s);
    const std::string dat = site.read(dir + "/user.dat");
    ASSERT_NE(dat.find("has_checksum -1\n"), std::string::npos) << dat;
    const cgi_env cookie{{"HTTP_COOKIE", "utokc=" + s->utokc}};
    const std::string base = "cmd=stub&utoken=" + url_at(s->token);
    const std::string form = "stub=1&utoken=" + url_at(s->token);

    // A step is a GET of `query`, or a form POST of `body` when it has one.
    struct step {
        const char* what;
        std::string query, body;
        bool hold_lock;
        const char* saved;    // the line user.dat must hold afterwards
        const char* log_has;  // the path the request took
    };
    const step steps[] = {
        {"changed", base + "&u_color=red", "", false, "u_color red\n", "user_write: cs="},
        {"read_only field", base + "&u_color=blue&read_only=1", "", false, "u_color red\n",
         "user_lock: read_only not locking"},
        {"lock held elsewhere", base + "&u_color=green", "", true, "u_color red\n",
         "user_lock: Didn't get lock setting ro"},
        {"lock free again", base + "&u_color=green", "", false, "u_color green\n", "user_write: cs="},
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
        // Nothing is left behind: no new copy, no lost file, no lock.
        EXPECT_EQ(names_in(site.path(dir)), (std::vector<std::string>{"user.dat"})) << st.what;
    }
}

TEST(UserStoreRequest, LoginRefusedForAnotherIdsDirectoryLeavesItAlone)
{
    cgi_site site(SETTINGS);
    site.write("templates/error.tpl", "ERROR %%error%%\n");
    // a.b and a_b clean to one directory name; it was made for a.b, which
    // has no inbox yet.
    const std::string dir = user_dir_of("a_b@127_0_0_1");
    const std::string dat = stored_settings("a.b@127.0.0.1", "a.b", "pw");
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
    EXPECT_TRUE(login(site, "a.b", "pw"));
}

}  // namespace
