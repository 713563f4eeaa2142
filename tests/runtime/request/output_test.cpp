#include "output.h"

#include <gtest/gtest.h>

#include <regex>

#include "rt_fixture.h"

// The lines every page's header ends with.
#define GUARD "Referrer-Policy: no-referrer\nX-Frame-Options: SAMEORIGIN\nX-Content-Type-Options: nosniff\n"

class Output : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        lang_english();
        g_out.pre_ini = false;
        ini_set(INI_CACHE_POSTS, "true");
    }
};

#define UTF8 "; charset=\"utf-8\""

TEST_F(Output, HeaderIsWrittenOnce)
{
    std::string out = out_of([] {
        do_content();
        do_content();
        gprintf("page");
    });
    EXPECT_EQ(out, "Content-type: text/html" UTF8 "\n" GUARD "\npage");
}

TEST_F(Output, NoHeaderInCommandLineMode)
{
    g_req.cmdline = true;
    EXPECT_EQ(out_of([] { do_content(); }), "");
}

TEST_F(Output, HeaderLines)
{
    struct {
        const char* name;
        bool post, wml, session;
        const char* cache_posts;
        const char* ctype;
        const char* want;
    } cases[] = {
        {"post cached by default", true, false, false, "true", "", "Content-type: text/html" UTF8 "\n" GUARD "\n"},
        {"post not cached", true, false, false, "false", "",
         "Pragma: no-cache\nCache-Control: no-cache\nContent-type: text/html" UTF8 "\n" GUARD "\n"},
        {"get ignores cache_posts", false, false, false, "false", "", "Content-type: text/html" UTF8 "\n" GUARD "\n"},
        {"wml", false, true, false, "true", "",
         "Cache-Control: no-cache\nContent-type: text/vnd.wap.wml" UTF8 "\nCache-control: no-cache\n" GUARD "\n"},
        {"setting", false, false, false, "true", "text/plain", "Content-type: text/plain" UTF8 "\n" GUARD "\n"},
        // Every page is UTF-8: a charset of the setting is not passed on.
        {"setting with a charset", false, false, false, "true", "text/html; charset=iso-8859-1",
         "Content-type: text/html" UTF8 "\n" GUARD "\n"},
        {"page of a session", false, false, true, "true", "",
         "Content-type: text/html" UTF8 "\n" GUARD "Cache-Control: no-store\n\n"},
    };
    for (auto& c : cases) {
        output_reset();
        g_out.pre_ini = false;
        g_req.is_post = c.post;
        g_req.gwml = c.wml;
        g_out.session_page = c.session;
        ini_set(INI_CACHE_POSTS, c.cache_posts);
        ini_set(INI_CONTENT_TYPE, c.ctype);
        EXPECT_EQ(out_of([] { do_content(); }), c.want) << c.name;
    }
}

