// Dispatch of whole requests, seen through the page, the exit status and
// the log lines of the dispatch.
#include <gtest/gtest.h>

#include <string>

#include "cgi_run.h"

namespace {

// Position of `line` in the log, failing the test when it is missing.
std::size_t at(const cgi_result& r, const std::string& line)
{
    // EXPECT only records the failure, so a missing line still returns npos and the caller's later
    // checks run too. The first match is returned, which matters for texts logged more than once.
    std::size_t p = r.log.find(line);
    EXPECT_NE(p, std::string::npos) << "no \"" << line << "\" in:\n" << r.log;
    return p;
}

TEST(QueryLength, OverTheLimitIsAHackingAttempt)
{
    cgi_site site;
    std::string q = "cmd=flogin&x=";
    // The prefix has 13 characters, so 2035 times 'a' fill the query to exactly 2048, the longest
    // one still accepted. One more 'a' makes 2049 and is refused.
    std::string ok = q + std::string(2048 - q.size(), 'a');
    cgi_result r = site.get(ok);
    EXPECT_EQ(r.status, 0);
    at(r, "Query cmd = flogin");

    r = site.get(ok + "a");
    EXPECT_EQ(r.status, 1);
    const std::string msg = "*** Hacking attempt from 127.0.0.1  reported to sysadmin ***";
    EXPECT_NE(r.out.find(msg), std::string::npos) << r.out;
    at(r, msg);
    // The command in the error line is empty: the refusal comes before the query is taken apart,
    // so flogin is neither logged nor run.
    at(r, "Finished with error cmd=\n");
    EXPECT_EQ(r.log.find("Query cmd"), std::string::npos) << r.log;
}

TEST(Query, CommandOfTheQueryWinsOverThePostBody)
{
    cgi_site site;
    // The first argument is the query, the second the body. Both name a command here, and the log
    // must show that the body's was not even considered.
    cgi_result r = site.post("cmd=flogin", "cmd=login&new=1");
    EXPECT_EQ(r.status, 0);
    at(r, "Query cmd = flogin");
    EXPECT_EQ(r.log.find("Method is post"), std::string::npos) << r.log;

    // With an empty query the body supplies the command, and the other of the two log lines
    // appears.
    r = site.post("", "cmd=login");
    at(r, "Method is post, cmd=(login) \n");
    EXPECT_EQ(r.log.find("Query cmd"), std::string::npos) << r.log;
}

TEST(Query, KeyButtonsLeaveTheFormCommandAlone)
{
    cgi_site site;
    // The body holds a button field as well as cmd=login. The button is logged as p, and the form
    // command stays empty instead of becoming login.
    cgi_result r = site.post("", "r_keysave.x=3&cmd=login");
    at(r, "p=r_keysave.x");
    at(r, "Method is post, cmd=() \n");
}

TEST(Query, VirtualHostOfTheQuery)
{
    cgi_site site;
    // The name is compared after URL decoding: %3B is a semicolon and %0D%0A a line break, which
    // could otherwise start a header of its own. Refused and empty names fall back to localhost;
    // an accepted one is put in lower case.
    struct {
        const char* query;
        const char* host;
    } cases[] = {
        {"vhost=Other.Example", "host=other.example\n"},
        {"vhost=a%3Bb", "host=localhost\n"},                     // refused
        {"vhost=x%0D%0ASet-Cookie:%20a", "host=localhost\n"},  // refused
        {"vhost=", "host=localhost\n"},
    };
    for (auto& c : cases) {
        cgi_result r = site.get(c.query);
        // The newline at the end of each expected host makes the match exact, so a host with
        // something after it fails.
        EXPECT_NE(r.log.find(c.host), std::string::npos) << c.query << ":\n" << r.log;
    }
}

TEST(Query, UrlRefreshPageEscapesTheAddress)
{
    cgi_site site;
    // In the address %22 decodes to a double quote and %3E to a greater-than sign. Both would end
    // the attribute or the tag early, so they must come out as entities.
    cgi_result r = site.get("cmd=url&url=http://x.example/a%22b%3E");
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so an extra header or a second page fails as well.
    EXPECT_EQ(r.out,
              "Content-type: text/html\nReferrer-Policy: no-referrer\nX-Frame-Options: SAMEORIGIN\n"
              "X-Content-Type-Options: nosniff\n\n"
              "<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; "
              "URL=http://x.example/a&quot;b&gt;\"></head><body></body></html>\n");
}

TEST(Query, UrlRefreshPageHeaderIsTheOnlyHeader)
{
    // A second command's page goes on after the refresh page's own header.
    cgi_site site;
    for (std::string_view q : {"cmd=url&url=x&process=list", "cmd=url&url=x&process=show_tpl"}) {
        cgi_result r = site.get(q);
        EXPECT_EQ(r.status, 0) << q;
        // The search minds case: "X-Content-Type-Options" has a capital T and is not counted.
        EXPECT_EQ(count_of(r.out, "Content-type:"), 1) << q << ":\n" << r.out;
    }
}

TEST(Query, CheckWritesTheSessionStatusLine)
{
    cgi_site site;
    // Without a session the check answers in its body with an -ERR line, while the exit status
    // stays 0.
    cgi_result r = site.get("cmd=check");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("-ERR Error: User token not available."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("+OK"), std::string::npos) << r.out;
}

TEST(Ends, FailedLogoutTakesTheErrorEnd)
{
    cgi_site site;
    // A token of nobody's: the logout's load of the user fails.
    cgi_result r = site.post("cmd=logout", "utoken=nobody%40x_1");
    EXPECT_EQ(r.status, 1);
    at(r, "Finished with error cmd=logout");
    // A link logs nobody out: refused before the logout runs.
    r = site.get("cmd=logout&utoken=nobody%40x_1");
    EXPECT_EQ(r.status, 0);
    at(r, "Refused logout: not a form of this site with the session in it");
}

TEST(Ends, ProcessRunsASecondCommandOnce)
{
    cgi_site site;
    cgi_result r = site.get("cmd=flogin&process=manager");
    EXPECT_EQ(r.status, 0);
    // The newline ends each searched text, so a longer command name cannot match in its place.
    std::size_t first = at(r, "Query cmd = flogin\n");
    std::size_t end1 = at(r, "Finished cmd=flogin\n");
    std::size_t second = at(r, "Query cmd = manager\n");
    std::size_t end2 = at(r, "Finished cmd=manager\n");
    EXPECT_LT(first, end1);
    EXPECT_LT(end1, second);
    EXPECT_LT(second, end2);
    // The order alone would also hold if manager ran again; the count of two rules that out.
    EXPECT_EQ(count_of(r.log, "Query cmd = "), 2);
}

TEST(Ends, EmptyProcessShowsOnlyTheLoginPage)
{
    cgi_site site;
    // The counts below need the real login page, whose doctype stands for one whole page.
    site.use_project_templates();
    // The first command's page is held back; the second is the login page.
    cgi_result r = site.get("cmd=flogin&process=");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.out, "<!DOCTYPE html>"), 1) << r.out;
    EXPECT_EQ(count_of(r.out, "Content-type"), 1) << r.out;
    // The second command is the empty one, and it starts only after flogin has finished.
    EXPECT_LT(at(r, "Finished cmd=flogin\n"), at(r, "Query cmd = \n"));
}

