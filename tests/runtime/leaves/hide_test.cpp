#include "hide.h"
#include "ini.h"

#include <gtest/gtest.h>

#include <set>

TEST(Hide, RoundTripsPrintableTextsUnderAnyKeyAndSeed)
{
    ini_reset();
    std::string all;
    for (char c = ' '; c < 127; c++) all += c;
    const std::string texts[] = {"", "a", "secret password", "1234567890",
                                 all.substr(0, 99)};
    const std::string keys[] = {"", "joe@mail.example", std::string(150, 'k')};
    const long seeds[] = {0, 1, HIDE_PASSWORD_SEED, 365, 100000, -7};
    for (auto& t : texts)
        for (auto& k : keys)
            for (long s : seeds) {
                std::string h = x_hide(k, t, s);
                EXPECT_EQ(h.size(), 2 * (t.size() + 1)) << t;
                EXPECT_EQ(h.substr(h.size() - 2), "00");
                EXPECT_EQ(x_unhide(k, h, s), t) << "text=" << t << " key=" << k << " seed=" << s;
            }
}

TEST(Hide, EmptyTextAndCuts)
{
    EXPECT_EQ(x_hide("k", "", 3), "00");
    std::string longt(150, 'x');
    std::string h = x_hide("k", longt, 3);
    EXPECT_EQ(h.size(), 200u);
    EXPECT_EQ(x_unhide("k", h, 3), std::string(99, 'x'));
    // Hidden text is lower-case hex of 7-bit bytes.
    for (std::size_t i = 0; i < h.size(); i += 2) EXPECT_LT(hextobin(h.substr(i, 2)), 128);
}

TEST(Hide, OtherKeyOrSeedGivesOtherText)
{
    std::string h = x_hide("joe@host", "1234567", 100);
    EXPECT_NE(x_unhide("joe@host", h, 101), "1234567");
    EXPECT_NE(x_unhide("bob@host", h, 100), "1234567");
}

TEST(Hide, EmptyKeyUsesHideKeySetting)
{
    ini_reset();
    std::string a = x_hide("", "text", 5);
    EXPECT_EQ(a, x_hide(HIDE_DEFAULT_KEY, "text", 5));
    ini_set(INI_HIDE_KEY, "abcdefghijklmnopqrstuvwxyzabc");
    EXPECT_EQ(x_hide("", "text", 5), x_hide("abcdefghijklmnopqrstuvwxyzabc", "text", 5));
    EXPECT_NE(x_hide("", "text", 5), a);
    ini_reset();
}

TEST(Hide, HexHelpers)
{
    const unsigned char b[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(bintostr(b, 4), "000fa5ff");
    EXPECT_EQ(strtobin("000fa5ff"), std::vector<unsigned char>(b, b + 4));
    EXPECT_EQ(hextobin("7f"), 127);
    EXPECT_EQ(hextobin("a0"), 160);
    std::vector<unsigned char> big(300, 1);
    EXPECT_EQ(bintostr(big.data(), big.size()).size(), 510u);
}

TEST(NumberToken, EncodeDecodeTable)
{
    struct { int n; const char* token; } cases[] = {
        {0, "000"}, {5, "1100"}, {-1, "/-20"}, {123456, "4246912" "3"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(tencode(c.n), c.token) << c.n;
        EXPECT_EQ(tdecode(c.token), c.n) << c.token;
    }
}

TEST(NumberToken, RoundTripAndWrap)
{
    for (int n : {1, 7, 99, 1000000, (1 << 30) - 1, -5, -1000000})
        EXPECT_EQ(tdecode(tencode(n)), n) << n;
    // Clock times from 2^30 upward wrap when doubled; the decoded form
    // is stable, which is all callers compare.
    int now = 1766000000;
    int once = tdecode(tencode(now));
    EXPECT_NE(once, now);
    EXPECT_EQ(tdecode(tencode(once)), once);
}

TEST(NumberToken, BadTokensGiveZero)
{
    EXPECT_EQ(tdecode(""), 0);
    EXPECT_EQ(tdecode("11"), 0);
    std::string t = tencode(424242);
    int caught = 0, total = 0;
    for (std::size_t i = 0; i < t.size(); i++)
        for (char d = '0'; d <= '9'; d++) {
            if (d == t[i]) continue;
            std::string u = t;
            u[i] = d;
            total++;
            if (tdecode(u) != 424242) caught++;
        }
    EXPECT_GT(caught * 10, total * 7);  // most single-digit changes fail
    EXPECT_EQ(tdecode("9" "99999999999" "9"), 0);  // over 32 bits
}

TEST(HideRandom, InRangeAndVaried)
{
    std::set<int> seen;
    for (int i = 0; i < 50; i++) {
        int v = hide_random();
        EXPECT_GE(v, 1);
        EXPECT_LT(v, 1 << 30);
        EXPECT_EQ(tdecode(tencode(v)), v);
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 45u);
}
