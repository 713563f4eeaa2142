#include "linklist.h"
#include "litem.h"
#include "output.h"
#include "reqstate.h"
#include "reset_all.h"
#include "var.h"

#include <gtest/gtest.h>

namespace {
struct VarTest : ::testing::Test {
    void SetUp() override { reset_all_state(); }
    void TearDown() override { reset_all_state(); }
};
}  // namespace

TEST_F(VarTest, SetReplaceAndFind)
{
    EXPECT_EQ(var_find("x"), "");
    var_set("x", "one");
    var_set("x", "two");
    EXPECT_EQ(var_find("x"), "two");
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

// The error messages a setter writes into the page.
template <class F>
std::string page_of(F f)
{
    output_reset();
    g_req.cmdline = true;  // no HTTP header
    g_out.log_file = "/dev/null";
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(VarTest, FullTableRefusesNewNamesOnly)
{
    for (int i = 0; i < VAR_MAX; i++) var_set("v" + std::to_string(i), "x");
    EXPECT_EQ(g_var.nvar, VAR_MAX);
    // A full table: each name at the position it was appended at.
    for (int i = 0; i < VAR_MAX; i++) ASSERT_EQ(var_index("v" + std::to_string(i)), i);
    EXPECT_EQ(var_index("v500"), -1);
    // Name and value may come from the request: escaped in the message.
    std::string page = page_of([] { var_set("<b>", "<script>"); });
    EXPECT_TRUE(has(page, "Too many var_sets 500 &lt;b&gt;=&lt;script&gt; ")) << page;
    EXPECT_FALSE(has(page, "<script>")) << page;
    EXPECT_EQ(var_index("<b>"), -1);
    EXPECT_EQ(g_var.nvar, VAR_MAX);
    link_list l;
    list_init(&l, nullptr);
    page = page_of([&] { var_set_list("<i>", &l); });
    EXPECT_TRUE(has(page, "Too many var_sets 500 &lt;i&gt;\n")) << page;
    EXPECT_EQ(page_of([] { var_set("v7", "changed"); }), "");
    EXPECT_EQ(var_find("v7"), "changed");
    EXPECT_TRUE(has(page_of([] { var_set("", "x"); }), "Attempt to set NULL variable "));
    EXPECT_TRUE(has(page_of([] { var_set_list("x", nullptr); }), "Attempt to use NULL link list "));
    output_reset();
    var_reset();
    EXPECT_EQ(var_index("v7"), -1);
    var_set("v9", "again");
    EXPECT_EQ(var_index("v9"), 0);
}

TEST_F(VarTest, RequestMarkFollowsTheLastSetter)
{
    var_set_marked("title", "from request");
    EXPECT_TRUE(var_is_marked("title"));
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
    EXPECT_EQ(var_find("accept_from"), std::string(600, 'a') + "\n" + std::string(397, 'b'));

    litem_list evil;
    add_litem(evil, "a&b");
    add_litem(evil, "<x@y>");
    var_setl("reject_from", evil.get());
    EXPECT_EQ(var_find("reject_from"), "&lt;x@y&gt;\na&amp;b\n");
    var_setl("children", nullptr);
    EXPECT_EQ(var_find("children"), "");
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
    EXPECT_EQ(var_find("v_list"), "one\n&lt;two&gt;\n");
    var_set_list("v_none", nullptr);
    EXPECT_EQ(var_index("v_none"), -1);
    list_clear(&l);
}
