// The list, message and folder pages as the built program serves them with
// the shipped templates: hostile message headers reach the page escaped and
// the page still parses, a delete given as a link from another site is
// refused, and the raw message goes out as plain text.
#include "cgi_run.h"
#include "html5_lint.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// With no POP3 server on port 1, the login in mailbox has to succeed from the password stored in
// user.dat.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\nuse_page_size true\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

// One record of the folder index: 24 fields, told apart by position, each followed by a tab, the
// last one too. Fields left unset stay empty but keep their place. Id 5 gives "5", "uidl5", an
// empty field, then "<5@x>".
std::string index_line(int id, std::string_view subject, std::string_view from)
{
    std::string f[24];
    f[0] = std::to_string(id);
    f[1] = "uidl" + f[0];
    f[3] = "<" + f[0] + "@x>";
    f[4] = subject;
    f[5] = from;
    f[6] = "<svg onload=alert(1)>";
    f[8] = "Tue, 13 Mar 2001 22:05:09 +0100";
    f[14] = "1536";
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

// A user with a filled inbox and a session. The constructor writes the settings, messages and
// index before it logs in, and site is declared before s because the login runs against it. When
// the login gives nothing, s keeps its default value.
struct mailbox {
    cgi_site site{SETTINGS};
    cgi_session s;
    mailbox()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") +
                                          "folder 1 Trash Can\nfolder 2 Copies to self\nfolder 3 Work\n");
        std::string index;
        // Twelve messages are more than the ten that one page shows, so the list has a second page
        // to test.
        for (int i = 1; i <= 12; i++) {
            // The sender's name is a MIME encoded word that decodes to <img src=x>: it turns into
            // markup only after decoding, so escaping the raw header would not be enough.
            index += index_line(i, "<script>alert(" + std::to_string(i) + ")</script>",
                                "=?utf-8?q?=3Cimg_src=3Dx=3E?= <x@example.org>");
            // The charset is a quoted string with an escaped quote inside; unquoted, its value is
            // utf-8"><script>, which would close an attribute or spoil a header line if it were
            // copied.
            site.write(DIR + "/0/m_" + std::to_string(i) + ".dat",
                       "From: <b>bold</b> <x@example.org>\nSubject: <i>" + std::to_string(i) +
                           "</i>\nContent-Type: text/html; charset=\"utf-8\\\"><script>\"\n\n<script>body</script>\n");
        }
        site.write(DIR + "/0/index.dat", index);
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    std::string query(std::string_view cmd) const { return "cmd=" + std::string(cmd) + "&" + s.utoken(); }
    bool has(std::string_view name) const { return fs::exists(site.path(DIR + "/" + std::string(name))); }
};

std::string lint_html(const cgi_site& site, const std::string& out)
{
    const std::string page = out.substr(out.find("\n\n") + 2);
    site.write("page.html", page);
    std::string cmd = "xmllint --noout --html " + site.path("page.html") + " 2>&1";
    std::string result;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) result += buf;
        pclose(p);
    }
    return without_html5_tags(result);
}

}  // namespace

TEST(ListsRequest, PagesEscapeWhatMessagesSayAndParse)
{
    mailbox mb;
    const struct {
        const char* what;
        std::string query;
    } pages[] = {
        {"list", mb.query("list") + "&fld=0"},
        {"second page", mb.query("list") + "&fld=0&upto=1"},
        {"message", mb.query("item") + "&item=5&fld=0"},
        {"folders", mb.query("fld_manage")},
        {"trash", mb.query("show") + "&page=trash"},
    };
    for (const auto& p : pages) {
        cgi_result r = mb.site.get(p.query, mb.s.cookie());
        EXPECT_EQ(r.status, 0) << p.what;
        EXPECT_EQ(r.out.find("<script"), std::string::npos) << p.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("<img"), std::string::npos) << p.what;
        EXPECT_EQ(r.out.find("<svg"), std::string::npos) << p.what;
        EXPECT_EQ(r.out.find("Command not available"), std::string::npos) << p.what << r.out;
        EXPECT_EQ(lint_html(mb.site, r.out), "") << p.what << "\n" << r.out;
    }
    cgi_result list = mb.site.get(mb.query("list") + "&fld=0", mb.s.cookie());
    EXPECT_NE(list.out.find("&lt;script&gt;alert(12)&lt;/script&gt;"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("alert(2)"), std::string::npos) << "ten a page, newest first";
    cgi_result item = mb.site.get(mb.query("item") + "&item=5&fld=0", mb.s.cookie());
    // The page is UTF-8 whatever the message's charset says.
    const std::string head = item.out.substr(0, item.out.find("\n\n"));
    EXPECT_EQ(head.find("<script"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-type: text/html; charset=\"utf-8\"\n"), std::string::npos) << head;
    EXPECT_NE(item.out.find("&lt;i&gt;5&lt;/i&gt;"), std::string::npos) << item.out;
}

