#include "filelock.h"

#include "lock_holder.h"
#include "reset_all.h"
#include "tmpdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

std::string vtext(const char* format, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}

std::vector<std::string> g_debug;
int keep_debug(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_debug.push_back(vtext(format, ap));
    va_end(ap);
    return 0;
}

bool exists(const std::string& p)
{
    struct stat st{};
    return lstat(p.c_str(), &st) == 0;
}

// Appends "B" to the journal for every stale lock this process removes.
std::string g_journal;
int note_break(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vtext(format, ap);
    va_end(ap);
    if (text.starts_with("LOCK: Removed stale")) {
        int fd = open(g_journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        (void)!write(fd, "B\n", 2);
        close(fd);
    }
    return 0;
}

long ms_since(clk::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

// Waits until a lock file made just now counts as stale after `old`
// seconds (its change time plus old lies before the current second), as
// the lock module judges it: no longer than that.
void wait_until_stale(const std::string& path, int old)
{
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    while (st.st_ctime + old >= time(nullptr)) usleep(10000);
}

// Waits for a child and returns its exit status.
int reap(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

class FileLock : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        reset_all_state();
        g_debug.clear();
        mylock_init("host.example:1", GetParam(), 0, keep_debug, keep_debug);
        res = dir / "user";
    }
    void TearDown() override { reset_all_state(); }
    temp_dir dir;
    std::string res;
};

TEST_P(FileLock, TakeHoldAndRelease)
{
    ASSERT_EQ(mylock_get(res, "login", 0, 300, 0), 1);
    std::string text = read_text(res + "_lock");
    EXPECT_EQ(text, "PID=" + std::to_string(getpid()) + ", DATA=login\n");
    struct stat st{};
    ASSERT_EQ(stat((res + "_lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (GetParam()) {
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_TRUE(exists(mylock_uniquename(res)));
        EXPECT_EQ(mylock_uniquename(res), res + "_" + std::to_string(getpid()) + "_host_example");
    }
    EXPECT_EQ(mylock_get(res, "again", 0, 300, 0), 3);
    EXPECT_EQ(mylock_free(res), 1);  // force wait 0: gone at once
    EXPECT_FALSE(exists(res + "_lock"));
    EXPECT_FALSE(exists(mylock_uniquename(res)));
    EXPECT_EQ(mylock_free(res), 0);
    EXPECT_TRUE(g_lock.locks.empty());
}

TEST_P(FileLock, NullDataAndMissingDirectory)
{
    ASSERT_EQ(mylock_get(res, std::nullopt, 0, -1, 0), 1);
    EXPECT_EQ(read_text(res + "_lock"), "PID=" + std::to_string(getpid()) + ", DATA=NULL\n");
    EXPECT_EQ(mylock_get(dir / "nodir/user", "x", 0, 300, 0), -1);
    EXPECT_EQ(mylock_get("", "x", 0, 300, 0), 0);
    filelock_reset();
    EXPECT_EQ(mylock_get(res, "x", 0, 300, 0), 0);  // not set up
}

TEST_P(FileLock, BusyWaitsTheGivenTimeThenFailsOrForces)
{
    lock_holder other(res, GetParam());
    ASSERT_TRUE(other.holds());
    auto t = clk::now();
    EXPECT_EQ(mylock_get(res, "x", 0, 300, 0), 0);
    long one = ms_since(t);
    EXPECT_GE(one, 100);
    EXPECT_LT(one, 1500);
    t = clk::now();
    EXPECT_EQ(mylock_get(res, "x", 1, 300, 0), 0);
    long eleven = ms_since(t);
    EXPECT_GE(eleven, 1100);
    EXPECT_LT(eleven, 4000);
    EXPECT_EQ(mylock_get(res, "x", 5, 300, 1), 2);
    EXPECT_TRUE(g_lock.locks.empty());
    other.release();
    EXPECT_EQ(mylock_get(res, "x", 1, 300, 0), 1);
}

TEST_P(FileLock, ForceWaitKeepsTheFileAndIdleRemovesExpiredOnes)
{
    mylock_init("id", GetParam(), 10, keep_debug, keep_debug);
    ASSERT_EQ(mylock_get(res, "x", 0, 300, 0), 1);
    EXPECT_EQ(mylock_free(res), 1);
    EXPECT_TRUE(exists(res + "_lock"));
    EXPECT_EQ(mylock_get(res, "x", 0, 300, 0), 4);

    // Two released locks whose time has come go in the same call.
    std::string other = dir / "other";
    ASSERT_EQ(mylock_get(other, "x", 0, 300, 0), 1);
    mylock_free(other);
    for (auto& e : g_lock.locks) e.expiry = time(nullptr) - 1;
    mylock_idle();
    EXPECT_TRUE(g_lock.locks.empty());
    EXPECT_FALSE(exists(res + "_lock"));
    EXPECT_FALSE(exists(other + "_lock"));
}

TEST_P(FileLock, ClearWithAForceWaitEndsAlsoForAHeldLock)
{
    mylock_init("id", GetParam(), 1, keep_debug, keep_debug);
    ASSERT_EQ(mylock_get(res, "x", 0, 300, 0), 1);
    auto t = clk::now();
    mylock_clear();
    EXPECT_TRUE(g_lock.locks.empty());
    EXPECT_FALSE(exists(res + "_lock"));
    EXPECT_LT(ms_since(t), 3500);
}

TEST_P(FileLock, ForeignLockIsNeverStaleWithoutAnAge)
{
    ASSERT_TRUE(write_text(res + "_lock", "PID=1, DATA=old\n"));
    wait_until_stale(res + "_lock", 1);
    EXPECT_EQ(mylock_get(res, "x", 0, -1, 0), 0);
    EXPECT_EQ(read_text(res + "_lock"), "PID=1, DATA=old\n");
    // The own unique file does not stay behind when the link fails.
    EXPECT_FALSE(exists(mylock_uniquename(res)));
    // With an age it is stale and taken in the same attempt.
    EXPECT_EQ(mylock_get(res, "x", 0, 1, 0), 1);
    EXPECT_EQ(read_text(res + "_lock"), "PID=" + std::to_string(getpid()) + ", DATA=x\n");
}

// A holder whose lock another process broke as stale must not remove the
// new holder's lock file when it lets go of its own.
TEST_P(FileLock, ReleaseAfterABreakLeavesTheNewHoldersLock)
{
    ASSERT_EQ(mylock_get(res, "first", 0, 300, 0), 1);
    wait_until_stale(res + "_lock", 1);
    int got[2];
    ASSERT_EQ(pipe(got), 0);
    pid_t pid = fork();
    if (pid == 0) {
        filelock_reset();
        mylock_init("second", GetParam(), 0, nullptr, nullptr);
        char c = static_cast<char>('0' + mylock_get(res, "second", 0, 1, 0));
        (void)!write(got[1], &c, 1);
        _exit(0);  // keeps its lock file, as a process still at work would
    }
    close(got[1]);
    char c = 0;
    ASSERT_EQ(read(got[0], &c, 1), 1);
    close(got[0]);
    ASSERT_EQ(reap(pid), 0);
    const std::string theirs = "PID=" + std::to_string(pid) + ", DATA=second\n";
    if (GetParam()) {
        // No flock across hosts: the stale lock is broken.
        ASSERT_EQ(c, '1');
        EXPECT_EQ(mylock_free(res), 1);
        EXPECT_EQ(read_text(res + "_lock"), theirs);
        EXPECT_FALSE(exists(mylock_uniquename(res)));
    } else {
        // This process still runs and holds the flock: not broken.
        EXPECT_EQ(c, '0');
        EXPECT_EQ(mylock_free(res), 1);
        EXPECT_FALSE(exists(res + "_lock"));
    }
}

TEST(FileLockStd, StaleLockOfARunningProcessIsNotBroken)
{
    filelock_reset();
    temp_dir dir;
    std::string res = dir / "user";
    lock_holder crashed(res, 0, true);
    ASSERT_TRUE(crashed.holds());
    mylock_init("me", 0, 0, nullptr, nullptr);
    wait_until_stale(res + "_lock", 0);
    EXPECT_EQ(mylock_get(res, "x", 0, 0, 0), 0);
    crashed.release();
    // Its owner is gone: now it is broken.
    EXPECT_TRUE(exists(res + "_lock"));
    EXPECT_EQ(mylock_get(res, "x", 0, 0, 0), 1);
    mylock_clear();
    filelock_reset();
}

// A holder killed on another host leaves its lock and its unique file;
// the process that breaks the stale lock removes both, and keeps only its
// own names while it holds the lock.
TEST(FileLockNfs, BreakingAStaleLockRemovesTheDeadHoldersUniqueFile)
{
    filelock_reset();
    temp_dir dir;
    std::string res = dir / "user";
    ASSERT_TRUE(write_text(dir / "user.dat", "x\n"));
    {
        lock_holder crashed(res, 1, true);
        ASSERT_TRUE(crashed.holds());
        crashed.release();
    }
    auto names = [&dir] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 3u) << "lock, unique file and user.dat";
    mylock_init("me", 1, 0, nullptr, nullptr);
    wait_until_stale(res + "_lock", 1);
    ASSERT_EQ(mylock_get(res, "x", 0, 1, 0), 1);
    const std::string mine = std::filesystem::path(mylock_uniquename(res)).filename();
    std::vector<std::string> want{"user.dat", mine, "user_lock"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
    EXPECT_EQ(mylock_free(res), 1);
    mylock_clear();
    EXPECT_EQ(names(), std::vector<std::string>{"user.dat"});
    filelock_reset();
}

INSTANTIATE_TEST_SUITE_P(Schemes, FileLock, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Nfs" : "Std"; });

TEST(FileLockSetup, IdentityAndSetupLines)
{
    struct C {
        std::optional<std::string_view> id;
        int nfs, force;
        std::string ident, line;
    };
    const std::string pid = std::to_string(getpid());
    const std::vector<C> cases = {
        {"web.host:8080", 1, 5, pid + "_web_host", "LOCK: Setup (NFS Server) (Forced)"},
        {"a.b.c", 1, 0, pid + "_a_b_c", "LOCK: Setup (NFS Server)"},
        {std::nullopt, 0, 3, pid, "LOCK: Setup (STD Server) (Forced*)"},
        {std::string_view("x234567890123456789012345678901234567890"), 0, 0,
         (pid + "_x23456789012345678901234567890").substr(0, LOCK_ID_MAX), "LOCK: Setup (STD Server)"},
    };
    for (const auto& c : cases) {
        filelock_reset();
        g_debug.clear();
        mylock_init(c.id, c.nfs, c.force, keep_debug, keep_debug);
        EXPECT_EQ(g_lock.identity, c.ident);
        ASSERT_FALSE(g_debug.empty());
        EXPECT_EQ(g_debug.back(), c.line);
    }
    filelock_reset();
}

// Many processes that find one stale lock: exactly one breaks it, and no
// two ever hold the lock at once.
TEST(FileLockProcesses, StaleLockBrokenOnceAndNoOverlap)
{
    // Both schemes at once: one wait makes both crashed locks stale.
    const int n = 16;
    temp_dir dirs[2];
    for (int nfs = 0; nfs < 2; nfs++)
        ASSERT_TRUE(write_text(dirs[nfs] / "user_lock", "PID=999999, DATA=crashed\n"));
    for (int nfs = 0; nfs < 2; nfs++) wait_until_stale(dirs[nfs] / "user_lock", 1);
    for (int nfs = 0; nfs < 2; nfs++) {
        temp_dir& dir = dirs[nfs];
        std::string res = dir / "user";
        std::string journal = dir / "journal";
        std::vector<pid_t> kids;
        for (int i = 0; i < n; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                filelock_reset();
                g_lock.retry_ms = 5;  // the waiters take their turns quickly
                g_journal = journal;
                mylock_init("p", nfs, 0, note_break, note_break);
                if (mylock_get(res, "x", 20, 1, 0) != 1) _exit(1);
                int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
                std::string in = "+" + std::to_string(getpid()) + "\n";
                std::string out = "-" + std::to_string(getpid()) + "\n";
                (void)!write(fd, in.data(), in.size());
                usleep(20000);
                (void)!write(fd, out.data(), out.size());
                close(fd);
                mylock_free(res);
                mylock_clear();
                _exit(0);
            }
            kids.push_back(pid);
        }
        for (pid_t k : kids) EXPECT_EQ(reap(k), 0);
        std::string j = read_text(journal);
        int breaks = 0, holders = 0, inside = 0;
        std::string cur;
        std::size_t pos = 0;
        while (pos < j.size()) {
            std::size_t nl = j.find('\n', pos);
            std::string line = j.substr(pos, nl - pos);
            pos = nl + 1;
            if (line == "B") {
                breaks++;
            } else if (line[0] == '+') {
                EXPECT_EQ(inside, 0) << (nfs ? "nfs" : "std") << ": two holders at once:\n" << j;
                inside++;
                holders++;
                cur = line.substr(1);
            } else {
                EXPECT_EQ(line.substr(1), cur);
                inside--;
            }
        }
        EXPECT_EQ(breaks, 1) << (nfs ? "nfs" : "std") << "\n" << j;
        EXPECT_EQ(holders, n);
        EXPECT_FALSE(exists(res + "_lock"));
    }
}

}  // namespace
