#include "encode.h"
#include "lib_spawn.h"
#include "process.h"
#include "rt_fixture.h"
#include "template.h"
#include "reset_all.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

struct tpl_var {
    const char* name;
    std::string value;
    bool marked = false;
};

struct line_case {
    const char* line;
    std::vector<tpl_var> vars;
    std::string want;
};

class Tpl : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        g_req.cmdline = true;  // no HTTP header in the captured page
        ini_set(INI_TEMPLATES, dir.string());
    }
    void TearDown() override
    {
        reset_all_state();
        RtTest::TearDown();
    }
    std::string show(const std::string& page)
    {
        return out_of([&] { tpl_show(page); });
    }
    // Renders text as the page "t".
    std::string render(const std::string& text)
    {
        write("t.tpl", text);
        return show("t");
    }
    void check(const std::vector<line_case>& cases)
    {
        for (auto& c : cases) {
            var_reset();
            for (auto& v : c.vars) {
                if (v.marked) var_set_marked(v.name, v.value);
                else var_set(v.name, v.value);
            }
            EXPECT_EQ(render(std::string(c.line) + "\n"), c.want + "\n") << "line: " << c.line;
        }
    }
};

}  // namespace

TEST_F(Tpl, Conditionals)
{
    check({
        {"a%%ifdef%%x%%b%%endif%%c", {}, "ac"},
        {"a%%ifdef%%x%%b%%endif%%c", {{"x", "1"}}, "abc"},
        {"a%%ifdef%%x%%b%%endif%%c", {{"x", ""}}, "ac"},
        {"%%ifdef%%x%%1%%else%%2%%endif%%", {{"x", "y"}}, "1"},
        {"%%ifdef%%x%%1%%else%%2%%endif%%", {}, "2"},
        {"%%ifndef%%x%%1%%else%%2%%endif%%", {}, "1"},
        // A false branch skips nested conditions whole, their else too.
        {"%%ifdef%%no%%[%%ifdef%%y%%A%%else%%B%%endif%%]%%else%%C%%endif%%.", {{"y", "1"}}, "C."},
        {"%%ifdef%%y%%[%%ifdef%%no%%A%%else%%B%%endif%%]%%else%%C%%endif%%.", {{"y", "1"}}, "[B]."},
        {"%%ifequal%%x%%abc%%=%%else%%!%%endif%%", {{"x", "abc"}}, "="},
        {"%%ifequal%%x%%abc%%=%%else%%!%%endif%%", {{"x", "abcd"}}, "!"},
        {"%%ifnequal%%x%%abc%%!%%endif%%", {{"x", "abc"}}, ""},
        {"%%ifinstr%%x%%bc%%in%%endif%%", {{"x", "abcd"}}, "in"},
        {"%%ifninstr%%x%%bc%%out%%endif%%", {{"x", "abcd"}}, ""},
        {"%%set%%v%%hello%%[%%v%%]", {}, "[hello]"},
        // Incomplete directives are written as they stand.
        {"%%ifdef%%x", {}, "%%ifdef%%x"},
        {"%%ifequal%%x%%", {}, "%%ifequal%%x%%"},
        // A stray endif is an unset variable.
        {"a%%endif%%b", {}, "ab"},
    });
}

TEST_F(Tpl, SubstitutionAndSuffixes)
{
    check({
        {"%%x%%left+%%5%%", {{"x", "abcdefgh"}}, "ab..."},
        {"%%x%%left+%%5%%", {{"x", "abcde"}}, "ab..."},
        {"%%x%%left+%%5%%", {{"x", "abc"}}, "abc"},
        {"%%x%%left+%%3%%", {{"x", "abcdef"}}, "abc"},
        {"%%x%%left%%5%%", {{"x", "abcdefgh"}}, "abcde"},
        {"%%x%%left%%-2%%|", {{"x", "abc"}}, "|"},
        {"%%x%%left%%1234567890%%.", {{"x", "abc"}}, "%%x%%left%%1234567890%%."},
        {"%%x%%esc%%", {{"x", "a b&c"}}, "a%20b%26c"},
        {"%%x%%leftover", {{"x", "v"}}, "vleftover"},
        {"50%% off, 20%% more", {}, "50 more"},
        {"%%x%%", {{"x", "%%y%%"}, {"y", "Y"}}, "%%y%%"},
        {"plain <b>text</b>", {}, "plain <b>text</b>"},
        {"%%x%%", {{"x", "<i>handler markup</i>"}}, "<i>handler markup</i>"},
    });
    // A name of 512 characters or more is not looked up; its second mark
    // opens the next reference.
    var_reset();
    var_set("y", "Y");
    std::string text = "[%%" + std::string(600, 'n') + "%%y%%]";
    EXPECT_EQ(tpl_replace_vars(text), "[%%" + std::string(600, 'n') + "Y]");
}

