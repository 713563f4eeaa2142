// The spell checker's word table: buckets, loading from the dictionary and
// the personal file, look-ups, scores and suggestions.
#include "spell.h"

#include "tmpdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class Spell : public ::testing::Test {
protected:
    void SetUp() override { spell_reset(); }
    void TearDown() override { spell_reset(); }
    // Loads a dictionary (and a personal file when given) from texts. A new
    // dictionary replaces the old by a rename, as an install does: the
    // table holds the words of the file it read where they stand.
    int load(const std::string& dictionary, const char* personal = nullptr)
    {
        write_text(dir_ / "words.new", dictionary);
        std::filesystem::rename(dir_ / "words.new", dir_ / "words.dat");
        std::string p;
        if (personal) {
            p = dir_ / "words.usr";
            write_text(p, personal);
        }
        return spell_init(dir_ / "words.dat", p, err_);
    }
    temp_dir dir_;
    std::string err_;
};

TEST_F(Spell, Buckets)
{
    struct {
        const char* word;
        int bucket;
    } cases[] = {
        {"a", 19 * 26},   // one letter: its second byte is the end
        {"ab", 19 * 26 + 20},
        {"Gb", 19 * 26 + 20},  // 'G' is 26 below 'a'
        {"dx", 588},
        {"0x", 588},  // digits share buckets with letters
        {"\xc3\xa9t", 351},
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(spell_hash(c.word), c.bucket) << c.word;
}

TEST_F(Spell, LookUpsAreInLowerCaseAndCutAtAHundred)
{
    const std::string longword(120, 'k');
    ASSERT_EQ(load("apple London\r\nbanana\n" + longword.substr(0, 100) + "\nin\ttab\x01x !\n", "Paris\tcherry  Kiwi\n"), 1);
    struct {
        const char* word;
        int found;
    } cases[] = {
        {"apple", 1}, {"APPLE", 1}, {"Banana", 1},
        {"London", 0}, {"london", 0},  // a site word with a capital is never found
        {"paris", 1}, {"Paris", 1}, {"kiwi", 1}, {"cherry", 1},  // personal words are lower-cased
        {"appl", 0}, {"apples", 0}, {"", 0},
        {"in\ttab\x01x", 1}, {"in", 0}, {"!", 1},  // a tab or another control byte is no separator
    };
    for (auto& c : cases) EXPECT_EQ(spell_find(c.word), c.found) << c.word;
    EXPECT_EQ(spell_find(longword), 1);  // looked up by its first 100 characters
    EXPECT_EQ(spell_find(longword.substr(0, 99)), 0);
}

TEST_F(Spell, LoadingIsOnePassOverBlocksAndAddsToTheTable)
{
    // Enough words that some stand across the boundary of every read
    // block, and a word too long to keep between two that are kept.
    std::string dict;
    std::vector<std::string> words;
    for (int i = 0; i < 40000; i++) {
        words.push_back("w" + std::to_string(i * 7919));
        dict += words.back() + (i % 3 ? " " : "\n");
        if (i == 20000) dict += std::string(SPELL_WORD_MAX + 5000, 'q') + "\nkept ";
    }
    ASSERT_EQ(load(dict), 1);
    for (const std::string& w : words) ASSERT_EQ(spell_find(w), 1) << w;
    EXPECT_EQ(spell_find("kept"), 1);
    EXPECT_EQ(g_spell.words, 40001);
    // Nodes and texts come from a few blocks, not one allocation a word.
    EXPECT_LT(g_spell.mykeep.blocks() + g_spell.mykeep2.blocks(), 40u);

    // A second load adds to what is there.
    ASSERT_EQ(load("extra"), 1);
    EXPECT_EQ(spell_find("extra"), 1);
    EXPECT_EQ(spell_find(words[0]), 1);
}

TEST_F(Spell, AMissingDictionaryIsAnErrorAndAMissingPersonalFileIsNot)
{
    std::string err;
    const std::string gone = dir_ / "none.dat";
    write_text(dir_ / "words.usr", "mine\n");
    EXPECT_EQ(spell_init(gone, dir_ / "words.usr", err), 0);
    EXPECT_EQ(err, "Could not read " + gone + " No such file or directory\n");
    EXPECT_EQ(spell_find("mine"), 0);  // the personal file is then not read

    write_text(dir_ / "words.dat", "known");
    EXPECT_EQ(spell_init(dir_ / "words.dat", dir_ / "absent.usr", err), 1);
    EXPECT_EQ(spell_find("known"), 1);
}

TEST_F(Spell, Scores)
{
    struct {
        const char* word;
        const char* candidate;
        int score;
    } cases[] = {
        {"helo", "hello", 10},  // 3 letters in place, the o one place earlier, 1 longer
        {"hello", "hello", 15},
        {"abc", "xabc", 5},     // each letter one place after the word's
        {"xabc", "abc", -1},    // the other way counts nothing
        {"abc", "xyabc", 1},    // two places after
        {"abcd", "dcba", 2},
        {"aaa", "aa", 5},       // a letter counts once
        {"", "abc", -3},
    };
    for (auto& c : cases) EXPECT_EQ(spell_score(c.word, c.candidate), c.score) << c.word << " " << c.candidate;
    // A candidate as long as the table keeps against a short word: no read
    // past either (the sanitizer build checks), the length difference counted.
    const std::string big = "ab" + std::string(SPELL_WORD_MAX - 2, 'z');
    EXPECT_EQ(spell_score("abz", big), 9 - static_cast<int>(SPELL_WORD_MAX - 3));
    EXPECT_EQ(spell_score(std::string(SPELL_LOOKUP_MAX, 'z'), big), 3 * 98 - static_cast<int>(SPELL_WORD_MAX - 100));
}

TEST_F(Spell, SuggestionsComeFromTheWordsBucketBestFirst)
{
    ASSERT_EQ(load("help hello heel held wrold wrote world"), 1);
    const std::vector<std::string> he = spell_similar("Helo");
    ASSERT_EQ(he.size(), 4u);
    EXPECT_EQ(he[0], "hello");
    EXPECT_EQ(he[3], "heel");
    // Two candidates in the bucket, ordered by score ("world" is in
    // another bucket).
    EXPECT_EQ(spell_similar("wrld"), (std::vector<std::string>{"wrold", "wrote"}));
    EXPECT_TRUE(spell_similar("xylophone").empty());  // an empty bucket
}

TEST_F(Spell, SuggestionsAreCappedAndScoreOnlyTheBucketsFirstWords)
{
    // The best candidate is loaded first, so it is the bucket's last word,
    // past the words that are scored.
    std::string dict = "zapper\n";
    for (int i = 0; i < SPELL_SCORED_MAX + 10; i++) dict += "za" + std::to_string(i) + "\n";
    ASSERT_EQ(load(dict), 1);
    const std::vector<std::string> s = spell_similar("zapped");
    EXPECT_EQ(s.size(), static_cast<std::size_t>(SPELL_SUGGEST_MAX));
    EXPECT_EQ(std::count(s.begin(), s.end(), "zapper"), 0);
    spell_reset();
    ASSERT_EQ(load("za1\nzapper\n"), 1);
    EXPECT_EQ(spell_similar("zapped")[0], "zapper");
}

}  // namespace
