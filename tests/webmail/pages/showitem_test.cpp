// The message body renderer and the attachment list, on stored messages.
#include "showitem.h"

#include <gtest/gtest.h>

#include "cgilib.h"
#include "fld_site.h"
#include "html_check.h"
#include "ini.h"
#include "mime64.h"
#include "msgfile.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "utf8.h"
#include "var.h"

namespace {

constexpr int FOLDER = 3;
constexpr int ID = 7;

struct ShowItemTest : ::testing::Test {
    fld_site site;

    void SetUp() override
    {
        g_ini.path_script = "/cgi-bin/tarvel.cgi";
        ini_set(INI_REPLY_PREFIX, ">");
        g_req.utoken = "ann@mail_tok en";
        user_record.xfolder = FOLDER;
        form_put("item", std::to_string(ID));
        form_put("fld", std::to_string(FOLDER));
    }

    void load(std::string_view message)
    {
        site.put_message(FOLDER, ID, message);
        ASSERT_EQ(msg_get_item(FOLDER, ID), 1);
    }

    static std::string captured(int quote = 0, std::string_view eol = "\n")
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        showitem_show(quote, eol);
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string shown(std::string_view message, int quote = 0)
    {
        load(message);
        return captured(quote);
    }
};

std::string link_of(int part, std::string_view name, bool tail)
{
    std::string u = "/cgi-bin/tarvel.cgi/" + std::string(name) +
                    "?cmd=item&amp;item=7&amp;utoken=ann@mail_tok%20en&amp;part=" + std::to_string(part) + "&amp;fld=3";
    if (tail) u += "&amp;/" + std::string(name);
    return u;
}

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

const std::string ALTERNATIVE =
    "From: a@example.org\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain\n"
    "\n"
    "plain version\n"
    "--alt\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>html <b>version</b></p>\n"
    "--alt--\n";

const std::string MIXED =
    "From: a@example.org\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\n"
    "\n"
    "--mix\n"
    "Content-Type: text/plain\n"
    "\n"
    "see <the> files\n"
    "--mix\n"
    "Content-Type: image/jpeg; name=\"photo one.jpg\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "/9j/4A==\n"
    "--mix\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename=\"<i>report<i>.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0x\n"
    "--mix--\n";

}  // namespace

TEST_F(ShowItemTest, AlternativeShowsTheHtmlOnAPageAndThePlainTextElsewhere)
{
    const std::string page = shown(ALTERNATIVE);
    EXPECT_TRUE(has(page, "<hr><div><p>html <b>version</b></p>")) << page;
    EXPECT_FALSE(has(page, "plain version")) << page;

    g_req.gwml = true;
    const std::string wml = captured();
    EXPECT_TRUE(has(wml, "plain version<br/>")) << wml;
    EXPECT_FALSE(has(wml, "html")) << wml;
    g_req.gwml = false;

    const std::string quoted = captured(1);
    EXPECT_TRUE(has(quoted, ">plain version\n")) << quoted;
    EXPECT_FALSE(has(quoted, "html")) << quoted;
}

TEST_F(ShowItemTest, MixedMessageWithInlinePartsAndWithout)
{
    user_record.v_inline = 1;
    const std::string page = shown(MIXED);
    EXPECT_TRUE(has(page, "<pre>\nsee &lt;the&gt; files\n</pre>")) << page;
    EXPECT_TRUE(has(page, "<img src=\"" + link_of(2, "photoone.jpg", false) + "\" alt=\"photo one.jpg\">")) << page;
    EXPECT_TRUE(has(page, "<a href=\"" + link_of(3, "ireporti.pdf", true) + "\">&lt;i&gt;report&lt;i&gt;.pdf</a>"))
        << page;
    EXPECT_EQ(html_check::problem(page, "/cgi-bin/tarvel.cgi/", false), "") << page;

    user_record.v_inline = 0;
    const std::string text_only = captured();
    EXPECT_TRUE(has(text_only, "see &lt;the&gt; files")) << text_only;
    EXPECT_FALSE(has(text_only, "<img")) << text_only;
    EXPECT_FALSE(has(text_only, "<a ")) << text_only;
}

