// The diagnostics pages as a web server serves them: off unless the
// settings turn them on, no session needed, every secret masked on the
// settings listing and every value escaped, and the test page's checks of
// the files and of the POP3 and SMTP connections.
#include "cgi_run.h"
#include "ini.h"
#include "nlib.h"
#include "loopback.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string body_of(const cgi_result& r)
{
    const std::size_t p = r.out.find("\n\n");
    return p == std::string::npos ? "" : r.out.substr(p + 2);
}

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

TEST(DiagRequest, OffUnlessTurnedOn)
{
    struct {
        const char* settings;
        bool on;
    } cases[] = {
        {"", false},  // no line: off
        {"notest true\n", false},
        {"notest\n", false},  // a key alone changes nothing
        {"notest false\n", true},
    };
    for (auto& c : cases)
        for (const char* cmd : {"showini", "test"}) {
            cgi_site site(std::string("pophost 127.0.0.1\nport 1\nsmtphost 127.0.0.1\nsmtp_port 1\n") + c.settings);
            const cgi_result r = site.get(std::string("cmd=") + cmd);
            EXPECT_EQ(r.status, 0) << cmd << " " << c.settings;
            EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u) << r.out;
            EXPECT_EQ(body_of(r).empty(), !c.on) << cmd << " " << c.settings << r.out;
            EXPECT_FALSE(nl_file_exists(site.path("work/test.tmp")));
        }
}

TEST(DiagRequest, ListingMasksSecretsAndEscapesValues)
{
    cgi_site site(
        "notest false\n"
        "manager_password m4nager-secret\n"
        "testweb_pass tw-secret\n"
        "testweb2_pass tw2-secret\n"
        "hide_key abcdefghijklmnopqrstuvwxyzabc\n"
        "auto_login 1 http://x.example/al /srv/passfiles\n"
        "helpemail <script>alert(1)</script>\n"
        "domain a&b\"c.example\n");
    site.write("templates/res.dat", "advert:<b>ads</b>\n");
    const cgi_result r = site.get("cmd=showini");
    const std::string page = body_of(r);
    ASSERT_EQ(r.status, 0);
    for (const char* secret : {"m4nager-secret", "tw-secret", "tw2-secret", "abcdefghijklmnopqrstuvwxyzabc",
                               "/srv/passfiles"})
        EXPECT_FALSE(has(page, secret)) << secret << "\n" << page;
    EXPECT_TRUE(has(page, "<tr><td>manager_password</td><td>...</td><td>*****</td></tr>\n")) << page;
    EXPECT_TRUE(has(page, "<tr><td>hide_key</td><td>...</td><td>*****</td></tr>\n")) << page;
    EXPECT_TRUE(has(page, "<tr><td>helpemail</td><td>...</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td></tr>"))
        << page;
    EXPECT_TRUE(has(page, "<td>a&amp;b&quot;c.example</td>")) << page;
    EXPECT_TRUE(has(page, "<td>Web Advert:</td><td>...</td><td>&lt;b&gt;ads&lt;/b&gt;</td>\n")) << page;
    EXPECT_FALSE(has(page, "<script>")) << page;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u) << page;
    EXPECT_TRUE(has(page, "<title>Tarvel Config Settings\n</title>")) << page;
    // The skeleton of every page: skip link, then the menu, then <main> with the heading.
    const std::size_t skip = page.find("<a class=\"skip\" href=\"#main\">"), nav = page.find("<nav "),
                      main = page.find("<main id=\"main\">"),
                      h1 = page.find("<h1>Tarvel 2.8a Config Settings for ");
    EXPECT_LT(skip, nav) << page;
    EXPECT_LT(nav, main) << page;
    EXPECT_LT(main, h1) << page;
    EXPECT_NE(h1, std::string::npos) << page;
    EXPECT_TRUE(page.ends_with("</table>\n</main>\n</body></html>\n")) << page;
    // Every setting, in table order, from the first to the last.
    const std::size_t first = page.find("<tr><td>templates</td>"), last = page.find("<tr><td>hide_key</td>");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, page.find("<tr><td>pophost</td>"));
    EXPECT_LT(page.find("<tr><td>smtp_auth</td>"), last);
    EXPECT_EQ(count_of(page, "<tr><td>"), INI_COUNT) << page;
}

TEST(DiagRequest, TestPageChecksFilesAndConnections)
{
    // A POP3 server that answers, an SMTP port that refuses.
    scripted_peer pop([](const scripted_peer::conn& c) { c.send("+OK ready\r\n"); });
    const int closed = loopback_free_port();
    cgi_site site("notest false\npophost 127.0.0.1\nport " + std::to_string(pop.port()) +
                  "\nsmtphost 127.0.0.1\nsmtp_port " + std::to_string(closed) + "\n");
    site.write("templates/login.tpl", "login\n");
    const cgi_result r = site.get("cmd=test", {{"SERVER_NAME", "mail<x>.example"}});
    const std::string page = body_of(r);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(page, "<h1>Tarvel 2.8a(build 10b) Test Results for ")) << page;
    EXPECT_TRUE(has(page, "<tr><td>Argv[0]</td><td>" + site.path("tarvel.cgi") + "</td><td></td></tr>\n")) << page;
    EXPECT_TRUE(has(page, "<tr><td>SERVER_NAME</td><td>mail&lt;x&gt;.example</td><td></td></tr>\n")) << page;
    EXPECT_TRUE(has(page, "<tr><td>log_file</td><td>" + site.log_path() + "</td><td>Succeeded</td></tr>\n")) << page;
    EXPECT_TRUE(has(page, "<tr><td>Read template file</td><td>" + site.path("templates/login.tpl") +
                              "</td><td>Succeeded</td></tr>\n"))
        << page;
    EXPECT_TRUE(has(page, "<tr><td>Write to template area</td><td>" + site.path("templates/test.tmp") +
                              "</td><td>Succeeded</td></tr>\n"))
        << page;
    EXPECT_TRUE(has(page, "<tr><td>Write to work area</td><td>" + site.path("work/test.tmp") +
                              "</td><td>Succeeded</td></tr>\n"))
        << page;
    EXPECT_TRUE(has(page, "<tr><td>POP Open</td><td>127.0.0.1:" + std::to_string(pop.port()) +
                              "</td><td>Succeeded</td></tr>\n"))
        << page;
    EXPECT_TRUE(has(page, "<tr><td>SMTP Open</td><td>127.0.0.1:" + std::to_string(closed) +
                              "</td><td>Failed:111</td></tr>\n"))
        << page;
    EXPECT_EQ(pop.connections(), 1);
    EXPECT_FALSE(nl_file_exists(site.path("work/test.tmp")));
    EXPECT_FALSE(nl_file_exists(site.path("templates/test.tmp")));
}

TEST(DiagRequest, TestPageNeverWritesThroughALink)
{
    cgi_site site("notest false\npophost 127.0.0.1\nport 1\nsmtphost 127.0.0.1\nsmtp_port 1\n");
    const std::string target = site.path("elsewhere");
    ASSERT_EQ(symlink(target.c_str(), site.path("work/test.tmp").c_str()), 0);
    const std::string page = body_of(site.get("cmd=test"));
    EXPECT_TRUE(has(page, "<tr><td>Write to work area</td><td>" + site.path("work/test.tmp") +
                              "</td><td>Failed</td></tr>\n"))
        << page;
    EXPECT_TRUE(has(page, "<tr><td>Read template file</td><td>" + site.path("templates/login.tpl") +
                              "</td><td>Failed</td></tr>\n"))
        << page;
    EXPECT_FALSE(nl_file_exists(target));
}

}  // namespace
