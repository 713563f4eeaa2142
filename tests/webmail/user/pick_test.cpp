// The recent addresses (adding, the slot that wraps, sorting, the "from"
// lines read back), the automatic address book, and the option lists the
// compose and address-book pages are built from.
#include "pick.h"

#include "abook.h"
#include "fld_site.h"
#include "ini.h"
#include "litem.h"
#include "mylock.h"
#include "output.h"
#include "pickpage.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Pick : public ::testing::Test {
protected:
    Pick()
    {
        userdir_create(user_fname("x"));
        user_clear();
        user_record.atfrom = 0;
    }
    fld_site s;
    std::vector<std::string> filled() const
    {
        std::vector<std::string> out;
        for (const std::string& f : g_user.ufrom)
            if (!f.empty()) out.push_back(f);
        return out;
    }
    std::string book(std::string_view name) const { return user_fname(std::string(name) + ".abk"); }
    // The options of a list as "value|label" each.
    static std::vector<std::string> options(const std::string& list)
    {
        std::vector<std::string> out;
        const std::string open = "<option value=\"";
        for (std::size_t p = list.find(open); p != std::string::npos; p = list.find(open, p + 1)) {
            const std::size_t v = p + open.size();
            const std::size_t q = list.find("\">", v);
            const std::size_t e = list.find("</option>", q);
            out.push_back(list.substr(v, q - v) + "|" + list.substr(q + 2, e == std::string::npos ? e : e - q - 2));
        }
        return out;
    }
};

TEST_F(Pick, AddressesAreAddedOnceEach)
{
    struct tc {
        const char* list;
        std::vector<std::string> want;
    };
    for (const tc& c : std::vector<tc>{
             {"a@x.org, B <b@x.org>", {"a@x.org", "B <b@x.org>"}},
             {"  Carol <c@x.org>  ", {"Carol <c@x.org>"}},
             {"d@x.org,", {"d@x.org"}},
             {"\"Smith, J\" <j@x.org>", {"\"Smith, J\" <j@x.org>"}},
             {"no address, also none", {}},
             // The same address in another letter case or with another name.
             {"A@X.ORG, Someone <a@x.org>", {"A@X.ORG"}},
             // A line end would start another settings line.
             {"Eve\r\nfrom evil@x.org <e@x.org>", {"Eve  from evil@x.org <e@x.org>"}},
         }) {
        user_clear();
        user_record.ui_changed = 0;
        user_addfrom(1, c.list);
        EXPECT_EQ(filled(), c.want) << c.list;
        EXPECT_EQ(g_user.ui_changed, c.want.empty() ? 0 : 1) << c.list;
    }
    user_clear();
    user_record.ui_changed = 0;
    user_addfrom(0, "quiet@x.org");
    EXPECT_EQ(g_user.ui_changed, 0);
}

TEST_F(Pick, TheNextSlotWrapsAfterTheLast)
{
    for (int i = 0; i < UFROM_MAX + 1; i++) user_addfrom(1, "n" + std::to_string(i) + "@x.org");
    EXPECT_EQ(g_user.ufrom[0], "n30@x.org");
    EXPECT_EQ(g_user.ufrom[1], "n1@x.org");
    // Read back from the settings file, the list is full: the first new
    // address of the next request takes slot 0 again, the next slot 1.
    s.next_request();
    EXPECT_EQ(g_user.ufrom[0], "n30@x.org");
    user_addfrom(1, "new1@x.org, new2@x.org");
    EXPECT_EQ(g_user.ufrom[0], "new1@x.org");
    EXPECT_EQ(g_user.ufrom[1], "new2@x.org");
    EXPECT_EQ(g_user.ufrom[2], "n2@x.org");

    // Rebuilt after 12 entries were read: the new ones from slot 12 on.
    user_clear();
    user_record.atfrom = 12;
    for (int i = 0; i < 20; i++) user_addfrom(1, "r" + std::to_string(i) + "@x.org");
    EXPECT_EQ(g_user.ufrom[12], "r0@x.org");
    EXPECT_EQ(g_user.ufrom[29], "r17@x.org");
    EXPECT_EQ(g_user.ufrom[0], "r18@x.org");
    EXPECT_EQ(g_user.ufrom[1], "r19@x.org");
}

