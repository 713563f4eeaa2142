#include "nhash.h"

#include "ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string in, want;
};

TEST(Rencode, EscapesEverythingButLettersAndDigits)
{
    const std::vector<Case> cases = {
        {"ann@mail", "ann_Pmail"},
        {"a:b@x", "a_0b_Px"},
        {"bob.smith", "bob_Ismith"},
        {"a\tb", "ab"},
        {"a\xe9" "b", "ab"},
        {" !/", "_4_5_J"},
        {";@[_`{\x7f", "_K_P_Q___U_V_Z"},
        {"*x", "_Ex"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rencode(c.in, 512), c.want) << c.in;
    EXPECT_EQ(rencodew("*@mail", 512), "*_Pmail");
}

TEST(Rencode, BudgetCountsDroppedBytesAndMayEndInBareUnderscore)
{
    EXPECT_EQ(rencode("abc", 3), "ab");
    EXPECT_EQ(rencode("a@b", 3), "a_");
    EXPECT_EQ(rencode("\t\tab", 4), "a");
    EXPECT_EQ(rencode("abc", 0), "");
    EXPECT_EQ(rencode(std::string(600, 'x'), 512).size(), 511u);
}

TEST(Rdecode, ReversesRencode)
{
    const std::vector<Case> cases = {
        {"ann_Pmail", "ann@mail"}, {"a_0b_Px", "a:b@x"}, {"x__y", "x_y"},
        {"end_", "end_"},          {"a_zb", "a_zb"},     {"_*", "_*"},
    };
    for (const auto& c : cases) EXPECT_EQ(rdecode(c.in), c.want) << c.in;

    std::string all;
    for (int c = 32; c < 127; c++) all += static_cast<char>(c);
    EXPECT_EQ(rdecode(rencode(all, 512)), all);
}

TEST(Nhash, SpreadsOverTwoLevels)
{
    EXPECT_EQ(nhash("ann_Pmail"), "n_x6/q3/ann_Pmail");
    EXPECT_EQ(nhash("a_0b_Px"), "n_k4/b7/a_0b_Px");
    EXPECT_EQ(nhash(""), "n_a0/a0/");
    // Bytes up to 255 at one position: "z" only with the digits 0..5.
    std::string s = nhash(std::string(1, '\xff'));
    EXPECT_EQ(s.substr(0, 8), "n_z5/a0/");
    std::string longname(600, 'a');
    EXPECT_EQ(nhash(longname).size(), 8 + NHASH_NAME_MAX);
}

TEST(Makenice2, CleansBookNames)
{
    const std::vector<Case> cases = {
        {"my.book", "my_book"}, {"a b+c", "a_b_c"}, {"x@y-z%1", "x@y-z%1"}, {"../x", "___x"},
    };
    for (const auto& c : cases) EXPECT_EQ(makenice2(c.in), c.want) << c.in;
}

TEST(FileWork, JoinsTheWorkArea)
{
    struct W {
        std::string workarea, templates, want;
    };
    const std::vector<W> cases = {
        {"/var/w", "", "/var/w/default.dat"},
        {"/var/w/", "", "/var/w/default.dat"},
        {"", "C:\\tpl", "C:/tpl/default.dat"},
        {"", "C:\\tpl\\", "C:/tpl/default.dat"},
        {"", "", "default.dat"},
    };
    for (const auto& c : cases) {
        ini_reset();
        if (!c.workarea.empty()) ini_set(INI_WORKAREA, c.workarea);
        if (!c.templates.empty()) ini_set(INI_TEMPLATES, c.templates);
        EXPECT_EQ(file_work("default.dat"), c.want) << c.workarea << "|" << c.templates;
    }
    ini_reset();
    ini_set(INI_WORKAREA, std::string(600, 'w'));
    EXPECT_EQ(file_work("x").size(), FILE_WORK_MAX);
    ini_reset();
}

}  // namespace
