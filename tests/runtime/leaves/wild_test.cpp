#include "wild.h"

#include "reset_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(MatchWild, Table)
{
    struct { const char* pat; const char* text; int want; } cases[] = {
        {"*", "", 1},          {"*", "anything", 1},   {"*abc", "xxabc", 1},
        {"*abc", "abx", 0},    {"a*b*c", "aXXbYYc", 1}, {"a**c", "abc", 1},
        {"a?c", "abc", 1},     {"a?c", "ac", 0},        {"abc", "abcd", 0},
        {"abc", "ab", 0},      {"[a-c]x", "bx", 1},     {"[a-c]x", "dx", 0},
        {"[^a-c]x", "bx", 0},  {"[^a-c]x", "dx", 1},    {"\\*", "*", 1},
        {"\\*", "a", 0},       {"[]a]", "]", 1},        {"[-a]", "-", 1},
        {"[^]a]", "]", 0},     {"[ab", "a", 1},         {"[ab", "ax", 0},
        {"ABC", "abc", 0},     {"*.example", "mail.example", 1},
        {"a\\", "a\\", 1},     {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
    };
    for (auto& c : cases) EXPECT_EQ(match_wild(c.pat, c.text), c.want) << c.pat << " vs " << c.text;
}

TEST(DoMatch, AbortsWhenTextRunsOut)
{
    EXPECT_EQ(domatch("ab", "abc"), -1);
    EXPECT_EQ(domatch("abd", "abc"), 0);
    EXPECT_EQ(domatch("", "*"), 1);
}

TEST(ListMatch, Table)
{
    struct { const char* list; const char* value; int want; } cases[] = {
        {"*,!*@bad.example", "joe@bad.example", 0},
        {"*,!*@bad.example", "joe@good.example", 1},
        // Blanks around pieces do not hide a deny.
        {"*, !*@bad.example", "joe@bad.example", 0},
        {" joe , bob ", "bob", 1},
        {"joe,!j*", "joe", 0},
        {"!j*,joe", "joe", 1},
        {"", "joe", 0},
        {"JOE", "joe", 1},
        {"joe", "JOE", 1},
        {"10.1.*", "10.1.2.3", 1},
        {"10.1.*,", "10.2.2.3", 0},
        {"x", "", 0},
    };
    for (auto& c : cases) EXPECT_EQ(list_match(c.list, c.value), c.want) << c.list << " vs " << c.value;
}

TEST(ListMatch, LongPiecesAreCut)
{
    std::string piece = std::string(100, 'a') + "b";
    EXPECT_EQ(list_match(piece, std::string(100, 'a')), 1);
}

class WildDir : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        reset_all_state();
        char t[] = "/tmp/wildXXXXXX";
        dir = mkdtemp(t);
        for (const char* n : {"1.msg", "2.msg", "3.msg", "index.dat"})
            std::ofstream(dir / n) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(WildDir, FindsMatchingNamesUpToMax)
{
    std::vector<std::string> names;
    EXPECT_EQ(wild_find2(dir, "*.msg", names, 10), 3);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));

    names.clear();
    EXPECT_EQ(wild_find2(dir, "*.msg", names, 2), 2);
    EXPECT_EQ(names.size(), 2u);

    EXPECT_EQ(wild_find_any(dir, "index.*"), 1);
    EXPECT_EQ(wild_find_any(dir, "*.tmp"), 0);
    EXPECT_EQ(wild_find2(dir / "missing", "*", names, 10), 0);
    EXPECT_EQ(wild_find_any(dir / "missing", "*"), 0);
}
