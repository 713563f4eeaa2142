// Many real processes load and save one user at once.
#include "userio.h"

#include "ini.h"
#include "mylock.h"
#include "output.h"
#include "user.h"
#include "user_site.h"
#include "userdir.h"
#include "wm_main.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void append(const std::string& path, const std::string& line)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    std::string l = line + "\n";
    (void)!write(fd, l.data(), l.size());
    close(fd);
}

// One child: several requests in a row, every other one a login (waits for
// the lock), the rest ordinary requests (one try, else read-only). A holder
// notes entering and leaving in the journal and counts one more message.
int child_requests(user_site& site, const std::string& journal, int rounds)
{
    for (int r = 0; r < rounds; r++) {
        site.next_request(r % 2 ? "list" : "login");
        if (!user_getinfo(0, 0)) {
            append(journal, "F " + std::to_string(getpid()) + " " + g_out.etext);
            return 2;
        }
        if (g_mylock.user_locked > 0) {
            append(journal, "+" + std::to_string(getpid()));
            user_record.xmsgs++;
            user_record.ui_changed = 1;
            int wrote = user_write();
            append(journal, "-" + std::to_string(getpid()));
            if (wrote != 1) return 3;
        } else if (!g_mylock.g_read_only) {
            return 4;
        } else {
            user_record.ui_changed = 1;
            if (user_write() != 0) return 5;  // read-only never saves
        }
        user_release();
    }
    return 0;
}

TEST(UserStoreProcesses, ConcurrentLoadsAndSavesNeverLoseTheFileOrOverlap)
{
    user_site site;
    ini_set(INI_LOCK_WAIT, "60");
    ASSERT_TRUE(write_text(site.path("default.dat"), "folder 0 New Mail\n"));
    ASSERT_EQ(user_getinfo(1, 0), 1) << g_out.etext;
    user_record.xpop_name[0] = "mail";
    user_record.xpop_user[0] = "ann";
    user_record.xpop_pass[0] = "secret";
    for (int i = 0; i < 50; i++) add_litem(user_record.reject_from, "r" + std::to_string(i) + "@spam.example");
    user_record.ui_changed = 1;
    ASSERT_EQ(user_write(), 1);
    user_release();

    const std::string journal = site.path("journal");
    const int n = 16, rounds = 6;
    std::vector<pid_t> kids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) _exit(child_requests(site, journal, rounds));
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st << "\n" << read_text(journal);
    }

    std::istringstream in(read_text(journal));
    std::string line, holder;
    int holds = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_NE(line[0], 'F') << line;
        if (line[0] == '+') {
            EXPECT_TRUE(holder.empty()) << "two holders at once: " << holder << " and " << line.substr(1);
            holder = line.substr(1);
            holds++;
        } else {
            EXPECT_EQ(line.substr(1), holder);
            holder.clear();
        }
    }
    EXPECT_GE(holds, n * rounds / 2);  // every login got the lock

    const std::string dir = user_dir(site.user);
    EXPECT_TRUE(fs::exists(dir + "/user.dat"));
    EXPECT_FALSE(fs::exists(dir + "/user.lost"));
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("user_")) << e.path();

    // No save was lost: every holder's count is there.
    site.next_request("list");
    ASSERT_EQ(user_getinfo(0, 0), 1);
    EXPECT_EQ(g_user.xmsgs, holds);
    EXPECT_EQ(g_user.xpop_pass[0], "secret");
    EXPECT_EQ(litem_count(g_user.reject_from), 50);
}

}  // namespace
