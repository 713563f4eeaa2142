#include "linklist.h"
#include "litem.h"
#include "reqstate.h"
#include "var.h"

#include <gtest/gtest.h>

namespace {
struct VarTest : ::testing::Test {
    void SetUp() override { var_reset(); }
    void TearDown() override { var_reset(); }
};
}  // namespace

TEST_F(VarTest, SetReplaceAndFind)
{
    EXPECT_EQ(var_find("x"), "");
    var_set("x", "one");
    var_set("x", "two");
    EXPECT_EQ(var_find("x"), "two");
    // The second set replaced the value in place and used no new entry.
    EXPECT_EQ(g_var.nvar, 1);
    var_set("e", "");
    EXPECT_EQ(var_index("e"), 1);
    EXPECT_EQ(var_find("e"), "");
    EXPECT_EQ(var_find("X"), "");  // letter case counts
    // A value read from the table may be stored again.
    var_set("x", std::string_view(var_find("x")).substr(1));
    EXPECT_EQ(var_find("x"), "wo");
    var_set("", "nothing");
    EXPECT_EQ(g_var.nvar, 2);
}

TEST_F(VarTest, FullTableRefusesNewNamesOnly)
{
    for (int i = 0; i < VAR_MAX; i++) var_set("v" + std::to_string(i), "x");
    EXPECT_EQ(g_var.nvar, VAR_MAX);
    var_set("one_more", "<script>");
    EXPECT_EQ(var_index("one_more"), -1);
    EXPECT_EQ(g_var.nvar, VAR_MAX);
    var_set("v7", "changed");
    EXPECT_EQ(var_find("v7"), "changed");
}

TEST_F(VarTest, RequestMarkFollowsTheLastSetter)
{
    var_set_marked("title", "from request");
    EXPECT_TRUE(var_is_marked("title"));
    // Setting the variable without the mark also takes away the mark of the earlier value.
    var_set("title", "from handler");
    EXPECT_FALSE(var_is_marked("title"));
    var_set_marked("title", "again");
    EXPECT_TRUE(var_is_marked("title"));
    EXPECT_FALSE(var_is_marked("unset"));
}

TEST_F(VarTest, SetlJoinsCutsAndEscapes)
{
    litem_list list;
    add_litem(list, std::string(500, 'b'));
    add_litem(list, std::string(600, 'a'));
    var_setl("accept_from", list.get());
    // The item added last comes first. The value ends at 998 characters: 600, one line end and 397
    // of the 500 "b", with no line end after the cut.
    EXPECT_EQ(var_find("accept_from"), std::string(600, 'a') + "\n" + std::string(397, 'b'));

    litem_list evil;
    add_litem(evil, "a&b");
    add_litem(evil, "<x@y>");
    var_setl("reject_from", evil.get());
    EXPECT_EQ(var_find("reject_from"), "&lt;x@y&gt;\na&amp;b\n");
    var_setl("children", nullptr);
    EXPECT_EQ(var_find("children"), "");
    // A null list still stores an empty variable, here the third entry. var_set_list differs:
    // given null, it stores nothing.
    EXPECT_EQ(var_index("children"), 2);
}

TEST_F(VarTest, SetListJoinsAndEscapes)
{
    link_list l;
    list_init(&l, nullptr);
    var_set_list("v_list", &l);
    EXPECT_EQ(var_index("v_list"), 0);
    EXPECT_EQ(var_find("v_list"), "");
    std::string one = "one", two = "<two>";
    list_add(&l, &one);
    list_add(&l, &two);
    var_set_list("v_list", &l);
    // Items come in the order they were added, unlike in var_setl, each escaped and followed by a
    // line end.
    EXPECT_EQ(var_find("v_list"), "one\n&lt;two&gt;\n");
    var_set_list("v_none", nullptr);
    EXPECT_EQ(var_index("v_none"), -1);
    list_clear(&l);
}
