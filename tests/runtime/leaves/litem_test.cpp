#include "litem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(const litem_list& l)
{
    std::vector<std::string> out;
    for (const litem* p = l.get(); p; p = p->next.get()) out.push_back(p->text);
    return out;
}

TEST(Litem, PushesAtFrontAndRemovesFirstExactMatch)
{
    litem_list l;
    add_litem(l, "a");
    add_litem(l, "b");
    add_litem(l, "a");
    add_litem(l, "c");
    EXPECT_EQ(texts(l), (std::vector<std::string>{"c", "a", "b", "a"}));
    remove_litem(l, "a");
    EXPECT_EQ(texts(l), (std::vector<std::string>{"c", "b", "a"}));
    remove_litem(l, "c");
    remove_litem(l, "A");
    remove_litem(l, "zz");
    EXPECT_EQ(texts(l), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(litem_count(l), 2);
    remove_litem(l, "b");
    remove_litem(l, "a");
    EXPECT_EQ(l, nullptr);
    remove_litem(l, "a");
}

TEST(Litem, JoinsAndTurnsAround)
{
    litem_list l;
    EXPECT_EQ(litem_join(l), "");
    litem_reverse(l);
    EXPECT_EQ(l, nullptr);
    for (const char* t : {"a", "b", "c"}) add_litem(l, t);
    EXPECT_EQ(litem_join(l), "c\nb\na\n");
    litem_reverse(l);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Litem, LongListFreesWithoutDeepRecursion)
{
    litem_list l;
    for (int i = 0; i < 500000; i++) add_litem(l, "x");
    EXPECT_EQ(litem_count(l), 500000);
    l.reset();
}

}  // namespace
