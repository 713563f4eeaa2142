// Account administration: the line edit of a settings text (and that every
// edited file still loads), the state file, the walk over the user
// directories, the bulk change under each user's lock, the removal of user
// directories without following links, deletion by list file, the purge of
// one user and of many, and the election of the periodic purge.
#include "purge.h"

#include "filelock.h"
#include "fld.h"
#include "fldops.h"
#include "ini.h"
#include "lock_holder.h"
#include "msgfile.h"
#include "mylock.h"
#include "output.h"
#include "tmpdir.h"
#include "user.h"
#include "user_site.h"
#include "userdir.h"
#include "userio.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int lines_of(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

int checksum_of(const std::string& text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("(^|\n)checksum (-?[0-9]+)\n")) ? std::stoi(m[2]) : -1;
}

TEST(LineEdit, Cases)
{
    const std::string base = "has_checksum -1\nfolder 0 New Mail\nv_font 1\nv_myfrom 0\nreal_name Ann\nnm_sound \n"
                             "copyself 1\nc: 4711\nchecksum 9\n";
    struct {
        const char* what;
        const char* key;
        const char* value;
        bool add, only_empty;
        int modified, added;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"replaced", "real_name", "Bob", false, false, 1, 0, {"real_name Bob\n"}, {"real_name Ann"}},
        {"missing, not added", "page_size", "7", false, false, 0, 0, {}, {"page_size"}},
        {"missing, added before the count", "page_size", "7", true, false, 0, 1, {"page_size 7\nchecksum 10\n"}, {}},
        {"only where empty: a value stays", "real_name", "Bob", false, true, 0, 0, {"real_name Ann\n"}, {"Bob"}},
        {"only where empty: an empty line gets it", "nm_sound", "ding", false, true, 1, 0, {"nm_sound ding\n"}, {}},
        {"only where empty: a missing key gets it", "page_size", "7", false, true, 0, 1, {"page_size 7\n"}, {}},
        {"empty value drops", "real_name", "", false, false, 1, 0, {}, {"real_name"}},
        {"empty value drops, then adds the bare key", "real_name", "", true, false, 1, 1, {"real_name \n"},
         {"real_name Ann"}},
        {"a prefix changes every key it begins", "v_", "2", false, false, 2, 0, {"v_ 2\nv_ 2\n"}, {"v_font", "v_myfrom"}},
        {"the line count never matches", "check", "x", false, false, 0, 0, {"checksum 9\n"}, {"check x"}},
        {"a key matching c: leaves the count", "c", "x", false, false, 2, 0, {"c x\nc x\nchecksum 9\n"}, {"c: 4711"}},
    };
    for (const auto& c : cases) {
        line_edit e = user_edit_text(base, c.key, c.value, c.add, c.only_empty);
        EXPECT_EQ(e.modified, c.modified) << c.what;
        EXPECT_EQ(e.added, c.added) << c.what;
        for (const std::string& h : c.has) EXPECT_NE(e.text.find(h), std::string::npos) << c.what << "\n" << e.text;
        for (const std::string& l : c.lacks) EXPECT_EQ(e.text.find(l), std::string::npos) << c.what << "\n" << e.text;
        // The count says what the file holds, and stays its last line.
        EXPECT_EQ(checksum_of(e.text), lines_of(e.text)) << c.what << "\n" << e.text;
        EXPECT_TRUE(e.text.ends_with("checksum " + std::to_string(lines_of(e.text)) + "\n")) << c.what;
    }
    // A file without a count gets none; one without a final line end gets it.
    line_edit e = user_edit_text("real_name Ann", "page_size", "7", true, false);
    EXPECT_EQ(e.text, "real_name Ann\npage_size 7\n");
}

TEST(LineEdit, KeysAndValuesThatCannotBreakAFile)
{
    for (const char* k : {"page_size", "u_color", "v_", "c:"}) EXPECT_TRUE(user_update_key_ok(k)) << k;
    for (const char* k : {"", "checksum", "has_checksum", "real name", "a\nb", "tab\tkey"})
        EXPECT_FALSE(user_update_key_ok(k)) << k;
    EXPECT_FALSE(user_update_key_ok(std::string(MANAGER_KEY_MAX + 1, 'k')));
    EXPECT_TRUE(manager_text_ok("Ann <ann@mail> & co"));
    for (const char* v : {"a\nb", "a\rb", "a\tb", "\x7f"}) EXPECT_FALSE(manager_text_ok(v)) << v;
}

