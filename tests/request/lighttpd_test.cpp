// Smoke test under a real web server: lighttpd with mod_cgi on a loopback
// port runs tarvel.cgi; curl fetches a page and an image of the template
// directory. The server is started and stopped by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "loopback.h"

namespace {

namespace fs = std::filesystem;

// Starts a program with its output in `out_path`; the pid, or -1.
pid_t start(const std::vector<std::string>& args, const std::string& out_path)
{
    // execvp takes pointers to writable characters, so the arguments are copied; argv points into
    // a, which must stay unchanged until the fork.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || out < 0) _exit(127);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the test, so none of its output appears twice.
        _exit(127);
    }
    return pid;
}

// A process ended by a signal gives -1, as a failed wait does, so 0 means a normal exit with
// status 0.
int wait_exit(pid_t pid)
{
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

class Lighttpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists("/usr/sbin/lighttpd")) << "lighttpd is installed by scripts/install-deps.sh";
        fs::create_directories(site_.path("www/cgi-bin"));
        fs::copy_file(TARVEL_CGI_PATH, site_.path("www/cgi-bin/tarvel.cgi"));
        // The program finds its settings beside itself.
        fs::copy_file(site_.path("tarvel.ini"), site_.path("www/cgi-bin/tarvel.ini"));
        port_ = loopback_free_port();
        ASSERT_GT(port_, 0);
        // The empty string in cgi.assign names no interpreter: lighttpd executes the .cgi file
        // itself.
        site_.write("lighttpd.conf",
                    "server.modules = (\"mod_cgi\")\n"
                    "server.document-root = \"" + site_.path("www") + "\"\n"
                    "server.bind = \"127.0.0.1\"\n"
                    "server.port = " + std::to_string(port_) + "\n"
                    "server.errorlog = \"" + site_.path("lighttpd.log") + "\"\n"
                    "cgi.assign = (\".cgi\" => \"\")\n");
        // With -D the server stays in the foreground, so pid_ is the server itself and the SIGTERM
        // in TearDown reaches it.
        pid_ = start({"/usr/sbin/lighttpd", "-D", "-f", site_.path("lighttpd.conf")},
                     site_.path("lighttpd.out"));
        ASSERT_GT(pid_, 0);
        // A successful fork does not mean that the server listens yet, so the port is tried every
        // 20 ms for up to 10 seconds. If it never opens, the assertion below fails and shows both
        // server outputs.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!loopback_port_open(port_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(loopback_port_open(port_)) << site_.read("lighttpd.out") << site_.read("lighttpd.log");
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a fatal failure in SetUp, when pid_ may still be -1;
        // kill with -1 would signal every process the user is allowed to signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_exit(pid_);
        }
    }

    // The whole HTTP answer (header and body) that curl received.
    std::string fetch(const std::string& path)
    {
        const std::string out = site_.path("io/curl.out");
        pid_t pid = start({"curl", "-s", "-i", "--max-time", "10",
                           "http://127.0.0.1:" + std::to_string(port_) + path},
                          out);
        // The file is read only after curl has ended, when the answer in it is complete; -i puts
        // the header in front of the body.
        EXPECT_EQ(wait_exit(pid), 0) << path;
        return site_.read("io/curl.out");
    }

    cgi_site site_;
    int port_ = -1;
    pid_t pid_ = -1;
};

TEST_F(Lighttpd, ServesAPageAndATemplateImage)
{
    std::string page = fetch("/cgi-bin/tarvel.cgi");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_NE(page.find("Content-type: text/html"), std::string::npos) << page;
    EXPECT_NE(site_.read("tarvel.log").find("host=127.0.0.1"), std::string::npos);

    // The length is given because the image holds zero bytes; built from the bare literal, the
    // string would end after seven bytes.
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00;", 19);
    site_.write("templates/logo.gif", gif);
    // The image lies in the templates directory, outside the document root, so only the program
    // can deliver it, from the path that follows its own name.
    std::string image = fetch("/cgi-bin/tarvel.cgi/any/dir/logo.gif");
    EXPECT_EQ(image.rfind("HTTP/1.1 200", 0), 0u) << image;
    EXPECT_NE(image.find("image/gif"), std::string::npos) << image;
    // Without the assertion a missing blank line would give npos, and npos + 4 wraps round to 3.
    std::size_t body = image.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(image.substr(body + 4), gif);
}

}  // namespace
