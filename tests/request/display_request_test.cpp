// The message page and part download as the built program serves them with
// the shipped templates: the page's policy header, remote images left out
// until the user asks for them, inline parts through their links, and
// downloads that a browser saves instead of running.
#include "cgi_run.h"
#include "cgi_session.h"
#include "mime64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The login relies on the password stored in user.dat below, not on a mail server answering at
// port 1.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

// Three parts, numbered from 1 in the requests: the HTML text, the image it shows through
// cid:logo@x, and an attached HTML page. The three alert numbers tell apart an event attribute, a
// script in the text and a script in the attachment.
const char* const HTML_MAIL =
    "From: a@example.org\nSubject: news\nContent-Type: multipart/related; boundary=r\n\n"
    "--r\nContent-Type: text/html\n\n"
    "<p onclick=\"alert(1)\">Hello <img src=\"http://tracker.example/p.gif\"> <img src=\"cid:logo@x\"></p>"
    "<script>alert(2)</script>\n"
    "--r\nContent-Type: image/gif; name=logo.gif\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
    "R0lGODlhAQABAAAAACw=\n"
    "--r\nContent-Type: text/html; name=page.html\nContent-Disposition: attachment; filename=page.html\n\n"
    "<script>alert(3)</script>\n"
    "--r--\n";

// A site with one user and one message in folder 0, already logged in. The files must be in place
// before the login, since it checks the password against user.dat.
struct display_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    display_site()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") + "v_inline 1\n");
        site.write(DIR + "/0/m_1.dat", HTML_MAIL);
        auto l = cgi_login(site, "joe", "pw");
        // A failed login leaves the session empty, and the requests of the test then go out
        // without a valid one.
        if (l) s = *l;
    }
    // Both halves of the session are sent: the token in the query, after the given fields, and the
    // cookie in the environment.
    cgi_result get(std::string_view query) const { return site.get(std::string(query) + "&" + s.utoken(), s.cookie()); }
};

// The +1 keeps the newline of the last header, so that tests can search for whole lines ending in
// "\n". Without a blank line npos + 1 wraps to 0 and the result is empty.
std::string header_of(const cgi_result& r) { return r.out.substr(0, r.out.find("\n\n") + 1); }
std::string body_of(const cgi_result& r) { return r.out.substr(r.out.find("\n\n") + 2); }
bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

}  // namespace

TEST(DisplayRequest, MessagePageCarriesItsPolicyAndHoldsRemoteImagesBack)
{
    display_site d;
    const cgi_result page = d.get("cmd=item&item=1&fld=0");
    ASSERT_EQ(page.status, 0);
    const std::string head = header_of(page);
    EXPECT_TRUE(has(head, "Content-Security-Policy: default-src 'self'; script-src 'none'; object-src 'none'; "
                          "base-uri 'none'; form-action 'self'; frame-ancestors 'self'; style-src 'self' 'nonce-"))
        << head;
    EXPECT_FALSE(has(head, "img-src")) << head;
    const std::string body = body_of(page);
    EXPECT_FALSE(has(body, "tracker.example")) << body;
    EXPECT_FALSE(has(body, "alert")) << body;
    EXPECT_FALSE(has(body, "onclick")) << body;
    EXPECT_TRUE(has(body, "id=\"show_remote\"")) << body;
    // The page's own style block carries the nonce of its header.
    const std::size_t n = head.find("'nonce-") + 7;
    const std::string nonce = head.substr(n, head.find('\'', n) - n);
    EXPECT_TRUE(has(body, "<style nonce=\"" + nonce + "\">")) << body.substr(0, 400);
    // The cid: image is its part's link, and that part is not listed again.
    EXPECT_TRUE(has(body, "logo.gif?cmd=item&amp;item=1&amp;")) << body;
    EXPECT_EQ(count_of(body, "logo.gif?cmd=item"), 1) << body;

    // The page's link loads them, and only them: the filter stays on.
    const std::size_t at = body.find("id=\"show_remote\" href=\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(has(body.substr(at), "v_exec=on\">Load them</a>")) << body.substr(at, 200);
    const cgi_result asked = d.get("cmd=item&item=1&fld=0&v_exec=on");
    EXPECT_TRUE(has(header_of(asked), "; img-src 'self' http: https:")) << header_of(asked);
    EXPECT_TRUE(has(body_of(asked), "<img src=\"http://tracker.example/p.gif\" alt=\"\">")) << body_of(asked);
    EXPECT_FALSE(has(body_of(asked), "alert")) << body_of(asked);
    EXPECT_FALSE(has(body_of(asked), "show_remote"));
}

TEST(DisplayRequest, PartsDownloadAsFilesAndActiveOnesAsBytes)
{
    display_site d;
    const cgi_result gif = d.get("cmd=item&item=1&fld=0&part=2");
    EXPECT_TRUE(has(header_of(gif), "Content-type: image/gif\n")) << header_of(gif);
    EXPECT_TRUE(has(header_of(gif), "Content-Disposition: attachment; filename=\"logo.gif\"\n"));
    EXPECT_TRUE(has(header_of(gif), "X-Content-Type-Options: nosniff\n"));
    // The base64 text decodes to 14 bytes, some of them zero, so the length has to be given for
    // the comparison.
    EXPECT_EQ(body_of(gif), std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00,", 14));

    const cgi_result html = d.get("cmd=item&item=1&fld=0&part=3");
    // A browser would run a text/html part under the site's own address. Sent as plain bytes it is
    // only saved, and its content, script included, stays unchanged.
    EXPECT_TRUE(has(header_of(html), "Content-type: application/octet-stream\n")) << header_of(html);
    EXPECT_TRUE(has(header_of(html), "Content-Disposition: attachment; filename=\"page.html\"\n"));
    EXPECT_EQ(body_of(html), "<script>alert(3)</script>\n");

    // The message has three parts, so part 8 does not exist: the answer is an empty body with a
    // length of 0, not the message page.
    const cgi_result none = d.get("cmd=item&item=1&fld=0&part=8");
    EXPECT_TRUE(has(header_of(none), "Content-length: 0\n")) << header_of(none);
    EXPECT_EQ(body_of(none), "");
}

// A part is read from the message file as it is sent: a download of 30 MB
// needs a few megabytes of memory, and its bytes come back whole. (The
// test holds nothing big while the program runs: a forked child counts its
// parent's memory until it runs the program.)
TEST(DisplayRequest, ABigPartDownloadsInLittleMemory)
{
    display_site d;
    std::size_t size = 0, sum = 0;
    {
        std::string data(30u << 20, '\0');
        unsigned x = 1;
        for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        std::string b64, message = "From: a@example.org\nContent-Type: application/octet-stream; name=big.bin\n"
                                   "Content-Transfer-Encoding: base64\n\n";
        sencode_base64(data, b64);
        for (std::size_t i = 0; i < b64.size(); i += 76) message += b64.substr(i, 76) + "\n";
        d.site.write(DIR + "/0/m_2.dat", message);
        size = data.size();
        sum = std::hash<std::string>{}(data);
    }
    const cgi_result r = d.get("cmd=item&item=2&fld=0&part=99");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(header_of(r), "Content-length: " + std::to_string(size) + "\n")) << header_of(r);
    const std::string body = body_of(r);
    EXPECT_EQ(body.size(), size);
    EXPECT_EQ(std::hash<std::string>{}(body), sum);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(r.max_rss_kb, 16 * 1024) << "peak memory of the download";
#endif
}
