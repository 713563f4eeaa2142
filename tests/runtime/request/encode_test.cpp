#include "encode.h"
#include "ini.h"
#include "reqstate.h"
#include "reset_all.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct EncodeTest : ::testing::Test {
    void SetUp() override { reset_all_state(); }
    void TearDown() override { reset_all_state(); }
};

struct enc_case {
    const char* what;
    std::string in;
    std::string want;
};

void run_table(const std::vector<enc_case>& cases, const std::function<std::string(const std::string&)>& f)
{
    for (auto& c : cases) EXPECT_EQ(f(c.in), c.want) << c.what;
}

}  // namespace

TEST_F(EncodeTest, ValueEncodeHtml)
{
    run_table({
        {"markup", "<b>\"x\" & y</b>", "&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;"},
        {"tab and LF copied", "a\tb\nc", "a\tb\nc"},
        {"two-byte pair", "\xe9X", "\xe9X"},
        {"high byte then quote", "\xa0\"", "\xa0&quot;"},
        {"high byte then lt", "\xa0<script>", "\xa0&lt;script&gt;"},
        {"high byte at end", "a\xe9", "a\xe9"},
        {"JIS run keeps bytes, escapes markup", "\x1b$B<&\"0\x1b(Bx<", "\x1b$B&lt;&amp;&quot;0\x1b(Bx&lt;"},
        {"SO/SI run", "\x0e<a\x0f<", "\x0e&lt;a\x0f&lt;"},
        {"absent", "", ""},
    }, value_encode);
}

TEST_F(EncodeTest, ValueEncodeEightBitModes)
{
    ini_set(INI_ISO, "true");
    EXPECT_EQ(value_encode("\xe9"), "&#233;");
    g_enc.g_eight_bit = true;
    EXPECT_EQ(value_encode("\xe9\""), "\xe9&quot;");
}

TEST_F(EncodeTest, WmlEscapes)
{
    g_req.gwml = true;
    run_table({
        {"dollar", "$x", "&#36;&#36;x"},
        {"tab", "a\tb", "a#b"},
        {"wml specials", "'`{|}\x7f", "&apos;&#96;&#123;&#124;&#125;&#127;"},
        {"run bytes hidden, the closing escape is a control byte", "\x1b$Bab\x1b(Bc", "######(Bc"},
    }, value_encode);
    EXPECT_EQ(text_encode3("a\tb"), "ab");
    EXPECT_EQ(text_encode3("\x1b$Ba<\x0f"), "\x1b$Ba&lt;\x0f");
    EXPECT_EQ(text_encode4("a\tb\r\nc$"), "a\tb<br>c&#36;&#36;");
}

TEST_F(EncodeTest, LimitsOfInputAndResult)
{
    EXPECT_EQ(value_encode(std::string(6000, 'a')), std::string(4000, 'a'));
    // Output stops once it has passed 4990 bytes and never exceeds 4999.
    std::string r = value_encode(std::string(3000, '&'));
    EXPECT_LE(r.size(), ENC_RESULT_MAX - 1);
    EXPECT_GT(r.size(), ENC_VALUE_STOP);
    EXPECT_EQ(r.size() % 5, 0u);
    // A pair counts as one input character.
    std::string pairs;
    for (int i = 0; i < 2500; i++) pairs += "\xb0\xb1";
    EXPECT_EQ(value_encode(pairs).size(), 4990u + 2u);
    EXPECT_LE(url_encode(std::string(4000, ' ')).size(), ENC_RESULT_MAX - 1);
    EXPECT_EQ(text_encode2(std::string(20000, 'a'), 99999).size(), TEXT2_INPUT_MAX);
    // Plain text after escapes ends where each limit falls: past the stop
    // (value), at the cap (text), at the input count.
    std::string amps;
    for (int i = 0; i < 997; i++) amps += "&amp;";
    EXPECT_EQ(value_encode(std::string(997, '&') + std::string(100, 'a')), amps + std::string(6, 'a'));
    std::string t = text_encode3(std::string(1249, '<') + std::string(10, 'a'));
    EXPECT_EQ(t.size(), ENC_RESULT_MAX - 1);
    EXPECT_TRUE(t.ends_with("&lt;aaa")) << t.substr(t.size() - 10);
    EXPECT_EQ(text_encode3(std::string(3990, 'a') + "<" + std::string(20, 'b')),
              std::string(3990, 'a') + "&lt;" + std::string(9, 'b'));
}