TEST(ListsRequest, ADeleteComesOnlyFromThisSitesFormWithTheToken)
{
    mailbox mb;
    const std::string del = "cmd=delitem&item=3&fld=0";
    const struct {
        const char* what;
        std::string body;  // "" : a link (GET) with the token in the query
        cgi_env env;
        bool deleted;
    } cases[] = {
        {"cross-site with the token", mb.s.utoken(), {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, false},
        {"foreign origin", mb.s.utoken(), {{"HTTP_ORIGIN", "http://evil.example"}}, false},
        {"cookie alone", "x=1", {{"HTTP_SEC_FETCH_SITE", "same-origin"}}, false},
        {"a link of the own page", "", {{"HTTP_SEC_FETCH_SITE", "same-origin"}}, false},
        {"own page's form", mb.s.utoken(), {{"HTTP_SEC_FETCH_SITE", "same-origin"}}, true},
    };
    for (const auto& c : cases) {
        cgi_env env = mb.s.cookie();
        env.front().second += "; utok=" + mb.s.token;
        env.insert(env.end(), c.env.begin(), c.env.end());
        cgi_result r = c.body.empty() ? mb.site.get(del + "&" + mb.s.utoken(), env) : mb.site.post(del, c.body, env);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(!mb.has("0/m_3.dat"), c.deleted) << c.what << "\n" << r.out << r.log;
    }
}

TEST(ListsRequest, RawMessageIsPlainText)
{
    mailbox mb;
    cgi_result r = mb.site.get(mb.query("raw") + "&item=4&fld=0", mb.s.cookie());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Content-type: text/plain\n", 0), 0u) << r.out;
    // The body holds tags and goes out unescaped; nosniff keeps a browser from guessing that it is
    // HTML.
    EXPECT_NE(r.out.find("X-Content-Type-Options: nosniff\n"), std::string::npos);
    // The stored file must follow the header's blank line at once, with its own header lines
    // unchanged.
    EXPECT_NE(r.out.find("\n\nFrom: <b>bold</b> <x@example.org>\nSubject: <i>4</i>\n"), std::string::npos) << r.out;
}

namespace {

std::string fetch_last(const mailbox& mb)
{
    const std::string dat = mb.site.read(DIR + "/user.dat");
    const std::size_t p = dat.find("\nfetch_last ");
    return p == std::string::npos ? "" : dat.substr(p + 12, dat.find('\n', p + 1) - p - 12);
}

// A server that cannot be reached is tried again by the next request: only
// a session counts as a fetch for the minimum interval.
TEST(ListsRequest, AFailedFetchIsNoFetch)
{
    mailbox mb;
    EXPECT_EQ(fetch_last(mb), "0");
    for (int i = 0; i < 2; i++) {
        cgi_result r = mb.site.get(mb.query("list_new"), mb.s.cookie());
        EXPECT_NE(r.log.find("POP"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("too soon"), std::string::npos) << r.log;
        EXPECT_EQ(fetch_last(mb), "0");
    }
}

// A check for new mail too soon after the last says when the last ran and
// when the next may; a plain look at the inbox says nothing of it.
TEST(ListsRequest, ACheckTooSoonSaysWhenTheNextCanRun)
{
    mailbox mb;
    mb.site.settings(mb.site.read("tarvel.ini") + "fetch_min 600\n");
    const long last = static_cast<long>(time(nullptr)) - 60;
    std::string dat = mb.site.read(DIR + "/user.dat");
    dat.replace(dat.find("\nfetch_last 0\n"), 14, "\nfetch_last " + std::to_string(last) + "\n");
    mb.site.write(DIR + "/user.dat", dat);
    auto hhmm = [](long t) {
        time_t tt = static_cast<time_t>(t);
        tm lt{};
        localtime_r(&tt, &lt);
        char buf[16];
        std::strftime(buf, sizeof buf, "%H:%M", &lt);
        return std::string(buf);
    };
    cgi_result r = mb.site.get(mb.query("list_new"), mb.s.cookie());
    EXPECT_NE(r.log.find("too soon"), std::string::npos) << r.log;
    EXPECT_NE(r.out.find("Mail was last checked at " + hhmm(last) + "; the next check can run at " + hhmm(last + 600) + "."),
              std::string::npos)
        << r.out;
    r = mb.site.get(mb.query("list") + "&fld=0", mb.s.cookie());
    EXPECT_EQ(r.out.find("Mail was last checked"), std::string::npos) << r.out;
}

}  // namespace
