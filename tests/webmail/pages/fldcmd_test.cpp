// Folder and list commands on a real folder store: the list page's paging,
// the folder pick lists, deleting and renaming folders, the message page
// and its raw form, and the guard of commands given in a link.
#include "fldcmd.h"

#include "cgilib.h"
#include "fld_site.h"
#include "stdout_capture.h"
#include "fldops.h"
#include "ini.h"
#include "msgfile.h"
#include "output.h"
#include "reqstate.h"
#include "rows.h"
#include "template.h"
#include "tmpdir.h"
#include "tplinit.h"
#include "user.h"
#include "userdir.h"
#include "var.h"
#include "wm_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

class FldCmd : public ::testing::Test {
protected:
    fld_site s;
    temp_dir tpl;
    void SetUp() override { prepare(); }
    void prepare()
    {
        g_req.cmdline = true;
        ini_set(INI_TEMPLATES, tpl.path());
        tpl_init_install();
        rows_install();
        write_text(tpl / "list.tpl", "LIST %%folder%%\n%%begin_list%%\n[%%h_subject%%]\n%%end_list%%\n");
        write_text(tpl / "item.tpl", "ITEM %%h_subject_raw%%\n");
        write_text(tpl / "folders.tpl", "FOLDERS\n");
        write_text(tpl / "error.tpl", "ERROR %%error%%\n");
    }
    void next(std::string_view cmd = "list")
    {
        s.next_request(cmd);
        prepare();
    }
    void fill(int n)
    {
        for (int i = 0; i < n; i++) s.add_message(0, "s" + std::to_string(i), "<" + std::to_string(i) + "@x>");
    }
};

}  // namespace

TEST_F(FldCmd, ListPaging)
{
    fill(25);
    user_record.xpage_size = 10;
    s.next_request();
    const struct {
        const char* upto;       // nullptr: no field
        const char* page_size;  // nullptr: no field
        int count;              // messages in the folder shown (25, or 0: the trash)
        const char* want_upto;
        const char* pages;
        const char* page_num;
        const char* prev;  // the upto of b_list_prev, "" for none
        const char* next;
    } cases[] = {
        {nullptr, nullptr, 0, "-1", "0", "1", "", ""},
        {nullptr, nullptr, 25, "24", "3", "1", "", "14"},
        {"14", nullptr, 25, "14", "3", "2", "24", "4"},
        {"4", nullptr, 25, "4", "3", "3", "14", ""},
        // Out of the index, a top position is brought back inside it.
        {"99", nullptr, 25, "24", "3", "1", "", "14"},
        {"-7", nullptr, 25, "0", "3", "3", "10", ""},
        // Page sizes are kept within 1 and the folder's capacity.
        {nullptr, "0", 25, "24", "25", "1", "", "23"},
        {nullptr, "-5", 25, "24", "25", "1", "", "23"},
        {nullptr, "100000", 25, "24", "1", "1", "", ""},
        {nullptr, "25", 25, "24", "1", "1", "", ""},
    };
    for (const auto& c : cases) {
        next();
        user_record.xpage_size = 10;
        if (c.upto) form_put("upto", c.upto);
        if (c.page_size) form_put("page_size", c.page_size);
        const int folder = c.count ? 0 : 1;
        if (folder == 0) {
            ASSERT_TRUE(fld_readxov(0));
        }
        std::string page = stdout_of([&] { EXPECT_EQ(fldcmd_show(folder), 1); });
        const std::string what = std::string(c.upto ? c.upto : "-") + "/" + (c.page_size ? c.page_size : "-");
        EXPECT_EQ(var_find("upto"), c.want_upto) << what;
        EXPECT_EQ(var_find("pages"), c.pages) << what;
        EXPECT_EQ(var_find("page_num"), c.page_num) << what;
        auto link_upto = [](const std::string& link) {
            std::size_t p = link.find("upto=");
            return p == std::string::npos ? std::string() : link.substr(p + 5, link.find('&', p) - p - 5);
        };
        EXPECT_EQ(link_upto(var_find("b_list_prev")), c.prev) << what;
        EXPECT_EQ(link_upto(var_find("b_list_next")), c.next) << what;
        EXPECT_NE(page.find("LIST"), std::string::npos) << what << page;
        if (c.page_size) {
            EXPECT_EQ(g_user.xpage_size, std::clamp(std::atoi(c.page_size), 1, PAGE_SIZE_MAX)) << what;
        }
    }
}