TEST_F(Tpl, RequestValuesAreEscapedInPageText)
{
    check({
        {"<p>%%x%%</p>", {{"x", "<script>alert(1)</script>", true}},
         "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"<a title=\"%%x%%\">", {{"x", "\" onclick=\"y", true}}, "<a title=\"&quot; onclick=&quot;y\">"},
        {"%%x%%left%%3%%", {{"x", "<<<<", true}}, "&lt;&lt;&lt;"},
        {"<a href=\"?q=%%x%%esc%%\">", {{"x", "\"><b>'", true}}, "<a href=\"?q=%22%3E%3Cb%3E%27\">"},
        {"%%tolist%%", {{"tolist", "<a@b>", true}}, "&lt;a@b&gt;"},
        {"%%tolist%%", {{"tolist", "<a@b>"}}, "<a@b>"},
    });
}

TEST_F(Tpl, LongLinesAndSeparator)
{
    EXPECT_EQ(render(std::string(600, 'a') + "\n"), std::string(600, 'a') + "\n");
    EXPECT_EQ(render("x\r\ny\rz\n"), "x\ny\n");
    EXPECT_EQ(render("no end"), "no end");
    ini_set(INI_SEPARATOR, "||");
    check({
        {"a||x||b", {{"x", "X"}}, "aXb"},
        {"a || b||x||", {{"x", "X"}}, "a || bX"},
        {"||x|| end", {{"x", "X"}}, "X end"},
    });
}

TEST_F(Tpl, Includes)
{
    write("inc.txt", "I%%v%%\n");
    check({
        {"[%%include%%inc.txt%%]", {{"v", "1"}}, "[I1\n]"},
        {"[%%ifdef%%no%%%%include%%inc.txt%%%%endif%%]", {{"v", "1"}}, "[]"},
    });
    // Each piece of an included line is written with its own line end.
    write("inc2.txt", "a%%ifdef%%v%%b%%endif%%c\n");
    check({{"%%include%%inc2.txt%%", {{"v", "1"}}, "a\n\nb\n\nc\n"}});
    var_reset();
    var_set_marked("f", "../etc/passwd");
    std::string out = render("%%include%%$f%%\n");
    EXPECT_NE(out.find("Include file missing {"), std::string::npos);
    EXPECT_EQ(out.find("root:"), std::string::npos);
    EXPECT_NE(render("%%include%%nope.txt%%\n").find("Include file missing {nope.txt} <br>"),
              std::string::npos);
    // A file that includes itself stops at the nesting limit.
    write("self.txt", "s%%include%%self.txt%%\n");
    out = render("%%include%%self.txt%%\n");
    EXPECT_EQ(count_of(out, "s\n"), static_cast<std::size_t>(TPL_INCLUDE_DEPTH_MAX));
    EXPECT_NE(out.find("Include nesting too deep"), std::string::npos);
    EXPECT_EQ(g_tpl.include_depth, 0);
}

