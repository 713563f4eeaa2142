// Folder operations on real directories: moves, copies and deletes of one
// message or a selection, the trash, the sent copy, the clean-up of mail
// kept on the server, folder creation and the disk-use count.
#include "fldops.h"
#include "fldcmd.h"
#include "var.h"

#include "cgilib.h"
#include "fld_site.h"
#include "ini.h"
#include "msgfile.h"
#include "mylock.h"
#include "output.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

struct msgs {
    std::vector<int> ids;
    std::map<int, std::string> text;  // by id
};

// n messages in folder f with senders s0@example.org, ...
msgs fill(fld_site& s, int f, int n, std::string_view flags = "")
{
    msgs m;
    for (int i = 0; i < n; i++) {
        int id = s.add_message(f, "subject " + std::to_string(i), "<" + std::to_string(i) + "." + std::to_string(f) + "@x>",
                               flags);
        m.ids.push_back(id);
        m.text[id] = read_text(fld_item(f, id));
    }
    EXPECT_TRUE(fld_readxov(f));
    for (int i = 0; i < n; i++) fld_getrec(i)->set(H_FROM, "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>");
    EXPECT_EQ(fld_write(f), 1);
    return m;
}

void select(const std::vector<int>& ids)
{
    for (int id : ids) form_put("sel_" + std::to_string(id), "on");
}

std::vector<std::string> subjects(int f)
{
    EXPECT_EQ(fld_readxov(f), 1) << g_out.etext;
    std::vector<std::string> v;
    for (const idx_rec& r : mainidx.records) v.push_back(r.str(H_SUBJECT));
    return v;
}

int files_in(int f)
{
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fs::path(user_fld_file(f, "index.dat")).parent_path(), ec))
        n += e.path().filename().string().starts_with("m_");
    return n;
}

TEST(FldOps, MovingASelectionIsOneBatchWithItsOwnResults)
{
    fld_site s;
    msgs m = fill(s, 0, 5);
    const int use = g_user.xdiskuse;
    s.next_request("movesel");
    form_put("fld", "0");
    form_put("dstfld", "3");
    select({m.ids[0], m.ids[2], m.ids[4]});
    r_movesel();
    EXPECT_EQ(g_user.xdstfld, 3);
    EXPECT_EQ(subjects(0), (std::vector<std::string>{"subject 1", "subject 3"}));
    EXPECT_EQ(subjects(3), (std::vector<std::string>{"subject 0", "subject 2", "subject 4"}));
    // Each moved message is in its new folder under a new id, byte for byte.
    for (int i = 0; i < 3; i++) {
        const idx_rec& r = mainidx.records[static_cast<std::size_t>(i)];
        EXPECT_GE(rec_id(r), m.ids[4] + 1);
        EXPECT_EQ(r.get(H_REMOTE), "0");
        EXPECT_EQ(read_text(fld_item(3, rec_id(r))), m.text[m.ids[i * 2]]);
        EXPECT_FALSE(fs::exists(fld_item(0, m.ids[i * 2])));
    }
    EXPECT_EQ(files_in(0), 2);
    EXPECT_EQ(g_user.xdiskuse, use) << "a move keeps the disk use";

    // The same destination again, no selection, an unknown folder.
    struct { const char* fld; const char* dst; const char* error; } bad[] = {
        {"3", "3", "Source=Destination  Select a different destination folder"},
        {"3", "0", "No items selected"},
        {"3", "9", "Folder 9 does not exist"},
        {"3", "-1", "Folder -1 does not exist"},
        {"77", "0", "Folder 77 does not exist"},
    };
    for (auto& b : bad) {
        s.next_request("movesel");
        form_put("fld", b.fld);
        form_put("dstfld", b.dst);
        r_movesel();
        EXPECT_NE(g_out.etext.find(b.error), std::string::npos) << b.fld << "->" << b.dst << ": " << g_out.etext;
    }
    EXPECT_EQ(subjects(3).size(), 3u);
}

