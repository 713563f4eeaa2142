#include "userdir.h"

#include "ini.h"
#include "reset_all.h"
#include "user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UserDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        ini_set(INI_WORKAREA, "/w");
    }
    void TearDown() override { reset_all_state(); }
};

TEST_F(UserDir, MethodOneLayout)
{
    struct C {
        std::vector<std::pair<int, std::string>> settings;
        std::string id, want;
    };
    const std::vector<C> cases = {
        {{}, "ann@mail", "/w/u_an/ann@mail"},
        {{{INI_HASH_NUM, "3"}}, "ann@mail", "/w/u_ann/ann@mail"},
        {{{INI_HASH_NUM, "9"}}, "a@b", "/w/u_a@b/a@b"},
        {{{INI_HASH_NUM, "0"}}, "ann@mail", "/w/u_an/ann@mail"},
        {{{INI_HASH_NUM, "-4"}}, "ann@mail", "/w/u_an/ann@mail"},
        {{{INI_HASH_NUM, "501"}}, "ann@mail", "/w/u_an/ann@mail"},
        {{}, "a.b@mail", "/w/u_a_/a_b@mail"},
        {{{INI_ALLOW_DOT, "true"}}, "a.b@mail", "/w/u_a./a.b@mail"},
        {{}, "x+y@mail", "/w/u_x_/x_y@mail"},
        {{}, "x-y@mail", "/w/u_x_/x_y@mail"},
        {{{INI_ALLOW_DASH, "true"}}, "x-y@mail", "/w/u_x-/x-y@mail"},
        {{}, "a/b\xe9@m", "/w/u_a_/a_b_@m"},
        // Dots may never start a path piece, whatever is allowed.
        {{{INI_ALLOW_DOT, "true"}, {INI_ALLOW_SLASH, "true"}}, "../../etc@x", "/w/u__./_./_./etc@x"},
        {{{INI_ALLOW_DOT, "true"}}, ".hidden@x", "/w/u__h/_hidden@x"},
        {{{INI_POPHOST, "newhost"}, {INI_ORIGINAL_POPHOST, "oldhost"}}, "ann@newhost", "/w/u_an/ann@oldhost"},
        {{{INI_POPHOST, "newhost"}, {INI_ORIGINAL_POPHOST, "oldhost"}}, "ann@NEWHOST", "/w/u_an/ann@oldhost"},
        {{{INI_POPHOST, "newhost"}, {INI_ORIGINAL_POPHOST, "oldhost"}}, "ann@newhost2", "/w/u_an/ann@oldhost"},
        {{{INI_POPHOST, "newhost"}, {INI_ORIGINAL_POPHOST, "oldhost"}}, "ann@other", "/w/u_an/ann@other"},
        {{{INI_POPHOST, "h"}, {INI_ORIGINAL_POPHOST, "h"}}, "ann@h", "/w/u_an/ann@h"},
        {{{INI_WORKAREA, ""}, {INI_TEMPLATES, "C:\\tpl"}}, "ann@mail", "C:/tpl/u_an/ann@mail"},
    };
    for (const auto& c : cases) {
        ini_reset();
        userdir_reset();
        ini_set(INI_WORKAREA, "/w");
        for (auto& [k, v] : c.settings) ini_set(k, v);
        EXPECT_EQ(user_dir(c.id), c.want) << c.id;
    }
}

TEST_F(UserDir, MethodTwoAndTheSettingIsLowerCased)
{
    ini_set(INI_HASH_METHOD, "NHash");
    EXPECT_EQ(user_dir("ann@mail"), "/w/n_x6/q3/ann_Pmail");
    EXPECT_EQ(wm_ini_get(INI_HASH_METHOD), "nhash");
    userdir_reset();
    ini_set(INI_HASH_METHOD, "2");
    EXPECT_EQ(user_dir("a:b@x"), "/w/n_k4/b7/a_0b_Px");
    userdir_reset();
    ini_set(INI_HASH_METHOD, "1");
    EXPECT_EQ(userdir_hash_method(), 1);
    // Held for the process once evaluated.
    ini_set(INI_HASH_METHOD, "nhash");
    EXPECT_EQ(userdir_hash_method(), 1);
}

TEST_F(UserDir, WorkRangesUseTheIdBeforeHostSubstitution)
{
    g_ini.work = {{"a", "m", "/disk2"}, {"m", "n", ""}, {"o", "z", "D:\\x\\"}};
    EXPECT_EQ(user_dir("joe@mail"), "/disk2/u_jo/joe@mail");
    EXPECT_EQ(user_dir("mary@mail"), "/w/u_ma/mary@mail");
    EXPECT_EQ(user_dir("Zed@mail"), "/w/u_Ze/Zed@mail");  // "Z" sorts before "a"
    EXPECT_EQ(user_dir("pat@mail"), "D:/x/u_pa/pat@mail");
    ini_set(INI_POPHOST, "new");
    ini_set(INI_ORIGINAL_POPHOST, "old");
    g_ini.work = {{"ann@new", "ann@nex", "/d3"}};
    EXPECT_EQ(user_dir("ann@new"), "/d3/u_an/ann@old");
}