TEST_F(ShowItemTest, CidImageIsShownOnceThroughItsReference)
{
    user_record.v_inline = 1;
    const std::string page = shown(
        "Content-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<p>logo: <img src=\"cid:logo@x\"></p>\n"
        "--r\nContent-Type: image/png; name=logo.png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
        "iVBORw0KGgo=\n"
        "--r--\n");
    EXPECT_TRUE(has(page, "<img src=\"" + link_of(2, "logo.png", false) + "\" alt=\"\">")) << page;
    EXPECT_EQ(page.find("<img"), page.rfind("<img")) << "the image part is not shown a second time: " << page;
}

TEST_F(ShowItemTest, HostileHtmlIsFilteredAfterDecoding)
{
    // A tag split by a soft line break, an encoded one and a base64 part.
    const std::string b64 = [] {
        std::string out;
        sencode_base64("<img src=x onerror=alert(2)><script>alert(3)</script>ok3", out);
        return out;
    }();
    const std::string page = shown(
        "Content-Type: multipart/mixed; boundary=m\n\n"
        "--m\nContent-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n"
        "<scr=\nipt>alert(1)</scr=\nipt><a href=3D\"javascript:alert(1)\">ok1</a>=3Cstyle=3Ebody{}=3C/style=3E\n"
        "--m\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\n" + b64.substr(0, 10) + "\n" +
        b64.substr(10) + "\n"
        "--m--\n");
    EXPECT_TRUE(has(page, "ok1")) << page;
    EXPECT_TRUE(has(page, "ok3")) << page;
    EXPECT_FALSE(has(page, "alert")) << page;
    EXPECT_FALSE(has(page, "body{}")) << page;
    EXPECT_EQ(html_check::problem(page, "/cgi-bin/tarvel.cgi/", false), "") << page;
}

TEST_F(ShowItemTest, SinglePartBodies)
{
    user_record.v_inline = 1;
    struct single_case {
        const char* what;
        std::string message;
        std::vector<std::string> want;
        std::vector<std::string> never;
    };
    const std::vector<single_case> cases = {
        {"base64 image: only its image",
         "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n/9j/4A==\n",
         {"<img src=\"" + link_of(99, "view.jpg", false) + "\""}, {"<pre>", "/9j/"}},
        {"base64 text is shown as text",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nSGVsbG8gPHdvcmxkPg==\n",
         {"<pre>\nHello &lt;world&gt;\n</pre>"}, {"SGVs"}},
        {"quoted-printable text joined",
         "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 au =\nlait\n", {"Caf\xc3\xa9 au lait\n"}, {"=E9"}},
        {"an HTML message through the filter",
         "Content-Type: text/html\n\n<p onclick=x>hi</p><script>alert(1)</script>\n", {"<p>hi</p>"}, {"onclick", "alert"}},
        {"two uuencoded files",
         "Subject: files\n\nhere:\nbegin 644 cat.txt\n#0V%T\n`\nend\nand\nbegin 644 pic.gif\n#86)C\n`\nend\nbye\n",
         {"<a href=\"" + link_of(100, "cat.txt", true) + "\"> Click for UUencoded Attachment cat.txt</a>",
          "<img src=\"" + link_of(101, "pic.gif", false) + "\"", "here:\n", "and\n", "bye\n"},
         {"#0V%T", "#86)C"}},
        {"a line that merely begins like a section is text", "\n\nbeginning of it\nbegin 644\n",
         {"beginning of it\n", "begin 644\n"}, {"Click"}},
    };
    for (auto& c : cases) {
        const std::string page = shown(c.message);
        for (auto& w : c.want) EXPECT_TRUE(has(page, w)) << c.what << ": " << page;
        for (auto& n : c.never) EXPECT_FALSE(has(page, n)) << c.what << ": " << page;
    }
}