TEST(FldOps, DeletesGoThroughTheTrashAndAreGoneThere)
{
    fld_site s;
    msgs m = fill(s, 3, 3);
    const int use = g_user.xdiskuse;
    s.next_request("delsel");
    form_put("fld", "3");
    select({m.ids[0], m.ids[1]});
    r_delsel(0);
    EXPECT_EQ(subjects(3), (std::vector<std::string>{"subject 2"}));
    EXPECT_EQ(subjects(1), (std::vector<std::string>{"subject 0", "subject 1"}));
    EXPECT_EQ(g_user.xdiskuse, use);
    // The page is told where they went.
    EXPECT_EQ(var_find("trash_moved"), "2");
    EXPECT_EQ(var_find("trash_name"), "Trash Can");
    EXPECT_NE(var_find("b_trash").find("?cmd=list&amp;utoken="), std::string::npos) << var_find("b_trash");
    EXPECT_TRUE(var_find("b_trash").ends_with("&amp;fld=1")) << var_find("b_trash");

    // In the trash a delete is for good.
    var_set("trash_moved", "");
    std::vector<int> trash_ids;
    for (const idx_rec& r : mainidx.records) trash_ids.push_back(rec_id(r));
    s.next_request("delitem");
    form_put("fld", "1");
    form_put("item", std::to_string(trash_ids[0]));
    r_delitem(0);
    EXPECT_EQ(subjects(1), (std::vector<std::string>{"subject 1"}));
    EXPECT_FALSE(fs::exists(fld_item(1, trash_ids[0])));
    EXPECT_LT(g_user.xdiskuse, use);
    EXPECT_EQ(var_find("trash_moved"), "");

    // With no_trash a delete is for good everywhere.
    ini_set(INI_NO_TRASH, "true");
    s.next_request("delitem");
    form_put("fld", "3");
    form_put("item", std::to_string(m.ids[2]));
    r_delitem(0);
    EXPECT_TRUE(subjects(3).empty());
    EXPECT_EQ(subjects(1), (std::vector<std::string>{"subject 1"}));
    EXPECT_EQ(files_in(3), 0);
}

int g_server_deletes = 0;
int count_server_delete(int)
{
    g_server_deletes++;
    return 1;
}

TEST(FldOps, AMessageWhoseCopyFailsIsNotMovedOrKept)
{
    fld_site s;
    msgs m = fill(s, 0, 3);
    // A body left on the server cannot be fetched here (no account reaches
    // it); a message file has gone missing.
    ASSERT_EQ(fld_readxov(0), 1);
    flag_add(*fld_getrec(1), "rbody,");
    ASSERT_EQ(fld_write(0), 1);
    fs::remove(fld_item(0, m.ids[2]));

    // A move leaves both where they are.
    s.next_request("movesel");
    form_put("fld", "0");
    form_put("dstfld", "3");
    select({m.ids[1], m.ids[2]});
    g_server_deletes = 0;
    g_fldops_hooks.server_delete = count_server_delete;
    r_movesel();
    EXPECT_NE(g_out.etext.find("pop read of remote message failed"), std::string::npos) << g_out.etext;
    EXPECT_NE(g_out.etext.find("Could not copy file"), std::string::npos) << g_out.etext;
    EXPECT_EQ(subjects(0), (std::vector<std::string>{"subject 0", "subject 1", "subject 2"}));
    EXPECT_TRUE(subjects(3).empty()) << "a failed file copy leaves no record behind";
    EXPECT_EQ(files_in(3), 0);
    EXPECT_EQ(g_server_deletes, 0);

    // A delete puts the first in the trash and removes the placeholder
    // here alone (its body was never fetched: the page says so, and no
    // server is touched); the message whose file could not be copied stays.
    s.next_request("delsel");
    form_put("fld", "0");
    select(m.ids);
    g_fldops_hooks.server_delete = count_server_delete;
    r_delsel(0);
    EXPECT_EQ(subjects(0), (std::vector<std::string>{"subject 2"}));
    EXPECT_FALSE(fs::exists(fld_item(0, m.ids[1])));
    EXPECT_EQ(subjects(1), (std::vector<std::string>{"subject 0"})) << "no placeholder in the trash";
    EXPECT_EQ(g_server_deletes, 1);  // the one in the trash
    EXPECT_NE(g_out.xinfomsg.value_or("").find("never fetched"), std::string::npos);
    g_fldops_hooks.server_delete = nullptr;
}

