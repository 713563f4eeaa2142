#include "lang.h"

#include <gtest/gtest.h>

#include "rt_fixture.h"

class Lang : public RtTest {
protected:
    void SetUp() override
    {
        RtTest::SetUp();
        g_out.pre_ini = false;
    }
    int load(const std::string& text)
    {
        write("lang.txt", text);
        return lang_read(path("lang.txt").c_str());
    }
};

TEST_F(Lang, PairsCommentsAndEscapes)
{
    ASSERT_EQ(load("# a comment\n"
                   "Hello\n"
                   "Hallo\n"
                   "E24: Unknown ini file setting line %d {%s} \\n\r\n"
                   "E24: Unbekannte Zeile %d {%s} \\n\r\n"
                   "Empty one\n"
                   "\n"
                   "Path a\\b\n"
                   "# kept as the translation\n"),
              1);
    EXPECT_EQ(g_lang.np, 4u);
    EXPECT_STREQ(lang_get("Hello"), "Hallo");
    EXPECT_STREQ(lang_get("E24: Unknown ini file setting line %d {%s} \n"), "E24: Unbekannte Zeile %d {%s} \n");
    EXPECT_STREQ(lang_get("Empty one"), "Empty one");  // empty translation falls back
    EXPECT_STREQ(lang_get("Path a\\b"), "# kept as the translation");
    EXPECT_STREQ(lang_get("Unknown"), "Unknown");
    EXPECT_STREQ(lang_find("Empty one"), "");
    EXPECT_EQ(lang_find(nullptr), nullptr);
    EXPECT_STREQ(lang_find(""), "");
}

TEST_F(Lang, EmptyLineEndsTheFile)
{
    ASSERT_EQ(load("One\nEins\n\nTwo\nZwei\n"), 1);
    EXPECT_EQ(g_lang.np, 1u);
    EXPECT_STREQ(lang_get("Two"), "Two");
}

TEST_F(Lang, MissingLastTranslationCountsAsEmpty)
{
    ASSERT_EQ(load("One\nEins\nTwo"), 1);
    EXPECT_EQ(g_lang.np, 2u);
    EXPECT_STREQ(lang_get("Two"), "Two");
}

TEST_F(Lang, SamePathIsReadOnce)
{
    ASSERT_EQ(load("One\nEins\n"), 1);
    write("lang.txt", "One\nUno\n");
    EXPECT_EQ(lang_read(path("lang.txt").c_str()), 1);
    EXPECT_STREQ(lang_get("One"), "Eins");
}

TEST_F(Lang, AtMostAThousandPairs)
{
    std::string text;
    for (int i = 0; i < 1200; i++) text += "k" + std::to_string(i) + "\nv" + std::to_string(i) + "\n";
    ASSERT_EQ(load(text), 1);
    EXPECT_EQ(g_lang.np, LANG_MAX_PAIRS);
    EXPECT_STREQ(lang_get("k999"), "v999");
    EXPECT_STREQ(lang_get("k1000"), "k1000");
}

TEST_F(Lang, SwitchingOff)
{
    std::string out = out_of([] { EXPECT_STREQ(lang_get("x"), "x"); });
    EXPECT_NE(out.find("lang_get was called before lang_read"), std::string::npos);

    EXPECT_EQ(lang_read(""), 0);
    EXPECT_TRUE(g_lang.english);
    out = out_of([] { EXPECT_STREQ(lang_get("x"), "x"); });
    EXPECT_EQ(out.find("lang_get was called"), std::string::npos);

    lang_reset();
    out = out_of([&] { EXPECT_EQ(lang_read(path("missing.txt").c_str()), 0); });
    EXPECT_NE(out.find("Could not open language file"), std::string::npos);
    EXPECT_TRUE(g_lang.english);
    EXPECT_FALSE(g_lang.foreign);
}

TEST_F(Lang, TranslationWithOtherConversionsIsNotUsed)
{
    ASSERT_EQ(load("Got %d of %s\nBekam %s von %d\n"
                   "Name %s\nName %n\n"
                   "Count %d\nAnzahl %5d\n"
                   "Left %s\nLinks %1$s\n"
                   "Rate %d%%\nQuote %d %%\n"
                   "Plain\nSchlicht %s\n"
                   "Long %ld\nLang %d\n"
                   "Named %s\nWide %ls\n"
                   "Char %c\nWide %lc\n"
                   "Pad %s\nPolster %9999s\n"
                   "Wide pad %d {%s}\nBreit %d {%6666666666s}\n"
                   "Cut %s\nKurz %.99999s\n"
                   "Dots %d {%s}\nPunkte %....d {%s}\n"
                   "Dollar %d\nDollar %$d\n"
                   "Star %s\nStern %*s\n"
                   "Prec %s\nGenau %-8.5s\n"),
              1);
    struct { const char *en, *want; } cases[] = {
        {"Got %d of %s", "Got %d of %s"}, {"Name %s", "Name %s"},      {"Count %d", "Anzahl %5d"},
        {"Left %s", "Left %s"},           {"Rate %d%%", "Quote %d %%"}, {"Plain", "Plain"},
        {"Long %ld", "Long %ld"},         {"Named %s", "Named %s"},     {"Char %c", "Char %c"},
        {"Pad %s", "Polster %9999s"},     {"Wide pad %d {%s}", "Wide pad %d {%s}"},
        {"Cut %s", "Cut %s"},             {"Dots %d {%s}", "Dots %d {%s}"},
        {"Dollar %d", "Dollar %d"},       {"Star %s", "Star %s"},       {"Prec %s", "Genau %-8.5s"},
    };
    for (auto& c : cases) EXPECT_STREQ(lang_get(c.en), c.want) << c.en;

    // A NUL ends a translation where its readers stop: what comes after it
    // cannot make a broken format look right.
    lang_reset();
    const std::string file("Name %s\nName %-\0s\nPlain\nSchlicht\0 %s\n", 37);
    ASSERT_EQ(load(file), 1);
    EXPECT_STREQ(lang_get("Name %s"), "Name %s");
    EXPECT_STREQ(lang_get("Plain"), "Schlicht");
}

TEST(LangText, Slashn)
{
    EXPECT_EQ(slashn("a\\nb\\rc\\td\\"), "a\nb\rc\\td\\");
    EXPECT_EQ(slashn(std::string(700, 'x')).size(), LANG_BUF - 1);
}