// Each part's text is converted from its own charset before it is escaped
// or filtered; a charset that cannot be read is said before its part.
TEST_F(ShowItemTest, PartsAreShownInTheirCharsets)
{
    const std::string message =
        "Content-Type: multipart/mixed; boundary=m\n\n"
        "--m\nContent-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n"
        "\xf0\xd2\xc9\xd7\xc5\xd4\n"
        "--m\nContent-Type: text/plain; charset=\"ISO-2022-JP\"\n\n\x1b$B<B\x1b(B < x\n"
        "--m\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\n"
        "PGh0bWw+PGhlYWQ+PG1ldGEgY2hhcnNldD0ic2hpZnRfamlzIj48L2hlYWQ+PGJvZHk+PHA+k/qWe4zqPC9wPjwvYm9keT48L2h0bWw+\n"
        "--m\nContent-Type: text/html; charset=utf-7\n\n+ADw-script+AD4-alert(1)+ADw-/script+AD4-\n"
        "--m\nContent-Type: text/plain; charset=x-martian\n\nzorg \xe9\n"
        "--m\nContent-Type: text/plain\n\ncaf\xe9 \x93ok\x94\n"
        "--m--\n";
    const std::string page = shown(message);
    for (std::string_view want :
         {"<pre>\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n</pre>", "<pre>\n\xe5\xae\x9f &lt; x\n</pre>",
          "<p>\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e</p>",
          "<hr><p class=\"info\">The character set utf-7 of this text is not supported: it is shown as UTF-8.</p>\n"
          "<div>+ADw-script+AD4-alert(1)+ADw-/script+AD4-",
          "<p class=\"info\">The character set x-martian of this text is not supported: it is shown as UTF-8.</p>\n"
          "<pre>\nzorg \xef\xbf\xbd\n</pre>",
          "<pre>\ncaf\xc3\xa9 \xe2\x80\x9cok\xe2\x80\x9d\n</pre>"})
        EXPECT_TRUE(has(page, want)) << want << "\n" << page;
    EXPECT_FALSE(has(page, "<script")) << page;
    EXPECT_TRUE(utf8_valid(page)) << page;

    // The quoted reply is the same text, without the notes.
    g_show.done = false;
    const std::string quoted = captured(1);
    EXPECT_TRUE(has(quoted, ">\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n")) << quoted;
    EXPECT_TRUE(has(quoted, ">zorg \xef\xbf\xbd\n")) << quoted;
    EXPECT_FALSE(has(quoted, "not supported")) << quoted;

    // A WML page says it on a line of its own.
    g_req.gwml = true;
    g_show.done = false;
    const std::string wml = captured();
    EXPECT_TRUE(has(wml, "The character set x-martian of this text is not supported: it is shown as UTF-8.<br/>\n\nzorg"))
        << wml;
    g_req.gwml = false;

    // A plain body with uuencoded sections: its lines and its file names.
    const std::string uu = shown(
        "Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\n"
        "begin 644 \xf0\xd2.txt\n#0V%T\n`\nend\n");
    EXPECT_TRUE(has(uu, "<pre>\n\xd0\x9f\xd1\x80\xd0\xb8\n")) << uu;
    EXPECT_TRUE(has(uu, "Click for UUencoded Attachment \xd0\x9f\xd1\x80.txt</a>")) << uu;
    EXPECT_FALSE(has(uu, "not supported")) << uu;
}

