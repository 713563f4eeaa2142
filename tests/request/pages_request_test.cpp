// Pages as the web server meets them: the shipped error page, and request
// values in page text.
#include <gtest/gtest.h>

#include <filesystem>

#include "cgi_run.h"

TEST(Pages, ShippedErrorPageShowsTheError)
{
    cgi_site site;
    for (auto& e : std::filesystem::directory_iterator(std::string(TARVEL_SOURCE_DIR) + "/templates"))
        site.write("templates/" + e.path().filename().string(), cgi_read_file(e.path().string()));
    cgi_result r = site.get("cmd=show&page=x");  // no session: the command fails
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("<!DOCTYPE html>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<p class=\"error\" id=\"error\" role=\"alert\">"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("</html>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("%%"), std::string::npos) << r.out;
}

TEST(Pages, RequestValuesAreEscapedInPageText)
{
    cgi_site site;
    // The same value stands in text and inside a quoted attribute, so the double quote has to be
    // escaped as well as the angle brackets. The request fills %%who%% through its set_who field.
    site.write("templates/error.tpl", "<p>[%%who%%]</p><a title=\"%%who%%\">\n");
    cgi_result r = site.get("cmd=show&set_who=%3Cscript%3Ealert(1)%3C/script%3E%22");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("<p>[&lt;script&gt;alert(1)&lt;/script&gt;&quot;]</p>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<script>"), std::string::npos) << r.out;
}
