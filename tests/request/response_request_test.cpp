// What a response carries and what a request leaves, played with hostile
// input: outside text in error texts, header values from the environment,
// refresh targets, the header lines of every page, the log file and its
// masking, signals while the user's lock is held, and the WAP logout that
// meets a held lock. Logins take the stored-password shortcut (no POP3
// server listens) unless a case needs a server name that cannot resolve.
#include "cgi_run.h"
#include "hide.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* DEAD_POP = "pophost 127.0.0.1\nport 1\n";
// Searched for as one block, so the three lines must follow each other in this order.
constexpr const char* GUARD =
    "Referrer-Policy: no-referrer\nX-Frame-Options: SAMEORIGIN\nX-Content-Type-Options: nosniff\n";

// For "ann" this is work/u_an/ann@127_0_0_1: the first two letters pick the parent directory, and
// the dots of the host become underscores.
std::string dir_of(std::string_view user) { return "work/u_" + std::string(user.substr(0, 2)) + "/" + std::string(user) + "@127_0_0_1"; }

void store_user(const cgi_site& site, std::string_view user)
{
    const std::string id = std::string(user) + "@127.0.0.1";
    site.write(dir_of(user) + "/user.dat", "folder 0 New Mail\npophost 0 127.0.0.1\t" + std::string(user) + "\t" +
                                               x_hide(id, "pw", HIDE_PASSWORD_SEED) + "\t0\t\t1\n");
}

// The value runs up to the first semicolon; a missing cookie gives an empty string. Because the
// equals sign must follow the name, "utok" does not match a utokc line. The name goes into the
// regular expression as it is and must hold no special characters.
std::string cookie_of(const std::string& out, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Set-cookie: " + name + "=([^;\n]*);"))) return "";
    return m[1].str();
}

// Escapes only the at sign, so that a token can stand in a query or form body. The loop ends
// because the replacement contains no at sign itself.
std::string url_at(std::string s)
{
    for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, "%40");
    return s;
}

// The added 1 keeps the newline of the last header line, so searches for a whole line also match
// there. Without a blank line npos + 1 wraps to 0 and the result is empty.
std::string header_of(const std::string& out) { return out.substr(0, out.find("\n\n") + 1); }

// A logged-in session of a stored user: token and check cookie.
std::pair<std::string, std::string> session_of(const cgi_site& site, std::string_view user, const cgi_env& env = {})
{
    store_user(site, user);
    site.post("", "cmd=login&user=" + std::string(user) + "&pass=pw", env);  // the new-user page
    // The first login is answered with the new-user page, so the cookies are taken from this
    // second one. If it fails, both strings are empty, which is why callers assert on the token.
    cgi_result r = site.post("", "cmd=login&user=" + std::string(user) + "&pass=pw", env);
    return {cookie_of(r.out, "utok"), cookie_of(r.out, "utokc")};
}

TEST(ResponseRequest, OutsideTextInErrorTextsIsEscaped)
{
    // Decodes to <script>alert(1)</script>, sent as the host name.
    const std::string evil = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";
    struct {
        const char* what;
        const char* settings;
        const char* want;
    } cases[] = {
        {"host that does not resolve", "force_primary false\n", "DNS lookup for POP host &lt;script&gt;"},
        {"host outside valid_pop", "force_primary false\nvalid_pop 127.0.0.1\n", "Invalid POP host &lt;script&gt;"},
    };
    for (auto& c : cases) {
        // Both cases need force_primary off, or the host from the form would be refused before it
        // is looked up or compared with valid_pop.
        cgi_site site(std::string(DEAD_POP) + c.settings);
        site.use_project_templates();
        cgi_result r = site.post("", "cmd=login&user=joe&pass=x&pophost=" + evil);
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("<script>"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("W20: User login error"), std::string::npos) << c.what;
    }
}

