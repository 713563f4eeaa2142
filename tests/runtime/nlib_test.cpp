#include "nlib.h"

#include <gtest/gtest.h>

#include "rt_fixture.h"

TEST(Nlib, BoundedCopyAndAppend)
{
    std::string d;
    // The limit is the number of characters kept, and the copy also ends at a NUL inside the
    // source.
    EXPECT_EQ(ncpy(d, "abcdef", 3), 3u);
    EXPECT_EQ(d, "abc");
    ncpy(d, std::string_view("ab\0cd", 5), 9);
    EXPECT_EQ(d, "ab");

    d = "abcd";
    EXPECT_EQ(ncat(d, "xyz", 5), "abcdx");
    // The limit is for the whole result, so a destination already longer than 5 is cut to 5.
    d = "abcdefg";
    EXPECT_EQ(ncat(d, "xyz", 5), "abcde");
}

TEST(Nlib, SsnprintfKeepsSizeMinusTwo)
{
    std::string b;
    // The result is the full formatted length, 10, while the text keeps size minus two, here 6,
    // characters. A size of 1 leaves nothing. format_max below keeps exactly its limit.
    EXPECT_EQ(ssnprintf(b, 8, "%s", "0123456789"), 10);
    EXPECT_EQ(b, "012345");
    EXPECT_EQ(ssnprintf(b, 1, "%s", "x"), 1);
    EXPECT_EQ(b, "");
    std::string big(3000, 'q');
    EXPECT_EQ(ssnprintf(b, 5000, "<%s>", big.c_str()), 3002);
    EXPECT_EQ(b, "<" + big + ">");
    EXPECT_EQ(format_max(b, 4, "%d", 123456), 6);
    EXPECT_EQ(b, "1234");
}

TEST(Nlib, Comparisons)
{
    EXPECT_EQ(strcmpnc("Folder", "fOLDER"), 0);
    EXPECT_NE(strcmpnc("\xC9t\xE9", "\xE9t\xE9"), 0);  // accented capitals are not folded
    EXPECT_LT(strcmpnc("abc", "abd"), 0);
    EXPECT_GT(strcmpnc("abcd", "ABC"), 0);
    EXPECT_EQ(strncmpnc("abcX", "ABCy", 3), 0);
    EXPECT_EQ(strncmpnc("a", "b", 0), 0);

    // The difference of the folded characters is returned only for a mismatch at the last of the n
    // positions. An earlier mismatch, or texts that end before n, gives 1.
    struct { const char *a, *b; std::size_t n; int want; } cases[] = {
        {"abc", "ABC", 5, 1},
        {"abcd", "ABCE", 4, 'D' - 'E'},
        {"abcd", "ABCD", 4, 0},
        {"abxd", "ABCD", 4, 1},
        {"abc", "xyz", 0, 0},
    };
    for (auto& c : cases) EXPECT_EQ(s_strnicmp(c.a, c.b, c.n), c.want) << c.a << " " << c.b << " " << c.n;

    EXPECT_EQ(lc_equal("Inbox", "INBOX"), 1);
    // These pairs differ only in the bit that separates ASCII upper and lower case, so they count
    // as equal though they are not letters. Bytes above 127 are compared as they are.
    EXPECT_EQ(lc_equal("_", "\x7F"), 1);
    EXPECT_EQ(lc_equal("[", "{"), 1);
    EXPECT_EQ(lc_equal("\xC9", "\xE9"), 0);
    EXPECT_EQ(lc_equal("ab", "abc"), 0);
    EXPECT_EQ(s_strcmp(nullptr, "a"), 1);
    // A bare nullptr has no character type, so the cast names the pointer form.
    EXPECT_EQ(null_or_empty(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(null_or_empty(""), 1);
}

TEST(Nlib, EditsInPlace)
{
    std::string t = "MiXeD\xC9";
    EXPECT_EQ(strlwr(t), "mixed\xC9");
    t = "line \t\r\n";
    EXPECT_EQ(trim(t), "line");
    t = "x  ";
    EXPECT_EQ(s_strtrm(t), 1);
    EXPECT_EQ(t, "x");
    t = "a\\b\\c";
    EXPECT_EQ(ifix_slash(t), "a/b/c");
    std::string p = "ab";
    // The result is the number of characters added, not the new length.
    EXPECT_EQ(pcat(p, "cd"), 2u);
    EXPECT_EQ(pcat(p, ""), 0u);
    EXPECT_EQ(p, "abcd");
    EXPECT_EQ(remove_quote("x \"quoted\" y"), "quoted");
    EXPECT_EQ(remove_quote("none"), "");
    EXPECT_EQ(attach_path("f.txt", "/tmp"), "/tmp/f.txt");
    EXPECT_EQ(attach_path("f.txt", "/tmp/"), "/tmp/f.txt");
    EXPECT_EQ(attach_path("f.txt", ""), "f.txt");
    EXPECT_EQ(attach_path(std::string(600, 'n'), "/d").size(), NL_BUF - 1);
}

class NlibSplit : public RtTest {};

TEST_F(NlibSplit, KeepsInnerEmptyPiecesAndStopsNearMax)
{
    std::vector<std::string_view> a;
    // The empty piece between two separators counts, the one after the last separator does not.
    EXPECT_EQ(token_split2("a,,b,", a, ",", 100), 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "a");
    EXPECT_EQ(a[1], "");
    EXPECT_EQ(a[2], "b");
    EXPECT_EQ(token_split2("", a, ",", 100), 0);

    lang_english();
    // While pre_ini is set messages are held back; the page and log checks below need them written
    // at once.
    g_out.pre_ini = false;
    // With a limit of 8 the split gives up after 3 pieces and reports it, so a caller needs a
    // limit well above the number of pieces it expects.
    std::string out = out_of([&] { EXPECT_EQ(token_split2("1,2,3,4,5,6,7,8", a, ",", 8), 3); });
    EXPECT_NE(out.find("E40: Too many tokens in this header line"), std::string::npos);
    EXPECT_NE(log().find("E40: Too many tokens"), std::string::npos);
}

TEST_F(NlibSplit, GetlineIsBounded)
{
    write("f", std::string(700, 'x') + "\nshort\nlast");
    FILE* f = fopen(path("f").c_str(), "r");
    ASSERT_TRUE(f);
    std::string line;
    // A long line comes in parts: 511 characters, then the other 189 with the line feed. Only a
    // part that reaches the line end carries one.
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line.size(), 511u);
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, std::string(189, 'x') + "\n");
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, "short\n");
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(nl_getline(f, line, 511));
    fclose(f);
}
