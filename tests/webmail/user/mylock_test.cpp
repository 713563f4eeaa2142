#include "mylock.h"

#include "cgilib.h"
#include "filelock.h"
#include "ini.h"
#include "user.h"
#include "lock_holder.h"
#include "user_site.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UserLock : public ::testing::Test {
protected:
    user_site site;
    std::string lockfile() const { return user_dir(site.user) + "/user_lock"; }

    // Another process of the same user that holds the lock.
    void hold_elsewhere()
    {
        userdir_create(user_file(site.user));
        other = std::make_unique<lock_holder>(user_fname("user"), 0);
        ASSERT_TRUE(other->holds());
    }
    std::unique_ptr<lock_holder> other;
};

struct ModeCase {
    std::string cmd;
    std::vector<std::string> vars;  // request variables present
    int changed, preset;            // ui_changed; 1 try-once, 2 read-only, 3 must-lock set before
    char want;                      // 'm' must-lock, 't' try-once, 'r' read-only
};

// With the lock held elsewhere and no time to wait, must-lock fails without
// becoming read-only, try-once fails into read-only, and read-only never
// tries.
TEST_F(UserLock, ModeFollowsCommandAndRequest)
{
    ini_set(INI_LOCK_WAIT, "0");
    hold_elsewhere();
    const std::vector<ModeCase> cases = {
        {"login", {}, 0, 0, 'm'},      {"logout", {}, 0, 0, 'm'},    {"loginframe", {}, 0, 0, 'm'},
        {"out", {}, 0, 0, 'm'},        {"in,lo", {}, 0, 0, 'm'},     {"list", {}, 0, 0, 't'},
        {"", {}, 0, 0, 't'},           {"list", {"login"}, 0, 0, 'm'}, {"list", {"must_lock"}, 0, 0, 'm'},
        {"list", {"loginframe"}, 0, 0, 'm'}, {"list", {}, 1, 0, 'm'}, {"purge", {}, 0, 0, 'r'},
        {"pur", {}, 0, 0, 'r'},        {"list", {"read_only"}, 0, 0, 'r'}, {"login", {}, 0, 1, 't'},
        {"login", {}, 0, 2, 'r'},      {"list", {}, 0, 3, 'm'},      {"purge", {"login"}, 0, 0, 'm'},
    };
    for (const ModeCase& c : cases) {
        site.next_request(c.cmd);
        for (const auto& v : c.vars) form_put(v, "");
        user_record.ui_changed = c.changed;
        if (c.preset == 1) g_mylock.g_try_only = 1;
        if (c.preset == 2) g_mylock.g_read_only = 1;
        if (c.preset == 3) g_mylock.g_must_lock = 1;
        int r = user_lock(c.cmd);
        char got = r == 1 ? 'r' : (g_mylock.g_read_only ? 't' : 'm');
        EXPECT_EQ(got, c.want) << "cmd=" << c.cmd << " vars=" << c.vars.size() << " preset=" << c.preset;
        EXPECT_EQ(g_mylock.user_locked > 0, false);
    }
}

TEST_F(UserLock, MustLockWaitsForTheOtherRequest)
{
    ini_set(INI_LOCK_WAIT, "3");
    hold_elsewhere();
    pid_t releaser = fork();
    if (releaser == 0) {
        usleep(400000);
        other->let_go();
        _exit(0);
    }
    other->let_go();
    EXPECT_EQ(user_lock("login"), 1);
    EXPECT_GT(g_mylock.user_locked, 0);
    EXPECT_EQ(read_text(lockfile()), "PID=" + std::to_string(getpid()) + ", DATA=login\n");
    user_release();
    EXPECT_FALSE(fs::exists(lockfile()));
    EXPECT_EQ(g_mylock.user_locked, 0);
    user_release();  // harmless when not held
    waitpid(releaser, nullptr, 0);
}

TEST_F(UserLock, ReadOnlyAndNoLocksMakeNoFile)
{
    EXPECT_EQ(user_lock("purge"), 1);
    EXPECT_EQ(g_mylock.g_read_only, 1);
    EXPECT_FALSE(fs::exists(lockfile()));
    site.next_request("list");
    ini_set(INI_NO_LOCKS, "true");
    EXPECT_EQ(user_lock("login"), 1);
    EXPECT_EQ(g_mylock.g_read_only, 0);
    EXPECT_FALSE(fs::exists(lockfile()));
    ini_set(INI_NO_LOCKS, "");
    // A new user's directory is made so that the lock file can be.
    EXPECT_EQ(user_lock("list"), 1);
    EXPECT_TRUE(fs::exists(lockfile()));
}

TEST_F(UserLock, PauseAfterTakingAndForceWaitBeforeLetting)
{
    ini_set(INI_PAUSE, "1");
    // Expiry is counted in whole seconds: a wait of 2 lasts at least 1.
    ini_set(INI_LOCK_FORCE_WAIT, "2");
    auto t = std::chrono::steady_clock::now();
    auto ms = [&t] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    };
    ASSERT_EQ(user_lock("login"), 1);
    EXPECT_GE(ms(), 1000);
    t = std::chrono::steady_clock::now();
    user_release();
    EXPECT_GE(ms(), 900);  // the file stays for the force wait, then goes
    EXPECT_FALSE(fs::exists(lockfile()));
}

}  // namespace
