// Tests under a real web server: lighttpd with mod_cgi on a loopback port
// runs tarvel.cgi; curl fetches a page and an image of the template
// directory. The README's lines for lighttpd run on the system's own
// lighttpd configuration (Debian's, as the package installs it): the
// program runs instead of being downloaded, its settings file is never
// served and a part whose name looks like one downloads. Each server is
// started and stopped by its test.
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "cgi_session.h"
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

// Starts lighttpd on `conf`; its pid once it listens on `port`, else -1.
pid_t start_lighttpd(const std::string& conf, const std::string& out_path, int port)
{
    pid_t pid = start({"/usr/sbin/lighttpd", "-D", "-f", conf}, out_path);
    if (pid <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loopback_port_open(port) && std::chrono::steady_clock::now() < deadline) {
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) == pid) return -1;  // refused its configuration
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (loopback_port_open(port)) return pid;
    kill(pid, SIGTERM);
    wait_exit(pid);
    return -1;
}

// The whole HTTP answer (header and body) that curl received.
std::string curl_get(const cgi_site& site, int port, const std::string& path, const std::string& cookie = "")
{
    const std::string out = site.path("io/curl.out");
    std::vector<std::string> args{"curl", "-s", "-i", "--max-time", "10"};
    if (!cookie.empty()) args.insert(args.end(), {"-H", "Cookie: " + cookie});
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    EXPECT_EQ(wait_exit(start(args, out)), 0) << path;
    return site.read("io/curl.out");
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
        site_.write("lighttpd.conf",
                    "server.modules = (\"mod_cgi\")\n"
                    "server.document-root = \"" + site_.path("www") + "\"\n"
                    "server.bind = \"127.0.0.1\"\n"
                    "server.port = " + std::to_string(port_) + "\n"
                    "server.errorlog = \"" + site_.path("lighttpd.log") + "\"\n"
                    "cgi.assign = (\".cgi\" => \"\")\n");
        pid_ = start_lighttpd(site_.path("lighttpd.conf"), site_.path("lighttpd.out"), port_);
        ASSERT_GT(pid_, 0) << site_.read("lighttpd.out") << site_.read("lighttpd.log");
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_exit(pid_);
        }
    }

    std::string fetch(const std::string& path) { return curl_get(site_, port_, path); }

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

// The lines the README gives for /etc/lighttpd/conf-enabled/, with the
// program's prefix put in.
std::string readme_lines(const std::string& prefix)
{
    std::ifstream in(std::string(TARVEL_SOURCE_DIR) + "/README.md");
    std::string line, block;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (!in_block) {
            in_block = line == "    # /etc/lighttpd/conf-enabled/50-tarvel.conf";
            continue;
        }
        if (line.rfind("    ", 0) != 0) break;
        block += line.substr(4) + "\n";
    }
    return std::regex_replace(block, std::regex("/srv/tarvel"), prefix);
}

// The system's lighttpd.conf with what ties it to this machine moved into
// the test's directory: its port, logs, upload and document directories,
// the user it becomes and the IPv6 socket; it listens on loopback only and
// reads its conf-enabled files from `enabled`. Its order of modules and
// includes, its rules and its parsing options stay as they are.
std::string stock_conf(const cgi_site& site, int port, const std::string& enabled)
{
    std::ifstream in("/etc/lighttpd/lighttpd.conf");
    std::string line, conf;
    const std::regex key("^\\s*(server\\.[a-z-]+)\\s*=.*");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, key)) {
            const std::string k = m[1];
            if (k == "server.port") line = "server.port = " + std::to_string(port) + "\nserver.bind = \"127.0.0.1\"";
            else if (k == "server.errorlog") line = k + " = \"" + site.path("web/error.log") + "\"";
            else if (k == "server.pid-file") line = k + " = \"" + site.path("web/lighttpd.pid") + "\"";
            else if (k == "server.upload-dirs") line = k + " = (\"" + site.path("web") + "\")";
            else if (k == "server.document-root") line = k + " = \"" + site.path("web/html") + "\"";
            else if (k == "server.username" || k == "server.groupname") line = "";
        } else if (line.find("use-ipv6.pl") != std::string::npos) {
            line = "";
        } else if (line.find("\"/etc/lighttpd/conf-enabled/*.conf\"") != std::string::npos) {
            line = "include \"" + enabled + "/*.conf\"";
        }
        conf += line + "\n";
    }
    return conf;
}

