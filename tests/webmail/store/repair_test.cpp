// The repair after a request that died, on folders left as a kill between
// two steps leaves them: records without files, files without records, a
// body that arrived behind a placeholder record, temporaries, an id
// counter behind the folders. The same kills done for real, at every step
// of the commands, are in the end-to-end tests (test_crash.py).
#include "repair.h"

#include "fld.h"
#include "fld_site.h"
#include "ini.h"
#include "mylock.h"
#include "output.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The records of folder n as (id, subject, flags), each checked to have
// its file unless it waits for its body.
struct listing {
    int id;
    std::string subject, flags;
    bool operator==(const listing&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const listing& l)
    {
        return os << "{" << l.id << ", " << l.subject << ", " << l.flags << "}";
    }
};

std::vector<listing> folder(int n)
{
    std::vector<listing> out;
    EXPECT_EQ(fld_readxov(n), 1) << g_out.etext;
    for (const idx_rec& r : mainidx.records) {
        EXPECT_TRUE(flag_has(r, "new,") || fs::exists(fld_item(n, rec_id(r)))) << "folder " << n << " record " << rec_id(r);
        out.push_back({rec_id(r), r.str(H_SUBJECT), r.str(H_FLAGS)});
    }
    return out;
}

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
}

// Rewrites folder n's index with one record changed by f.
template <typename F>
void edit(int n, int id, F f)
{
    ASSERT_EQ(fld_readxov(n), 1);
    f(*fld_getrec(fld_findid(id)));
    ASSERT_EQ(fld_write(n), 1);
}

class Repair : public ::testing::Test {
protected:
    fld_site site;
};

TEST_F(Repair, RecordsAndFilesThatLostEachOtherAndTemporaries)
{
    const int kept = site.add_message(0, "kept", "<kept@x>");
    const int lost = site.add_message(0, "lost its file", "<lost@x>");
    const int waiting = site.add_message(0, "waiting for its body", "<wait@x>", "new,unseen,rkeep,");
    fs::remove(fld_item(0, lost));
    fs::remove(fld_item(0, waiting));
    // Files no record lists: a message, a placeholder, an empty file.
    site.put_message(0, 50, mail_text("unlisted", "<unlisted@x>"));
    idx_rec p;
    p.set(H_SUBJECT, "left on the server");
    site.put_message(0, 51, fld_placeholder_text(p, "This message was too large."));
    site.put_message(0, 52, "");
    // Temporaries of index and message files, and of the settings (the
    // user's own and a parent's edit).
    const std::string dir = user_fld_file(0, "");
    for (const char* t : {"index.dat.Ab12Cd", "m_50.dat.x9Y8z7"}) ASSERT_TRUE(write_text(dir + t, "part"));
    ASSERT_TRUE(write_text(dir + "notes.txt", "not ours"));
    ASSERT_TRUE(write_text(user_fname("user_4711.tmp"), "has_checksum -1\nfolder 0 half"));
    ASSERT_TRUE(write_text(user_fname("parent_Ab12Cd"), "a parent's edit, cut short"));
    site.next_request();
    user_record.xnextid = 3;  // the dead request's ids were not saved

    const repair_result r = repair_run();
    EXPECT_EQ(r.dropped, 1);
    EXPECT_EQ(r.relisted, 1);
    EXPECT_EQ(r.emptied, 2);
    EXPECT_EQ(r.temporaries, 4);
    EXPECT_TRUE(r.ids);
    EXPECT_EQ(folder(0), (std::vector<listing>{{kept, "kept", ""},
                                                {waiting, "waiting for its body", "new,unseen,rkeep,"},
                                                {50, "unlisted", ""}}));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"index.dat", "m_" + std::to_string(kept) + ".dat", "m_50.dat",
                                                    "notes.txt"}));
    EXPECT_FALSE(fs::exists(user_fname("user_4711.tmp")));
    EXPECT_FALSE(fs::exists(user_fname("parent_Ab12Cd")));
    EXPECT_EQ(g_user.xnextid, 53);
    EXPECT_EQ(g_user.ui_changed, 1);

    // Once repaired, a second repair finds nothing.
    EXPECT_EQ(repair_run().changes(), 0);
}