TEST_F(Tpl, PageNamesAndTheRequestFields)
{
    write("ok.tpl", "OK %%page%%\n");
    EXPECT_EQ(show("ok"), "OK ok\n");
    EXPECT_TRUE(g_out.template_shown);

    struct name_case {
        std::string name;
        bool ok;
    };
    for (auto& c : std::vector<name_case>{{"error", true}, {"a-b_c.1", true}, {"..", false}, {"a..b", false},
                                          {"../x", false}, {"a/b", false}, {"<s>", false}, {"", false}})
        EXPECT_EQ(tpl_name_ok(c.name), c.ok) << c.name;

    output_reset();
    EXPECT_EQ(show("../ok"), "");
    EXPECT_EQ(f_error_text(), "Invalid template file name ../ok<br>");

    output_reset();
    form_put("page", "<script>");
    EXPECT_EQ(show("ok"), "");
    EXPECT_EQ(f_error_text(), "Invalid template file name &lt;script&gt;<br>");

    output_reset();
    form_put("page", "ok");
    write("other.tpl", "other\n");
    EXPECT_EQ(show("other"), "OK ok\n");  // the field replaces the name
    EXPECT_TRUE(var_is_marked("page"));

    output_reset();
    EXPECT_EQ(show(""), "");
    EXPECT_EQ(f_error_text(), "Null template file name<br>");
}

TEST_F(Tpl, ProcessHoldsBackTheFirstPageOnly)
{
    write("a.tpl", "A\n");
    write("error.tpl", "E\n");
    query_put("process", "");
    EXPECT_EQ(show("error"), "E\n");
    EXPECT_EQ(show("a"), "");
    EXPECT_EQ(show("a"), "A\n");
}

TEST_F(Tpl, MissingPagesFramesAndTemplateSets)
{
    std::string out = show("missing");
    EXPECT_NE(out.find("Cannot open {missing.tpl} check your templates setting"), std::string::npos);
    EXPECT_NE(out.find("No such file or directory<br>"), std::string::npos);
    EXPECT_FALSE(g_out.template_shown);

    write("p.tpl", "plain\n");
    write("pf.tpl", "framed\n");
    g_req.xisframes = true;
    EXPECT_EQ(show("p"), "framed\n");
    g_req.xisframes = false;

    std::filesystem::create_directory(dir / "set2");
    std::ofstream((dir / "set2" / "p.tpl").string()) << "set two\n";
    g_ini.tpls[2] = "$templates/set2";
    g_ini.user_tpl_set = 2;
    EXPECT_EQ(show("p"), "set two\n");
    g_ini.tpls[3] = (dir / "none").string();
    g_ini.user_tpl_set = 3;
    out = show("p");
    EXPECT_NE(out.find("Reverting to main templates"), std::string::npos);
    EXPECT_NE(out.find("plain\n"), std::string::npos);
    EXPECT_EQ(g_ini.user_tpl_set, 0);

    g_req.gwml = true;
    write("p.wml", "wml\n");
    EXPECT_EQ(show("p"), "wml\n");
}

TEST_F(Tpl, RowBlocksAndHooks)
{
    static std::vector<std::string> calls;
    calls.clear();
    g_tpl_hooks.tpl_show_list = [] { calls.push_back("list:" + g_tpl.tpl_item); };
    g_tpl_hooks.tpl_show_flist = [] { calls.push_back("flist:" + g_tpl.tpl_item); };
    g_tpl_hooks.tpl_show_rules = [] { calls.push_back("rules:" + g_tpl.tpl_rules); };
    g_tpl_hooks.tpl_show_item = [](int quote, std::string_view eol) {
        calls.push_back("item:" + std::to_string(quote) + std::string(eol));
    };
    g_tpl_hooks.addr_book = [](std::string_view name) { return "book " + std::string(name); };
    g_tpl_hooks.tpl_init = [] { var_set("common", "c"); };
    var_set("abook_edit", "home");
    std::string out = render(
        "%%common%%%%begin_list%%\n<tr>%%n%%\n</tr>%%end_list%%after\n"
        "%%begin_flist%%a\nb%%end_flist%%%%begin_rules%%r1\nr2%%end_rules%%\n"
        "%%show_item%%%%quote_body%%%%quote_sbody%%%%abook%%\n");
    EXPECT_EQ(out, "c\n\nafter\n\n\n\nbook home\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"list:<tr>%%n%%\n</tr>\n", "flist:ab", "rules:r1r2", "item:0\n",
                                               "item:1\n", "item:1<br>"}));
    form_put("sbody", "<b>\r\nx");
    EXPECT_EQ(render("%%quote_sbody%%\n"), "&lt;b&gt;<br>x\n");
    // An unclosed block swallows the rest of its page only.
    EXPECT_EQ(render("%%ifdef%%none%%gone\n"), "\n");
    EXPECT_EQ(render("back\n"), "back\n");
    EXPECT_EQ(g_tpl.tpl_mode, TPL_NORMAL);
}

