// A multipart form posted to the built program as a browser would send it:
// the uploads land in private temporary files, byte for byte, and the
// form log never shows a password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cgi_run.h"

namespace {

TEST(Upload, MultipartFormThroughTheProgram)
{
    cgi_site site;
    std::filesystem::create_directories(site.path("tmp"));
    site.settings("templates " + site.templates() + "\nworkarea " + site.path("work") +
                  "\nlog_file " + site.log_path() + "\ndebug true\ntemp_area " +
                  site.path("tmp") + "\nlog form\n");

    // Binary content whose last CR falls on the end of a 400-byte read.
    std::string content = std::string("\0\x01\r\n", 4) + std::string(399, 'x');
    const std::string b = "----WebKitFormBoundaryQ3x";
    std::string body = "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"cmd\"\r\n\r\nsend\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"pass\"\r\n\r\nhunter2secret\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"attach\"; filename=\"x.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n--" + b + "--\r\n";
    cgi_result r = site.post("", body, {{"CONTENT_TYPE", "multipart/form-data; boundary=" + b}});
    EXPECT_EQ(r.status, 0);

    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(site.path("tmp"))) {
        ++files;
        EXPECT_EQ(e.path().filename().string().rfind("at", 0), 0u) << e.path();
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(cgi_read_file(e.path().string()), content);
    }
    EXPECT_EQ(files, 1);
    EXPECT_NE(r.log.find("Method is post, cmd=(send)"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Mime Headers Content-Disposition: form-data; name=\"pass\""),
              std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hunter2secret"), std::string::npos) << r.log;
}

}  // namespace