TEST(Ends, ProcessLogoutEndsTheRequestItself)
{
    cgi_site site;
    // Without a session the logout fails: the error end, status 1.
    cgi_result r = site.post("cmd=flogin&process=logout", "utoken=nobody%40x_1");
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(at(r, "Finished cmd=flogin\n"), at(r, "Finished with error cmd=logout\n"));
}

TEST(Ends, ErrorDoRunsInPlaceOfTheErrorPage)
{
    // The manager page turned off: a command that fails without a session.
    cgi_site site("no_manager true\n");
    site.use_project_templates();
    cgi_result r = site.get("cmd=manager&error_do=flogin");
    EXPECT_EQ(r.status, 0);
    // The login page in place of the error page, not both; it says what
    // went wrong.
    EXPECT_EQ(count_of(r.out, "<!DOCTYPE html>"), 1) << r.out;
    EXPECT_NE(r.out.find("id=\"login\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("could not be completed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Command not available"), std::string::npos) << r.out;
    EXPECT_LT(at(r, "Query cmd = manager\n"), at(r, "Query cmd = flogin\n"));
    EXPECT_EQ(count_of(r.log, "Query cmd = "), 2);
}

TEST(Ends, ImageIsNotServedForACommand)
{
    cgi_site site;
    // The length is given because the data holds a zero byte; without it the string would stop
    // after the six characters of "GIF89a".
    site.write("templates/logo.gif", std::string("GIF89a\0\1", 8));
    cgi_result r = site.get("cmd=list", {{"PATH_INFO", "/logo.gif"}});
    EXPECT_EQ(r.out.find("GIF89a"), std::string::npos) << r.out;
    at(r, "Query cmd = list");
}

}  // namespace