TEST_F(ShowItemTest, NamesComeOutInUtf8)
{
    load("Content-Type: multipart/mixed; boundary=m\n\n--m\n\ntext\n"
         "--m\nContent-Type: text/plain\nContent-Disposition: attachment; filename*=koi8-r''%F0%D2%C9.txt\n\nx\n"
         "--m\nContent-Type: application/pdf; name=\"=?utf-8?B?R3LDvMOfZSA8Yj4ucGRm?=\"\n\nx\n"
         "--m\nContent-Type: application/pdf; name=\"caf\xe9.pdf\"\n\nx\n"
         "--m--\n");
    std::string names;
    const std::string list = showitem_part_list(names);
    EXPECT_TRUE(has(list, "\">\xd0\x9f\xd1\x80\xd0\xb8.txt</a>")) << list;
    EXPECT_TRUE(has(list, "\">Gr\xc3\xbc\xc3\x9f""e &lt;b&gt;.pdf</a>")) << list;
    EXPECT_TRUE(has(list, "\">caf\xc3\xa9.pdf</a>")) << list;
}

TEST_F(ShowItemTest, ALimitNeverCutsACharacter)
{
    std::string body;
    for (int i = 0; i < 300; i++) body += "\xe5\xae\x9f\xc3\xa9 ";
    user_record.body_limit = 700;
    const std::string first = shown("Content-Type: text/plain; charset=utf-8\n\n" + body + "\n");
    ASSERT_TRUE(has(first, "...")) << first;
    EXPECT_TRUE(utf8_valid(first)) << first;
    form_put("roffset", var_find("roffset"));
    g_out.gsent = 0;
    g_show.done = false;
    const std::string next = captured();
    EXPECT_TRUE(utf8_valid(next)) << next;
}

TEST_F(ShowItemTest, QuotedReplies)
{
    const std::string quoted = shown("Subject: x\n\nfirst <line>\nsecond\n", 1);
    EXPECT_EQ(quoted, ">first &lt;line&gt;\n>second\n");
    const std::string br = captured(1, "<br>");
    EXPECT_EQ(br, "&gt;first &lt;line&gt;<br>&gt;second<br>");
    // An HTML message is shown, not quoted.
    const std::string html = shown("Content-Type: text/html\n\n<p>hi</p>\n", 1);
    EXPECT_TRUE(has(html, "<p>hi</p>")) << html;
}

TEST_F(ShowItemTest, BodyLimitPagesALongBody)
{
    std::string body;
    for (int i = 0; i < 200; i++) body += "line number " + std::to_string(i) + " of the long body\n";
    user_record.body_limit = 2000;
    const std::string first = shown("Subject: long\n\n" + body);
    ASSERT_TRUE(has(first, "...")) << first;
    const long roffset = std::stol(var_find("roffset"));
    EXPECT_GT(roffset, 1000);
    EXPECT_LE(g_out.gsent, 2000 + 20);
    const std::string last_shown = first.substr(first.rfind('\n', first.size() - 4) + 1);

    // The next page starts at the blank before the offset.
    form_put("roffset", std::to_string(roffset));
    g_out.gsent = 0;
    g_show.done = false;
    const std::string next = captured();
    EXPECT_FALSE(has(next, "line number 0 of")) << next;
    const std::size_t body_at = next.find("<pre>\n") + 6;
    EXPECT_EQ(next[body_at], ' ') << next.substr(0, 80);
}

TEST_F(ShowItemTest, HeaderBlockAndAttachedMessage)
{
    user_record.v_headers = 1;
    const std::string page = shown(
        "From: =?utf-8?Q?J=C3=B6rg?= <j@example.org>\nSubject: <fwd>\n"
        "Content-Type: multipart/mixed; boundary=o\n\n"
        "--o\n\nsee attached\n"
        "--o\nContent-Type: message/rfc822\n\nFrom: inner@example.org\nSubject: inner subject\nX-Other: hidden\n\n"
        "inner body\n--o--\n");
    EXPECT_TRUE(has(page, "<pre>\nFrom: J\xc3\xb6rg ")) << page;
    EXPECT_TRUE(has(page, "Content-Type: multipart/mixed; boundary=o\n</pre>")) << page;
    EXPECT_TRUE(has(page, "Subject: &lt;fwd&gt;\n")) << page;
    EXPECT_TRUE(has(page, "Subject: inner subject")) << page;
    EXPECT_TRUE(has(page, "inner body")) << page;
    EXPECT_FALSE(has(page, "X-Other")) << page;
}