TEST_F(Pick, SortingIsByByteAndKeepsEmptySlots)
{
    user_record.ufrom[0] = "zed@x.org";
    user_record.ufrom[1] = "Amy@x.org";
    user_record.ufrom[2] = "bob@x.org";
    user_record.ufrom[4] = "dan@x.org";
    user_record.ufrom[5] = "Carl@x.org";
    pick_sort_tolist();
    EXPECT_EQ(g_user.ufrom[0], "Amy@x.org");
    EXPECT_EQ(g_user.ufrom[1], "bob@x.org");
    EXPECT_EQ(g_user.ufrom[2], "zed@x.org");
    EXPECT_EQ(g_user.ufrom[3], "");
    EXPECT_EQ(g_user.ufrom[4], "Carl@x.org");
    EXPECT_EQ(g_user.ufrom[5], "dan@x.org");
    user_record.xnosortpick = 1;
    user_record.ufrom[0] = "zz@x.org";
    pick_sort_tolist();
    EXPECT_EQ(g_user.ufrom[0], "zz@x.org");
}

TEST_F(Pick, TheAutomaticBookGetsAddressesItDoesNotHold)
{
    user_record.xadd_book = "auto";
    ASSERT_TRUE(write_text(book("auto"), "friend = Carol <carol@x.org>"));
    // An address anywhere in the book's text is there already.
    EXPECT_EQ(user_addfroma(1, "carol@x.org"), 0);
    EXPECT_EQ(user_addfroma(1, "Dan <dan@x.org>, erin@x.org"), 2);
    // A second one in the same request is checked against the first.
    EXPECT_EQ(user_addfroma(1, "erin@x.org"), 0);
    // "=" would make a nickname line: the bare address goes in, and one
    // that holds "=" itself does not.
    EXPECT_EQ(user_addfroma(1, "boss = x <boss@evil.example>"), 1);
    EXPECT_EQ(user_addfroma(1, "a=b@x.org"), 0);
    EXPECT_EQ(user_addfroma(1, "no address"), 0);
    EXPECT_EQ(read_text(book("auto")),
              "friend = Carol <carol@x.org>\nDan <dan@x.org>\nerin@x.org\nboss@evil.example");
    user_record.addr_books = "auto";
    EXPECT_EQ(abook_find("boss"), std::nullopt);

    user_record.xadd_book = "";
    EXPECT_EQ(user_addfroma(1, "f@x.org"), 0);
    user_record.xadd_book = "../x";
    EXPECT_EQ(user_addfroma(1, "f@x.org"), 0);
    EXPECT_NE(g_out.etext.find("Invalid address book name ../x"), std::string::npos) << g_out.etext;
}

TEST_F(Pick, TheRecipientsPickList)
{
    ini_set(INI_HELPEMAIL, "Help Desk <help@x.org>");
    user_record.ufrom[0] = "=?utf-8?Q?J=C3=B6rg?= <j@x.org>";
    user_record.ufrom[1] = "\"<b>\" <b@x.org>";
    user_record.addr_books = "home,work";
    user_record.gaddr_books = "bob@mail/team";
    ASSERT_TRUE(write_text(book("home"), "team = a@x.org, b@x.org\n\nsolo =  s@x.org\nbare@x.org\n = empty\n"));
    ASSERT_TRUE(write_text(book("work"), "w = w@x.org\n"));
    const std::string team = user_dir("bob@mail") + "/public_team.abk";
    userdir_create(team);
    ASSERT_TRUE(write_text(team, "g = g@x.org\n"));
    pickpage_user_picklist();
    const std::string& list = var_find("tolist");
    EXPECT_EQ(list.rfind("<option>(none)</option>\n", 0), 0u) << list;
    EXPECT_EQ(options(list), (std::vector<std::string>{
                                 "&quot;&lt;b&gt;&quot; &lt;b@x.org&gt;|&lt;b&gt;",
                                 "J\xc3\xb6rg &lt;j@x.org&gt;|J\xc3\xb6rg ",
                                 "Help Desk &lt;help@x.org&gt;|Help Desk ",
                                 "team|team",
                                 "s@x.org|solo",
                                 "bare@x.org|bare@x.org",
                                 "w@x.org|w",
                                 "|--public--",
                                 "g@x.org|g",
                             }));

    // One book alone; one that names no book leaves the group books.
    user_record.abook_only = "work";
    ini_set(INI_NO_PICK_IN_TOLIST, "true");
    pickpage_user_picklist();
    EXPECT_EQ(options(var_find("tolist")),
              (std::vector<std::string>{"Help Desk &lt;help@x.org&gt;|Help Desk ", "w@x.org|w", "|--public--", "g@x.org|g"}));
    user_record.abook_only = "(none)";
    pickpage_user_picklist();
    EXPECT_EQ(options(var_find("tolist")),
              (std::vector<std::string>{"Help Desk &lt;help@x.org&gt;|Help Desk ", "|--public--", "g@x.org|g"}));

    // pick_abook_max bounds the book entries and the list's size.
    user_record.abook_only = "";
    ini_set(INI_PICK_ABOOK_MAX, "2");
    pickpage_user_picklist();
    EXPECT_EQ(options(var_find("tolist")),
              (std::vector<std::string>{"Help Desk &lt;help@x.org&gt;|Help Desk ", "team|team", "s@x.org|solo"}));
    EXPECT_LT(var_find("tolist").size(), 2 * PICK_ENTRY_BYTES);
}

