#include "decode.h"
#include "nlib.h"
#include "reset_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct dec_case {
    const char* what;
    std::string in;
    std::string want;
};

std::vector<std::string> traces;
void keep_trace(nl_level level, std::string_view text, bool)
{
    traces.push_back(std::to_string(level) + ":" + std::string(text));
}

struct DecodeTest : ::testing::Test {
    void SetUp() override
    {
        reset_all_state();
        traces.clear();
        nl_set_sink(keep_trace);
    }
    void TearDown() override { reset_all_state(); }
};

}  // namespace

TEST_F(DecodeTest, UudecodesLines)
{
    const std::vector<dec_case> cases = {
        {"three bytes", "#86)C", "abc"},
        {"line end after the characters", "#0V%T\n", "Cat"},
        {"CR LF after the characters", "#0V%T\r\n", "Cat"},
        {"eleven bytes, the last group short", "+:&5L;&\\@=V]R;&0 ", "hello world"},
        {"trailing blank stripped in transit", "+:&5L;&\\@=V]R;&0", "hello world"},
        {"all blanks stripped: zero bytes", "#", std::string(3, '\0')},
        {"backquote for zero", "\"86(`", "ab"},
        {"a backquote line is the end", "`", ""},
        {"a blank line is the end", " ", ""},
        {"empty", "", ""},
        {"characters past the count are ignored", "!86)C", "a"},
    };
    for (auto& c : cases) {
        std::string out = "pre:";
        EXPECT_EQ(decode_uu(c.in, out), c.want.size()) << c.what;
        EXPECT_EQ(out, "pre:" + c.want) << c.what;
    }
    // A full line of 45 bytes, 0 to 44.
    std::string out, want;
    for (int i = 0; i < 45; i++) want += static_cast<char>(i);
    EXPECT_EQ(decode_uu("M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL\n", out), 45u);
    EXPECT_EQ(out, want);
}

TEST_F(DecodeTest, DecodesEncodedWords)
{
    const std::vector<dec_case> cases = {
        {"Q with hex and underscore", "=?iso-8859-1?Q?Caf=E9_au_lait?=", "Caf\xc3\xa9 au lait"},
        {"lower-case letter and hex", "=?utf-8?q?caf=c3=a9?=", "caf\xc3\xa9"},
        {"B word", "=?utf-8?B?SGVsbG8gV29ybGQ=?=", "Hello World"},
        {"b word", "=?utf-8?b?SGk=?=", "Hi"},
        {"text around the word", "Re: =?utf-8?Q?x?= [list]", "Re: x [list]"},
        {"blank between two words dropped", "=?us-ascii?Q?one?= \t =?us-ascii?Q?two?=", "onetwo"},
        {"text between two words kept", "=?us-ascii?Q?one?= and =?us-ascii?Q?two?=", "one and two"},
        {"Q: = without two hex digits copied", "=?us-ascii?Q?1=G2=4?=", "1=G2=4"},
        {"B word that is no base64 gives nothing", "a=?us-ascii?B?!!!?=b", "ab"},
        {"unfinished word copied", "=?utf-8?Q?open", "=?utf-8?Q?open"},
        {"no ? after the letter", "=?utf-8?QQ?x?=", "=?utf-8?QQ?x?="},
        {"= at the end", "a=", "a="},
        {"= not before ?", "a=b", "a=b"},
        {"charset of 66 characters", "=?" + std::string(66, 'c') + "?Q?ok?=", "ok"},
        {"charset of 67 characters stays", "=?" + std::string(67, 'c') + "?Q?ok?=",
         "=?" + std::string(67, 'c') + "?Q?ok?="},
        {"a failed start, then a word", "=?=?us-ascii?Q?x?=", "=?x"},
        {"empty text", "=?us-ascii?Q?" "?=", ""},
        {"NUL, CR and LF can be encoded", "=?us-ascii?Q?a=00b=0D=0Ac?=", std::string("a\0b\r\nc", 6)},
    };
    for (auto& c : cases) EXPECT_EQ(rfc1522s(c.in), c.want) << c.what;
    EXPECT_TRUE(traces.empty());
}

