#include "linklist.h"

#include "reset_all.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> last_errors;
void collect(std::string_view text) { last_errors.emplace_back(text); }

std::vector<std::string> contents(link_list* l)
{
    std::vector<std::string> out;
    for (link_node* p = l->head; p; p = p->next) out.push_back(*p->item);
    return out;
}

struct ListTest : ::testing::Test {
    link_list l;
    std::string a = "a", b = "b", c = "c";
    void SetUp() override
    {
        reset_all_state();
        list_init(&l, collect);
        last_errors.clear();
    }
    void fill()
    {
        list_add(&l, &a);
        list_add(&l, &b);
        list_add(&l, &c);
    }
};

}  // namespace

TEST_F(ListTest, AddAndWalk)
{
    EXPECT_EQ(list_get(&l), nullptr);
    EXPECT_EQ(list_add(&l, nullptr), 0);
    EXPECT_EQ(list_num(&l), 0);
    fill();
    list_start(&l);
    EXPECT_EQ(list_get(&l), &a);
    EXPECT_EQ(list_get(&l), &b);
    EXPECT_EQ(list_get(&l), &c);
    EXPECT_EQ(list_get(&l), nullptr);
    EXPECT_TRUE(list_is_last(&l, &c));
    EXPECT_TRUE(list_is_first(&l, &a));
    EXPECT_EQ(list_get_num(&l, 1), &b);
    EXPECT_EQ(list_get_num(&l, 3), nullptr);
    EXPECT_EQ(l.head->prev, nullptr);
    EXPECT_EQ(l.tail->next, nullptr);
    list_clear(&l);
}

TEST_F(ListTest, RemoveTakesTheNodeLastRead)
{
    fill();
    list_start(&l);
    EXPECT_EQ(list_get(&l), &a);
    EXPECT_EQ(list_remove(&l), &a);
    EXPECT_EQ(list_get(&l), &b);
    EXPECT_EQ(contents(&l), (std::vector<std::string>{"b", "c"}));
    // With no node before the cursor (at the head) the tail goes.
    list_start(&l);
    EXPECT_EQ(list_remove(&l), &c);
    EXPECT_EQ(contents(&l), (std::vector<std::string>{"b"}));
    EXPECT_EQ(list_remove(&l), &b);
    EXPECT_EQ(list_remove(&l), nullptr);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.count, 0);
}

TEST_F(ListTest, CursorMovesAndPositionalOperations)
{
    fill();
    list_last(&l);
    EXPECT_EQ(list_back(&l), 1);  // from past the end to the tail
    EXPECT_EQ(list_get_back(&l), &c);
    EXPECT_EQ(list_get_back(&l), &b);
    EXPECT_EQ(list_back(&l), -1);
    EXPECT_EQ(list_forward(&l), 1);  // past the end again: the head
    EXPECT_EQ(l.cursor->item, &a);
    EXPECT_EQ(list_forward_num(&l, 5), -1);
    list_start(&l);
    list_forward(&l);
    std::string x = "x";
    EXPECT_EQ(list_add_current(&l, &x), 1);
    EXPECT_EQ(contents(&l), (std::vector<std::string>{"a", "x", "b", "c"}));
    EXPECT_EQ(l.cursor->item, &b);
    EXPECT_EQ(list_remove_next(&l), &b);
    EXPECT_EQ(l.cursor->item, &c);
    EXPECT_EQ(list_remove_num(&l, 0), &a);
    EXPECT_EQ(l.head->item, &x);
    list_last(&l);
    EXPECT_EQ(list_remove_next(&l), &c);  // past the end: the tail
    EXPECT_EQ(contents(&l), (std::vector<std::string>{"x"}));
    link_list copy;
    list_init(&copy, nullptr);
    EXPECT_EQ(list_list(&copy, &l), 1);
    EXPECT_EQ(copy.head->item, &x);
}

TEST_F(ListTest, ClearDeallocFreesItemsAndListRefills)
{
    for (int i = 0; i < 5; i++) list_add(&l, new std::string(std::to_string(i)));
    EXPECT_EQ(list_clear_dealloc(&l), 1);
    EXPECT_EQ(list_num(&l), 0);
    EXPECT_EQ(l.head, nullptr);
    list_add(&l, &a);
    EXPECT_EQ(contents(&l), (std::vector<std::string>{"a"}));
    list_clear(&l);
}

TEST_F(ListTest, MessagesCarryThePrefix)
{
    list_emsg(&l, "bad %d\n", 3);
    ASSERT_EQ(last_errors.size(), 1u);
    EXPECT_EQ(last_errors[0], "LIST: bad 3\n");
    EXPECT_EQ(list_start(nullptr), 0);
    EXPECT_EQ(list_get(nullptr), nullptr);
}

TEST(ListDeathTest, UseBeforeInitEndsTheProcess)
{
    EXPECT_EXIT(
        {
            link_list never;
            std::string s;
            list_add(&never, &s);
        },
        ::testing::ExitedWithCode(1), "Error Using Link List before Init");
}