TEST(FldOps, AnIdThatAFolderListsIsNeverHandedOutAgain)
{
    // The counter lives in the settings, which a request that died did not
    // save: it may lag behind the ids of a folder, even ones without a file.
    fld_site s;
    msgs there = fill(s, 3, 3);
    fs::remove(fld_item(3, there.ids[2]));
    msgs m = fill(s, 0, 1);
    s.next_request("copysel");
    user_record.xnextid = there.ids[1];
    form_put("fld", "0");
    form_put("dstfld", "3");
    select(m.ids);
    r_copysel();
    ASSERT_EQ(fld_readxov(3), 1);
    ASSERT_EQ(mainidx.count(), 4);
    const int id = rec_id(mainidx.records[3]);
    EXPECT_GT(id, there.ids[2]);
    EXPECT_EQ(read_text(fld_item(3, id)), m.text[m.ids[0]]);
    EXPECT_GT(g_user.xnextid, id);
}

TEST(FldOps, RejectingAddsEachSenderOnce)
{
    fld_site s;
    msgs m = fill(s, 0, 6);
    ASSERT_EQ(fld_readxov(0), 1);
    fld_getrec(1)->set(H_SENDER, "List <list@lists.example>");
    fld_getrec(2)->set(H_REPLYTO, "reply@example.net");
    fld_getrec(3)->set(H_FROM, "no address here");
    // A sender that would be a pattern of the list (every sender) is not
    // added, and does not let a later header stand in for it.
    fld_getrec(4)->set(H_SENDER, "Everyone <*@*>");
    fld_getrec(5)->set(H_REPLYTO, "x@[127.0.0.1]");
    ASSERT_EQ(fld_write(0), 1);
    s.next_request("rejsel");
    form_put("fld", "0");
    select(m.ids);
    r_delsel(1);
    std::vector<std::string> rejected;
    for (const litem* l = g_user.reject_from.get(); l; l = l->next.get()) rejected.push_back(l->text);
    std::sort(rejected.begin(), rejected.end());
    EXPECT_EQ(rejected, (std::vector<std::string>{"list@lists.example", "reply@example.net", "s0@example.org"}));
    EXPECT_TRUE(subjects(0).empty());
}

TEST(FldOps, CopiesAndTheSentCopy)
{
    fld_site s;
    msgs m = fill(s, 3, 2);
    const int use = g_user.xdiskuse;
    s.next_request("copysel");
    form_put("fld", "3");
    form_put("dstfld", "3");
    select(m.ids);
    r_copysel();
    EXPECT_EQ(subjects(3).size(), 2u) << "a copy into its own folder finds duplicates";
    s.next_request("copysel");
    form_put("fld", "3");
    form_put("dstfld", "0");
    select({m.ids[1]});
    r_copysel();
    EXPECT_EQ(subjects(3).size(), 2u);
    EXPECT_EQ(subjects(0), (std::vector<std::string>{"subject 1"}));
    EXPECT_EQ(read_text(fld_item(0, rec_id(mainidx.records[0]))), m.text[m.ids[1]]);
    EXPECT_EQ(g_user.xdiskuse, use + static_cast<int>(m.text[m.ids[1]].size()));

    // The sent copy.
    const std::string sent = s.path("self.tmp");
    ASSERT_TRUE(write_text(sent, "To: bob@example.org\nSubject: my mail\nPriority: urgent\n_popuser: x\n\nText\n"));
    user_record.xcopyself = 0;
    EXPECT_EQ(fld_copyself(sent, 1, 0), 0);
    user_record.xcopyself = 1;
    const time_t before = time(nullptr);
    ASSERT_EQ(fld_copyself(sent, 1, 1), 1) << g_out.etext;
    ASSERT_EQ(fld_readxov(g_user.xcopyfld), 1);
    ASSERT_EQ(mainidx.count(), 1);
    const idx_rec& r = mainidx.records[0];
    EXPECT_GE(nl_atoi(r.get(H_XUIDL)), before);
    EXPECT_EQ(r.get(H_MSGID), r.get(H_XUIDL));
    EXPECT_EQ(r.get(H_SUBJECT), "my mail");
    EXPECT_EQ(r.get(H_PRIORITY), "urgent");
    EXPECT_EQ(r.get(H_POPUSER), "");
    EXPECT_EQ(r.get(H_FLAGS), "file,");
    EXPECT_EQ(r.get(H_LINES), "1");
    EXPECT_EQ(nl_atoi(r.get(H_BYTES)), static_cast<int>(fs::file_size(sent)));
    EXPECT_EQ(read_text(fld_item(g_user.xcopyfld, rec_id(r))), read_text(sent));
}