// Words come out in UTF-8, converted from their own charsets; the text
// around them is read as text that names no charset.
TEST_F(DecodeTest, EncodedWordsInTheirCharsets)
{
    const std::vector<dec_case> cases = {
        {"KOI8-R", "=?koi8-r?B?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"ISO-2022-JP whose bytes hold a \"<\"", "=?ISO-2022-JP?B?GyRCPEIbKEI=?=", "\xe5\xae\x9f"},
        {"windows-1252", "=?windows-1252?Q?=93hi=94?=", "\xe2\x80\x9chi\xe2\x80\x9d"},
        {"a character split between two words", "=?utf-8?Q?=E2=82?= =?UTF-8?Q?=AC?=", "\xe2\x82\xac"},
        {"adjacent words of two charsets", "=?iso-8859-1?Q?=E9?=\t=?koi8-r?Q?=F0?=", "\xc3\xa9\xd0\x9f"},
        {"a language after the charset", "=?utf-8*en?Q?hi?=", "hi"},
        {"an unknown charset: bytes as UTF-8", "=?x-unheard-of?Q?caf=E9?=", "caf\xef\xbf\xbd"},
        {"8-bit text around the words", "Re: caf\xe9 =?utf-8?Q?x?=", "Re: caf\xc3\xa9 x"},
        {"UTF-8 text around the words", "Re: caf\xc3\xa9 =?utf-8?Q?x?=", "Re: caf\xc3\xa9 x"},
    };
    for (auto& c : cases) EXPECT_EQ(rfc1522s(c.in), c.want) << c.what;
    // The size cuts where no character is cut.
    std::string out;
    EXPECT_EQ(decode_rfc1522("=?utf-8?Q?ab=E2=82=AC?=", out, 5), 1);
    EXPECT_EQ(out, "ab");
}

TEST_F(DecodeTest, CountsWordsAndLeavesUnknownEncodings)
{
    std::string out;
    EXPECT_EQ(decode_rfc1522("=?us-ascii?Q?x?= =?us-ascii?B?eQ==?= =?us-ascii?Z?z?=", out, 100), 2);
    EXPECT_EQ(out, "xy =?us-ascii?Z?z?=");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "1:Unknown encoding = Z\n");
}

TEST_F(DecodeTest, OutputStaysWithinItsSize)
{
    std::string out = "old";
    EXPECT_EQ(decode_rfc1522("abc", out, 1), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(decode_rfc1522("abcdef", out, 4), 0);
    EXPECT_EQ(out, "abc");
    // A word that does not fit is cut.
    EXPECT_EQ(decode_rfc1522("ab=?us-ascii?Q?cdefgh?=", out, 6), 1);
    EXPECT_EQ(out, "abcde");
    EXPECT_EQ(rfc1522s(std::string(3000, 'h')), std::string(1999, 'h'));
    EXPECT_EQ(rfc1522s("=?us-ascii?Q?" + std::string(3000, 'q') + "?="), std::string(1999, 'q'));
}

TEST_F(DecodeTest, OneLineFormCarriesNoLineBreakOrNul)
{
    EXPECT_EQ(rfc1522s_line("=?us-ascii?Q?Hi=0D=0ABcc:_x@evil.example?="), "Hi  Bcc: x@evil.example");
    EXPECT_EQ(rfc1522s_line(std::string("a\0b=?us-ascii?B?AA==?=", 22)), "a b ");
    EXPECT_EQ(rfc1522s_line("plain\ttext"), "plain\ttext");
}

TEST_F(DecodeTest, QuotedPrintableLinesOfAnyLength)
{
    struct qp_case {
        const char* what;
        std::string in;
        std::string want;
        bool soft;
    };
    const std::vector<qp_case> cases = {
        {"hex codes", "Caf=E9 =3D x", "Caf\xe9 = x", false},
        {"lower-case hex", "=c3=a9", "\xc3\xa9", false},
        {"soft line break", "abc=", "abc", true},
        {"soft line break with blanks after it", "abc= \t", "abc", true},
        {"= without hex stays", "a=G1=4", "a=G1=4", false},
        {"a split tag joins", "<scr=", "<scr", true},
        {"long line kept whole", std::string(5000, 'q') + "=41", std::string(5000, 'q') + "A", false},
        {"empty", "", "", false},
    };
    for (auto& c : cases) {
        std::string out = "pre:";
        EXPECT_EQ(decode_qp(c.in, out), c.soft) << c.what;
        EXPECT_EQ(out, "pre:" + c.want) << c.what;
    }
}