// A refused send names the form's own text on the error page escaped
// once: what the user typed is shown as typed, never as markup.
TEST(ResponseRequest, FormTextInASendRefusalIsEscapedOnce)
{
    cgi_site site(DEAD_POP);
    site.use_project_templates();
    auto [token, utokc] = session_of(site, "ann");
    struct {
        const char* field;
        const char* value;  // as the form sends it
        const char* want;
    } cases[] = {
        {"reply", "%3Cb%3Ex%26y%3C%2Fb%3E%40z", "Send failed: &lt;b&gt;x&amp;y&lt;/b&gt;@z is not one of your addresses"},
        {"content_type", "text%2F%3Cscript%3E%26", "Send failed: content type not allowed text/&lt;script&gt;&amp;"},
    };
    for (auto& c : cases) {
        cgi_result r = site.post("", "cmd=dosend&to=bob%40example.org&utoken=" + url_at(token) + "&" + c.field + "=" +
                                         c.value,
                                 {{"HTTP_COOKIE", "utokc=" + utokc}});
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.field << "\n" << r.out;
        // The first two strings are the marks of escaping twice: the ampersand of &lt; becomes
        // &amp;lt; and that of &amp; becomes &amp;amp;. The other two are the typed text not
        // escaped at all.
        for (const char* bad : {"&amp;lt;", "&amp;amp;", "<b>x", "<script>&"})
            EXPECT_EQ(r.out.find(bad), std::string::npos) << c.field << ": " << bad << "\n" << r.out;
    }
}

TEST(ResponseRequest, ServerNameNeverBreaksACookie)
{
    // Only a plain host name may become the domain attribute. A line break would start a header
    // line of its own, and a semicolon would add an attribute; for these, and for an empty name,
    // the cookie is sent without a domain.
    struct {
        const char* server;
        const char* domain;  // the cookie domain attribute, "" for none
    } cases[] = {
        {"mail.example", "domain=mail.example; "},
        {"evil.example\r\nSet-Cookie: x=1", ""},
        {"evil.example; path=/", ""},
        {"", ""},
    };
    for (auto& c : cases) {
        cgi_site site(DEAD_POP);
        site.use_project_templates();
        store_user(site, "ann");
        cgi_result r = site.post("", "cmd=login&user=ann&pass=pw", {{"SERVER_NAME", c.server}});
        const std::string h = header_of(r.out);
        // The login has to succeed first; on a page without the cookie the checks for absent text
        // below would pass and show nothing.
        ASSERT_NE(h.find("Set-cookie: utok=ann@"), std::string::npos) << c.server << "\n" << r.out;
        EXPECT_EQ(h.find("x=1"), std::string::npos) << c.server;
        EXPECT_EQ(h.find("path=/"), std::string::npos) << c.server;
        if (*c.domain) EXPECT_NE(h.find(c.domain), std::string::npos) << c.server << "\n" << h;
        else EXPECT_EQ(h.find("domain="), std::string::npos) << c.server << "\n" << h;
    }
}

TEST(ResponseRequest, RefreshGoesOnlyToWebAddresses)
{
    cgi_site site;
    site.use_project_templates();
    // Addresses without a scheme stay on the site and are accepted, and the scheme is compared
    // without regard to case. %20 and %09 are a space and a tab, which browsers drop when they
    // read a scheme, so that address would still run as javascript.
    struct {
        const char* url;
        bool refresh;
    } cases[] = {
        {"http%3A%2F%2Fmail.example%2F", true},
        {"HTTPS%3A%2F%2Fmail.example%2Fx", true},
        {"%2Fcgi-bin%2Ftarvel.cgi%3Fcmd%3Dflogin", true},
        {"login.html", true},
        {"javascript%3Aalert(1)", false},
        {"JaVaScRiPt%3Aalert(1)", false},
        {"%20java%09script%3Aalert(1)", false},
        {"data%3Atext%2Fhtml%2C%3Cscript%3Ealert(1)%3C%2Fscript%3E", false},
        {"vbscript%3Amsgbox(1)", false},
    };
    for (auto& c : cases) {
        cgi_result r = site.get(std::string("cmd=url&url=") + c.url);
        // Compares two truth values, so a missing refresh for a good address fails just as a
        // refresh for a bad one does.
        EXPECT_EQ(r.out.find("HTTP-EQUIV=\"Refresh\"") != std::string::npos, c.refresh) << c.url << "\n" << r.out;
        if (!c.refresh) {
            EXPECT_NE(r.out.find("Invalid URL"), std::string::npos) << c.url << "\n" << r.out;
        }
    }
}

