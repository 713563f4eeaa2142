#include "mime64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct b64_case {
    const char* what;
    std::string in;
    std::string want;
};

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string encoded(std::string_view in)
{
    std::string out;
    sencode_base64(in, out);
    return out;
}

// Runs base64_encode over the bytes and returns what it wrote.
std::string encode_file(const std::string& bytes, int* result = nullptr)
{
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), in);
    rewind(in);
    int fd = dup(fileno(out));
    int r = base64_encode(file_ptr(in), file_ptr(out));
    if (result) *result = r;
    std::string text;
    FILE* back = fdopen(fd, "r");
    rewind(back);
    char buf[4096];
    for (std::size_t got; (got = fread(buf, 1, sizeof buf, back)) > 0;) text.append(buf, got);
    fclose(back);
    return text;
}

}  // namespace

TEST(Mime64, EncodesShortTextsWithPadding)
{
    const std::vector<b64_case> cases = {
        {"empty", "", ""},
        {"one byte, two pads", "f", "Zg=="},
        {"two bytes, one pad", "fo", "Zm8="},
        {"three bytes, no pad", "foo", "Zm9v"},
        {"four", "foob", "Zm9vYg=="},
        {"five", "fooba", "Zm9vYmE="},
        {"six", "foobar", "Zm9vYmFy"},
        {"NUL and high bytes are data", std::string("\0\xff\xfe", 3), "AP/+"},
        {"user name of an SMTP login", "joe@example.org", "am9lQGV4YW1wbGUub3Jn"},
    };
    for (auto& c : cases) {
        std::string out = "old";
        EXPECT_EQ(sencode_base64(c.in, out), c.want.size()) << c.what;
        EXPECT_EQ(out, c.want) << c.what;
    }
}

TEST(Mime64, FileEncodingWritesSixtyColumnLines)
{
    EXPECT_EQ(encode_file(""), "");
    EXPECT_EQ(encode_file(std::string(45, 'a')), encoded(std::string(45, 'a')) + "\n");
    const std::string two = encode_file(std::string(46, 'a'));
    ASSERT_EQ(two.size(), 60u + 1 + 4 + 1);
    EXPECT_EQ(two.substr(60, 1), "\n");
    EXPECT_EQ(two.substr(61), "YQ==\n");
    EXPECT_EQ(encode_file(std::string(90, 'b')).size(), 2u * 61);

    // Across the encoder's read blocks the lines stay whole and decode back.
    const std::string big = random_bytes(100000, 7);
    int r = 0;
    const std::string text = encode_file(big, &r);
    EXPECT_EQ(r, 1);
    std::size_t start = 0, lines = 0;
    std::string back;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::size_t len = end - start;
        EXPECT_TRUE(len == B64_LINE || end + 1 == text.size()) << "line " << lines << " has " << len;
        ASSERT_GE(decode_base64(std::string_view(text).substr(start, len), back), 0);
        start = end + 1;
        lines++;
    }
    EXPECT_EQ(lines, (big.size() + 44) / 45);
    EXPECT_EQ(back, big);
}

TEST(Mime64, FileEncodingReportsAWriteThatFails)
{
    FILE* in = tmpfile();
    fputs("some bytes", in);
    rewind(in);
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(base64_encode(file_ptr(in), file_ptr(full)), 0);
    EXPECT_EQ(base64_encode(file_ptr(), file_ptr(tmpfile())), 0);
}

TEST(Mime64, DecodesWholeTexts)
{
    const std::vector<b64_case> cases = {
        {"one group", "QUJD", "ABC"},
        {"padding, two pads", "QQ==", "A"},
        {"padding, one pad", "QUI=", "AB"},
        {"line feed after the text", "QUJD\n", "ABC"},
        {"CR LF after the text", "QUJD\r\n", "ABC"},
        {"lines of any length", "QU\r\nJDR\nA=\n=", "ABCD"},
        {"blanks and tabs inside", " QU JD\tRA== ", "ABCD"},
        {"last group of three characters", "QUI", "AB"},
        {"last group of two characters", "QQ", "A"},
        {"a lone last character gives nothing", "QUJDR", "ABC"},
        {"encodings laid end to end", "QQ==QUI=", "AAB"},
        {"empty", "", ""},
        {"only white space", "\r\n", ""},
        {"binary", "AP/+", std::string("\0\xff\xfe", 3)},
    };
    for (auto& c : cases) {
        std::string out = "pre:";
        EXPECT_EQ(decode_base64(c.in, out), static_cast<long>(c.want.size())) << c.what;
        EXPECT_EQ(out, "pre:" + c.want) << c.what;
    }
}

