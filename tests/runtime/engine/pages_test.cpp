// Renders every page the program ships (templates/) in HTML and in WML and
// has xmllint check the result: HTML pages parse without errors, WML pages
// are well-formed XML.
#include "rt_fixture.h"
#include "template.h"
#include "reset_all.h"
#include "html5_lint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

class ShippedPages : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        g_req.cmdline = true;
        ini_set(INI_TEMPLATES, std::string(TARVEL_SOURCE_DIR) + "/templates");
        var_set("b_action", "/cgi-bin/tarvel.cgi");
        var_set("b_list", "/cgi-bin/tarvel.cgi?cmd=list&amp;utoken=u");
        var_set("product", "Tarvel 2.8a");
        var_set("info_msg", "Note");
        // The folder pick lists every page gets (their last option is left
        // open for the page to close).
        var_set("fldlist", "<option value=\"0\">Inbox</option>\n<option value=\"1\">Trash");
        var_set("dfldlist", "<option value=\"0\">Inbox");
        // The recipients' pick list of the compose pages and the book lists
        // of the address-book page, built the same way.
        var_set("tolist", "<option>(none)</option>\n<option value=\"ann@example.org\">Ann");
        var_set("addr_books", "<option>(none)</option>\n<option value=\"home\">home");
        var_set("addr_booksa", "<option>(none)</option>\n<option selected value=\"home\">home");
        var_set("abook_names", "<option value=\"home\">home</option>\n");
        var_set_marked("x", "<script>&\"'$");
    }
    // xmllint's complaints about a rendered page, "" when there are none.
    std::string lint(const std::string& page, bool html)
    {
        write("page.out", page);
        std::string cmd = std::string("xmllint --noout ") + (html ? "--html " : "") + path("page.out") + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        return html ? without_html5_tags(out) : out;
    }
    std::vector<std::string> pages(const std::string& ext)
    {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(std::string(TARVEL_SOURCE_DIR) + "/templates"))
            if (e.path().extension() == "." + ext) names.push_back(e.path().stem().string());
        return names;
    }
};

}  // namespace

TEST_F(ShippedPages, HtmlPagesParse)
{
    ASSERT_FALSE(pages("tpl").empty());
    for (auto& name : pages("tpl")) {
        for (bool logged_out : {true, false}) {
            var_set("logged_out", logged_out ? "true" : "");
            var_set("error", "Something failed<br>");
            std::string page = out_of([&] { tpl_show(name); });
            EXPECT_EQ(page.find("Include file missing"), std::string::npos) << name;
            EXPECT_EQ(lint(page, true), "") << name << ":\n" << page;
        }
    }
}

TEST_F(ShippedPages, WmlPagesAreWellFormed)
{
    g_req.gwml = true;
    g_req.gbr = "<br/>";
    for (auto& name : pages("wml")) {
        var_set("error", "Something failed<br/>");
        std::string page = out_of([&] { tpl_show(name); });
        EXPECT_EQ(lint(page, false), "") << name << ":\n" << page;
    }
}

TEST_F(ShippedPages, ErrorPageShowsTheError)
{
    var_set("error", "Folder read failed<br>");
    std::string page = out_of([] { tpl_show("error"); });
    EXPECT_NE(page.find("role=\"alert\">Folder read failed<br></p>"), std::string::npos);
    EXPECT_EQ(page.find("%%"), std::string::npos);
}
