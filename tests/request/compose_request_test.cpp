// The compose, reply, reply-to-all and forward-as-edit pages as the built
// program serves them with the shipped templates: what they fill in from
// the stored message, that every value from it is escaped where it lands,
// the marks they leave, and the idle time-out that the "sw" mark of a
// compose view spares for the send that follows and for nothing else.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <regex>
#include <string>

namespace {

constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

const char* const PLANS =
    "From: Carol Example <carol@example.org>\n"
    "To: Joe <joe@example.net>, dan@example.org\n"
    "Cc: erin@example.org\n"
    "Subject: Plans\n"
    "Date: Thu, 10 Dec 2026 09:00:00 +0000\n"
    "Message-ID: <m1@example.org>\n"
    "References: <r0@example.org>\n"
    "\n"
    "First line\n"
    "Last line\n";

// There is no References header, so the reply has to build its chain from In-Reply-To and then
// Message-ID: m0, m2. The subject already starts with "Re:", which must not be doubled.
const char* const WITH_REPLY_TO =
    "From: Carol Example <carol@example.org>\n"
    "Reply-To: The List <list@example.org>\n"
    "Subject: Re: Agenda\n"
    "Message-ID: <m2@example.org>\n"
    "In-Reply-To: <m0@example.org>\n"
    "\n"
    "See you\n";

// Each value tries to break out of a different place: the subject and the Message-ID out of a
// quoted attribute, the body out of the textarea.
const char* const HOSTILE =
    "From: \"<b>Eve</b>\" <eve@example.org>\n"
    "Subject: \"><script>alert(1)</script>\n"
    "Message-ID: <m3\"onmouseover=\"x@example.org>\n"
    "Content-Type: text/plain\n"
    "\n"
    "</textarea><script>alert(2)</script>\n";

const char* const WITH_FILE =
    "From: Carol Example <carol@example.org>\n"
    "Subject: Figures\n"
    "Message-ID: <m4@example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\nContent-Type: text/plain\n\nThe figures are attached.\n"
    "--b\nContent-Type: application/octet-stream; name=\"figures.bin\"\n"
    "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"figures.bin\"\n\n"
    "AAECAw==\n--b--\n";

// Messages m_1 to m_4 in folder 0 are what the tests ask for as item=1 to item=4 with fld=0. The
// files are written before the login, so the session starts on the stored settings.
struct compose_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    compose_site()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") +
                                          "dflt_reply joe@example.net\nv_inline 1\n");
        site.write(DIR + "/0/m_1.dat", PLANS);
        site.write(DIR + "/0/m_2.dat", WITH_REPLY_TO);
        site.write(DIR + "/0/m_3.dat", HOSTILE);
        site.write(DIR + "/0/m_4.dat", WITH_FILE);
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    // The token is joined on with "&", so the query must hold at least one parameter. The cookie
    // goes along with it.
    cgi_result get(std::string_view query) const { return site.get(std::string(query) + "&" + s.utoken(), s.cookie()); }
    std::string page(std::string_view query) const
    {
        const cgi_result r = get(query);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out.substr(r.out.find("\n\n") + 2);
    }
    std::string file(std::string_view name) const { return site.read(DIR + "/" + std::string(name)); }
};

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

// The value of the form field `name` of a page.
std::string field(const std::string& page, const std::string& name)
{
    std::smatch m;
    // The value comes back still escaped, so callers compare with "&lt;" and not "<". An empty
    // field gives "", a missing one "(none)".
    const std::regex input("name=\"" + name + "\" value=\"([^\"]*)\"");
    if (std::regex_search(page, m, input)) return m[1];
    // Second try for a tag with other attributes between name and value; [^>]* keeps the match
    // inside that same tag.
    const std::regex input2("name=\"" + name + "\"[^>]*value=\"([^\"]*)\"");
    return std::regex_search(page, m, input2) ? m[1].str() : "(none)";
}

// The text of the textarea `message`.
std::string message_text(const std::string& page)
{
    const std::size_t a = page.find("name=\"message\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    // Ends at the first closing tag, so a body that closed the textarea itself would show up here
    // as cut text.
    return page.substr(b, page.find("</textarea>", b) - b);
}

}  // namespace

