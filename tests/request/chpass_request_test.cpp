// The password page as the built program serves it, against a scripted
// poppassd (the end-to-end tests use the real one): the change reaches the
// server and every slot of that account, the host and user come from the
// user's own slot, refusals keep the stored password and show the server's
// words escaped, and only a form of this site, holding the user's lock,
// within the hourly tries, changes anything.
#include "cgi_run.h"
#include "cgi_session.h"
#include "hide.h"
#include "lock_holder.h"
#include "loopback.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

namespace {

const std::string ID = "joe@127.0.0.1";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

// A poppassd that knows one password: "pw" until it is changed. A scripted
// peer, so that a test can see each line and give a hostile answer.
struct fake_poppassd {
    std::string password = "pw";
    std::string refusal = "500 <b>Old password</b> is incorrect.";
    scripted_peer peer{[this](const scripted_peer::conn& c) {
        c.send("200 poppassd\r\n");
        for (std::string line; !(line = c.read_line()).empty();) {
            if (line.starts_with("user ")) c.send("200 Your password please.\r\n");
            else if (line == "pass " + password) c.send("200 Your new password please.\r\n");
            else if (line.starts_with("pass ")) c.send(refusal + "\r\n");
            else if (line.starts_with("newpass ")) {
                password = line.substr(8);
                c.send("200 Password changed, thank-you.\r\n");
            } else if (line == "QUIT") {
                c.send("200 Bye.\r\n");
                return;
            } else c.send("500 What?\r\n");
        }
    }};
};

std::string slot(int n, std::string_view host, std::string_view user, std::string_view pass)
{
    return "pophost " + std::to_string(n) + " " + std::string(host) + "\t" + std::string(user) + "\t" +
           x_hide(ID, pass, HIDE_PASSWORD_SEED) + "\t0\t\t110\n";
}

// The stored password of slot n ("" when the slot is not in the file).
std::string stored_pass(const std::string& dat, int n)
{
    std::smatch m;
    const std::regex re("\npophost " + std::to_string(n) + " [^\t\n]*\t[^\t\n]*\t([^\t\n]*)\t");
    if (!std::regex_search(dat, m, re)) return "";
    return x_unhide(ID, m[1].str(), HIDE_PASSWORD_SEED);
}

struct account {
    fake_poppassd server;
    cgi_site site;
    cgi_session s;
    explicit account(std::string_view extra = "")
        : site("pophost 127.0.0.1\nport 1\nlock_wait 1\npoppass_port " + std::to_string(server.peer.port()) +
               "\n" + std::string(extra))
    {
        site.use_project_templates();
        // Slots 0 and 1 are one account; slot 2 is the same user elsewhere.
        site.write(DIR + "/user.dat", cgi_stored_settings(ID, "joe", "pw") + slot(1, "127.0.0.1", "joe", "pw") +
                                          slot(2, "other.example", "joe", "pw2"));
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    std::string token() const { return s.utoken().substr(7); }
    cgi_result change(std::string_view fields, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.post("", "do_ch_pass=Change&utoken=" + token() + "&" + std::string(fields), env);
    }
    std::string dat() const { return site.read(DIR + "/user.dat"); }
};

}  // namespace

TEST(ChPassRequest, FormPageShowsTheAccountOfTheSlot)
{
    for (const char* mode : {"", "wml true\n"}) {
        SCOPED_TRACE(mode);
        account a(mode);
        cgi_result r = a.site.post("", "set_pass0=1&utoken=" + a.token(), a.s.cookie());
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("joe at 127.0.0.1"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("name=\"old_pass\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("name=\"n\" value=\"0\""), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Command not available"), std::string::npos);
    }
}

TEST(ChPassRequest, ChangeReachesTheServerAndEverySlotOfThatAccount)
{
    account a;
    // The form's host and user are not what the server is asked about.
    cgi_result r = a.change("n=0&pop_name=evil.example&pop_user=root&old_pass=pw&new_pass1=n%25s+w&new_pass2=n%25s+w");
    EXPECT_NE(r.out.find("Password change succeeded"), std::string::npos) << r.out << r.log;
    EXPECT_EQ(a.server.peer.lines(),
              (std::vector<std::string>{"user joe", "pass pw", "newpass n%s w", "QUIT"}));
    const std::string dat = a.dat();
    EXPECT_EQ(stored_pass(dat, 0), "n%s w");
    EXPECT_EQ(stored_pass(dat, 1), "n%s w");
    EXPECT_EQ(stored_pass(dat, 2), "pw2");
    EXPECT_EQ(r.log.find("n%s w"), std::string::npos) << r.log;
    // No POP3 server answers here: only the stored copy lets the new one in.
    EXPECT_TRUE(cgi_login(a.site, "joe", "n%25s+w"));
}

TEST(ChPassRequest, RefusalsKeepTheStoredPasswordAndEscapeTheServersWords)
{
    const int dead = loopback_free_port();
    const struct {
        const char* what;
        std::string fields;
        bool no_server;
        const char* want;
        std::size_t lines;  // lines the server read
    } cases[] = {
        {"mismatch", "n=0&old_pass=pw&new_pass1=a&new_pass2=b", false,
         "The two new password entries dont match, please re enter", 0},
        {"wrong old password", "n=0&old_pass=bad&new_pass1=a&new_pass2=a", false,
         "Incorrect Username/Password (500 &lt;b&gt;Old password&lt;/b&gt; is incorrect.)", 3},
        {"a slot without a host", "n=4&old_pass=pw&new_pass1=a&new_pass2=a", false,
         "Change password failed. Error That account has no POP3 host", 0},
        {"no poppassd", "n=0&old_pass=pw&new_pass1=a&new_pass2=a", true,
         "Change password failed. Error Failed to Connected to 127.0.0.1<br> Sysadmin may need", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        account a(k.no_server ? "poppass_port " + std::to_string(dead) + "\n" : "");
        cgi_result r = a.change(k.fields);
        EXPECT_NE(r.out.find(k.want), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("<b>Old"), std::string::npos);
        // The form again.
        EXPECT_NE(r.out.find("id=\"ch_pass\""), std::string::npos);
        EXPECT_EQ(stored_pass(a.dat(), 0), "pw");
        EXPECT_EQ(stored_pass(a.dat(), 1), "pw");
        EXPECT_EQ(a.server.peer.lines().size(), k.lines) << testing::PrintToString(a.server.peer.lines());
    }
}

TEST(ChPassRequest, OnlyAFormOfThisSiteThatHoldsTheLockChangesIt)
{
    account a;
    const std::string fields = "n=0&old_pass=pw&new_pass1=x&new_pass2=x";
    const std::string tok = a.token();
    const cgi_env cookie_token{{"HTTP_COOKIE", "utok=" + a.s.token + "; utokc=" + a.s.utokc}};
    const struct {
        const char* what;
        std::string query, body;
        cgi_env env;
        const char* want;
    } cases[] = {
        {"token in the cookie only", "", "do_ch_pass=1&" + fields, cookie_token,
         "That command needs the session in the request"},
        {"token in the query string", "utoken=" + tok, "do_ch_pass=1&" + fields, a.s.cookie(),
         "That command needs the session in the request"},
        {"another site's form", "", "do_ch_pass=1&utoken=" + tok + "&" + fields,
         {{"HTTP_COOKIE", "utokc=" + a.s.utokc}, {"HTTP_SEC_FETCH_SITE", "cross-site"}},
         "That command must come from this site's own pages"},
        {"another origin", "", "do_ch_pass=1&utoken=" + tok + "&" + fields,
         {{"HTTP_COOKIE", "utokc=" + a.s.utokc}, {"HTTP_ORIGIN", "http://evil.example"}},
         "That command must come from this site's own pages"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        cgi_result r = a.site.post(k.query, k.body, k.env);
        EXPECT_NE(r.out.find(k.want), std::string::npos) << r.out;
    }
    {
        // Another request holds the lock: the change waits for it, then
        // gives up before it asks the server (a `read_only` field changes
        // nothing of that).
        lock_holder other(a.site.path(DIR + "/user"), 0);
        ASSERT_TRUE(other.holds());
        cgi_result r = a.change(fields + "&read_only=1");
        EXPECT_NE(r.out.find("Server busy, please try again."), std::string::npos) << r.out;
    }
    EXPECT_EQ(a.server.peer.connections(), 0);
    EXPECT_EQ(stored_pass(a.dat(), 0), "pw");
}

TEST(ChPassRequest, TriesAreLimitedPerUserAndHour)
{
    account a;
    for (int i = 0; i < 5; i++) {
        cgi_result r = a.change("n=0&old_pass=guess" + std::to_string(i) + "&new_pass1=x&new_pass2=x");
        EXPECT_NE(r.out.find("Incorrect Username/Password"), std::string::npos) << i << r.out;
    }
    cgi_result r = a.change("n=0&old_pass=pw&new_pass1=x&new_pass2=x");
    EXPECT_NE(r.out.find("Too many password changes tried, please wait an hour"), std::string::npos) << r.out;
    EXPECT_EQ(a.server.peer.connections(), 5);
    EXPECT_EQ(stored_pass(a.dat(), 0), "pw");
}
