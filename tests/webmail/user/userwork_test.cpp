// The mark of unfinished work: made by the first change, removed by the
// end of a request that saved everything, left by one that did not; a mark
// that another process left is neither overwritten nor removed until the
// repair adopts it.
#include "userwork.h"

#include "filelock.h"
#include "ini.h"
#include "mylock.h"
#include "user_site.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class UserWork : public ::testing::Test {
protected:
    void SetUp() override { ini_set(INI_NO_LOCKS, "true"); }
    std::string mark() const { return user_fname(USER_WORK_MARK); }
    // A request that dies: its state goes, its files stay.
    void dies()
    {
        userwork_reset();
        site.next_request("list");
    }
    user_site site;
};

TEST_F(UserWork, TheMarkLivesFromTheFirstChangeToASavedEnd)
{
    mylock_command("movesel");
    user_work_begin();
    ASSERT_TRUE(fs::exists(mark()));
    EXPECT_EQ(read_text(mark()), std::to_string(getpid()) + " " + g_lock.identity + " movesel\n");
    const auto made = fs::last_write_time(mark());
    user_work_begin();  // later changes of the request make nothing again
    EXPECT_EQ(fs::last_write_time(mark()), made);
    EXPECT_FALSE(user_work_left()) << "this process's own mark is no leftover";
    user_work_end(true);
    EXPECT_FALSE(fs::exists(mark()));

    for (const char* how : {"settings unsaved", "a change left unfinished", "killed"}) {
        SCOPED_TRACE(how);
        site.next_request("list");
        user_work_begin();
        if (how == std::string_view("settings unsaved")) user_work_end(false);
        if (how == std::string_view("a change left unfinished")) {
            user_work_keep();
            user_work_end(true);
        }
        dies();
        std::string what;
        ASSERT_TRUE(user_work_left(&what));
        EXPECT_EQ(what.substr(0, what.find(' ')), std::to_string(getpid()));
        fs::remove(mark());
    }
}

TEST_F(UserWork, AMarkLeftBehindStaysUntilTheRepairAdoptsIt)
{
    site.next_request("list");
    user_work_begin();
    dies();
    const std::string left = read_text(mark());
    // A request that cannot repair (the purge of another user, a request
    // that runs read-only) changes files all the same: the evidence stays.
    mylock_command("purge");
    user_work_begin();
    user_work_end(true);
    EXPECT_EQ(read_text(mark()), left);
    user_work_adopt();
    EXPECT_FALSE(user_work_left());
    user_work_end(true);
    EXPECT_FALSE(fs::exists(mark()));
}

TEST_F(UserWork, AnEditOfAnotherUsersFilesMarksThatUser)
{
    // Another user's directory (a child's, which a parent edits) gets its
    // own mark, which the editor removes when it made it...
    const std::string other = "child@example.net";
    const std::string other_mark = user_dir(other) + "/" + USER_WORK_MARK;
    ASSERT_TRUE(user_work_begin_in(other));
    EXPECT_NE(read_text(other_mark).find("edit by " + g_user.xuser), std::string::npos);
    EXPECT_FALSE(fs::exists(mark())) << "the editor's own directory is not marked";
    user_work_end_in(other);
    EXPECT_FALSE(fs::exists(other_mark));
    // ...but a mark that user's own dead request left is that request's.
    ASSERT_TRUE(write_text(other_mark, "4711 dead list\n"));
    EXPECT_FALSE(user_work_begin_in(other));
    EXPECT_EQ(read_text(other_mark), "4711 dead list\n");
}

}  // namespace