TEST(ComposeRequest, ReplyPagesFilledFromTheMessage)
{
    compose_site d;
    struct {
        const char* what;
        const char* query;
        std::string to, subject, in_reply_to, references, text;
    } cases[] = {
        {"reply", "cmd=reply&item=1&fld=0", "carol@example.org", "Re: Plans",
         "&lt;m1@example.org&gt;", "&lt;r0@example.org&gt; &lt;m1@example.org&gt;",
         "On Thu, 10 Dec 2026 09:00:00 +0000, Carol Example wrote:\n>First line\n>Last line\n"},
        {"reply to a list", "cmd=reply&item=2&fld=0", "list@example.org", "Re: Agenda",
         "&lt;m2@example.org&gt;", "&lt;m0@example.org&gt; &lt;m2@example.org&gt;", ">See you\n"},
        {"reply to all, without oneself", "cmd=replyall&item=1&fld=0",
         "carol@example.org,dan@example.org,erin@example.org", "Re: Plans", "&lt;m1@example.org&gt;",
         "&lt;r0@example.org&gt; &lt;m1@example.org&gt;", ">First line\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string page = d.page(c.query);
        EXPECT_EQ(field(page, "to"), c.to) << page;
        EXPECT_EQ(field(page, "subject"), c.subject);
        EXPECT_EQ(field(page, "in_reply_to"), c.in_reply_to);
        EXPECT_EQ(field(page, "references"), c.references);
        EXPECT_EQ(field(page, "cc"), "");
        EXPECT_TRUE(has(message_text(page), c.text)) << message_text(page);
    }
    // The pages mark nothing (the send does), and the next request's
    // time-out is spared.
    const std::string index = d.file("0/index.dat");
    EXPECT_EQ(count_of(index, "replied,"), 0) << index;
    EXPECT_TRUE(has(d.file("user.dat"), "\nsw 1\n"));
}

TEST(ComposeRequest, ValuesOfAHostileMessageStayInTheirFields)
{
    compose_site d;
    for (const char* cmd : {"reply", "replyall", "forward_edit"}) {
        SCOPED_TRACE(cmd);
        const std::string page = d.page(std::string("cmd=") + cmd + "&item=3&fld=0");
        EXPECT_FALSE(has(page, "<script")) << page;
        EXPECT_FALSE(has(page, "<b>Eve")) << page;
        // The word must be missing even in escaped form, so this Message-ID may not reach the page
        // at all.
        EXPECT_FALSE(has(page, "onmouseover")) << page;
        // The one closing tag is the page's own; a second would come from the body.
        EXPECT_EQ(count_of(page, "</textarea>"), 1) << page;
        // The body must be escaped, not dropped.
        EXPECT_TRUE(has(message_text(page), "&lt;/textarea&gt;&lt;script&gt;alert(2)")) << message_text(page);
    }
}

TEST(ComposeRequest, ForwardWithChangesOffersTheMessageAndItsAttachments)
{
    compose_site d;
    const std::string page = d.page("cmd=forward_edit&item=4&fld=0");
    EXPECT_EQ(field(page, "subject"), "Fwd: Figures");
    EXPECT_EQ(field(page, "to"), "");
    EXPECT_EQ(field(page, "item"), "4");
    const std::string text = message_text(page);
    EXPECT_TRUE(has(text, "\nThe figures are attached.\n")) << text;
    EXPECT_FALSE(has(text, ">The figures")) << text;
    EXPECT_TRUE(has(page, "figures.bin")) << page;
    EXPECT_TRUE(std::regex_search(page, std::regex("name=\"fwdedit_attachments\" checked"))) << page;
    EXPECT_FALSE(has(d.file("0/index.dat"), "forwarded,"));
    // The attachments are offered as a list, not shown in place.
    EXPECT_FALSE(has(d.file("user.dat"), "\nv_inline 1\n")) << d.file("user.dat");
}

TEST(ComposeRequest, TheComposePageOffersTheAddressOfANamedRecipient)
{
    compose_site d;
    // The To field takes addresses only (a browser checks them).
    const std::string page = d.page("cmd=send&to=Ann%20Smith%20%3Cann%40example.org%3E");
    EXPECT_EQ(field(page, "to"), "ann@example.org");
    EXPECT_EQ(message_text(page), "");
}

TEST(ComposeRequest, TheIdleTimeOutIsSparedForTheSendOnly)
{
    compose_site d;
    (void)d.page("cmd=send");
    std::string dat = d.file("user.dat");
    // Fatal, because the rest of the test means nothing without the mark.
    ASSERT_TRUE(has(dat, "\nsw 1\n"));
    // Two hours idle.
    const std::string old = "log_time " + std::to_string(static_cast<long>(time(nullptr)) - 7200);
    dat = std::regex_replace(dat, std::regex("log_time [0-9]+"), old);
    // Only log_time differs in what is written back; the "sw 1" mark stays.
    d.site.write(DIR + "/user.dat", dat);
    // The list goes first: it must time out despite the mark, and must not use up what the send
    // needs.
    const cgi_result list = d.get("cmd=list");
    EXPECT_TRUE(has(list.out, "timed out")) << list.out;
    const std::string body = "cmd=send&" + d.s.utoken() + "&to=";
    const cgi_result send = d.site.post("", body, d.s.cookie());
    EXPECT_FALSE(has(send.out, "timed out")) << send.out;
    // The empty "to" stops the send at its own check, which proves the request got past the
    // time-out.
    EXPECT_TRUE(has(send.out, "To: must be specified")) << send.out;
}

namespace {

std::string form_value(std::string_view v)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '@' || c == '.') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

}  // namespace

// A send form that cannot go comes back as the compose page with what was
// written in it, the reason on top; nothing reaches a server (the POP3
// check of a real send would fail here, on a port where nothing listens).
TEST(ComposeRequest, ARefusedSendKeepsTheDraft)
{
    compose_site d;
    const struct {
        const char* what;
        std::string to, cc, reason;
    } cases[] = {
        {"no recipient", "", "", "To: must be specified"},
        {"words, not an address", "not an address", "", "Send failed: not an address is not a mail address"},
        {"a Cc that is none", "ann@example.org", "Ann ann@example.org",
         "Send failed: Ann ann@example.org is not a mail address"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = "cmd=send&error_do=send&" + d.s.utoken() + "&to=" + form_value(c.to) +
                                 "&cc=" + form_value(c.cc) + "&subject=Plans%20%3Cv2%3E&message=Line%201%0ALine%202";
        const cgi_result r = d.site.post("", body, d.s.cookie());
        const std::string page = r.out.substr(r.out.find("\n\n") + 2);
        EXPECT_TRUE(has(page, "id=\"error\" role=\"alert\">" + c.reason)) << page;
        EXPECT_TRUE(has(page, "id=\"draft_kept\"")) << page;
        EXPECT_EQ(field(page, "to"), c.to);
        EXPECT_EQ(field(page, "cc"), c.cc);
        EXPECT_EQ(field(page, "subject"), "Plans &lt;v2&gt;");
        EXPECT_EQ(message_text(page), "Line 1\nLine 2");
        EXPECT_FALSE(has(page, "could not send")) << page;
    }
}