TEST(FldOps, EmptyingTheTrashAndTheServerCopies)
{
    fld_site s;
    fill(s, 1, 3);
    const int use = g_user.xdiskuse;
    s.next_request("empty");
    EXPECT_EQ(fld_empty_trash(0), 3);
    EXPECT_TRUE(subjects(1).empty());
    EXPECT_EQ(files_in(1), 0);
    EXPECT_LT(g_user.xdiskuse, use);
    EXPECT_EQ(fld_empty_trash(0), 0);

    // Inbox: two kept on this account's server, one on another account's,
    // one fetched and deleted there.
    msgs m = fill(s, 0, 4, "unseen,");
    ASSERT_EQ(fld_readxov(0), 1);
    for (int i : {0, 1, 2}) fld_getrec(i)->set(H_REMOTE, "1");
    fld_getrec(2)->set(H_POPHOST, "other.example");
    ASSERT_EQ(fld_write(0), 1);
    const std::string base = s.index_text(0);
    for (int all : {0, 1}) {
        for (bool keep : {true, false}) {
            s.next_request("logout");
            ini_set(INI_KEEP_INDEX, keep ? "true" : "false");
            for (int i = 0; i < 4; i++) s.put_message(0, m.ids[i], m.text[m.ids[i]]);
            fs::remove(user_fld_file(0, "index.dat"));
            ASSERT_TRUE(write_text(user_fld_file(0, "index.dat"), base));
            EXPECT_EQ(fld_empty_remote(all, 0), all ? 3 : 2) << all << keep;
            ASSERT_EQ(fld_readxov(0), 1);
            EXPECT_EQ(mainidx.count(), keep ? 4 : (all ? 1 : 2)) << all << keep;
            for (const idx_rec& r : mainidx.records) {
                EXPECT_FALSE(flag_has(r, "unseen,"));
                const bool dropped = r.get(H_REMOTE) == "1" && (all || r.get(H_POPHOST) == "pop.example");
                EXPECT_EQ(flag_has(r, "new,"), dropped) << r.line();
                EXPECT_EQ(fs::exists(fld_item(0, rec_id(r))), !dropped) << r.line();
            }
        }
    }
    // Every account deletes after fetching: nothing is kept on a server.
    for (int i = 0; i < POP_MAX; i++) user_record.xpop_del[i] = 1;
    EXPECT_EQ(fld_empty_remote(1, 0), 0);
}

