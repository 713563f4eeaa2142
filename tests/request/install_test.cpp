// cmake --install into a fresh prefix, as an administrator installs on a
// web server: the layout, the spell checker's dictionary, the sample
// settings file, and a login page run from the installed program with that
// sample as its settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "cgi_session.h"
#include "tmpdir.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// cmake --install of this build into prefix; the exit status (output in
// the file `log`).
int cmake_install(const std::string& prefix, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (!f || dup2(fileno(f), 2) < 0) _exit(127);
        execl(TARVEL_CMAKE, "cmake", "--install", TARVEL_BUILD_DIR, "--prefix", prefix.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

std::string hide_key_of(const std::string& settings)
{
    static const std::regex key("(^|\n)hide_key ([a-z]{29})\n");
    std::smatch m;
    return std::regex_search(settings, m, key) ? m[2].str() : "";
}

TEST(Install, PrefixIsLaidOutForAWebServerAndItsLoginPageRuns)
{
    temp_dir t;
    const std::string prefix = t / "srv";
    ASSERT_EQ(cmake_install(prefix, t / "install.log"), 0) << read_text(t / "install.log");

    const std::string cgi = prefix + "/cgi-bin/tarvel.cgi";
    EXPECT_EQ(access(cgi.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(prefix + "/templates/login.tpl"));
    // The spell checker's dictionary, made from the system's word list: one
    // lower-cased word a line.
    const std::string words = read_text(prefix + "/templates/words.dat");
    EXPECT_GT(words.size(), 500000u);
    EXPECT_NE(words.find("\nhello\n"), std::string::npos);
    EXPECT_NE(words.find("\nlondon\n"), std::string::npos);
    EXPECT_EQ(words.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ \r"), std::string::npos);
    EXPECT_EQ(mode_of(prefix + "/work"), 0700u);
    EXPECT_EQ(mode_of(prefix + "/log"), 0700u);
    const std::string sample_path = prefix + "/etc/tarvel.ini.sample";
    EXPECT_EQ(mode_of(sample_path), 0600u);

    // The sample names this prefix's directories and a key of its own; every
    // other line of it is a comment or a setting to fill in.
    const std::string sample = read_text(sample_path);
    for (const std::string& line : {"templates " + prefix + "/templates\n", "workarea " + prefix + "/work\n",
                                   "log_file " + prefix + "/log/tarvel.log\n", std::string("\npophost "),
                                   std::string("\nsmtphost "), std::string("\nnotest true\n")})
        EXPECT_NE(sample.find(line), std::string::npos) << line << "\n" << sample;
    const std::string key = hide_key_of(sample);
    EXPECT_FALSE(key.empty()) << sample;
    ASSERT_EQ(cmake_install(t / "again", t / "install.log"), 0);
    EXPECT_NE(hide_key_of(read_text(t / "again/etc/tarvel.ini.sample")), key);

    // The sample as it stands, in the first place the program looks.
    ASSERT_TRUE(write_text(prefix + "/cgi-bin/tarvel.ini", sample));
    fs::create_directories(t / "io");
    cgi_result r = cgi_exec(cgi, cgi_site::get_env(""), "", t / "io");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("name=\"user\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    // Nothing is written beside the program, where the web server could serve it.
    std::vector<std::string> beside;
    for (auto& e : fs::directory_iterator(prefix + "/cgi-bin")) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"tarvel.cgi", "tarvel.ini"}));
}

// An index line of folder 3: id, UIDL, Message-ID and subject.
std::string big_folder_line(int id)
{
    std::string f[24];
    f[0] = std::to_string(id);
    f[1] = "uidl" + f[0];
    f[3] = "<" + f[0] + "@x>";
    f[4] = "message " + f[0];
    f[14] = "100";
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

// The installed program with the sample settings lists a folder of 1000
// messages in pages, as the page set shows it.
TEST(Install, TheSampleSettingsListABigFolderInPages)
{
    temp_dir t;
    const std::string prefix = t / "srv";
    ASSERT_EQ(cmake_install(prefix, t / "install.log"), 0) << read_text(t / "install.log");
    const std::string cgi = prefix + "/cgi-bin/tarvel.cgi";
    ASSERT_TRUE(write_text(prefix + "/cgi-bin/tarvel.ini", read_text(prefix + "/etc/tarvel.ini.sample")));

    // A user of the sample's POP3 host whose stored password the login
    // takes without asking the server, with a folder of 1000 messages.
    const std::string id = "joe@pop.example.org";
    const std::string dir = prefix + "/" + cgi_user_dir("joe@pop_example_org");
    fs::create_directories(dir + "/3");
    ASSERT_TRUE(write_text(dir + "/user.dat", cgi_stored_settings(id, "joe", "pw") + "folder 3 Big\n"));
    std::string index;
    for (int i = 1; i <= 1000; i++) index += big_folder_line(i);
    ASSERT_TRUE(write_text(dir + "/3/index.dat", index));

    fs::create_directories(t / "io");
    const std::string form = "cmd=login&user=joe&pass=pw";
    cgi_result login = cgi_exec(cgi, cgi_site::get_env("", {{"REQUEST_METHOD", "POST"},
                                                            {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                            {"CONTENT_LENGTH", std::to_string(form.size())}}),
                                form, t / "io");
    std::smatch tok, chk;
    ASSERT_TRUE(std::regex_search(login.out, tok, std::regex("Set-cookie: utok=([^;]+);"))) << login.out;
    ASSERT_TRUE(std::regex_search(login.out, chk, std::regex("Set-cookie: utokc=([0-9]+);"))) << login.out;
    cgi_session s{tok[1].str(), chk[1].str()};

    cgi_result page = cgi_exec(cgi, cgi_site::get_env("cmd=list&fld=3&" + s.utoken(), s.cookie()), "", t / "io");
    EXPECT_EQ(page.status, 0) << page.err;
    // One page of the folder, newest first, and the way to the next.
    EXPECT_EQ(count_of(page.out, "aria-label=\"Select: "), 10) << page.out.size();
    EXPECT_NE(page.out.find("Select: message 1000\""), std::string::npos);
    EXPECT_EQ(page.out.find("Select: message 990\""), std::string::npos);
    EXPECT_NE(page.out.find("id=\"older\""), std::string::npos);
    EXPECT_LT(page.out.size(), 100000u);
}

}  // namespace