TEST_F(FldCmd, FolderPickLists)
{
    tpl_fld_picklist("v", 0);
    EXPECT_EQ(var_find("v"), "<option value=\"0\">New Mail</option>\n<option value=\"1\">Trash Can</option>\n"
                             "<option value=\"2\">Copies to self</option>\n<option value=\"3\">Work");
    tpl_fld_picklist("v", 3);
    EXPECT_NE(var_find("v").find("<option selected value=\"3\">Work"), std::string::npos);
    user_add_folder("5 <b>&amp;");
    tpl_fld_picklist("v", 5);
    EXPECT_NE(var_find("v").find("<option selected value=\"5\">&lt;b&gt;&amp;amp;"), std::string::npos);
    for (int i = 6; i < FLD_MAX; i++) user_add_folder(std::to_string(i) + " " + std::string(40, 'f'));
    tpl_fld_picklist("v", 0);
    const std::string& v = var_find("v");
    EXPECT_GT(v.size(), PICKLIST_MAX);
    EXPECT_LT(v.size(), PICKLIST_MAX + 120);
    EXPECT_EQ(v.substr(v.size() - 10), "</option>\n") << "cut after the entry that passed the limit";
}

TEST_F(FldCmd, RenameAndDeleteFolders)
{
    user_add_folder("4 Keep");
    user_add_folder("5 Spare");
    ini_set(INI_FIXED_FOLDERS, "kee*");
    s.add_message(3, "w", "<w@x>");
    const struct {
        const char* what;
        const char* field;  // fld_renameN, or "del:N"
        const char* value;
        const char* error;  // part of the page error, "" for success
    } cases[] = {
        {"inbox", "fld_rename0", "x", "Cant rename that folder New Mail"},
        {"trash", "fld_rename1", "x", "Cant rename that folder Trash Can"},
        {"fixed", "fld_rename4", "x", "That folder Keep cannot be renamed"},
        {"no folder", "fld_rename77", "x", "Folder 77 does not exist"},
        {"outside", "fld_rename-1", "x", "Folder -1 does not exist"},
        {"blank", "fld_rename5", "", "Cant rename to blank folder name"},
        {"taken", "fld_rename5", "WORK", "Sorry, that folder already exists"},
        {"itself", "fld_rename5", "spare", "Sorry, that folder already exists"},
        {"renamed", "fld_rename5", "Later", ""},
        {"delete inbox", "del:0", "", "Cannot delete that folder New Mail"},
        {"delete fixed", "del:4", "", "That folder Keep cannot be deleted"},
        {"delete full", "del:3", "", "Cannot delete folder Work as it contains 1 items"},
        {"delete outside", "del:300", "", "Folder 300 does not exist"},
        {"delete", "del:5", "", ""},
    };
    for (const auto& c : cases) {
        next(c.what);
        ini_set(INI_FIXED_FOLDERS, "kee*");
        std::string f = c.field;
        if (f.rfind("del:", 0) == 0) {
            form_put("dstfld", f.substr(4));
            stdout_of([] { r_fld_delete(); });
        } else {
            form_put(f, "Rename");
            form_put("f_name" + f.substr(10), c.value);
            stdout_of([] { r_fld_rename(); });
        }
        if (*c.error)
            EXPECT_NE(g_out.etext.find(c.error), std::string::npos) << c.what << ": " << g_out.etext;
        else
            EXPECT_EQ(g_out.etext, "") << c.what;
    }
    next();
    EXPECT_FALSE(g_user.xfld_name[5].has_value()) << "deleted, and saved";
    EXPECT_EQ(*g_user.xfld_name[4], "Keep");
    // An empty slot: nothing happens and nothing is said.
    form_put("dstfld", "9");
    EXPECT_EQ(r_fld_delete(), 0);
    EXPECT_EQ(g_out.etext, "");
    EXPECT_FALSE(std::filesystem::exists(user_fld_file(9, "index.dat")));
}

