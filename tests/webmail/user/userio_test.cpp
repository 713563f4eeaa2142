#include "userio.h"

#include "ini.h"
#include "mylock.h"
#include "output.h"
#include "user.h"
#include "user_site.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UserIo : public ::testing::Test {
protected:
    user_site site;
    std::string dir() const { return user_dir(site.user); }
    std::string dat() const { return user_file(site.user); }
    // A complete settings text of a small record for this user.
    std::string settings_text(std::string_view real_name)
    {
        user_record.xpop_name[0] = "mail";
        user_record.xpop_user[0] = "ann";
        user_record.xreal_name = real_name;
        user_add_folder("0 New Mail");
        std::string out;
        user_format(out, "127.0.0.1", 1700000000);
        user_reset();
        user_record.xuser = site.user;
        return out;
    }
    void put(const std::string& name, std::string_view text, long age = 0)
    {
        userdir_create(dir() + "/" + name);
        ASSERT_TRUE(write_text(dir() + "/" + name, text));
        if (age) {
            timeval tv[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
            utimes((dir() + "/" + name).c_str(), tv);
        }
    }
    void save_changed()
    {
        user_record.xpop_name[0] = "mail";
        user_record.xpop_user[0] = "ann";
        user_record.ui_changed = 1;
        ASSERT_EQ(user_write(), 1) << g_out.etext;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(dir())) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(UserIo, NewUserFromDefaultsIsSavedPrivatelyAndReadBack)
{
    ASSERT_TRUE(write_text(site.path("default.dat"), "real_name %%user%%\nfolder 0 Inbox\n"));
    ini_set(INI_DEFAULT_QUOTA, "5000");
    ASSERT_EQ(user_getinfo(1, 0), 1) << g_out.etext;
    EXPECT_EQ(g_userio.gnewuser, 1);
    EXPECT_EQ(g_userio.red_file, "");
    EXPECT_EQ(g_user.xreal_name, "ann");
    EXPECT_EQ(g_user.xfld_name[0].value_or(""), "Inbox");
    EXPECT_EQ(g_user.xwastename, "Trash Can");
    EXPECT_EQ(g_user.xwaste, 1);
    EXPECT_EQ(g_user.xcopyname, "Copies to self");
    EXPECT_EQ(g_user.xcopyfld, 2);
    EXPECT_EQ(g_user.v_inline, 1);
    EXPECT_EQ(g_user.xdiskquota, 5000);
    EXPECT_TRUE(fs::exists(dir() + "/user_lock"));
    save_changed();

    struct stat st{};
    ASSERT_EQ(stat(dat().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(fs::path(dir()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The mark of the work at hand stays until the request ends (userwork.h).
    EXPECT_EQ(files(), (std::vector<std::string>{"unfinished.dat", "user.dat", "user.id", "user_lock"}));
    user_release();
    EXPECT_FALSE(fs::exists(dir() + "/user_lock"));

    site.next_request("list");
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    EXPECT_EQ(g_userio.gnewuser, 0);
    EXPECT_EQ(g_userio.red_file, dat());
    EXPECT_EQ(g_user.xreal_name, "ann");
    EXPECT_EQ(g_user.nxfld, 3);
    // Loaded once per process.
    fs::remove(dat());
    EXPECT_EQ(user_getinfo(0, 0), 1);
}

TEST_F(UserIo, FallbackTakesTheNewestCompleteCopy)
{
    std::string good = settings_text("Older Complete");
    std::string newer = settings_text("Newer Complete");
    std::string partial = settings_text("Newest Partial");
    partial.resize(partial.rfind("checksum"));
    put("user_4711.tmp", good, 30);
    put("user_4712.tmp", newer, 20);
    put("user_4713.tmp", partial, 10);
    put("user_4714.tmp", "", 5);
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    EXPECT_EQ(g_user.xreal_name, "Newer Complete");
    EXPECT_EQ(g_userio.red_file, dir() + "/user_4712.tmp");
    save_changed();
    EXPECT_TRUE(fs::exists(dat()));
    EXPECT_FALSE(fs::exists(dir() + "/user_4712.tmp"));
    EXPECT_FALSE(fs::exists(dir() + "/user.lost"));
}

// Copies written within the same second are told apart to the nanosecond,
// whichever of them the directory lists first.
TEST_F(UserIo, FallbackNewestWithinOneSecond)
{
    const std::string a = settings_text("Copy A"), b = settings_text("Copy B");
    for (bool a_newer : {false, true}) {
        site.next_request("list");
        fs::remove_all(dir());
        put("user_4711.tmp", a);
        put("user_4712.tmp", b);
        const long sec = time(nullptr) - 10;
        for (auto [name, newer] : {std::pair{"user_4711.tmp", a_newer}, std::pair{"user_4712.tmp", !a_newer}}) {
            const long ns = newer ? 900000000L : 100000000L;
            timespec ts[2] = {{sec, ns}, {sec, ns}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir() + "/" + name).c_str(), ts, 0), 0);
        }
        ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
        EXPECT_EQ(g_user.xreal_name, a_newer ? "Copy A" : "Copy B");
    }
}

TEST_F(UserIo, TruncatedFileIsRereadThenLeftForALoginToPutAside)
{
    g_userio.recount_wait_ms = 10;  // the pause before each new read, shortened
    std::string t = settings_text("Cut Short");
    t.resize(t.rfind("checksum"));
    put("user.dat", t);
    // A request that has proved nothing fails and moves nothing.
    EXPECT_EQ(user_getinfo(0, 0), 0);
    EXPECT_NE(g_out.etext.find("User settings lost please let system administrator know."), std::string::npos)
        << g_out.etext;
    EXPECT_EQ(read_text(dat()), t);
    EXPECT_FALSE(fs::exists(dir() + "/user.lost"));
    EXPECT_EQ(g_userio.gotinfo, 0);

    // A login of the user, who has an inbox, puts it aside with its first
    // write of the new settings.
    put("0/index.dat", "");
    site.next_request("login");
    g_userio.recount_wait_ms = 10;
    ASSERT_EQ(user_getinfo(1, 1), 1) << g_out.etext;
    EXPECT_NE(g_out.etext.find("User settings corrupt, {u_an/ann@mail/user.dat} renamed user.lost"), std::string::npos)
        << g_out.etext;
    EXPECT_FALSE(fs::exists(dir() + "/user.lost"));
    user_record.ui_changed = 1;
    ASSERT_EQ(user_write(), 1) << g_out.etext;
    EXPECT_EQ(read_text(dir() + "/user.lost"), t + "has_checksum 0\n");
    EXPECT_NE(read_text(dat()).find("checksum"), std::string::npos);
}

TEST_F(UserIo, OldFilePassesItsLineCount)
{
    put("user.dat", old_user_dat());
    setenv("HTTP_COOKIE", "utokc=4711", 1);
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    unsetenv("HTTP_COOKIE");
    EXPECT_EQ(g_userio.lines, 38);
    EXPECT_EQ(g_userio.checksum, 38);
    EXPECT_EQ(g_userio.checksum_retries, 0);
    EXPECT_EQ(g_user.xpop_pass[0], "pw1");
    EXPECT_EQ(g_user.xwaste, 1);
    EXPECT_EQ(g_user.xcopyfld, 2);
}

TEST_F(UserIo, AppendedLinesTurnTheCountOff)
{
    put("user.dat", settings_text("Ann") + "rf: x@spam.example\nhas_checksum 0\n");
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    ASSERT_NE(g_user.reject_from, nullptr);
    EXPECT_EQ(g_user.reject_from->text, "x@spam.example");
}

TEST_F(UserIo, NewUsersCanBeTurnedOff)
{
    ini_set(INI_NO_NEW_USERS, "true");
    EXPECT_EQ(user_getinfo(1, 0), 0);
    EXPECT_NE(g_out.etext.find("Sorry, new account creation has been disabled"), std::string::npos);
    user_record.ui_changed = 1;
    EXPECT_EQ(user_write(), 0);
    EXPECT_FALSE(fs::exists(dat()));
    // A failed load is not remembered: the next call in the process tries again.
    ini_set(INI_NO_NEW_USERS, "");
    EXPECT_EQ(user_getinfo(1, 0), 1) << g_out.etext;
    EXPECT_EQ(g_userio.gnewuser, 1);
}

TEST_F(UserIo, LostSettingsAtLoginKeepTheFolders)
{
    ASSERT_TRUE(write_text(site.path("default.dat"), "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\n"));
    for (int k = 0; k <= 4; k++) put(std::to_string(k) + "/index.dat", "");
    ASSERT_EQ(user_getinfo(1, 0), 1) << g_out.etext;
    EXPECT_NE(g_out.etext.find("User settings lost {u_an/ann@mail/user.dat} renamed user_lost"), std::string::npos)
        << g_out.etext;
    EXPECT_EQ(g_user.xfld_name[3].value_or(""), "folder 4");
    EXPECT_EQ(g_user.xfld_name[4].value_or(""), "folder 5");
    EXPECT_EQ(g_user.nxfld, 5);
    EXPECT_FALSE(fs::exists(dir() + "/user.lost"));
    user_record.xpop_name[0] = "mail";
    user_record.ui_changed = 1;
    ASSERT_EQ(user_write(), 1) << g_out.etext;
    EXPECT_EQ(read_text(dir() + "/user.lost"), "has_checksum 0\n");
}

TEST_F(UserIo, CheckCookie)
{
    std::string t = settings_text("Ann");
    put("user.dat", "gutokc 77\n" + t.substr(0, t.rfind("checksum")) + "has_checksum 0\n");
    struct C {
        const char* cookie;
        int reset, want;
        const char* error;
    };
    const std::vector<C> cases = {
        {nullptr, 0, 0, "Cookie expired for ann@mail"},
        {"utokc=78", 0, 0, "Invalid utokc for ann@mail"},
        {"a=1; utokc=77; b=2", 0, 1, ""},
        {nullptr, 1, 1, ""},
    };
    for (const C& c : cases) {
        site.next_request("list");
        if (c.cookie) setenv("HTTP_COOKIE", c.cookie, 1);
        else unsetenv("HTTP_COOKIE");
        EXPECT_EQ(user_getinfo(0, c.reset), c.want) << (c.cookie ? c.cookie : "-");
        EXPECT_NE(g_out.etext.find(c.error), std::string::npos) << g_out.etext;
        EXPECT_EQ(g_user.gbad, c.want == 0);
        if (c.reset) {
            EXPECT_EQ(g_user.gutokc, 0);
        }
    }
    unsetenv("HTTP_COOKIE");
}

TEST_F(UserIo, WriteRefusals)
{
    // Settings that were never loaded are never written over the file.
    user_record.xpop_name[0] = "mail";
    user_record.xpop_user[0] = "ann";
    user_record.ui_changed = 1;
    EXPECT_EQ(user_write(), 0);
    EXPECT_FALSE(fs::exists(dat()));
    site.next_request();

    put("user.dat", settings_text("Ann"));
    ASSERT_EQ(user_getinfo(0, 0), 1);
    std::string before = read_text(dat());
    EXPECT_EQ(user_write(), 0);  // nothing changed
    user_record.ui_changed = 1;
    user_record.xpop_name[0].reset();
    EXPECT_EQ(user_write(), 0);  // E32
    user_record.xpop_name[0] = "";
    EXPECT_EQ(user_write(), 0);  // E33
    user_record.xpop_name[0] = "mail";
    g_mylock.g_read_only = 1;
    EXPECT_EQ(user_write(), 0);
    EXPECT_EQ(read_text(dat()), before);
    EXPECT_EQ(files(), (std::vector<std::string>{"user.dat", "user_lock"}));

    // The user id in the refusal text reaches the page escaped.
    g_mylock.g_read_only = 0;
    user_record.nxfld = 0;
    user_record.xuser = "<b>x@mail";
    g_out.etext.clear();
    EXPECT_EQ(user_write(), 0);
    EXPECT_NE(g_out.etext.find("&lt;b&gt;x@mail"), std::string::npos) << g_out.etext;
    EXPECT_EQ(g_out.etext.find("<b>"), std::string::npos) << g_out.etext;
}

// A save that cannot be written whole leaves the old file, no copy, and the
// change still pending.
TEST_F(UserIo, FailedWriteKeepsTheOldFile)
{
    put("user.dat", settings_text("Before"));
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    const std::string before = read_text(dat());
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{200, 200};
        setrlimit(RLIMIT_FSIZE, &small);
        user_record.xreal_name = std::string(500, 'x');
        user_record.ui_changed = 1;
        bool ok = user_write() == 0 && g_user.ui_changed == 1 &&
                  g_out.etext.find("user_write failed for ann@mail Error=") != std::string::npos;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(read_text(dat()), before);
    EXPECT_EQ(files(), (std::vector<std::string>{"unfinished.dat", "user.dat", "user_lock"}));
}

// A new file that cannot take the old one's name is no save: the change
// stays pending and the page says what failed.
TEST_F(UserIo, ARenameThatFailsIsNoSave)
{
    put("user.dat", settings_text("Before"));
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    // A directory in the file's place: every rename over it fails.
    fs::remove(dat());
    fs::create_directories(dat() + "/x");
    user_record.xreal_name = "After";
    user_record.ui_changed = 1;
    g_out.etext.clear();
    EXPECT_EQ(user_write(), 0);
    EXPECT_EQ(g_user.ui_changed, 1);
    EXPECT_NE(g_out.etext.find("user_write failed for ann@mail Error="), std::string::npos) << g_out.etext;
    EXPECT_TRUE(fs::is_directory(dat()));
}

TEST_F(UserIo, NoRenameLeavesExactlyOneSettingsFile)
{
    ini_set(INI_NO_RENAME, "true");
    put("user_99999.dat", settings_text("Old"));
    ASSERT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
    EXPECT_EQ(g_user.xreal_name, "Old");
    save_changed();
    save_changed();
    std::string mine = "user_" + std::to_string(getpid()) + ".dat";
    EXPECT_EQ(files(), (std::vector<std::string>{"unfinished.dat", mine, "user_lock"}));
}

TEST_F(UserIo, IdsThatShareADirectoryAreRefused)
{
    site.user = "a.b@mail";
    site.next_request();
    ASSERT_TRUE(write_text(site.path("default.dat"), "folder 0 New Mail\n"));
    ASSERT_EQ(user_getinfo(1, 0), 1);
    save_changed();
    std::string owner_dir = dir();

    site.user = "a_b@mail";
    site.next_request();
    EXPECT_EQ(user_dir(site.user), owner_dir);
    EXPECT_EQ(user_getinfo(1, 0), 0);
    EXPECT_NE(g_out.etext.find("This user name cannot be used"), std::string::npos);

    site.user = "a.b@mail";
    site.next_request();
    EXPECT_EQ(user_getinfo(0, 0), 1) << g_out.etext;
}

}  // namespace
