// Template-directory images, template source view, settings sections and
// the translation file, as the web server meets them.
#include <gtest/gtest.h>

#include "cgi_run.h"

TEST(Images, ServedWithTheirTypeAndBytes)
{
    // Each cgi_site is a fresh site, and a request's status, output and log come back in the
    // cgi_result.
    cgi_site site;
    // The length is given because the bytes hold a NUL, at which a plain literal would end: 6
    // letters, three control bytes, CR, LF and 0xff make 12.
    const std::string gif("GIF89a\0\1\2\r\n\xff", 12);
    const std::string jpg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
    site.write("templates/logo.gif", gif);
    site.write("templates/photo.jpg", jpg);

    // Only the last part of the path counts: no any/dirs exists, yet the file in the template
    // directory is found.
    cgi_result r = site.get("", {{"PATH_INFO", "/any/dirs/logo.gif"}});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so one changed line end, or a body cut at the NUL, fails here.
    EXPECT_EQ(r.out, "Content-type: image/gif\n\n" + gif);

    r = site.get("", {{"PATH_INFO", "/photo.jpg"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Content-type: image/jpeg\n\n" + jpg);
    EXPECT_NE(r.log.find("Finished cmd=dogif"), std::string::npos) << r.log;
}

TEST(Images, OtherNamesGoOnToTheUsualHandling)
{
    cgi_site site;
    site.write("templates/logo.gif", "GIF");
    site.write("templates/tarvel.gif.ini", "secret");
    // An upper-case ending, .gif in the middle of a name, a name of dots before gif, and no ending
    // at all: none may be taken for an image.
    for (const char* info : {"/logo.GIF", "/tarvel.gif.ini", "/..gif", "/page"}) {
        cgi_result r = site.get("", {{"PATH_INFO", info}});
        EXPECT_EQ(r.status, 0) << info;
        EXPECT_EQ(r.out.find("image/"), std::string::npos) << info << ": " << r.out;
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << info;
        // Nothing after the equals sign means the request went on as an ordinary one without a
        // command.
        EXPECT_NE(r.log.find("Query cmd = \n"), std::string::npos) << info << ": " << r.log;
    }
}

TEST(Images, MissingImageGivesTheError)
{
    cgi_site site;
    cgi_result r = site.get("", {{"PATH_INFO", "/gone.gif"}});
    EXPECT_EQ(r.status, 0);
    // The image header comes first even when the file is missing, so the error text follows it in
    // the same body.
    EXPECT_EQ(r.out.rfind("Content-type: image/gif\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("E20: No such GIF file"), std::string::npos) << r.out;
}

TEST(Translation, MessagesAreTranslated)
{
    cgi_site site("language_file de.txt\n");
    site.write("templates/de.txt",
               "# messages\n"
               "E20: No such GIF file %s\\n\n"
               "E20: Keine GIF-Datei %s\\n\n");
    cgi_result r = site.get("", {{"PATH_INFO", "/gone.gif"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("E20: Keine GIF-Datei gone.gif"), std::string::npos)
        << r.out;
}

TEST(Translation, OtherConversionsFallBackToEnglish)
{
    // Taken as it stands, this translation would read a number as a text.
    cgi_site site("language_file de.txt\n");
    site.write("templates/de.txt",
               "E20: No such GIF file %s\\n\n"
               "E20: Keine GIF-Datei %d %s\\n\n");
    cgi_result r = site.get("", {{"PATH_INFO", "/gone.gif"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Keine"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E20: No such GIF file gone.gif"), std::string::npos)
        << r.out;
}

TEST(ShowTpl, SourceIsEscapedAndConfinedToTheTemplates)
{
    cgi_site site;
    site.write("templates/login.tpl", "<b>%%user%%</b>\n");
    // This file lies one level above the templates, just where ../secret would lead once the
    // ending is added.
    site.write("secret.tpl", "top secret\n");
    cgi_result r = site.get("cmd=show_tpl&page=login");
    EXPECT_EQ(r.status, 0);
    // Markup is escaped and the line end becomes a break, but %%user%% stays as typed: the source
    // is shown, not expanded.
    EXPECT_NE(r.out.find("&lt;b&gt;%%user%%&lt;/b&gt;<br>"), std::string::npos) << r.out;

    r = site.get("cmd=show_tpl&page=../secret");
    EXPECT_EQ(r.out.find("top secret"), std::string::npos) << r.out;
    EXPECT_NE(r.log.find("Invalid template file name ../secret"), std::string::npos) << r.log;

    // The name decodes to a script tag, which must not reach the page as markup, not even inside
    // an error message.
    r = site.get("cmd=show_tpl&page=%3Cscript%3E");
    EXPECT_EQ(r.out.find("<script>"), std::string::npos) << r.out;
}

TEST(ErrorPage, ErrorDoRunsInPlaceOfTheErrorPage)
{
    cgi_site site;
    site.write("templates/login.tpl", "login source\n");
    site.write("templates/error.tpl", "ERROR PAGE %%error%%\n");
    // The command fails (a login without a name); its error_do command
    // shows a page instead.
    cgi_result r = site.get("cmd=login&error_do=show_tpl&page=login");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("login source"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR PAGE"), std::string::npos) << r.out;

    // The same failure without error_do does reach error.tpl, which proves that the field made the
    // difference above.
    r = site.get("cmd=login");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ERROR PAGE "), std::string::npos) << r.out;
}