TEST_F(Tpl, AddHeaderAndStatistics)
{
    ini_set(INI_ADD_HEADER, "<meta name=x>");
    EXPECT_EQ(render("<html><head>\n\n<title>t</title>\n"), "<html><head>\n\n<meta name=x>\n<title>t</title>\n");
    ini_set(INI_STATS, "true");
    ini_set(INI_STATS_PATH, dir.string());
    render("x\n");
    render("x\n");
    EXPECT_EQ(read("t_tpl.s"), "++");
    ini_set(INI_STATS_PATH, "");
    ini_set(INI_WORKAREA, dir.string());
    render("x\n");
    EXPECT_EQ(read("stat_t_tpl.s"), "+");
}

TEST_F(Tpl, DoRunsTheProgramWithOneArgumentPerWord)
{
    check({
        {"%%do(/usr/bin/printf [%s] %%x%%)%%", {{"x", "a b"}}, "[a b]"},
        {"%%do(/usr/bin/printf [%s] %%x%%)%%", {{"x", "a b", true}}, "[]"},
        {"%%do(/usr/bin/printf [%s]\\n a  b)%%", {}, "[a]\n[]\n[b]\n"},
        {"%%do(/bin/echo %%x%%esc%%)%%", {{"x", "a b"}}, "a%20b\n"},
        // Request values stay out under every suffix.
        {"%%do(/usr/bin/printf [%s] %%x%%esc%%)%%", {{"x", "a b", true}}, "[]"},
        {"%%do(/usr/bin/printf [%s] %%x%%left%%2%%)%%", {{"x", "abc", true}}, "[]"},
        {"%%do(/usr/bin/printf [%s] %%x%%left+%%5%%)%%", {{"x", "abcdefgh", true}}, "[]"},
        // The command holds at most 511 characters after substitution.
        {"%%do(/usr/bin/printf %s %%x%%)%%", {{"x", std::string(600, 'a')}}, std::string(511 - 19, 'a')},
        // A false branch runs nothing.
        {"%%ifdef%%no%%%%do(/bin/echo ran)%%%%endif%%", {}, ""},
    });
    // A value copied from a request field without the mark is not passed either.
    form_put("to", "victim@example.org");
    check({{"%%do(/usr/bin/printf [%s] %%x%%)%%", {{"x", "victim@example.org"}}, "[]"}});
    std::string out = render("%%do(printf x)%%\n");
    EXPECT_NE(out.find("||do(printf x)|| failed: sp_do: Error on exec printf"), std::string::npos);
}

TEST_F(Tpl, DoKeepsALastLineWithoutLineEnd)
{
    // The last piece of output has arrived, its end of output not yet.
    struct do_case {
        const char* body;
        std::string want;
    };
    int n = 0;
    for (auto& c : std::vector<do_case>{
             {"printf 'a\\nb'\n", "a\nb"},
             {"printf 'a\\nb'\nsleep 0.3\n", "a\nb"},
             {"printf 'b'\nsleep 0.3\n", "b"},
             {"printf 'a\\n'\nsleep 0.3\n", "a\n"},
         }) {
        std::string name = "out" + std::to_string(n++) + ".sh";
        write(name, std::string("#!/bin/sh\n") + c.body);
        chmod(path(name).c_str(), 0700);
        EXPECT_EQ(render("[%%do(" + path(name) + ")%%]\n"), "[" + c.want + "]\n") << c.body;
    }
}