TEST(ResponseRequest, EveryPageCarriesTheGuardLinesAndSessionPagesAreNotStored)
{
    cgi_site site(DEAD_POP);
    site.use_project_templates();
    auto [token, utokc] = session_of(site, "ann");
    ASSERT_FALSE(token.empty());
    const cgi_env cookie{{"HTTP_COOKIE", "utokc=" + utokc}};
    struct {
        const char* what;
        cgi_result r;
        bool no_store;
    } cases[] = {
        {"login page", site.get(""), false},
        {"refresh page", site.get("cmd=url&url=x.html"), false},
        {"login", site.post("", "cmd=login&user=ann&pass=pw"), true},
        {"session page", site.get("cmd=check&utoken=" + url_at(token), cookie), true},
        {"session page, token in a cookie", site.get("cmd=check", {{"HTTP_COOKIE", "utok=" + token + "; utokc=" + utokc}}), true},
        {"form of a session", site.post("", "stub=1&utoken=" + url_at(token), cookie), true},
        {"wap logout", site.post("cmd=lg", "url=http%3A%2F%2Fwap.example%2F&utoken=" + url_at(token), cookie), true},
    };
    for (auto& c : cases) {
        const std::string h = header_of(c.r.out);
        EXPECT_NE(h.find(GUARD), std::string::npos) << c.what << "\n" << h;
        EXPECT_EQ(h.find("Cache-Control: no-store\n") != std::string::npos, c.no_store) << c.what << "\n" << h;
        // The lines come after the header's own, the content type first.
        EXPECT_LT(h.find("Content-type: "), h.find(GUARD)) << c.what << "\n" << h;
    }
}