// Every edit of a file an older installation wrote leaves it loadable,
// with its other settings, by the line-count check of the loader.
TEST(LineEdit, EditedFilesStillLoadWithAllTheirSettings)
{
    struct {
        const char* key;
        const char* value;
        bool add;
    } edits[] = {{"page_size", "7", false}, {"uvar9", "new", true}, {"real_name", "", false}, {"v_", "1", false}};
    for (const auto& ed : edits) {
        user_site site;
        const std::string text = old_user_dat();
        ASSERT_EQ(checksum_of(text), lines_of(text));
        line_edit e = user_edit_text(text, ed.key, ed.value, ed.add, false);
        ASSERT_NE(e.modified + e.added, 0) << ed.key;
        user_create_dir(user_file(site.user));
        ASSERT_TRUE(write_text(user_file(site.user), e.text));
        g_userio.recount_wait_ms = 0;
        ASSERT_EQ(user_getinfo(0, UTOKC_KEEP), 1) << ed.key << ": " << g_out.etext;
        EXPECT_EQ(g_userio.checksum_retries, 0) << ed.key;
        EXPECT_EQ(g_user.nm_sound, "ding") << ed.key;
        EXPECT_TRUE(g_user.xfld_name[4].has_value()) << ed.key;
        if (std::string(ed.key) == "page_size") {
            EXPECT_EQ(g_user.xpage_size, 7);
        }
        if (std::string(ed.key) == "real_name") {
            EXPECT_EQ(g_user.xreal_name, "");
        }
    }
}

class Admin : public ::testing::Test {
protected:
    user_site site;
    long now = static_cast<long>(time(nullptr));

