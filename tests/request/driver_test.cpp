// The built program run as a web server (or an administrator at a shell)
// runs it: switches, start-up, the request dump and its replay, the ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cgi_run.h"

namespace {

// Gives only the permission bits, without the file type. A file that cannot be examined gives 0,
// so a comparison with 0600 fails instead of passing unnoticed.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(Switches, FromAShell)
{
    cgi_site site;
    // The cases also show that an unknown switch such as "-x" is skipped, and that a settings file
    // that does not exist does no harm when "-build" ends the run.
    struct {
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {{"-version"}, "Version: Tarvel v2.8a \n"},
        {{"-build"}, "Version: Tarvel v2.8a (build 10b)\n"},
        // Switches act in order: the version ends the run before "-ini".
        {{"-version", "-ini", "/nonexistent/x.ini"}, "Version: Tarvel v2.8a \n"},
        {{"-ini", "/nonexistent/x.ini", "-build"}, "Version: Tarvel v2.8a (build 10b)\n"},
        {{"-x", "-version"}, "Version: Tarvel v2.8a \n"},
    };
    for (auto& c : cases) {
        // The empty environment is what makes this a shell run; under CGI the same switches are
        // ignored.
        cgi_result r = site.run({}, "", c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        // The whole output is compared, so no HTTP header may come before the version.
        EXPECT_EQ(r.out, c.want) << c.args[0];
    }
}

TEST(Switches, QueryGivesCommandLineModeWithoutHeader)
{
    cgi_site site;
    cgi_result r = site.run({}, "", {"-query", "cmd=list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Content-type:"), std::string::npos) << r.out;
    // The request went through to its end, so the absent header is not just the sign of a run that
    // stopped early.
    EXPECT_NE(r.log.find("Finished cmd="), std::string::npos) << r.log;

    // "-query" as the last argument is ignored: a request with a header.
    r = site.run({}, "", {"-query"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the header.
    EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u) << r.out;
}

TEST(Switches, IniNamesTheSettingsFile)
{
    // From a shell the "-ini" path names the file, directory and name.
    cgi_site site;
    site.write("alt/site.ini", "templates " + site.templates() + "\nlog_file " +
                                   site.path("alt/site.log") + "\ndebug true\n");
    cgi_result r = site.run({}, "", {"-ini", site.path("alt/site.ini"), "-query", "cmd=x"});
    EXPECT_EQ(r.status, 0);
    // The log file is named only in alt/site.ini, so a line in it proves that this file was read.
    EXPECT_NE(site.read("alt/site.log").find("Query cmd = x"), std::string::npos)
        << site.read("alt/site.log");
    // The site's usual log stays empty: its own settings file was not used beside the named one.
    EXPECT_EQ(r.log, "");
}

TEST(Switches, IgnoredUnderCgi)
{
    cgi_site site;
    // Named like the site's own file, so that only the directory tells.
    site.write("other/tarvel.ini", "log_file " + site.path("other.log") + "\ndebug true\n");
    // Either variable alone is enough to mark the run as CGI, so each is tried without the other.
    for (const char* var : {"GATEWAY_INTERFACE", "REQUEST_METHOD"}) {
        cgi_env env{{var, var == std::string("REQUEST_METHOD") ? "GET" : "CGI/1.1"},
                    {"SCRIPT_NAME", "/cgi-bin/tarvel.cgi"}};
        cgi_result r = site.run(env, "", {"-version"});
        // Instead of printing the version, the program answers an ordinary request with a page.
        EXPECT_EQ(r.out.find("Version:"), std::string::npos) << var << ": " << r.out;
        EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u) << var << ": " << r.out;

        r = site.run(env, "", {"-ini", site.path("other/tarvel.ini")});
        // Had the switch been obeyed, the request would have been logged in other.log. The next
        // check finds it in the site's own log instead.
        EXPECT_EQ(site.read("other.log"), "") << var;
        EXPECT_NE(r.log.find("Finished cmd="), std::string::npos) << var << ": " << r.log;
    }
}

TEST(Startup, MissingSettingsFileEndsWithStatusZero)
{
    cgi_site site;
    // The site writes its settings file when it is made, so it has to be removed before the
    // request.
    std::remove(site.path("tarvel.ini").c_str());
    cgi_result r = site.get("");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("E21: Unable to find ini file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E23: Also looked in"), std::string::npos) << r.out;
    // The run stops at start-up, before a command is dispatched, yet the status is 0 and the page
    // carries the messages.
    EXPECT_EQ(r.log.find("Query cmd"), std::string::npos) << r.log;
}

TEST(Startup, LogsTheRequestAndItsEnd)
{
    cgi_site site;
    // The server name is given in mixed case and must be logged in lower case.
    cgi_result r = site.get("", {{"SERVER_NAME", "Mail.Example.ORG"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("* []   Tarvel 2.8a host=mail.example.org\n"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Query cmd = \n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Finished cmd=\n"), std::string::npos) << r.log;
    // Both texts were found above, so this compares real positions: the command is logged before
    // its end.
    EXPECT_LT(r.log.find("Query cmd = "), r.log.find("Finished cmd="));
}

TEST(Startup, QueryLogLinesNeverHoldAPassword)
{
    cgi_site site("log query_string\n");
    cgi_result r = site.get("cmd=login&user=ann&pass=s3cret&x=1");
    // The first check covers the whole log, not only the query line. The second shows that just
    // the value of pass is masked, with four stars for six characters, so its length is not told
    // either.
    EXPECT_EQ(r.log.find("s3cret"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Query=cmd=login&user=ann&pass=****&x=1"), std::string::npos) << r.log;
}

// A site whose settings name no server reaches none: a login of a test
// that forgot its fixture's port must not find a real POP3 server of the
// machine on its default port. The default ports are held here; a
// connection to one of them waits in its queue and is seen.
TEST(Startup, ASiteThatNamesNoServerReachesNoDefaultPort)
{
    struct trap {
        int port;
        int fd = -1;
    } traps[] = {{110}, {25}, {106}};
    for (trap& t : traps) {
        t.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(t.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(t.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(t.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(t.fd, 8) != 0) {
            for (trap& u : traps)
                if (u.fd >= 0) close(u.fd);
            GTEST_SKIP() << "port " << t.port << " cannot be held here (taken, or no right to it)";
        }
    }
    cgi_site site;
    site.post("", "cmd=login&user=ann&pass=x");
    site.get("cmd=login&user=ann&pass=x");
    for (trap& t : traps) {
        pollfd p{t.fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a request connected to port " << t.port;
        close(t.fd);
    }
}

TEST(Dump, SavesTheRequestPrivatelyAndCapsTheBody)
{
    cgi_site site("dump true\n");
    // An older dump with wider permissions is already there: the new one must replace its content
    // and also narrow its mode from 0644 to 0600.
    site.write("dump.env", "old\n");
    chmod(site.path("dump.env").c_str(), 0644);
    // The body is 20000 bytes over the cap, so dump.in must hold exactly the first 100000.
    std::string body(120000, 'b');
    cgi_result r = site.post("", body, {{"HTTP_COOKIE", "utok=secret"}});
    EXPECT_EQ(r.status, 0);
    // With dump on, the request is saved instead of run, and this short answer is the whole
    // output.
    EXPECT_EQ(r.out, "Content-type: text/html\n\nData dumped\n");
    EXPECT_EQ(mode_of(site.path("dump.env")), 0600);
    EXPECT_EQ(mode_of(site.path("dump.in")), 0600);
    EXPECT_EQ(site.read("dump.in"), std::string(100000, 'b'));
    std::string env = site.read("dump.env");
    // The cookie is saved in clear, which is why the file mode checked above matters.
    EXPECT_NE(env.find("HTTP_COOKIE=utok=secret\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("old\n"), std::string::npos);
}

TEST(Dump, ReplayRunsTheSavedRequest)
{
    cgi_site site("dump true\n");
    // This first request only fills dump.env and dump.in, which the replay below reads.
    cgi_result r = site.post("", "a=1", {{"SERVER_NAME", "replayed.example"}});
    ASSERT_EQ(r.out, "Content-type: text/html\n\nData dumped\n");

    // From a shell, with nothing of the request in the environment.
    r = site.run({}, "", {"-test"});
    EXPECT_EQ(r.status, 0);
    // The host can come only from the saved environment, and the post line only from the saved
    // method. The command is empty because the body "a=1" names none.
    EXPECT_NE(r.log.find("host=replayed.example"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Method is post, cmd=() \n"), std::string::npos) << r.log;
    // The dump setting is still on, but a replay must run the request and not save it again.
    EXPECT_EQ(r.out.find("Data dumped"), std::string::npos) << r.out;
}

TEST(Dump, ReplayWithoutDumpEndsAtOnce)
{
    cgi_site site;
    // Neither a dump nor the setting exists here; the run ends without a page or a log line, and
    // with status 0.
    cgi_result r = site.run({}, "", {"-test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.log, "");
}

TEST(Dump, NoReplayUnderCgi)
{
    cgi_site site;
    // A dump is planted, so only the CGI environment can keep it from being replayed.
    site.write("dump.env", "SERVER_NAME=replayed.example\n");
    cgi_result r = site.run(cgi_site::get_env(""), "", {"-test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.find("replayed.example"), std::string::npos) << r.log;
    // The request is handled under its own default host, not the one in the dump.
    EXPECT_NE(r.log.find("host=localhost"), std::string::npos) << r.log;
}

}  // namespace

namespace {

TEST(Images, ServedOnlyForARequestWithoutCommand)
{
    cgi_site site;
    site.write("templates/logo.gif", std::string("GIF89a\0\1", 8));
    // Only the last part of the path counts, so "/a/b/logo.gif" finds the file in templates. The
    // extension is matched with its case, so ".GIF" is not served.
    struct {
        const char* path_info;
        const char* query;
        bool served;
    } cases[] = {
        {"/logo.gif", "", true},
        {"/a/b/logo.gif", "", true},
        {"/logo.GIF", "", false},
        {"/readme.txt", "", false},
    };
    for (auto& c : cases) {
        cgi_result r = site.get(c.query, {{"PATH_INFO", c.path_info}});
        EXPECT_EQ(r.status, 0) << c.path_info;
        // The length takes in the zero byte and the one after it, so an image cut off at the zero
        // does not count as served.
        bool served = r.out.find(std::string("GIF89a\0\1", 8)) != std::string::npos;
        EXPECT_EQ(served, c.served) << c.path_info << " " << c.query << ": " << r.out;
        if (c.served) {
            // A served image ends the request before the command dispatch.
            EXPECT_EQ(r.log.find("Query cmd"), std::string::npos) << r.log;
        }
    }
}

}  // namespace

namespace {

TEST(Pages, CommandNotAvailableOnTheErrorPage)
{
    // A command that needs no session, turned off by the settings.
    cgi_site site("no_manager true\n");
    site.write("templates/error.tpl", "<p>%%error%%</p>\n");
    cgi_result r = site.get("cmd=manager");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("<p>Command not available<br></p>"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "Content-type"), 1) << r.out;
}

}  // namespace
