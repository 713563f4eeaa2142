#include "tplfile.h"

#include <gtest/gtest.h>

#include "rt_fixture.h"

class TplFile : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        lang_english();
        g_out.pre_ini = false;
        ini_set(INI_TEMPLATES, dir.string());
    }
};

TEST_F(TplFile, PathFunctions)
{
    struct { const char *tpl, *name, *want; } cases[] = {
        {"/t", "a.gif", "/t/a.gif"},
        {"/t/", "a.gif", "/t/a.gif"},
        {"C:\\t\\", "a.gif", "C:\\t\\a.gif"},
        {"", "a.gif", "a.gif"},
    };
    for (auto& c : cases) {
        ini_set(INI_TEMPLATES, c.tpl);
        EXPECT_EQ(file_tpl(c.name), c.want) << c.tpl;
    }
    ini_set(INI_TEMPLATES, "/t");
    EXPECT_EQ(file_tpl(std::string(600, 'n')).size(), TPLFILE_PATH_MAX);

    ini_set(INI_TEMPLATES, "C:\\tpl");
    EXPECT_EQ(file_work2("", "u\\x.dat"), "C:/tpl/u/x.dat");
    ini_set(INI_WORKAREA, "/w/");
    EXPECT_EQ(file_work2("", "x.dat"), "/w/x.dat");
    EXPECT_EQ(file_work2("/other", "x.dat"), "/other/x.dat");
    EXPECT_EQ(fix_slash("a\\b"), "a/b");
}

TEST_F(TplFile, TemplateSetDirectory)
{
    g_ini.tpls[2] = "$templates/small";
    g_ini.user_tpl_set = 2;
    EXPECT_EQ(file_tpl("x.gif"), dir.string() + "/small/x.gif");
}

TEST_F(TplFile, Lengths)
{
    write("f", "12345");
    EXPECT_EQ(lib_length_file(path("f")), 5);
    EXPECT_EQ(lib_length_file(path("none")), 0);
    EXPECT_EQ(lib_length(nullptr), 0);
}

TEST_F(TplFile, ServesImagesByName)
{
    const std::string gif("GIF89a\0\x01\x02\r\n\xff", 12);
    std::string jpg(9000, '\0');
    for (std::size_t i = 0; i < jpg.size(); i++) jpg[i] = static_cast<char>(i * 7);
    write("logo.gif", gif);
    write("photo.jpg", jpg);
    struct { const char *info, *want; } cases[] = {
        {"/logo.gif", "image/gif"},
        {"/a/b/c/logo.gif", "image/gif"},
        {"/photo.jpg", "image/jpeg"},
    };
    for (auto& c : cases) {
        output_reset();
        g_out.pre_ini = false;
        int r = 0;
        std::string out = out_of([&] { r = do_gif(c.info); });
        EXPECT_EQ(r, 1) << c.info;
        std::string head = std::string("Content-type: ") + c.want + "\n\n";
        EXPECT_EQ(out, head + (std::string(c.want) == "image/gif" ? gif : jpg)) << c.info;
    }
}

TEST_F(TplFile, RefusesWhatIsNoImageOfTheDirectory)
{
    write("logo.gif", "GIF");
    write("notes.gif.txt", "secret");
    const char* refused[] = {
        "/page", "/logo.GIF", "/logo.JPG", "/notes.gif.txt", "/..gif", "/x/../logo.gif/",
        "/.gif",
    };
    for (auto* info : refused) {
        int r = 1;
        std::string out = out_of([&] { r = do_gif(info); });
        EXPECT_EQ(r, 0) << info;
        EXPECT_EQ(out, "") << info;
    }
}

TEST_F(TplFile, MissingImage)
{
    int r = 0;
    std::string out = out_of([&] { r = do_gif("/gone<b>.gif"); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out.find("Content-type: image/gif\n\n"), 0u);
    EXPECT_NE(out.find("E20: No such GIF file gone&lt;b&gt;.gif"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Content-type"), 1);
}

TEST_F(TplFile, ShowsTemplateSourceEscaped)
{
    write("login.tpl", "<p>%%user%%</p>\r\n%%ifdef%%x%%\n");
    std::string out = out_of([] { tpl_show_tpl("login"); });
    EXPECT_NE(out.find("&lt;p&gt;%%user%%&lt;/p&gt;<br>%%ifdef%%x%%<br>"), std::string::npos) << out;

    g_req.gwml = true;
    write("login.wml", "<card/>\n");
    output_reset();
    out = out_of([] { tpl_show_tpl("login"); });
    EXPECT_NE(out.find("&lt;card/&gt;<br>"), std::string::npos) << out;
}

TEST_F(TplFile, SourceViewStaysInTheTemplateDirectory)
{
    std::filesystem::create_directory(dir / "t");
    ini_set(INI_TEMPLATES, (dir / "t").string());
    write("secret.tpl", "secret");
    struct { const char *name, *err; } cases[] = {
        {"", "Null template file name<br>"},
        {"../secret", "Invalid template file name ../secret<br>"},
        {"/etc/passwd", "Invalid template file name /etc/passwd<br>"},
        {"<b>", "Invalid template file name &lt;b&gt;<br>"},
    };
    for (auto& c : cases) {
        output_reset();
        g_out.pre_ini = false;
        std::string out = out_of([&] { tpl_show_tpl(c.name); });
        EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(f_error_text(), c.err) << c.name;
    }
    std::string nul("x\0y", 3);
    output_reset();
    out_of([&] { tpl_show_tpl(nul); });
    EXPECT_NE(f_error_text().find("Invalid template file name"), std::string::npos);
}

TEST_F(TplFile, MissingTemplateSource)
{
    std::string out = out_of([] { tpl_show_tpl("nothere"); });
    EXPECT_NE(out.find("Can't open nothere.tpl from template set 0 Error: "),
              std::string::npos)
        << out;
}