TEST(Mime64, RefusesTextOutsideTheAlphabetWithoutWritingAnything)
{
    for (const std::string& bad : std::vector<std::string>{"QUJD!", "QU*D", "QUJDRA==\x80", std::string("QU\0D", 4), "QUJD-QUJD"}) {
        std::string out = "pre";
        EXPECT_EQ(decode_base64(bad, out), -1) << bad;
        EXPECT_EQ(out, "pre") << "good groups before the fault are not written: " << bad;
    }
}

TEST(Mime64, StreamDecodesPiecesSplitAnywhere)
{
    const std::string data = random_bytes(1000, 3);
    const std::string text = encoded(data);
    for (std::size_t width : {1u, 3u, 5u, 57u, 76u, 77u, 999u}) {
        b64_decoder d;
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += width)
            ASSERT_GE(b64_decode_line(d, std::string_view(text).substr(i, width), out), 0);
        b64_decode_end(d, out);
        EXPECT_EQ(out, data) << "pieces of " << width;
    }
}

TEST(Mime64, StreamRefusesABadPieceAndKeepsItsGroup)
{
    b64_decoder d;
    std::string out;
    EXPECT_EQ(b64_decode_line(d, "QUJDR", out), 3);
    EXPECT_EQ(b64_decode_line(d, "this is not base64!", out), -1);
    EXPECT_EQ(b64_decode_line(d, "EVG\r\n", out), 3);
    b64_decode_end(d, out);
    EXPECT_EQ(out, "ABCDEF");

    b64_decoder lenient;
    std::string out2;
    bool bad = false;
    b64_decode_lenient(lenient, "QU!JD", out2, &bad);
    EXPECT_TRUE(bad);
    EXPECT_EQ(out2, "ABC");
}

TEST(Mime64, ShortDecodingStopsAtTheFaultAndAtItsBuffer)
{
    EXPECT_EQ(decode_base64s("QUJD"), "ABC");
    EXPECT_EQ(decode_base64s("VXNlcm5hbWU6"), "Username:");
    EXPECT_EQ(decode_base64s("QUJDREVG!QUJD"), "ABCDEF");
    EXPECT_EQ(decode_base64s("QUJDRE!"), "ABCD");
    EXPECT_EQ(decode_base64s(""), "");
    const std::string big = encoded(std::string(5000, 'z'));
    EXPECT_EQ(decode_base64s(big), std::string(B64S_MAX - 1, 'z'));
}

// Counting gives what decoding gives, piece by piece and at the end, over
// padding in odd places, white space and refused pieces.
TEST(Mime64, CountingMatchesDecoding)
{
    const char* const pieces[] = {"QUJD", "QQ==", "QUI=", "=", "==", " ", "\r", "\t", "Q", "QU", "QUJ", "!", "-",
                                  "RE VG", "/+/+", "A=B", "\r\n"};
    unsigned seed = 5;
    for (int i = 0; i < 2000; i++) {
        b64_decoder dec, cnt;
        std::string out;
        for (int k = 0; k < 6; k++) {
            std::string piece;
            const int n = static_cast<int>(((seed = seed * 1103515245u + 12345u) >> 16) % 5);
            for (int j = 0; j < n; j++) piece += pieces[((seed = seed * 1103515245u + 12345u) >> 16) % 17];
            ASSERT_EQ(b64_count_line(cnt, piece), b64_decode_line(dec, piece, out)) << piece;
            ASSERT_EQ(cnt.n, dec.n) << piece;
            b64_decoder probe;
            std::string scratch;
            ASSERT_EQ(b64_valid(piece), b64_decode_line(probe, piece, scratch) >= 0) << piece;
        }
        ASSERT_EQ(b64_count_end(cnt), b64_decode_end(dec, out));
    }
}