TEST_F(FldCmd, MessagePageRawAndParts)
{
    fill(3);  // ids 0, 1, 2 at positions 0, 1, 2
    next("item");
    form_put("item", "1");
    form_put("fld", "0");
    // v_exec lets the remote images of this page load; nothing switches the
    // HTML filter off (the display tests show the page still filtered).
    query_put("v_exec", "on");
    std::string page = stdout_of([] { f_item(); });
    EXPECT_EQ(page, "ITEM s1\n");
    EXPECT_EQ(g_user.v_exec, 1);
    ASSERT_TRUE(fld_readxov(0));
    EXPECT_TRUE(flag_has(*fld_getrec(1), "read,"));
    EXPECT_EQ(g_user.next_item, "0");
    EXPECT_EQ(g_user.prev_item, "2");

    next("raw");
    g_req.cmdline = false;
    g_out.contdone = false;
    form_put("item", "2");
    page = stdout_of([] { f_raw(); });
    EXPECT_EQ(page.substr(0, page.find("\n\n") + 2), "Content-type: text/plain\nX-Content-Type-Options: nosniff\n\n");
    EXPECT_NE(page.find("Subject: s2\n"), std::string::npos) << page;

    // One part of a message is no reading of it.
    next("item");
    form_put("item", "1");
    form_put("part", "2");
    stdout_of([] { f_item(); });
    ASSERT_TRUE(fld_readxov(0));
    EXPECT_FALSE(flag_has(*fld_getrec(0), "read,"));

    // A folder number from the request names a folder of the user.
    next("item");
    form_put("item", "1");
    form_put("fld", "150");
    EXPECT_EQ(f_item(), 0);
    EXPECT_NE(g_out.etext.find("Folder 150 does not exist"), std::string::npos) << g_out.etext;
}

TEST_F(FldCmd, MessageByPositionAfterADelete)
{
    fill(3);
    next("delitemn");
    ASSERT_TRUE(fld_readxov(0));
    std::string page = stdout_of([] { f_nitem(3); });
    EXPECT_EQ(page, "ITEM s2\n");
    EXPECT_EQ(g_user.next_item, "1");
    EXPECT_EQ(g_user.prev_item, "") << "the newest message has no neighbour above";
    page = stdout_of([] { f_nitem(4); });
    EXPECT_NE(page.find("LIST"), std::string::npos) << "no message there: the list";
}

TEST_F(FldCmd, DeleteButtonOfTheListPage)
{
    fill(2);
    next("");
    form_put("item_del_1", "Delete");
    form_put("fld", "0");
    stdout_of([] { EXPECT_EQ(fldcmd_item_del(), 1); });
    ASSERT_TRUE(fld_readxov(0));
    ASSERT_EQ(mainidx.count(), 1);
    ASSERT_TRUE(fld_readxov(g_user.xwaste));
    EXPECT_EQ(mainidx.count(), 1) << "the message went to the trash";
    next("");
    EXPECT_EQ(fldcmd_item_del(), 0) << "no such button";
}

TEST_F(FldCmd, EmptyTrashAndSpecialFolders)
{
    s.add_message(1, "t", "<t@x>");
    next("empty");
    write_text(tpl / "ok.tpl", "OK %%msg%%\n");
    std::string page = stdout_of([] { r_empty(); });
    EXPECT_EQ(page, "OK Your trash has been emptied\n");
    ASSERT_TRUE(fld_readxov(1));
    EXPECT_EQ(mainidx.count(), 0);
    EXPECT_EQ(tpl_fld_name(-1), "held");
    EXPECT_EQ(tpl_fld_name(3), "Work");
    EXPECT_EQ(tpl_fld_name(77), "");
}