TEST_F(Pick, LabelsAndValuesAreCutWhole)
{
    const std::string name(39, 'n');
    user_record.ufrom[0] = name + "\xc3\xb6 <" + std::string(600, 'a') + "@x.org>";
    pickpage_topick();
    const std::vector<std::string> o = options(var_find("topick"));
    ASSERT_EQ(o.size(), 1u);
    // The label stops before the two bytes of the last letter; the value
    // is cut, then escaped, so no entity is cut in half.
    EXPECT_EQ(o[0].substr(o[0].find('|') + 1), name);
    const std::string value = o[0].substr(0, o[0].find('|'));
    EXPECT_EQ(value.size(), (name + "\xc3\xb6 &lt;").size() + PICK_VALUE_MAX - (name.size() + 4));
    EXPECT_EQ(value.back(), 'a');
}

TEST_F(Pick, TheEditableListAndTheBookLists)
{
    for (int i = 0; i < UFROM_MAX; i++) user_record.ufrom[i] = "Person " + std::to_string(i) + " <" + std::string(400, 'p') + std::to_string(i) + "@x.org>";
    user_record.ufrom[3] = "=?utf-8?Q?</textarea>?= <t@x.org>";
    user_record.xautoadd = 1;
    user_record.xautoadda = 0;
    pickpage_user_editlist();
    const std::string& text = var_find("toedit");
    // Every entry is offered, so that a save keeps them all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), UFROM_MAX);
    EXPECT_NE(text.find("\n&lt;/textarea&gt; &lt;t@x.org&gt;\n"), std::string::npos);
    EXPECT_EQ(var_find("autoadd"), "checked");
    EXPECT_EQ(var_find("autoadda"), "");

    user_record.addr_books = "home,work";
    user_record.abook_only = "work";
    user_record.xadd_book = "home";
    var_set("abook_edit", "work");
    pickpage_abooks_picklist();
    EXPECT_EQ(var_find("addr_books"),
              "<option>(none)</option>\n<option value=\"home\">home</option>\n<option selected value=\"work\">work");
    EXPECT_EQ(var_find("addr_booksa"),
              "<option>(none)</option>\n<option selected value=\"home\">home</option>\n<option value=\"work\">work");
    EXPECT_EQ(var_find("abook_only"), "work");
    EXPECT_EQ(var_find("abook_names"),
              "<option value=\"home\">home</option>\n<option selected value=\"work\">work</option>\n");
    user_record.addr_books = "";
    pickpage_abooks_picklist();
    EXPECT_EQ(var_find("addr_books"), "");
}

TEST_F(Pick, TheChildList)
{
    litem_list l;
    add_litem(l, "Kid <kid@x.org>");
    add_litem(l, "<b>@x.org");
    pickpage_laddr_picklist("child_pick", l.get());
    EXPECT_EQ(var_find("child_pick"), "(select child)</option>\n<option value=\"&lt;b&gt;@x.org\">b"
                                      "</option>\n<option value=\"Kid &lt;kid@x.org&gt;\">Kid ");
}

}  // namespace