TEST_F(EncodeTest, UrlAndQuoteEncode)
{
    run_table({
        {"blank amp slash", "a b&c/d", "a%20b%26c/d"},
        {"all escaped", "#\"%'+&<>\r\n", "%23%22%25%27%2B%26%3C%3E%0D%0A"},
        {"kept", "?=/\xe9", "?=/\xe9"},
    }, url_encode);
    EXPECT_EQ(quote_encode("a\"<b>\""), "a&quot;<b>&quot;");
    EXPECT_EQ(text_encode2("<'\">&", 3), "&lt;'&quot;");
}

TEST_F(EncodeTest, TextEncode3AndFont)
{
    EXPECT_EQ(text_encode3("<a>"), "&lt;a&gt;");
    g_enc.v_font = true;
    EXPECT_EQ(text_encode3("x"), "x<br>");
    g_enc.v_asis = true;
    EXPECT_EQ(text_encode3("<a>"), "<a>");
    EXPECT_EQ(text_encode("<a>"), "<a>");
}

TEST_F(EncodeTest, WrapEncode)
{
    ini_set(INI_READ_WRAP, "10");
    run_table({
        {"breaks before second blank", "abcd efgh ijkl", "abcd efgh\n ijkl"},
        {"short line", "abcd", "abcd"},
        {"no white space", "abcdefghijklmn", "abcdefghij\nklmn"},
        {"entity not broken", "abcdefgh&lt;xyz", "abcdefgh&lt;\nxyz"},
        {"leading blank gives no empty lines", " abcdefghijklmnopqrstu",
         " abcdefghi\njklmnopqrs\ntu"},
        {"line feed resets column", "abcdefgh\nabcdefgh", "abcdefgh\nabcdefgh"},
    }, wrap_encode);
    EXPECT_EQ(wrap_encode(std::string(90, 'a') + "\x1b"), std::string(90, 'a') + "\x1b");
    ini_set(INI_READ_WRAP, "1");
    EXPECT_EQ(wrap_encode("end."), "end.<p>");
    EXPECT_EQ(wrap_encode("end"), "end");
    ini_set(INI_READ_WRAP, "-1");
    EXPECT_EQ(wrap_encode(std::string(200, 'a')), std::string(200, 'a'));
    ini_set(INI_READ_WRAP, "0");
    EXPECT_EQ(get_read_wrap(), READ_WRAP_DEFAULT);
    ini_set(INI_READ_WRAP, "10");
    g_enc.v_font = true;
    EXPECT_EQ(wrap_encode("abcd efgh ijkl"), "abcd efgh<br> ijkl");
}

TEST_F(EncodeTest, RefEncodeHttp)
{
    g_ini.path_script = "/cgi/t.cgi";
    ini_set(INI_URL_NEWPAGE, "true");
    EXPECT_EQ(ref_encode("see http://a.b/c. now"),
              "see <a target=\"newpage\"  href=\"/cgi/t.cgi?cmd=url&url=http://a.b/c\">http://a.b/c</a>. now");
    ini_set(INI_NO_CMD_URL, "true");
    ini_set(INI_URL_NEWPAGE, "false");
    EXPECT_EQ(ref_encode("&lt;ftp://x/y&gt;"), "&lt;<a  href=\"ftp://x/y\">ftp://x/y</a>&gt;");
    EXPECT_EQ(ref_encode("\xe9http://x"), "\xe9http://x");
    // A link that would not fit is not made, and never cut.
    std::string longurl = "http://" + std::string(3000, 'a');
    EXPECT_EQ(ref_encode(longurl), longurl);
    ini_set(INI_NO_REF_ENCODE, "true");
    EXPECT_EQ(ref_encode("http://x"), "http://x");
}

TEST_F(EncodeTest, RefEncodeMail)
{
    run_table({
        {"plain", "mail j@x.org now", "mail <a href=\"mailto:j@x.org\">j@x.org</a> now"},
        {"between lt and gt", "Joe &lt;j@x&gt; hi",
         "Joe <a href=\"mailto:&lt;j@x&gt;\">&lt;j@x&gt;</a> hi"},
        {"nothing after", "a@ b", "a@ b"},
        {"nothing before", " @b", " @b"},
        {"doubled", "a@@b", "a@@b"},
        {"existing link kept", "<a href=\"mailto:j@x\">j@x</a>", "<a href=\"mailto:j@x\">j@x</a>"},
        {"after colon", "to:j@x", "to:<a href=\"mailto:j@x\">j@x</a>"},
    }, ref_encode);
    g_enc.refto = "/t?cmd=send&amp;to=";
    EXPECT_EQ(ref_encode("j@x"), "<a href=\"/t?cmd=send&amp;to=j@x\">j@x</a>");
}