TEST_F(UserDir, PathFunctions)
{
    user_record.xuser = "ann@mail";
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(user_file("ann@mail"), "/w/u_an/ann@mail/user.dat");
    EXPECT_EQ(user_file_new("ann@mail"), "/w/u_an/ann@mail/user_" + pid + ".tmp");
    ini_set(INI_NO_RENAME, "true");
    EXPECT_EQ(user_file_new("ann@mail"), "/w/u_an/ann@mail/user_" + pid + ".dat");
    EXPECT_EQ(user_fname("a\\b.abk"), "/w/u_an/ann@mail/a/b.abk");
    EXPECT_EQ(user_fld_file(-1, "index.dat"), "/w/u_an/ann@mail/held/index.dat");
    EXPECT_EQ(user_fld_file(0, "m_12.dat"), "/w/u_an/ann@mail/0/m_12.dat");
    EXPECT_EQ(user_fld_file_new(3), "/w/u_an/ann@mail/3/index" + pid + ".tmp");
    EXPECT_EQ(user_fld_file_new(-1), "/w/u_an/ann@mail/held/index" + pid + ".tmp");
    EXPECT_EQ(user_default(), "/w/default.dat");
    ini_set(INI_WORKAREA, std::string(600, 'w'));
    EXPECT_LE(user_file("ann@mail").size(), USER_PATH_MAX);
}

TEST_F(UserDir, CreateDirMakesEveryParentButNotTheFile)
{
    char tmpl[] = "/tmp/userdir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;
    mode_t old = umask(0);
    EXPECT_EQ(userdir_create(base + "/w/u_an/ann@mail/user.dat"), 1);
    EXPECT_EQ(userdir_create(base + "/w/u_an/ann@mail/user.dat"), 1);  // existing: harmless
    umask(old);
    EXPECT_TRUE(fs::is_directory(base + "/w/u_an/ann@mail"));
    EXPECT_FALSE(fs::exists(base + "/w/u_an/ann@mail/user.dat"));
    struct stat st{};
    ASSERT_EQ(stat((base + "/w/u_an").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(userdir_mkdir(base + "/one"), 0);
    EXPECT_NE(userdir_mkdir(base + "/one"), 0);
    fs::remove_all(base);
}

// A file in a directory that is not there yet: the directories are made and
// the second try opens it. A temporary's template must still hold its
// "XXXXXX" at the second try, or no name can be made.
TEST_F(UserDir, OpeningMakesTheMissingDirectoriesOnce)
{
    char tmpl[] = "/tmp/userdir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    ini_set(INI_WORKAREA, base);

    const std::string file = base + "/a/b/index.dat";
    nl_fd fd = userdir_open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    ASSERT_TRUE(fd);
    struct stat st{};
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(userdir_open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC));  // EEXIST: no retry
    EXPECT_EQ(errno, EEXIST);

    std::string temp = base + "/c/d/index.dat.XXXXXX";
    nl_fd t = userdir_mkstemp(temp);
    ASSERT_TRUE(t);
    EXPECT_EQ(temp.rfind(base + "/c/d/index.dat.", 0), 0u);
    EXPECT_EQ(temp.find("XXXXXX"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp));

    std::string nowhere = base + "/a/b/index.dat/x.XXXXXX";  // under a file: never made
    EXPECT_FALSE(userdir_mkstemp(nowhere));
    fs::remove_all(base);
}

// A work area that is not there (a shared volume not mounted) is never
// made again by the store: no directory, no file, and the caller sees
// ENOENT. Inside a present work area the user's directories are made.
TEST_F(UserDir, NoDirectoryIsMadeWhileTheWorkAreaIsMissing)
{
    char tmpl[] = "/tmp/userdir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string mount = tmpl;
    ini_set(INI_WORKAREA, mount + "/work");
    user_record.xuser = "ann@mail";
    const std::string file = user_file(g_user.xuser);
    ASSERT_EQ(file, mount + "/work/u_an/ann@mail/user.dat");

    EXPECT_FALSE(user_store_present(g_user.xuser));
    EXPECT_FALSE(userdir_open(file, O_WRONLY | O_CREAT | O_CLOEXEC));
    EXPECT_EQ(errno, ENOENT);
    std::string temp = mount + "/work/u_an/ann@mail/0/index.XXXXXX";
    EXPECT_FALSE(userdir_mkstemp(temp));
    EXPECT_EQ(user_create_dir(file), 0);
    EXPECT_FALSE(fs::exists(mount + "/work"));

    fs::create_directory(mount + "/work");
    EXPECT_TRUE(user_store_present(g_user.xuser));
    EXPECT_TRUE(userdir_open(file, O_WRONLY | O_CREAT | O_CLOEXEC));
    EXPECT_TRUE(fs::exists(file));
    fs::remove_all(mount);
}

}  // namespace