TEST_F(Repair, AFileThatWentBackTakesItsRecordWithIt)
{
    // A move whose rename a crash of the machine lost: the destination
    // lists the message without its file, the source holds the file
    // without its record.
    const int src = site.add_message(0, "moving", "<moving@x>");
    const int other = site.add_message(3, "other", "<other@x>");
    ASSERT_EQ(fld_readxov(0), 1);
    idx_rec moved = mainidx.records[0];
    moved.set(H_ID, std::to_string(src + 100));
    moved.set(H_XUIDL, "server-uidl");
    moved.set(H_FLAGS, "read,");
    ASSERT_EQ(fld_readxov(3), 1);
    idx_add(mainidx, moved);
    ASSERT_EQ(fld_write(3), 1);
    edit(0, src, [](idx_rec& r) { r.set(H_FLAGS, "deleted,"); });

    const repair_result r = repair_run();
    EXPECT_EQ(r.relisted, 1);
    EXPECT_EQ(r.dropped, 0) << "the record went with the file, it was not lost";
    EXPECT_EQ(folder(3), (std::vector<listing>{{other, "other", ""}}));
    EXPECT_EQ(folder(0), (std::vector<listing>{{src, "moving", "read,"}}));
    EXPECT_EQ(mainidx.records[0].get(H_XUIDL), "server-uidl");
}

TEST_F(Repair, ABodyThatArrivedBehindItsPlaceholderRecord)
{
    // The body fetched on demand replaced the placeholder file; the index
    // still said "rbody,".
    const int id = site.add_message(0, "big", "<big@x>", "rbody,unseen,");
    edit(0, id, [](idx_rec& r) { r.set(H_REMOTE, "1"); });
    user_record.xpop_name[0] = "pop.example";
    user_record.xpop_user[0] = "ann";
    user_record.xpop_del[0] = 1;
    EXPECT_EQ(repair_run().bodies, 1);
    EXPECT_EQ(folder(0), (std::vector<listing>{{id, "big", "unseen,"}}));
    EXPECT_EQ(mainidx.records[0].get(H_REMOTE), "0") << "the account deletes after fetching";

    // A placeholder that is one stays as it is.
    const int ph = site.add_message(0, "still on the server", "<ph@x>", "rbody,");
    idx_rec p;
    p.set(H_SUBJECT, "still on the server");
    site.put_message(0, ph, fld_placeholder_text(p, "Headers only body has been left on the server."));
    EXPECT_EQ(repair_run().bodies, 0);
}

TEST_F(Repair, RunsOnceForAMarkThatADeadRequestLeft)
{
    // No mark: nothing to repair.
    site.next_request();
    EXPECT_EQ(repair_after_crash(), 0);

    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    ASSERT_TRUE(write_text(user_fname(USER_WORK_MARK), std::to_string(dead) + " " + std::to_string(dead) + "_host list\n"));
    site.add_message(0, "lost its file", "<lost@x>");
    fs::remove(fld_item(0, fld_get_id(0)));

    // A request that runs read-only leaves it for another one.
    site.next_request();
    g_mylock.g_read_only = 1;
    EXPECT_EQ(repair_after_crash(), 0);
    EXPECT_TRUE(fs::exists(user_fname(USER_WORK_MARK)));

    site.next_request();
    g_out.log_file = site.path("repair.log");
    g_out.pre_ini = false;
    EXPECT_EQ(repair_after_crash(), 1);
    EXPECT_EQ(repair_after_crash(), 0) << "once per request";
    EXPECT_TRUE(folder(0).empty());
    const std::string log = read_text(site.path("repair.log"));
    EXPECT_NE(log.find("a request did not finish its work (" + std::to_string(dead)), std::string::npos) << log;
    EXPECT_NE(log.find("record 0 without its file dropped"), std::string::npos) << log;
    // The mark is this request's now: its end removes it.
    user_work_end(true);
    EXPECT_FALSE(fs::exists(user_fname(USER_WORK_MARK)));

    // Without the user's lock, the mark of a process that still runs may be
    // of a request at work.
    ASSERT_TRUE(write_text(user_fname(USER_WORK_MARK), std::to_string(getppid()) + " x list\n"));
    site.next_request();
    EXPECT_EQ(repair_after_crash(), 0);
    EXPECT_TRUE(fs::exists(user_fname(USER_WORK_MARK)));
}

}  // namespace