TEST_F(Tpl, DoGivesUpOnASilentProgram)
{
    g_tpl.do_first_wait = 1;  // the wait for the first line, shortened
    g_sp.reap_wait_ms = 100;  // and the one before SIGTERM
    write("slow.sh", "#!/bin/sh\nexec sleep 30\n");
    chmod(path("slow.sh").c_str(), 0700);
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(render("[%%do(" + path("slow.sh") + ")%%]\n"), "[]\n");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    EXPECT_GE(s, g_tpl.do_first_wait - 0.5);
    EXPECT_LT(s, g_tpl.do_first_wait + 5.0);
}

TEST_F(Tpl, DoEndsAProgramThatIgnoresTerm)
{
    g_sp.term_wait_ms = 1000;  // the wait after SIGTERM, shortened
    write("stubborn.sh", "#!/bin/sh\ntrap '' TERM\necho $$\nexec sleep 60\n");
    chmod(path("stubborn.sh").c_str(), 0700);
    std::string out = render("%%do(" + path("stubborn.sh") + ")%%\n");
    int pid = 0;
    std::from_chars(out.data(), out.data() + out.size(), pid);
    ASSERT_GT(pid, 0) << out;
    EXPECT_FALSE(process_running(pid));
    if (process_running(pid)) kill(pid, SIGKILL);
}

TEST_F(Tpl, IfishCutsAtTheEarliestDirective)
{
    struct cut_case {
        std::string line;
        std::vector<std::string> pieces;
    };
    for (auto& c : std::vector<cut_case>{
             {"plain", {"plain"}},
             {"a%%ifdef%%x%%b%%endif%%c", {"a", "%%ifdef%%x%%", "b", "%%endif%%", "c"}},
             {"%%x%% %%do(/p a)%%!", {"%%x%% ", "%%do(/p a)%%", "!"}},
             {"%%ifequal%%a%%b", {"%%ifequal%%a%%b"}},
             {"%%settings%% a %%b%% c %%d", {"%%settings%% a %%b%%", " c %%d"}},
         }) {
        std::string carry = c.line, piece;
        std::vector<std::string> got;
        while (ifish(carry, piece)) got.push_back(piece);
        EXPECT_EQ(got, c.pieces) << c.line;
    }
}

// The error page of a failed request: rendered through the templates.
class ErrorPage : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        lang_english();
        g_out.pre_ini = false;
    }
};

TEST_F(ErrorPage, PendingErrorIsThePageVariable)
{
    f_error("%s", std::string(600, 'e').c_str());
    f_error_set();
    EXPECT_EQ(var_find("error"), f_error_text());
}

TEST_F(ErrorPage, ErrorPageAndErrorDo)
{
    EXPECT_EQ(f_error_do(), 0);  // nothing pending
    f_error("failed");
    form_put("error_do", "list");
    EXPECT_EQ(f_error_do(), 1);
    EXPECT_EQ(query_find("cmd"), "list");
    EXPECT_EQ(f_error_text(), "");
    // Once per process: the next error shows the page.
    f_error("again");
    write("error.tpl", "<p>%%error%%</p>\n");
    ini_set(INI_TEMPLATES, dir.string());
    g_req.cmdline = true;
    EXPECT_EQ(out_of([] { EXPECT_EQ(f_error_do(), 0); }), "<p>again<br></p>\n");
    EXPECT_TRUE(g_out.template_shown);
    EXPECT_EQ(var_find("error"), "again<br>");
}

TEST_F(ErrorPage, ErrorAfterAPageShowsNoPage)
{
    g_out.template_shown = true;
    form_put("error_do", "list");
    f_error("late");
    EXPECT_EQ(f_error_do(), 0);
    EXPECT_EQ(query_find("cmd"), "");
    EXPECT_EQ(var_find("error"), "late<br>");
}

TEST_F(ErrorPage, ErrorInFramesLoadsTheErrorPageIntoTheFrame)
{
    g_req.xisframes = true;
    g_req.utoken = "ann@pop_x y";
    form_put("newframe", "1");
    f_error("a&b");
    EXPECT_EQ(f_error_do(), 0);
    EXPECT_EQ(var_find("docmd"),
              "cmd=show&amp;page=error&amp;utoken=ann@pop_x%20y&amp;set_error=a%26b%3Cbr%3E&amp;");
}
