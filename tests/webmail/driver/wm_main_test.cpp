// Start-up pieces of the driver that are tested in the process itself: the
// virtual-host check and the signal handler installed by wm_doinit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "reset_all.h"
#include "tmpdir.h"
#include "wm_main.h"

namespace {

TEST(Driver, VhostNamesAreCheckedBeforeUse)
{
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"mail.example.org", true}, {"Host-2", true},
        {"a;b", false},             {"x y", false},
        {"a\r\nSet-Cookie:", false}, {"evil/..", false},
        {"h\"", false},
    };
    for (auto& c : cases) EXPECT_EQ(req_vhost_ok(c.name), c.ok) << c.name;
}

// Under a web server without a script name, the settings file is named
// "tarvel", whatever the program file is called; from a shell, after the
// program.
TEST(Driver, SettingsNameWithoutAScriptName)
{
    struct {
        bool cgi;
        const char* found;  // the settings file that was read
    } cases[] = {{true, "tarvel"}, {false, "other"}};
    for (auto& c : cases) {
        temp_dir tmp;
        for (const char* name : {"tarvel", "other"})
            std::ofstream(tmp.path() + "/" + name + ".ini") << "log_file " << tmp.path() << "/" << name << ".log\n";
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            clearenv();
            if (c.cgi) {
                setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
                setenv("REQUEST_METHOD", "GET", 1);
                setenv("SCRIPT_NAME", "", 1);
            }
            std::string prog = tmp.path() + "/other.cgi";
            char* argv[] = {prog.data(), nullptr};
            // A message from the settings reader goes to the log it names.
            wm_main(1, argv);
            emsg("started");
            _exit(0);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/" + c.found + ".log")) << c.cgi;
    }
}

class Signals : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/tarvel.ini") << "log_file " << dir_ << "/tarvel.log\n";
    }

    // Runs wm_doinit in a child, takes a "lock" when asked, raises the signal;
    // returns the child's exit status (-1 when it died by the signal).
    int raise_in_child(int sig, bool locked)
    {
        std::ofstream(lock_path()) << "held\n";
        // In the NFS scheme the lock file is a second name of the unique file.
        std::filesystem::remove(unique_path());
        if (link_unique_) std::filesystem::create_hard_link(lock_path(), unique_path());
        else std::ofstream(unique_path()) << "someone else's\n";
        pid_t pid = fork();
        if (pid == 0) {
            std::string vhost;
            if (!wm_doinit(dir_ + "/tarvel.cgi", vhost)) _exit(9);
            if (locked) req_lock_held(lock_path(), unique_path());
            raise(sig);
            _exit(7);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    std::string lock_path() const { return dir_ + "/user.lock"; }
    // The second name of an NFS-scheme lock.
    std::string unique_path() const { return dir_ + "/user_123_host"; }
    bool link_unique_ = true;

    temp_dir tmp_;
    const std::string& dir_ = tmp_.path();
};

TEST_F(Signals, TerminationReleasesTheLockAndExitsZero)
{
    for (int sig : {SIGTERM, SIGTRAP, SIGBUS, SIGQUIT, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGALRM}) {
        EXPECT_EQ(raise_in_child(sig, true), 0) << sig;
        EXPECT_FALSE(std::filesystem::exists(lock_path())) << sig;
        EXPECT_FALSE(std::filesystem::exists(unique_path())) << sig;
    }
}

// A lock broken as stale while its holder still ran: the lock name is the
// new holder's and stays; the old holder's own unique file goes.
TEST_F(Signals, ABrokenNfsLockIsLeftToItsNewHolder)
{
    link_unique_ = false;
    EXPECT_EQ(raise_in_child(SIGTERM, true), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_path()));
    EXPECT_FALSE(std::filesystem::exists(unique_path()));
}

TEST_F(Signals, NoLockHeldLeavesFilesAlone)
{
    EXPECT_EQ(raise_in_child(SIGTERM, false), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_path()));
    EXPECT_TRUE(std::filesystem::exists(unique_path()));
}

TEST_F(Signals, BrokenPipeIsIgnored)
{
    EXPECT_EQ(raise_in_child(SIGPIPE, true), 7);
    EXPECT_TRUE(std::filesystem::exists(lock_path()));
}

}  // namespace

#include "filelock.h"
#include "mylock.h"
#include "user.h"
#include "userdir.h"

namespace {

// The user's lock taken by the lock module is the one the handler removes.
TEST_F(Signals, TerminationRemovesTheUsersLockFile)
{
    std::ofstream(dir_ + "/tarvel.ini") << "log_file " << dir_ << "/tarvel.log\n"
                                        << "workarea " << dir_ << "\n";
    pid_t pid = fork();
    if (pid == 0) {
        std::string vhost;
        if (!wm_doinit(dir_ + "/tarvel.cgi", vhost)) _exit(9);
        user_record.xuser = "bob@pop.example";
        if (user_lock("login") != 1) _exit(5);
        const std::string lock = mylock_lockname(user_fname("user"));
        if (!std::filesystem::exists(lock)) _exit(6);
        std::ofstream(dir_ + "/lockname") << lock;
        raise(SIGTERM);
        _exit(7);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    std::string lock;
    std::ifstream(dir_ + "/lockname") >> lock;
    ASSERT_FALSE(lock.empty());
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
}

}  // namespace
