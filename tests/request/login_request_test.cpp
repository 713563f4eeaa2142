// Login requests that end before a POP3 server is needed (refusals, the
// login page, a missing token); logins against a real server are in the
// end-to-end tests.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

namespace {

// Nothing listens on this port of the loopback address.
constexpr const char* DEAD_POP = "pophost 127.0.0.1\nport 1\n";

TEST(LoginRequest, RefusalsBeforeThePasswordCheck)
{
    cgi_site site(DEAD_POP);
    // Each body is refused by a different check. The last one decodes to <b>joe, so its message
    // must also come back escaped.
    struct { std::string body, settings, want; } cases[] = {
        {"cmd=login&user=&pass=x", "", "You must enter a username and password"},
        {"cmd=login&user=../etc&pass=x", "", "Username cannot contain .."},
        {"cmd=login&user=joe&pass=", "", "You must enter a password"},
        {"cmd=login&user=joe&pass=x", "valid_user *, !joe\n", "Invalid user joe"},
        {"cmd=login&user=joe&pass=x&pophost=a..b", "force_primary false\n", "Host cannot contain .."},
        {"cmd=login&user=%3Cb%3Ejoe&pass=x", "valid_user nobody\n", "Invalid user &lt;b&gt;joe"},
    };
    for (auto& c : cases) {
        // The settings are written out in full for each case, directories and log file included,
        // so a line such as valid_user counts for its own case only.
        site.settings(std::string("templates ") + site.templates() + "\nworkarea " + site.path("work") +
                      "\nlog_file " + site.log_path() + "\n" + DEAD_POP + c.settings);
        // A template reduced to the error text keeps the search independent of the shipped page.
        site.write("templates/error.tpl", "ERROR %%error%%\n");
        cgi_result r = site.post("", c.body);
        EXPECT_EQ(r.status, 0) << c.body;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.body << "\n" << r.out;
        EXPECT_NE(r.out.find("W20: User login error"), std::string::npos) << c.body;
        // A refusal must not start a session. The equals sign keeps the name apart from the utokc
        // cookie.
        EXPECT_EQ(r.out.find("Set-cookie: utok="), std::string::npos) << c.body;
    }
}

TEST(LoginRequest, ForcePrimaryKeepsTheSiteHostAndAFailedNewUserLeavesNothing)
{
    cgi_site site(DEAD_POP);
    site.write("templates/error.tpl", "ERROR %%error%%\n");
    // force_primary is not set here, so its default applies: the host in the form is refused and
    // the connection goes to the site's own 127.0.0.1.
    cgi_result r = site.post("", "cmd=login&user=joe&pass=x&pophost=evil.example");
    EXPECT_NE(r.out.find("Sorry this option is not enabled for security reasons"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cannot connect to POP host 127.0.0.1:1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("W14: Login failed, try again"), std::string::npos);
    // With the error code, a work directory that does not exist gives an empty loop instead of an
    // exception; that also means nothing was left.
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(site.path("work"), ec))
        EXPECT_EQ(e.path().filename().string().find("joe@"), std::string::npos) << e.path();
}

TEST(LoginRequest, LoginPageCarriesAFreshCodeAndTheEscapedName)
{
    cgi_site site;
    site.use_project_templates();
    cgi_result a = site.get("user=%22%3E%3Cscript%3E");
    cgi_result b = site.get("");
    std::regex code("name=\"tcode\" value=\"([0-9-]+)\"");
    // The matches hold iterators into the searched strings, so a and b must outlive ma and mb.
    std::smatch ma, mb;
    // Fatal, because the comparison below reads group 1 of both matches.
    ASSERT_TRUE(std::regex_search(a.out, ma, code)) << a.out;
    ASSERT_TRUE(std::regex_search(b.out, mb, code));
    EXPECT_NE(ma[1].str(), mb[1].str());
    // Unescaped, the name would close the value attribute of its field and open a script element.
    EXPECT_EQ(a.out.find("\"><script>"), std::string::npos);
    EXPECT_NE(a.out.find("&quot;&gt;&lt;script&gt;"), std::string::npos) << a.out;
}

TEST(LoginRequest, CommandWithoutTokenShowsTheLoginPage)
{
    cgi_site site;
    site.use_project_templates();
    // The token lacks an underscore, and the log must say that no token was available. The request
    // still ends with status 0 and a usable page.
    cgi_result r = site.get("cmd=list&utoken=no-underscore");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Log in to your mailbox"), std::string::npos) << r.out;
    EXPECT_NE(r.log.find("User token not available"), std::string::npos) << r.log;
}

}  // namespace

namespace {

// A session that no longer holds sends its user to a login form that says
// why: a token of another login (the login page), a logged-out session
// (the logged-out page, which carries a login form of its own).
TEST(LoginRequest, AnEndedSessionSaysSoOnALoginForm)
{
    cgi_site site(DEAD_POP);
    site.use_project_templates();
    const std::string dir = cgi_user_dir("joe@127_0_0_1");
    site.write(dir + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
    std::optional<cgi_session> s = cgi_login(site, "joe", "pw");
    ASSERT_TRUE(s);
    std::regex code("name=\"tcode\" value=\"[0-9-]+\"");

    cgi_session other = *s;
    other.token = other.token.substr(0, other.token.rfind('_') + 1) + "0badc0de";
    cgi_result r = site.get("cmd=list&" + other.utoken(), other.cookie());
    EXPECT_NE(r.out.find("Log in to your mailbox"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not currently logged in, please login again"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, code)) << r.out;
    EXPECT_NE(r.out.find("name=\"user\" value=\"joe\""), std::string::npos) << r.out;

    ASSERT_EQ(s->change(site, "logout").status, 0);
    r = site.get("cmd=list&" + s->utoken(), s->cookie());
    EXPECT_NE(r.out.find("Sorry you are not currently logged in, please login again"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("id=\"login\""), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, code)) << r.out;
}

}  // namespace