TEST_F(Output, QueuedCookiesInOrderAndMaskedInTheLog)
{
    g_req.dodebug = true;
    ini_set(INI_LOG, "cookie");
    g_out.serve_utokc = "Set-cookie: utokc=c0ok1ev4lue; domain=x; expires=Fri\n";
    g_out.gutok = "Set-cookie: utok=; \nSet-cookie: utokc=; \n";
    g_out.gcookie = "Set-cookie: tvlid=ann@pop; expires=Sat\nSet-cookie: tvlsig=99; expires=Sat\n";
    std::string out = out_of([] { do_content(); });
    auto a = out.find("tvlid=ann@pop"), b = out.find("utok=; "), c = out.find("utokc=c0ok1ev4lue");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    std::string l = log();
    EXPECT_NE(l.find("Serve cookie1: Set-cookie: tvlid=****; expires=Sat\n\tSet-cookie: tvlsig=****;"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("Serve Cookie2 Set-cookie: utok=; "), std::string::npos);
    EXPECT_NE(l.find("Serve Cookie3 Set-cookie: utokc=****; domain=x"), std::string::npos);
    EXPECT_EQ(l.find("ann@pop"), std::string::npos);
    EXPECT_EQ(l.find("c0ok1ev4lue"), std::string::npos);
}

TEST(OutputMask, CookieValues)
{
    struct { const char *in, *want; } cases[] = {
        {"Set-cookie: a=1; path=/\n", "Set-cookie: a=****; path=/\n"},
        {"Set-cookie: a=1", "Set-cookie: a=****"},
        {"Set-cookie: tvlid=u; expires=Mon, 1 Jan 2027 00:00:00 GMTSet-cookie: tvlsig=5; x",
         "Set-cookie: tvlid=****; expires=Mon, 1 Jan 2027 00:00:00 GMTSet-cookie: tvlsig=****; x"},
        {"Set-cookie: noequals\n", "Set-cookie: noequals\n"},
        {"plain text", "plain text"},
    };
    for (auto& c : cases) EXPECT_EQ(mask_cookies(c.in), c.want) << c.in;
}

TEST_F(Output, GprintfCountsAndGrowsForLongArguments)
{
    g_req.dodebug = true;
    std::string big(20000, 'x');
    std::string out = out_of([&] { gprintf("%s\n", big.c_str()); });
    EXPECT_EQ(out, big + "\n");
    EXPECT_EQ(g_out.gsent, 20001);
    EXPECT_NE(log().find("gprintf mallocing 45000"), std::string::npos);
}

TEST_F(Output, GprintfCutsAtItsBuffer)
{
    std::string big(30000, 'y');
    std::string out = out_of([&] { gprintf("<%s>", big.c_str()); });
    // The header and error line of the report come first, then the cut text.
    EXPECT_NE(out.find("FATAL ERROR GPRINTF TOO LONG"), std::string::npos);
    EXPECT_NE(out.find("<" + std::string(OUT_BIGBUF - 2, 'y')), std::string::npos);
    EXPECT_EQ(out.find(std::string(OUT_BIGBUF, 'y')), std::string::npos);
}

TEST_F(Output, OutLogCopiesResponseText)
{
    ini_set(INI_WORKAREA, dir.string());
    g_req.xoutlog = true;
    out_of([] {
        gprintf("one %d\n", 1);
        gprintf("two\n");
    });
    EXPECT_EQ(read("out.log"), "one 1\ntwo\n");
    EXPECT_EQ(std::filesystem::status(path("out.log")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Output, LogLineFormat)
{
    std::string l = log_line("hello");
    std::regex re(R"(^[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]+: hello\n$)");
    EXPECT_TRUE(std::regex_match(l, re)) << l;
    EXPECT_NE(l.find(" " + std::to_string(getpid()) + ": "), std::string::npos);
    std::string e = log_line("ends\n");
    EXPECT_EQ(e.substr(e.size() - 7), ": ends\n");

    // A line break inside a message never starts what looks like a line of
    // its own: the text after it is indented.
    struct {
        std::string_view text, want;
    } cases[] = {
        {"Query cmd = x\nDec 24 10:00:00 1: forged", "Query cmd = x\n\tDec 24 10:00:00 1: forged\n"},
        {"a\rb", "a\r\tb\n"},
        {"a\r\nb", "a\r\n\tb\n"},
        {"a\n\nb", "a\n\n\tb\n"},
        {"No language translation for x\n tried 3", "No language translation for x\n tried 3\n"},
        {"Finished cmd=list\n\n", "Finished cmd=list\n\n"},
        {"", "\n"},
    };
    for (auto& c : cases) {
        std::string l = log_line(c.text);
        std::string body = l.substr(l.find(": ") + 2);
        EXPECT_EQ(body, c.want) << c.text;
    }
}

TEST_F(Output, MessageLevels)
{
    g_req.gbr = "<br>";
    std::string out = out_of([] {
        emsg("bad %s", "thing");
        imsg("quiet");
        dmsg("never");
    });
    EXPECT_EQ(out, "Content-type: text/html" UTF8 "\n" GUARD "\n<br> Error: bad thing <br>");
    std::string l = log();
    EXPECT_NE(l.find(": bad thing\n"), std::string::npos);
    EXPECT_EQ(l.find("quiet"), std::string::npos);

    g_req.dodebug = true;
    out = out_of([] { imsg("loud"); });
    EXPECT_EQ(out, "");
    EXPECT_NE(log().find(": loud\n"), std::string::npos);
}

// Message texts escape their text arguments where they are written, and
// only there: the format's own markup stays, numbers and widths come out
// as printf gives them, the log keeps the arguments as they stand.
TEST_F(Output, PageErrorEscapesItsArgumentsOnce)
{
    g_req.gbr = "";
    struct {
        void (*add)();
        const char* want;
    } cases[] = {
        {[] { f_error("<b>%s</b>", "<script>&"); }, "<b>&lt;script&gt;&amp;</b>"},
        {[] { f_error_raw("<b>%s</b>", "<i>x</i>"); }, "<b><i>x</i></b>"},
        {[] { f_error("[%.4s|%6s|%-3s]", "<<<<<", "<", "\""); }, "[&lt;&lt;&lt;&lt;|     &lt;|&quot;  ]"},
        {[] { f_error("%d %ld %zu %x %c %5.1f %% %s", -3, 40L, std::size_t{7}, 255, '<', 2.25, "&amp;"); },
         "-3 40 7 ff &lt;   2.2 % &amp;amp;"},
        {[] { f_error("%*d|%.*s", 4, 1, 2, "<<<"); }, "   1|&lt;&lt;"},
        // A negative width from '*' pads on the right, a negative precision cuts nothing.
        {[] { f_error("[%*s|%.*s]", -3, "<", -1, "a&b"); }, "[&lt;  |a&amp;b]"},
    };
    for (auto& c : cases) {
        g_out.etext.clear();
        c.add();
        EXPECT_EQ(f_error_text(), c.want);
    }
}

// A page names files of the installation below their directories, never
// by where the server keeps them; the log keeps the whole path.
TEST_F(Output, PagesShowPathsBelowTheInstallationsDirectories)
{
    ini_set(INI_WORKAREA, "/srv/tarvel/work");
    ini_set(INI_TEMPLATES, "/srv/tarvel/templates/");
    ini_set(INI_TEMP_AREA, "/var/tmp/tarvel");
    g_ini.work.push_back({"a", "m", "/mnt/other/work"});
    g_ini.tpls[2] = "$templates/dark";
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/srv/tarvel/work/u_an/ann@x/0/index.dat", "u_an/ann@x/0/index.dat"},
        {"/srv/tarvel/templates/list.tpl", "list.tpl"},
        {"/srv/tarvel/templates/dark/list.tpl", "list.tpl"},  // within its own set
        {"/mnt/other/work/u_bo/bob@x/user.dat", "u_bo/bob@x/user.dat"},
        {"/var/tmp/tarvel/atXXXXXX", "atXXXXXX"},
        {"/srv/tarvel/workshop/x", "/srv/tarvel/workshop/x"},  // another directory
        {"/srv/tarvel/work", "/srv/tarvel/work"},
        {"/cgi-bin/tarvel.cgi", "/cgi-bin/tarvel.cgi"},
        {"relative/name", "relative/name"},
    };
    for (const auto& c : cases) EXPECT_EQ(out_page_path(c.text), c.shown) << c.text;

    g_req.gbr = "<br>";
    f_error("Error reading index for folder %s", "/srv/tarvel/work/u_an/ann@x/0/index.dat");
    EXPECT_EQ(f_error_text(), "Error reading index for folder u_an/ann@x/0/index.dat<br>");
    std::string out = out_of([] { emsg("Cannot create (%s)", "/srv/tarvel/work/u_an/ann@x/0/m_1.dat"); });
    EXPECT_NE(out.find("Cannot create (u_an/ann@x/0/m_1.dat)"), std::string::npos) << out;
    EXPECT_EQ(out.find("/srv/"), std::string::npos) << out;
    EXPECT_NE(log().find("Cannot create (/srv/tarvel/work/u_an/ann@x/0/m_1.dat)"), std::string::npos) << log();
}

TEST_F(Output, MessagesEscapeForThePageAndNotForTheLog)
{
    g_req.gbr = "<br>";
    std::string out = out_of([] {
        emsg("host %s failed", "<script>");
        emsg_raw("%s", "<i>built</i>");
        emsg_do(MSG_ERROR, "finished <text>");
    });
    EXPECT_NE(out.find("Error: host &lt;script&gt; failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: <i>built</i>"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: finished &lt;text&gt;"), std::string::npos) << out;
    EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
    const std::string l = log();
    EXPECT_NE(l.find(": host <script> failed\n"), std::string::npos) << l;
    EXPECT_NE(l.find(": finished <text>\n"), std::string::npos) << l;
}

TEST_F(Output, WmlErrorPage)
{
    g_req.gwml = true;
    std::string out = out_of([] { emsg("oops"); });
    EXPECT_NE(out.find("<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\""),
              std::string::npos);
    EXPECT_NE(out.find("<wml><p>Error: oops </p></wml>\n"), std::string::npos);
}

TEST_F(Output, EarlyMessagesAreHeldAndFlushedFirst)
{
    g_out.pre_ini = true;
    std::string saved_log = g_out.log_file;
    g_out.log_file.clear();
    out_of([] {
        imsg("early info");
        emsg("early error");
    });
    EXPECT_NE(g_out.pbf.find("early info"), std::string::npos);
    g_out.pre_ini = false;
    g_out.log_file = saved_log;
    out_of([] { emsg("after"); });
    std::string l = log();
    auto a = l.find("early info"), b = l.find("early error"), c = l.find("after");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_TRUE(g_out.pbf.empty());
}

TEST_F(Output, EarlyBufferStaysBounded)
{
    g_out.pre_ini = true;
    g_out.log_file = path("none/x.log");  // cannot be opened
    std::string line(3000, 'z');
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; i++) imsg("%s", line.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(g_out.pbf.size(), OUT_PBF_SIZE - 1);
    EXPECT_NE(err.find("x.log"), std::string::npos);
}

TEST_F(Output, PageErrorAccumulatesUpToItsLimit)
{
    g_req.gbr = "<br>";
    f_error("first %d", 1);
    f_error("second");
    EXPECT_EQ(f_error_text(), "first 1<br>second<br>");
    f_error("%s", std::string(600, 'e').c_str());
    EXPECT_EQ(f_error_text().size(), OUT_ETEXT_MAX);
}

// The leaf modules report through the sink this module installs: errors
// on the page and in the log, information by the log's rule, page text as
// it stands; a fixed text of the program is translated, a formatted one not.
TEST_F(Output, LeafMessagesReachThePageAndTheLog)
{
    g_req.cmdline = true;  // no header in the captured page
    std::string page = out_of([] {
        nl_msg(NL_ERROR, "leaf error %d", 7);
        nl_msg(NL_PAGE, "raw text\n");
        nl_msg(NL_INFO, "info not kept");
    });
    EXPECT_EQ(page, "<br> Error: leaf error 7 <br>raw text\n");
    EXPECT_NE(log().find("leaf error 7"), std::string::npos);
    EXPECT_EQ(log().find("info not kept"), std::string::npos);
    EXPECT_EQ(log().find("raw text"), std::string::npos);

    write("lang.txt", "E40: Too many tokens in this header line\\n\nE40: Trop de jetons\\n\n"
                      "leaf error 7\nfaute 7\n");
    ASSERT_EQ(lang_read(path("lang.txt").c_str()), 1);
    page = out_of([] {
        nl_msg_text(NL_ERROR, "E40: Too many tokens in this header line\n");
        nl_msg(NL_ERROR, "leaf error %d", 7);
    });
    EXPECT_NE(page.find("Error: E40: Trop de jetons"), std::string::npos) << page;
    EXPECT_NE(page.find("Error: leaf error 7"), std::string::npos) << page;
    EXPECT_EQ(page.find("faute"), std::string::npos) << page;
}