TEST_F(EncodeTest, DecodeQuote)
{
    struct qp_case {
        std::string in, want, eol;
    };
    for (auto& c : std::vector<qp_case>{
             {"a=41b", "aAb", "\n"},
             {"soft=", "soft", ""},
             {"soft=\r\n", "soft\r\n", ""},
             {"soft=\n", "soft\n", ""},
             {"x=4", "x\x04", "\n"},
             {"=\nmid", "\nmid", "\n"},
             {"\xe9=41", "\xe9" "A", "\n"},
             {"plain", "plain", "\n"},
         }) {
        EXPECT_EQ(decode_quote(c.in), c.want) << c.in;
        EXPECT_EQ(decode_quote_eol(), c.eol) << c.in;
    }
    EXPECT_EQ(hexbyte("4a"), 0x4a);
    EXPECT_EQ(hexbyte("zz"), 0);
}

namespace {

// Lines made of the pieces that steer the body encoders: markup, entities,
// addresses, blanks and tabs, 8-bit pairs, ISO-2022-JP runs, and lengths on
// both sides of every limit.
std::vector<std::string> body_lines()
{
    static const char* const pieces[] = {
        "word", " ", "\t", "<", ">", "&", "\"", "&nbsp;", "&lt;", "&gt;", "http://a.example/x?y=1&z", "https:",
        "ftp:", ":", "@", "joe@example.org", "&lt;ann@x.org&gt;", "\xe9", "\xe9@", "\x81:", "\x1b$B", "\x1b(B",
        "\x0e", "\x0f", "\x7f", "\x01", ".", "'", "$", "{", "averyveryveryverylongword"};
    std::vector<std::string> lines = {"", "plain", std::string(85, 'a'), std::string(86, 'a'),
                                      std::string(800, 'b'), std::string(801, 'b'), std::string(799, '"')};
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
    for (int i = 0; i < 300; i++) {
        const std::size_t len = next() % 4 == 0 ? 700 + next() % 1400 : next() % 120;
        std::string line;
        while (line.size() < len) line += pieces[next() % (sizeof pieces / sizeof *pieces)];
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The body encoder gives what the three steps give, in every output mode and
// view, and lines that it takes as they stand are those the steps give back
// unchanged.
TEST_F(EncodeTest, BodyEncoderGivesWhatTheStepsGive)
{
    const std::vector<std::string> lines = body_lines();
    int verbatim = 0;
    for (int mode = 0; mode < 1 << 7; mode++) {
        reset_all_state();
        g_req.gwml = mode & 1;
        g_enc.v_font = mode & 2;
        g_enc.v_asis = mode & 4;
        g_enc.g_eight_bit = mode & 8;
        if (mode & 16) ini_set(INI_ISO, "true");
        if (mode & 32) ini_set(INI_NO_REF_ENCODE, "true");
        g_enc.refto = mode & 64 ? "/cgi?cmd=send&amp;to=" : "";
        for (const char* wrap : {"", "1", "12", "-1", "4500"}) {
            ini_set(INI_READ_WRAP, wrap);
            const body_encoder e;
            for (const std::string& line : lines) {
                std::string out = "before";
                e.text(out, line);
                ASSERT_EQ(out, "before" + text_encode(line)) << "mode " << mode << " wrap " << wrap << ": " << line;
                out = "before";
                e.text3(out, line);
                ASSERT_EQ(out, "before" + text_encode3(line)) << "mode " << mode << " wrap " << wrap << ": " << line;
                for (int k = 0; k < 4; k++) {
                    const bool three = k & 1;
                    const std::string text = "x\n" + line + (k & 2 ? "\rnext" : "");
                    const std::size_t end = e.verbatim_end(text, 2, three);
                    if (end == std::string::npos) continue;
                    ASSERT_EQ(end, 2 + line.size()) << line;
                    verbatim++;
                    std::string v;
                    e.verbatim(v, line);
                    ASSERT_EQ(v, three ? text_encode3(line) : text_encode(line)) << "mode " << mode << ": " << line;
                }
            }
        }
    }
    EXPECT_GT(verbatim, 1000);
}
