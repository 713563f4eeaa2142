#include "utf8.h"
#include "nlib.h"
#include "reset_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Utf8Test : ::testing::Test {
    void SetUp() override { reset_all_state(); }
    void TearDown() override { reset_all_state(); }
};

struct text_case {
    std::string label;
    std::string bytes;
    std::string want;
    bool note = false;  // read as UTF-8 in place of the label's charset
};

}  // namespace

// Each charset a mail may come in, a small text of it, and the UTF-8 that
// Python's codecs (as browsers read them) make of it.
TEST_F(Utf8Test, TextsOfEachCharsetComeOutInUtf8)
{
    const std::vector<text_case> cases = {
        // As browsers read it: 0x80 to 0x9F of ISO-8859-1 are windows-1252's.
        {"iso-8859-1", "Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac"},
        {"ISO-8859-15", "\xa4 \xbcuvre", "\xe2\x82\xac \xc5\x92uvre"},
        {"windows-1252", "\x93quoted\x94 \x96 dash", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x93 dash"},
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80"},
        // A backslash stays a backslash (not a yen sign).
        {"Shift_JIS", "\x93\xfa\x96{\x8c\xea\\\x83" "e\x83X\x83g",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
        // What mail labelled shift_jis really holds: the Windows characters.
        {"shift_jis", "\x87@", "\xe2\x91\xa0"},
        // The "<" of a two-byte character is no markup.
        {"iso-2022-jp", "\x1b$B<B\x1b(B<\x1b$BCM\x1b(B", "\xe5\xae\x9f<\xe5\x80\xa4"},
        {"gb2312", "\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe", "\xe4\xb8\xad\xe6\x96\x87\xe9\x82\xae\xe4\xbb\xb6"},
        {"\"UTF-8\"", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"utf-8", "a\xff" "b\xe2\x82" "c\xed\xa0\x80", "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        // A text that says nothing: valid UTF-8 stays, ISO-2022-JP escapes
        // are read as such, anything else as windows-1252.
        {"", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"", "caf\xe9 \x93x\x94", "caf\xc3\xa9 \xe2\x80\x9cx\xe2\x80\x9d"},
        {"us-ascii", "caf\xe9", "caf\xc3\xa9"},
        {"", "\x1b$B<B\x1b(B", "\xe5\xae\x9f"},
        // Never read as text, nor a charset this program does not know: the
        // bytes as UTF-8, and a note.
        {"utf-7", "+ADw-script+AD4-", "+ADw-script+AD4-", true},
        {"x-no-such-charset", "caf\xe9", "caf\xef\xbf\xbd", true},
        // A label can only name a charset: iconv's own suffixes are refused.
        {"utf-8//ignore", "caf\xe9", "caf\xef\xbf\xbd", true},
        {"latin1,utf-8", "caf\xe9", "caf\xef\xbf\xbd", true},
        {std::string(41, 'a'), "x\xe9", "x\xef\xbf\xbd", true},
    };
    for (const text_case& c : cases) {
        utf8_decoder d(c.label);
        std::string holder;
        EXPECT_EQ(std::string(d.text(c.bytes, holder)), c.want) << c.label << ": " << c.bytes;
        EXPECT_EQ(d.fell_back(), c.note) << c.label;
        EXPECT_TRUE(utf8_valid(c.want)) << c.label;
        EXPECT_EQ(utf8_from(c.bytes, c.label), c.want) << c.label;
    }
}

TEST_F(Utf8Test, TextThatNeedsNoChangeIsNotCopied)
{
    const std::string ascii = "plain <text> & more " + std::string(100, 'x');
    const std::string utf8 = ascii + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::string jis = "no escape at all";
    for (const char* label : {"", "utf-8", "iso-8859-1", "koi8-r", "shift_jis", "iso-2022-jp"}) {
        utf8_decoder d(label);
        std::string holder;
        EXPECT_EQ(d.text(ascii, holder).data(), ascii.data()) << label;
        EXPECT_EQ(d.text(jis, holder).data(), jis.data()) << label;
        EXPECT_TRUE(holder.empty()) << label;
    }
    utf8_decoder d("utf-8");
    std::string holder;
    EXPECT_EQ(d.text(utf8, holder).data(), utf8.data());
    // Text of a charset whose 7-bit bytes are no ASCII is always converted.
    utf8_decoder wide("utf-16le");
    EXPECT_EQ(std::string(wide.text(std::string("a\0b\0", 4), holder)), "ab");
}

TEST_F(Utf8Test, ValidityByTheRules)
{
    const struct {
        std::string in;
        bool valid;
        std::string fixed;
    } cases[] = {
        {"", true, ""},
        {"\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf", true, "\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf"},
        {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xe0\x80\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
        {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
        // A cut sequence is one replacement, the byte after it kept.
        {"\xe2\x82" "a", false, "\xef\xbf\xbd" "a"},
        {"\xf0\x9f\x98", false, "\xef\xbf\xbd"},
        {"\x80", false, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_valid(c.in), c.valid) << ::testing::PrintToString(c.in);
        EXPECT_EQ(utf8_fixed(c.in), c.fixed) << ::testing::PrintToString(c.in);
    }
    // ASCII is scanned in blocks: a bad byte is found wherever it stands.
    for (std::size_t at = 0; at < 70; at++) {
        std::string s(70, 'a');
        s[at] = '\xff';
        EXPECT_FALSE(utf8_valid(s)) << at;
    }
}

TEST_F(Utf8Test, CutsAndCharacters)
{
    const std::string s = "ab\xe2\x82\xac" "c";
    EXPECT_EQ(utf8_cut(s, 10), s.size());
    EXPECT_EQ(utf8_cut(s, 5), 5u);
    EXPECT_EQ(utf8_cut(s, 4), 2u);
    EXPECT_EQ(utf8_cut(s, 3), 2u);
    EXPECT_EQ(utf8_cut(s, 2), 2u);
    EXPECT_EQ(utf8_cut("\x80\x80\x80\x80\x80", 3), 3u);  // no UTF-8: cut where asked
    EXPECT_EQ(utf8_next("\xe2\x82\xac").cp, 0x20AC);
    EXPECT_EQ(utf8_next("\xe2\x82\xac").len, 3u);
    EXPECT_EQ(utf8_next("\xff").cp, -1);
    EXPECT_EQ(utf8_next("\xff").len, 1u);
}

TEST_F(Utf8Test, HtmlNamesItsCharsetInAMeta)
{
    const struct {
        std::string html, want;
    } cases[] = {
        {"<html><head><meta charset=\"koi8-r\"></head>", "koi8-r"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Windows-1251\">", "windows-1251"},
        {"<meta charset='shift_jis'/>", "shift_jis"},
        {"<meta charset=utf-16>", "utf-8"},
        {"<p>charset=koi8-r</p>", ""},
        {"<meta name=x content=y>", ""},
        {std::string(UTF8_SNIFF_MAX, ' ') + "<meta charset=koi8-r>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_html_charset(c.html), c.want) << c.html;
}