TEST(FldOps, FoldersAreCreatedInTheFirstFreeSlot)
{
    fld_site s;
    user_record.xfld_name[2].reset();
    struct { const char* name; const char* error; int slot; } cases[] = {
        {"Projects", nullptr, 2},
        {"projects", "Sorry, that folder already exists", -1},
        {"", "Sorry, no name specified for new folder", -1},
        {"Two\r\nlines", nullptr, 4},
    };
    for (auto& c : cases) {
        g_out.etext.clear();
        cgi_reset();
        form_put("newname", c.name);
        r_fld_create();
        if (c.error) {
            EXPECT_NE(g_out.etext.find(c.error), std::string::npos) << c.name << g_out.etext;
        } else {
            ASSERT_TRUE(g_user.xfld_name[c.slot]) << c.name;
            EXPECT_EQ(g_user.xfld_name[c.slot]->find_first_of("\r\n"), std::string::npos);
        }
    }
    for (int i = 0; i < FLD_MAX; i++)
        if (!g_user.xfld_name[i]) user_add_folder(std::to_string(i) + " f" + std::to_string(i));
    cgi_reset();
    form_put("newname", "one too many");
    r_fld_create();
    EXPECT_NE(g_out.etext.find("Sorry, you cannot have more than 200 folders"), std::string::npos) << g_out.etext;
}

TEST(FldOps, ARequestThatMayNotWriteChangesNoFolder)
{
    fld_site s;
    msgs m = fill(s, 0, 2);
    const std::string inbox = s.index_text(0);
    for (bool proved : {true, false}) {
        s.next_request("movesel", proved);
        if (proved) g_mylock.g_read_only = 1;
        form_put("fld", "0");
        form_put("dstfld", "3");
        select(m.ids);
        EXPECT_EQ(r_movesel(), 0);
        if (proved) {
            EXPECT_NE(g_out.etext.find("Server busy, please try again."), std::string::npos);
        }
        EXPECT_EQ(r_delsel(0), 0);
        EXPECT_EQ(r_copysel(), 0);
        EXPECT_EQ(r_rebuild_indexes(), 0);
        EXPECT_EQ(fld_empty_trash(0), 0);
        EXPECT_EQ(s.index_text(0), inbox);
        EXPECT_FALSE(fs::exists(user_fld_file(3, "index.dat")));
    }
    // The lock decision sees the commands that change folders.
    for (const char* c : {"delitem", "movesel", "rebuild_indexes", "fld_create"}) EXPECT_EQ(mylock_fld_change(c), 1) << c;
    for (const char* c : {"list", "item", ""}) EXPECT_EQ(mylock_fld_change(c), 0) << c;
    cgi_reset();
    form_put("movesel.x", "4");
    EXPECT_EQ(mylock_fld_change("list"), 1);
    cgi_reset();
    form_put("item_del_7", "Delete");
    EXPECT_EQ(mylock_fld_change(""), 1);
}

TEST(FldOps, DiskUseIsCountedAndRecounted)
{
    fld_site s;
    fill(s, 0, 3);
    fill(s, 3, 2);
    for (auto [f, bytes] : {std::pair{0, "1500"}, std::pair{3, "2048"}}) {
        ASSERT_EQ(fld_readxov(f), 1);
        for (idx_rec& r : mainidx.records) r.set(H_BYTES, bytes);
        ASSERT_EQ(fld_write(f), 1);
    }
    fld_recalc_diskuse();
    EXPECT_EQ(g_user.xdiskuse, (4 + 4) * 1024);
    // A count gone wrong is recounted from the folders, never negative.
    user_record.xdiskuse = 10;
    ASSERT_EQ(fld_readxov(3), 1);
    ASSERT_EQ(fld_remove_file(fld_item(3, fld_get_id(0))), 0);
    EXPECT_GE(g_user.xdiskuse, 0);
    int stats[4], kb = 0;
    for (int f : {0, 1, 2, 3}) {
        ASSERT_EQ(fld_read_stats(f, stats), 1);
        kb += stats[1];
    }
    EXPECT_EQ(g_user.xdiskuse, kb * 1024);
    EXPECT_EQ(fld_remove_file(""), 0);
    EXPECT_NE(fld_remove_file(s.path("nothing-here")), 0);
}

}  // namespace