    // Makes a user with a settings file as a save writes it; the login was
    // login_ago seconds ago (-1: logged out) and the last save save_ago.
    void make_user(const std::string& id, long login_ago, long save_ago)
    {
        begin(id);
        user_record.xpop_name[0] = "mail";
        user_record.xpop_user[0] = id.substr(0, id.find('@'));
        user_record.xlast_login = login_ago < 0 ? 0 : static_cast<int>(now - login_ago);
        save();
        set_line(id, "log_time", std::to_string(now - save_ago));
    }
    // A request of that user, its settings loaded (a new user's made).
    void begin(const std::string& id)
    {
        site.next_request("login");
        user_record.xuser = id;
        ASSERT_EQ(user_getinfo(1, UTOKC_RESET), 1) << g_out.etext;
        fld_proved();
    }
    void save()
    {
        user_record.ui_changed = 1;
        ASSERT_EQ(user_write(), 1) << g_out.etext;
        user_release();
    }
    // Adds a message to folder n of the user being made: kept on the
    // server (remote) or not. Its file's path.
    std::string add_message(int n, const std::string& subject, bool remote)
    {
        EXPECT_TRUE(fld_readxov(n)) << g_out.etext;
        idx_rec r;
        r.set(H_SUBJECT, subject);
        r.set(H_MSGID, "<" + subject + "@example>");
        r.set(H_XUIDL, "uidl-" + subject);
        r.set(H_POPHOST, "mail");
        r.set(H_POPUSER, "ann");
        r.set(H_REMOTE, remote ? "1" : "0");
        const std::string text = "Subject: " + subject + "\n\nBody of " + subject + "\n";
        r.set(H_BYTES, std::to_string(text.size()));
        const int id = fld_addxov(r);
        EXPECT_GE(id, 0);
        const std::string path = fld_item(n, id);
        user_create_dir(path);
        EXPECT_TRUE(write_text(path, text));
        user_record.xdiskuse += static_cast<int>(text.size());
        return path;
    }
    // Replaces the value of a line of a user's settings file in place.
    void set_line(const std::string& id, const std::string& key, const std::string& value)
    {
        const std::string path = user_file(id);
        std::string text = read_text(path);
        text = std::regex_replace(text, std::regex("(^|\n)" + key + " [^\n]*"), "$1" + key + " " + value);
        ASSERT_TRUE(write_text(path + ".new", text));
        fs::rename(path + ".new", path);
    }
    walk_user walked(const std::string& id)
    {
        walk_user u;
        u.dir = user_dir(id);
        u.rel = u.dir.substr(file_work("").size());
        u.id = id;
        return u;
    }
    // The settings file loads (its line count holds).
    void loads(const std::string& id)
    {
        site.next_request("list");
        user_record.xuser = id;
        g_userio.recount_wait_ms = 0;
        EXPECT_EQ(user_getinfo(0, UTOKC_KEEP), 1) << id << ": " << g_out.etext;
        EXPECT_EQ(g_userio.checksum_retries, 0) << id;
        user_release();
    }
    std::vector<std::string> names_in(const std::string& dir)
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(Admin, StateFileRoundTripAndDefaults)
{
    ASSERT_EQ(manager_read(), 1);  // no file yet
    EXPECT_EQ(g_manager.uwild, "*");
    EXPECT_EQ(g_manager.last_purge, 0);
    g_manager.last_purge = 1234;
    g_manager.tcode = 99;
    g_manager.ukill_days = 30;
    g_manager.uadd = 1;
    g_manager.uwild = "a*";
    g_manager.uset = "page_size";
    g_manager.uval = "Value with blanks";
    g_manager.mi_changed = true;
    ASSERT_EQ(manager_write(), 1) << g_out.etext;
    // One file, replaced in one step: no temporary is left.
    EXPECT_EQ(names_in(site.work()), std::vector<std::string>{"manager.dat"});
    purge_reset();
    ASSERT_EQ(manager_read(), 1);
    EXPECT_EQ(g_manager.last_purge, 1234);
    EXPECT_EQ(g_manager.tcode, 99);
    EXPECT_EQ(g_manager.ukill_days, 30);
    EXPECT_EQ(g_manager.uadd, 1);
    EXPECT_EQ(g_manager.mpid, getpid());
    EXPECT_EQ(g_manager.uwild, "a*");
    EXPECT_EQ(g_manager.uval, "Value with blanks");
    // Nothing marked changed: nothing written.
    fs::remove(site.path("manager.dat"));
    ASSERT_EQ(manager_write(), 1);
    EXPECT_FALSE(fs::exists(site.path("manager.dat")));
    // An unreadable state is no state of defaults.
    fs::create_directory(site.path("manager.dat"));
    EXPECT_EQ(manager_read(), 0);
}

TEST_F(Admin, WalkTakesRealUserDirectoriesOnly)
{
    for (const char* id : {"ann@mail", "bob@mail", "amy@mail"}) make_user(id, 10, 10);
    const std::string outside = site.path("outside");
    fs::create_directories(outside + "/eve@mail");
    fs::create_directory_symlink(outside + "/eve@mail", site.path("u_an/ant@mail"));
    fs::create_directories(site.path("u_an/.hidden@mail"));
    ASSERT_TRUE(write_text(site.path("u_an/file@mail"), "x"));
    fs::create_directory_symlink(outside, site.path("u_ev"));

    auto ids = [](std::string_view pattern) {
        std::set<std::string> seen;
        user_walk(pattern, [&](const walk_user& u) {
            seen.insert(u.id);
            EXPECT_EQ(u.dir, user_dir(u.id));
        });
        return seen;
    };
    EXPECT_EQ(ids("*"), (std::set<std::string>{"ann@mail", "bob@mail", "amy@mail"}));
    EXPECT_EQ(ids("a*"), (std::set<std::string>{"ann@mail", "amy@mail"}));
    EXPECT_EQ(ids("nobody*"), std::set<std::string>{});

    // The other layout: ids are decoded from their escaped names.
    ini_set(INI_HASH_METHOD, "nhash");
    userdir_reset();
    for (const char* id : {"ann.lee@mail", "bob@mail"}) make_user(id, 10, 10);
    EXPECT_EQ(ids("ann*"), std::set<std::string>{"ann.lee@mail"});
    EXPECT_EQ(ids("*"), (std::set<std::string>{"ann.lee@mail", "bob@mail"}));
}

TEST_F(Admin, BulkChangeInBatchesUnderEachUsersLock)
{
    const int n = 2 * UPDATE_BATCH + 3;
    for (int i = 0; i < n; i++) {
        const std::string id = "u" + std::to_string(i) + "@mail";
        user_create_dir(user_file(id));
        ASSERT_TRUE(write_text(user_file(id), "has_checksum -1\npage_size 10\nchecksum 3\n"));
    }
    // A directory without settings gets nothing.
    fs::create_directories(fs::path(user_dir("empty@mail")));
    // One user's own request holds its lock.
    lock_holder other(user_dir("u5@mail") + "/user", 0);
    ASSERT_TRUE(other.holds());
    {
        user_update_batch batch;
        int visited = user_walk("*", [&](const walk_user& u) { batch.user_update(u, "page_size", "7", false, false); });
        EXPECT_EQ(visited, n + 1);
        EXPECT_EQ(batch.flush(), 1) << g_out.etext;
    }
    EXPECT_EQ(g_manager.nskipped, 1);
    EXPECT_EQ(g_manager.nmodified, n - 1);
    EXPECT_EQ(read_text(user_file("u5@mail")), "has_checksum -1\npage_size 10\nchecksum 3\n");
    for (int i = 0; i < n; i++) {
        if (i == 5) continue;
        const std::string id = "u" + std::to_string(i) + "@mail";
        ASSERT_EQ(read_text(user_file(id)), "has_checksum -1\npage_size 7\nchecksum 3\n") << id;
        // Nothing of the edit stays behind: no new copy, no lock.
        EXPECT_EQ(names_in(user_dir(id)), std::vector<std::string>{"user.dat"}) << id;
    }
    EXPECT_EQ(names_in(user_dir("empty@mail")), std::vector<std::string>{});
    EXPECT_TRUE(g_lock.locks.empty());
}

TEST_F(Admin, RemovalFollowsNoLinkAndKeepsWhatItMayNotRemove)
{
    const std::string outside = site.path("outside");
    fs::create_directories(outside + "/sub");
    ASSERT_TRUE(write_text(outside + "/keep.txt", "keep"));
    ASSERT_TRUE(write_text(outside + "/sub/keep2.txt", "keep"));
    auto user_with_links = [&](const std::string& id) {
        make_user(id, 100000, 100000);
        begin(id);
        add_message(0, "one", true);
        save();
        const std::string d = user_dir(id);
        fs::create_directory_symlink(outside, d + "/linked_dir");
        fs::create_symlink(outside + "/keep.txt", d + "/0/linked_file");
        fs::create_directory_symlink(outside + "/sub", d + "/0/linked_sub");
        return d;
    };
    const std::string root = file_work("");
    auto rel = [&](const std::string& id) { return user_dir(id).substr(root.size()); };

    const std::string ann = user_with_links("ann@mail");
    EXPECT_EQ(user_delete(site.work(), rel("ann@mail")), remove_result::removed) << g_out.etext;
    EXPECT_FALSE(fs::exists(fs::symlink_status(ann)));
    EXPECT_EQ(read_text(outside + "/keep.txt"), "keep");
    EXPECT_EQ(read_text(outside + "/sub/keep2.txt"), "keep");

    // A name beginning with '.' stays, and so does its directory.
    const std::string bob = user_with_links("bob@mail");
    ASSERT_TRUE(write_text(bob + "/.keep", "x"));
    EXPECT_EQ(user_delete(site.work(), rel("bob@mail")), remove_result::failed);
    EXPECT_EQ(names_in(bob), std::vector<std::string>{".keep"});

    // A user directory that is itself a link is not followed.
    fs::create_directories(fs::path(user_dir("eve@mail")).parent_path());
    fs::create_directory_symlink(outside, user_dir("eve@mail"));
    EXPECT_NE(user_delete(site.work(), rel("eve@mail")), remove_result::removed);
    EXPECT_EQ(read_text(outside + "/keep.txt"), "keep");

    // A user whose request holds the lock is left alone.
    const std::string amy = user_with_links("amy@mail");
    {
        lock_holder other(amy + "/user", 0);
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(user_delete(site.work(), rel("amy@mail")), remove_result::busy);
    }
    EXPECT_TRUE(fs::exists(amy + "/user.dat"));
    EXPECT_EQ(user_delete(site.work(), rel("nobody@mail")), remove_result::missing);
}

TEST_F(Admin, DeletionByListFileOfTheWorkArea)
{
    for (const char* id : {"ann@mail", "bob@mail", "amy@mail"}) make_user(id, 100, 100);
    ASSERT_TRUE(write_text(site.path("gone.txt"), "ann@mail\n  bob@mail trailing words\n.hidden\n/etc\n\\x\n"
                                                  "x/../amy@mail\n\nnobody@mail\n"));
    g_out.xinfomsg = "Before";
    ASSERT_EQ(del_accounts("@gone.txt"), 1) << g_out.etext;
    EXPECT_FALSE(fs::exists(user_dir("ann@mail")));
    EXPECT_FALSE(fs::exists(user_dir("bob@mail")));
    EXPECT_TRUE(fs::exists(user_dir("amy@mail")));
    EXPECT_EQ(*g_out.xinfomsg, "I2: 2 of 8 users from gone.txt user directories deleted successfuly<br>Before");

    // Only a file of the work area itself.
    ASSERT_TRUE(write_text(site.path("u_am/list"), "amy@mail\n"));
    for (const char* name : {"@../list", "@u_am/list", "@/etc/passwd", "@.hidden", "@"}) {
        g_out.etext.clear();
        EXPECT_EQ(del_accounts(name), 0) << name;
        EXPECT_NE(g_out.etext.find("E3:"), std::string::npos) << name;
    }
    EXPECT_EQ(del_accounts("@missing.txt"), 0);
    EXPECT_NE(g_out.etext.find("E3: Couldn't open missing.txt"), std::string::npos) << g_out.etext;
    EXPECT_TRUE(fs::exists(user_dir("amy@mail")));
    // Nothing at all, or a hidden name: nothing done.
    EXPECT_EQ(del_accounts(""), 0);
    EXPECT_EQ(del_accounts(".x"), 0);
    // By wildcard.
    ASSERT_EQ(del_accounts("am*"), 1);
    EXPECT_FALSE(fs::exists(user_dir("amy@mail")));
    EXPECT_EQ(g_out.xinfomsg->substr(0, 50), "I3: 1 of 1 matching user directories deleted succe");
}

TEST_F(Admin, PurgeDropsOnlyServerCopiesOfIdleUsers)
{
    ini_set(INI_EMPTY_TRASH_ON_EXIT, "true");
    ini_set(INI_AUTO_LOGOUT_MINS, "60");
    ini_set(INI_KEEP_INDEX, "true");  // as a settings file read gives it
    ini_set(INI_LOG, "purge");
    // ann: idle for two hours, with mail kept on the server, mail held only
    // here, and a trash.
    make_user("ann@mail", 7200, 7200);
    begin("ann@mail");
    const std::string remote = add_message(0, "remote", true);
    const std::string local = add_message(0, "local", false);
    const std::string trashed = add_message(g_user.xwaste, "trashed", false);
    const int before = g_user.xdiskuse;
    save();
    set_line("ann@mail", "log_time", std::to_string(now - 7200));
    // bob logged in long ago but saved a minute ago: at work, not idle.
    make_user("bob@mail", 7200, 60);
    begin("bob@mail");
    const std::string bobs = add_message(0, "bobs", true);
    save();
    const int dropped = static_cast<int>(fs::file_size(remote) + fs::file_size(trashed));
    // carl has logged out; dave has not been seen for 40 days.
    make_user("carl@mail", -1, 7200);
    make_user("dave@mail", 40 * 86400, 40 * 86400);
    site.next_request("");

    EXPECT_EQ(purge("*", 0), 1);
    EXPECT_FALSE(fs::exists(remote));
    EXPECT_TRUE(fs::exists(local));
    EXPECT_FALSE(fs::exists(trashed));
    EXPECT_TRUE(fs::exists(bobs));
    EXPECT_TRUE(fs::exists(user_dir("dave@mail")));  // the periodic purge's kill days: none
    EXPECT_EQ(*g_out.xinfomsg, "I4: Purged cached messaged for 1 of 4 users");
    EXPECT_NE(g_manager.last_purge, 0);

    // The record of the dropped copy stays, to be fetched again.
    site.next_request("list");
    user_record.xuser = "ann@mail";
    fld_proved();
    ASSERT_TRUE(fld_readxov(0));
    ASSERT_EQ(mainidx.count(), 2) << read_text(user_fld_file(0, "index.dat"));
    for (const idx_rec& r : mainidx.records)
        EXPECT_EQ(r.get(H_FLAGS).find("new,") != std::string_view::npos, r.get(H_SUBJECT) == "remote");
    // The settings file has the new disk use and still loads.
    EXPECT_NE(read_text(user_file("ann@mail")).find("\ndiskuse " + std::to_string(before - dropped) + "\n"),
              std::string::npos);
    loads("ann@mail");
    EXPECT_EQ(g_user.xdiskuse, before - dropped);

    // The manager's purge deletes accounts unused for longer than asked.
    site.next_request("");
    purge_reset();
    purge("*", 30);
    EXPECT_FALSE(fs::exists(user_dir("dave@mail")));
    EXPECT_TRUE(fs::exists(user_dir("carl@mail")));
    EXPECT_EQ(g_manager.nkilled, 1);
    EXPECT_EQ(g_out.xinfomsg->rfind("Removed files for 1 unused accounts<br>I4:", 0), 0u) << *g_out.xinfomsg;
}

TEST_F(Admin, PurgeSkipsABusyUserAndSavesNothingOfTheUserBefore)
{
    ini_set(INI_AUTO_LOGOUT_MINS, "60");
    make_user("ann@mail", 7200, 7200);
    begin("ann@mail");
    const std::string remote = add_message(0, "remote", true);
    save();
    set_line("ann@mail", "log_time", std::to_string(now - 7200));
    make_user("bob@mail", 10, 10);
    // The process still holds bob's record, changed, as a login's end would.
    begin("bob@mail");
    user_record.xreal_name = "Changed but never saved";
    user_record.ui_changed = 1;
    user_release();
    const std::string bob_before = read_text(user_file("bob@mail"));
    {
        lock_holder other(user_dir("ann@mail") + "/user", 0);
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(purge("*", 0), 0);
        EXPECT_EQ(g_manager.nskipped, 1);
        EXPECT_TRUE(fs::exists(remote));
    }
    EXPECT_EQ(user_write(), 0);
    EXPECT_EQ(read_text(user_file("bob@mail")), bob_before);
    g_manager.nskipped = 0;
    EXPECT_EQ(purge("a*", 0), 1);
    EXPECT_FALSE(fs::exists(remote));
}

TEST_F(Admin, ElectionOnePurgePerDueTime)
{
    ini_set(INI_PURGE_MINS, "10");
    g_manager.last_purge = now - 3600;
    g_manager.mi_changed = true;
    ASSERT_EQ(manager_write(), 1);
    // Processes that find it due at once: one of them purges.
    std::vector<pid_t> kids;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    for (int i = 0; i < 8; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            (void)read(go[0], &c, 1);
            filelock_reset();
            _exit(purge_elect());
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    int winners = 0;
    for (pid_t k : kids) {
        int ws = 0;
        waitpid(k, &ws, 0);
        winners += WIFEXITED(ws) ? WEXITSTATUS(ws) : 0;
    }
    EXPECT_EQ(winners, 1);
    ASSERT_EQ(manager_read(), 1);
    EXPECT_GE(g_manager.last_purge, now);
    // Not due again until purge_mins have passed.
    EXPECT_EQ(purge_elect(), 0);
    // While another process holds the election, this one does not purge.
    g_manager.last_purge = now - 3600;
    g_manager.mi_changed = true;
    ASSERT_EQ(manager_write(), 1);
    {
        lock_holder other(file_work("manager"), 0);
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(purge_elect(), 0);
    }
    EXPECT_EQ(purge_elect(), 1);
}

}  // namespace
