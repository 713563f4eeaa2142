// The word scanner of the spell check, the line wrapper of its page and
// the in-place replacement.
#include "spellcmd.h"

#include "output.h"
#include "reqstate.h"
#include "reset_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every word the scanner finds, as "offset:word".
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> out;
    std::string w;
    std::size_t pos = 0;
    while (std::optional<std::size_t> after = spellcmd_next_word(text, pos, w)) {
        out.push_back(std::to_string(*after - w.size()) + ":" + w);
        pos = *after;
    }
    return out;
}

TEST(SpellScanner, WordsAndWhatSurroundsThem)
{
    using v = std::vector<std::string>;
    struct {
        std::string text;
        v want;
    } cases[] = {
        {"one two three", {"0:one", "4:two", "8:three"}},
        {"end, stop. (paren) \"quoted\" [box] <tag>", {"0:end", "5:stop", "12:paren", "20:quoted", "29:box", "35:tag"}},
        {"don't it's", {"0:don't", "6:it's"}},           // an apostrophe inside stays
        {"'quoted'", {"1:quoted"}},
        {"12abc abc12 3pm", {"2:abc", "6:abc"}},         // digits around; "pm" is too short
        {"a an ant", {"5:ant"}},                        // one and two letters are not checked
        {std::string(29, 'x'), {"0:" + std::string(29, 'x')}},
        {std::string(30, 'x') + " next", {"31:next"}},  // 30 letters are passed over
        {"tab\tand\r\nline", {"0:tab", "4:and", "9:line"}},
        {"http://example.org/a", {"0:http://example.org/a"}},
        {"why?!", {"0:why"}},
        {"", {}},
        {"  ...  ", {}},
        {"ab.", {}},
    };
    for (auto& c : cases) EXPECT_EQ(words_of(c.text), c.want) << c.text;
}

TEST(SpellWrap, LinesBreakAtBlanksAndNeverInsideMarkup)
{
    const std::string x90(90, 'x');
    struct {
        const char* what;
        std::string text;
        int column;
        std::string want;
    } cases[] = {
        {"hard cut after 76", x90, 75, x90.substr(0, 76) + "\n" + x90.substr(76)},
        {"at the last blank", "aaaa bbbb cccc", 8, "aaaa\n bbbb\n cccc"},
        {"short enough", "aaaa bbbb", 9, "aaaa bbbb"},
        {"line ends start over", "aaaa\nbbbb\ncccc", 4, "aaaa\nbbbb\ncccc"},
        {"no wrapping", x90, -1, x90},
        {"0 is 75", x90, 0, x90.substr(0, 76) + "\n" + x90.substr(76)},
        {"an escape sequence", "\x1b$B" + x90, 10, "\x1b$B" + x90},
        // A link takes the room of its text; the blank inside its tag is no
        // place to break.
        {"tags take no room", "aa <a href=\"x?a=1&amp;b=2\">bbbb</a> cc", 8, "aa <a href=\"x?a=1&amp;b=2\">bbbb</a>\n cc"},
        {"an entity is one place", "&lt;&lt;&lt;&lt; &gt;", 4, "&lt;&lt;&lt;&lt;\n &gt;"},
    };
    for (auto& c : cases) EXPECT_EQ(spellcmd_wrap(c.text, c.column), c.want) << c.what;

    // The breaks a wrap adds are bounded.
    const std::string many(200000, 'y');
    const std::string wrapped = spellcmd_wrap(many, 10);
    EXPECT_EQ(wrapped.size(), many.size() + SPELL_WRAP_BREAKS_MAX);
}

TEST(SpellReplace, InPlaceWhenTheOldWordIsThere)
{
    reset_all_state();
    g_req.gbr.clear();
    std::string text = "one twoo three";
    EXPECT_EQ(spellcmd_replace(text, 4, "twoo", "two"), 1);
    EXPECT_EQ(text, "one two three");
    EXPECT_EQ(spellcmd_replace(text, 4, "twoo", "two"), 0);
    EXPECT_EQ(f_error_text(), "str_replace failed as old word missing\n");
    EXPECT_EQ(spellcmd_replace(text, 99, "x", "y"), 0);
    // 901 characters longer is too long, 900 is not.
    EXPECT_EQ(spellcmd_replace(text, 4, "two", std::string(3 + SPELL_GROW_MAX + 1, 'w')), 0);
    EXPECT_EQ(spellcmd_replace(text, 4, "two", std::string(3 + SPELL_GROW_MAX, 'w')), 1);
    EXPECT_EQ(text.size(), 14 + SPELL_GROW_MAX - 1);
}

}  // namespace