TEST_F(ShowItemTest, PlaceholderRepairNeedsTheRemoteFlag)
{
    const std::string notice =
        "I9: This message was too large to cache (99 kbytes) so it has been left on the server.";
    for (bool remote : {false, true}) {
        idx_rec rec;
        rec.set(H_SUBJECT, "big");
        rec.set(H_REMOTE, remote ? "1" : "0");
        rec.set(H_FLAGS, "read,");
        ASSERT_EQ(fld_readxov(FOLDER), 1);
        const int id = fld_addxov(rec);
        ASSERT_GE(id, 0);
        form_put("item", std::to_string(id));
        site.put_message(FOLDER, id, "Subject: big\n\n" + notice + "\n");
        ASSERT_EQ(msg_get_item(FOLDER, id), 1);
        g_show.done = false;
        const std::string page = captured();
        EXPECT_EQ(has(page, "Message was cached but not flagged. Repairing"), remote) << page;
        ASSERT_EQ(fld_readxov(FOLDER), 1);
        const std::string_view flags = fld_getrec(fld_findid(id))->get(H_FLAGS);
        EXPECT_EQ(flags.find("rbody,") != std::string_view::npos, remote) << flags;
        EXPECT_EQ(flags.find("read,") == std::string_view::npos, remote) << flags;
    }
}

TEST_F(ShowItemTest, AttachmentList)
{
    load("Content-Type: multipart/mixed; boundary=m\n\n"
         "--m\n\ntext\n"
         "--m\nContent-Type: application/pdf; name=\"my report.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0x\n"
         "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\nhi\n"
         "--m\nContent-Type: image/gif; NAME=\"caps.gif\"\n\nGIF\n"
         "--m--\n");
    std::string names;
    const std::string list = showitem_part_list(names);
    EXPECT_EQ(list, "<a href=\"" + link_of(2, "myreport.pdf", true) + "\">my report.pdf</a> , <a href=\"" +
                        link_of(3, "message1", true) + "\">message 1</a> , <a href=\"" + link_of(4, "caps.gif", true) +
                        "\">caps.gif</a> ");
    EXPECT_EQ(names, "myreport.pdf message1 caps.gif ");
    std::string name;
    EXPECT_EQ(showitem_part_next(name, 0), 2);
    EXPECT_EQ(name, "my report.pdf");
    EXPECT_EQ(showitem_part_next(name, 4), -1);
    EXPECT_EQ(showitem_part_find("<none@x>"), -1);

    ini_set(INI_NO_SLASH_FILENAME, "true");
    EXPECT_EQ(showitem_part_link(2, "a.pdf", true),
              "/cgi-bin/tarvel.cgi?cmd=item&item=7&utoken=ann@mail_tok%20en&part=2&fld=3&/a.pdf");
}

TEST_F(ShowItemTest, PagesWithMessageContentCarryTheirPolicy)
{
    const std::string base =
        "default-src 'self'; script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'self'; "
        "frame-ancestors 'self'; style-src 'self' 'nonce-";
    for (int remote : {0, 1}) {
        g_out.contdone = false;
        user_record.v_exec = remote;
        show_csp();
        const std::string nonce = var_find("csp_nonce");
        EXPECT_EQ(nonce.size(), 24u);
        const std::string want = base + nonce + "'" + (remote ? "; img-src 'self' http: https:" : "");
        EXPECT_EQ(g_out.csp, want);
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        do_content();
        fflush(stdout);
        const std::string header = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(has(header, "Content-Security-Policy: " + want + "\n")) << header;
    }
    show_csp();
    const std::string again = var_find("csp_nonce");
    show_csp();
    EXPECT_NE(var_find("csp_nonce"), again) << "a new nonce for every page";
}
