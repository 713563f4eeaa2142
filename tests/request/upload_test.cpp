// A multipart form posted to the built program as a browser would send it:
// the uploads land in private temporary files, byte for byte, that are gone
// when the request ends, and the form log never shows a password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cgi_run.h"
#include "scripted_peer.h"

namespace {

TEST(Upload, MultipartFormThroughTheProgram)
{
    // A POP3 server that keeps the login waiting for its greeting until the
    // test has looked at the upload (scripted: a stall on demand).
    std::atomic<bool> go{false};
    scripted_peer stall([&](const scripted_peer::conn&) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    cgi_site site;
    std::filesystem::create_directories(site.path("tmp"));
    site.settings("templates " + site.templates() + "\nworkarea " + site.path("work") +
                  "\nlog_file " + site.log_path() + "\ndebug true\ntemp_area " +
                  site.path("tmp") + "\nlog form\npophost 127.0.0.1\nport " + std::to_string(stall.port()) +
                  "\npop_retry 0\n");

    // Binary content whose last CR falls on the end of a 400-byte read.
    std::string content = std::string("\0\x01\r\n", 4) + std::string(399, 'x');
    const std::string b = "----WebKitFormBoundaryQ3x";
    std::string body = "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"cmd\"\r\n\r\nlogin\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"user\"\r\n\r\njoe\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"pass\"\r\n\r\nhunter2secret\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"attach\"; filename=\"x.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n--" + b + "--\r\n";
    cgi_result r;
    std::thread request([&] {
        r = site.post("", body, {{"CONTENT_TYPE", "multipart/form-data; boundary=" + b}});
    });

    // While the request runs, its upload is there, private and whole.
    int files = 0;
    for (int i = 0; i < 2000 && stall.connections() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stall.connections(), 1);
    for (auto& e : std::filesystem::directory_iterator(site.path("tmp"))) {
        ++files;
        EXPECT_EQ(e.path().filename().string().rfind("at", 0), 0u) << e.path();
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(cgi_read_file(e.path().string()), content);
    }
    EXPECT_EQ(files, 1);
    go = true;
    request.join();
    EXPECT_EQ(r.status, 0);

    // The request has ended: nothing of it is left.
    EXPECT_TRUE(std::filesystem::is_empty(site.path("tmp")));
    EXPECT_NE(r.log.find("Method is post, cmd=(login)"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Mime Headers Content-Disposition: form-data; name=\"pass\""),
              std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hunter2secret"), std::string::npos) << r.log;
}

}  // namespace