TEST(LighttpdReadme, TheReadmeLinesRunTheProgramOnTheStockConfiguration)
{
    if (!fs::exists("/etc/lighttpd/lighttpd.conf")) GTEST_SKIP() << "no stock lighttpd configuration";
    cgi_site site("pophost 127.0.0.1\nport 1\n");
    site.use_project_templates();
    const std::string prefix = site.path("srv/tarvel");
    fs::create_directories(prefix + "/cgi-bin");
    fs::create_directories(site.path("web/html"));
    fs::create_directories(site.path("enabled"));
    fs::copy_file(TARVEL_CGI_PATH, prefix + "/cgi-bin/tarvel.cgi");
    // A settings file kept beside the program: the rules must hide it.
    fs::copy_file(site.path("tarvel.ini"), prefix + "/cgi-bin/tarvel.ini");
    // What the package enabled itself stays enabled beside the README's file.
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/etc/lighttpd/conf-enabled", ec))
        if (e.path().extension() == ".conf") fs::copy_file(e.path(), site.path("enabled") / e.path().filename());
    const std::string lines = readme_lines(prefix);
    ASSERT_NE(lines.find("mod_cgi"), std::string::npos) << "the README's lighttpd lines are not found";
    site.write("enabled/50-tarvel.conf", lines);
    const int port = loopback_free_port();
    ASSERT_GT(port, 0);
    site.write("web/lighttpd.conf", stock_conf(site, port, site.path("enabled")));

    // A user with a message whose attachments are named like files the
    // rules hide, logged in by the program itself over the same work area.
    const std::string dir = cgi_user_dir("joe@127_0_0_1");
    site.write(dir + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
    site.write(dir + "/0/m_1.dat",
               "From: a@example.org\nSubject: logs\nContent-Type: multipart/mixed; boundary=b\n\n"
               "--b\nContent-Type: text/plain\n\nsee the logs\n"
               "--b\nContent-Type: text/plain; name=server.log\nContent-Disposition: attachment; filename=server.log\n\n"
               "log line\n"
               "--b\nContent-Type: text/plain; name=app.ini\nContent-Disposition: attachment; filename=app.ini\n\n"
               "key value\n"
               "--b--\n");
    const auto s = cgi_login(site, "joe", "pw");
    ASSERT_TRUE(s);

    const pid_t pid = start_lighttpd(site.path("web/lighttpd.conf"), site.path("web/lighttpd.out"), port);
    ASSERT_GT(pid, 0) << site.read("web/lighttpd.out") << site.read("web/error.log");
    struct stop_at_end {
        pid_t pid;
        ~stop_at_end()
        {
            kill(pid, SIGTERM);
            wait_exit(pid);
        }
    } stop{pid};

    // The program runs: its login page, not its bytes.
    const std::string page = curl_get(site, port, "/cgi-bin/tarvel.cgi");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 400);
    EXPECT_NE(page.find("id=\"login\""), std::string::npos) << page.substr(0, 400);
    // The settings beside it, and a backup of them, are never served.
    for (const char* hidden : {"/cgi-bin/tarvel.ini", "/cgi-bin/tarvel.ini~"}) {
        const std::string r = curl_get(site, port, hidden);
        EXPECT_EQ(r.rfind("HTTP/1.1 403", 0), 0u) << hidden << "\n" << r.substr(0, 200);
    }
    // Each attachment downloads under the name its link carries, as the
    // part holds it (the line end before a delimiter belongs to it).
    const struct {
        const char* name;
        int part;
        const char* body;
    } parts[] = {{"server.log", 2, "\n\r\nlog line"}, {"app.ini", 3, "\n\r\nkey value"}};
    for (const auto& p : parts) {
        const std::string r = curl_get(site, port,
                                       "/cgi-bin/tarvel.cgi/" + std::string(p.name) + "?cmd=item&item=1&fld=0&part=" +
                                           std::to_string(p.part) + "&" + s->utoken(),
                                       "utokc=" + s->utokc);
        EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << p.name << "\n" << r.substr(0, 400);
        EXPECT_NE(r.find(std::string("filename=\"") + p.name + "\""), std::string::npos) << r.substr(0, 400);
        EXPECT_TRUE(r.ends_with(p.body)) << p.name << "\n" << r;
    }
}

}  // namespace