TEST(ResponseRequest, LogIsPrivateAndAnUnparsedMultipartBodyShowsNoPassword)
{
    cgi_site site(std::string(DEAD_POP) + "log form\n");
    site.use_project_templates();
    // A body sent as multipart that holds no part at all.
    const std::string body = "cmd=login&user=joe&pass=hunter2secret\r\n";
    cgi_result r = site.post("", body, {{"CONTENT_TYPE", "multipart/form-data; boundary=zzz"}});
    // Shows that the body was in fact logged; otherwise the missing password would prove nothing.
    ASSERT_NE(r.log.find("Line length"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hunter2secret"), std::string::npos) << r.log;
    struct stat st {};
    ASSERT_EQ(stat(site.log_path().c_str(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whether a lock file of the user is in its directory.
bool lock_left(const cgi_site& site, std::string_view user)
{
    // A directory that does not exist gives an empty loop, and so the answer false, instead of an
    // exception.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(site.path(dir_of(user)), ec))
        if (e.path().filename().string().find("lock") != std::string::npos) return true;
    return false;
}

TEST(ResponseRequest, NoSignalLeavesTheUsersLockBehind)
{
    // Each login holds the lock for a pause in which it gets a signal.
    cgi_site site(std::string(DEAD_POP) + "pause 3\nlog lock\n");
    site.use_project_templates();
    store_user(site, "sig");
    // The default action of each of these signals ends the process at once, which would leave the
    // lock file in place.
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
        const std::string body = "cmd=login&user=sig&pass=pw";
        auto run = site.start(cgi_site::get_env("", {{"REQUEST_METHOD", "POST"},
                                                     {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                     {"CONTENT_LENGTH", std::to_string(body.size())}}),
                              body);
        ASSERT_TRUE(run) << sig;
        // The pause begins once the lock is taken.
        for (int i = 0; i < 1000 && site.read("tarvel.log").find("++Pause for") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The signal must arrive while the lock is held; without the lock there, the check after
        // the run would pass for nothing.
        ASSERT_TRUE(lock_left(site, "sig")) << sig;
        kill(run->pid(), sig);
        // Reading to the end before waiting keeps the program from blocking on a full pipe.
        run->read_to_eof();
        // Status 0 tells that the request ran to its normal end; a process killed by the signal
        // would have no such status.
        EXPECT_EQ(run->wait(), 0) << sig;
        EXPECT_FALSE(lock_left(site, "sig")) << sig;
    }
}

TEST(ResponseRequest, WapLogoutWaitsForTheLockAndIsSaved)
{
    cgi_site site(std::string(DEAD_POP) + "lock_wait 10\n");
    site.use_project_templates();
    auto [token, utokc] = session_of(site, "wap");
    ASSERT_FALSE(token.empty());
    std::optional<lock_holder> other;
    other.emplace(site.path(dir_of("wap") + "/user"), 0);
    ASSERT_TRUE(other->holds());
    std::thread let_go([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->release();
    });
    cgi_result r = site.post("cmd=lg", "url=http%3A%2F%2Fwap.example%2F&utoken=" + url_at(token),
                             {{"HTTP_COOKIE", "utokc=" + utokc}});
    let_go.join();
    EXPECT_NE(r.out.find("Location: http://wap.example/"), std::string::npos) << r.out;
    EXPECT_NE(site.read(dir_of("wap") + "/user.dat").find("\nlast_login 0\n"), std::string::npos)
        << site.read(dir_of("wap") + "/user.dat");
}

// The logout's redirect goes to web addresses only: another scheme gets
// the logged-out page, and the user is logged out all the same.
TEST(ResponseRequest, WapLogoutRedirectsToWebAddressesOnly)
{
    cgi_site site(DEAD_POP);
    site.use_project_templates();
    struct {
        const char* url;
        const char* location;  // nullptr: no redirect
    } cases[] = {
        {"https%3A%2F%2Fwap.example%2Fa", "Location: https://wap.example/a\n"},
        {"%2Fstart", "Location: /start\n"},
        {"javascript%3Aalert(1)", nullptr},
        {"JaVa%09script%3Aalert(1)", nullptr},
        {"data%3Atext%2Fhtml%2C%3Cscript%3E", nullptr},
    };
    for (auto& c : cases) {
        auto [token, utokc] = session_of(site, "wap");
        ASSERT_FALSE(token.empty());
        cgi_result r = site.post("cmd=lg", std::string("url=") + c.url + "&utoken=" + url_at(token),
                                 {{"HTTP_COOKIE", "utokc=" + utokc}});
        EXPECT_EQ(r.status, 0) << c.url;
        if (c.location) {
            EXPECT_NE(r.out.find(c.location), std::string::npos) << c.url << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("Location:"), std::string::npos) << c.url << "\n" << r.out;
            EXPECT_EQ(r.out.find("alert(1)"), std::string::npos) << c.url << "\n" << r.out;
            EXPECT_NE(r.out.find("id=\"login\""), std::string::npos) << c.url << "\n" << r.out;
        }
        EXPECT_NE(site.read(dir_of("wap") + "/user.dat").find("\nlast_login 0\n"), std::string::npos) << c.url;
    }
}

TEST(ResponseRequest, ShowFieldWithoutAPageNamesTheFault)
{
    cgi_site site(DEAD_POP);
    site.use_project_templates();
    auto [token, utokc] = session_of(site, "amy");
    ASSERT_FALSE(token.empty());
    // The session is valid and show is set, but no page is named, so the error must come from the
    // missing template name and not from the login.
    cgi_result r = site.post("", "show=1&utoken=" + url_at(token), {{"HTTP_COOKIE", "utokc=" + utokc}});
    EXPECT_NE(r.out.find("Null template file name"), std::string::npos) << r.out;
}

}  // namespace
