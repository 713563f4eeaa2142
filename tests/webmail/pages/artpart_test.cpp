// Part download of stored messages.
#include "artpart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cgilib.h"
#include "fld_site.h"
#include "mime64.h"
#include "msgfile.h"
#include "output.h"
#include "userdir.h"

namespace {

constexpr int FOLDER = 3;
constexpr int ID = 9;

struct response {
    std::string header;
    std::string body;
};

struct ArtPartTest : ::testing::Test {
    fld_site site;

    void load(std::string_view message)
    {
        site.put_message(FOLDER, ID, message);
        ASSERT_EQ(msg_get_item(FOLDER, ID), 1);
    }

    static response split(const std::string& out)
    {
        const std::size_t end = out.find("\n\n");
        if (end == std::string::npos) return {out, ""};
        return {out.substr(0, end + 1), out.substr(end + 2)};
    }

    // The part from the loaded message; the same answer must come from the
    // message file read in passes.
    static response download(int part)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        artpart_show(part);
        fflush(stdout);
        const std::string loaded = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        artpart_show_message(FOLDER, ID, part);
        fflush(stdout);
        const std::string streamed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(streamed, loaded) << "part " << part;
        return split(loaded);
    }
};

std::string b64_lines(std::string_view data, std::size_t width)
{
    std::string enc, out;
    sencode_base64(data, enc);
    for (std::size_t i = 0; i < enc.size(); i += width) out += enc.substr(i, width) + "\n";
    return out;
}

std::string binary(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; i++) s += static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

}  // namespace

TEST_F(ArtPartTest, PartsComeBackByteForByte)
{
    const std::string jpeg = "\xff\xd8\xff\xe0" + binary(5000);
    const std::string pdf = "%PDF-1.4\n" + binary(3001);
    struct dl_case {
        const char* what;
        std::string message;
        int part;
        std::string type;
        std::string body;
        std::string filename;
    };
    const std::vector<dl_case> cases = {
        {"single-part base64 JPEG, part 99",
         "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n" + b64_lines(jpeg, 76), 99, "image/jpeg",
         jpeg, "attach"},
        {"second part of a mixed message, lines of 57 characters",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
         "Content-Type: application/pdf; name=\"r 1.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
             b64_lines(pdf, 57) + "--b--\n",
         2, "application/pdf", pdf, "r1.pdf"},
        {"quoted-printable text part",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=iso-8859-1\n"
         "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 au =\nlait\nend\n--b--\n",
         1, "text/plain; charset=\"iso-8859-1\"", "Caf\xe9 au lait\nend\n", "attach"},
        {"second of two uuencoded files",
         "Subject: f\n\nbegin 644 a.txt\n#86)C\n`\nend\nbegin 644 b.gif\n#0V%T\n`\nend\n", 101, "image/gif", "Cat",
         "b.gif"},
        {"a part that does not occur", "Subject: f\n\nbody\n", 5, "text/plain", "", "attach"},
        {"a corrupt base64 line is left out",
         "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\n*corrupt*\nREVG\n", 99,
         "application/octet-stream", "ABCDEF", "attach"},
        {"base64 in one line of 400 KB, decoded in pieces",
         "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
             b64_lines(binary(300000), 1u << 30) + "QUJD\n",
         99, "application/octet-stream", binary(300000) + "ABC", "attach"},
        {"a long base64 line with a fault in it is left out whole",
         "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\n" +
             std::string(100000, 'A') + "*" + std::string(99999, 'A') + "\nREVG\n",
         99, "application/octet-stream", "ABCDEF", "attach"},
        {"a long quoted-printable line, codes across the pieces' ends",
         "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n" + std::string(65534, 'a') +
             "=41=42" + std::string(70000, '=') + "=43 =\nend\n",
         99, "text/plain", std::string(65534, 'a') + "AB" + std::string(69999, '=') + "=C end\n", "attach"},
        {"a long line without encoding", "Subject: f\n\n" + std::string(200000, 'x') + "\nend", 99, "text/plain",
         std::string(200000, 'x') + "\nend\n", "attach"},
        {"a file with CR LF line ends reads as the buffer holds it",
         "Content-Type: text/plain\r\n\r\nfirst\r\nsecond\r\n", 99, "text/plain", "\n\nfirst\n\nsecond\n\n", "attach"},
        {"a NUL is no text", std::string("Subject: f\n\nab\0cd\n", 17), 99, "text/plain", "abcd\n", "attach"},
    };
    for (auto& c : cases) {
        load(c.message);
        const response r = download(c.part);
        EXPECT_TRUE(has(r.header, "Content-type: " + c.type + "\n")) << c.what << "\n" << r.header;
        EXPECT_TRUE(has(r.header, "Content-length: " + std::to_string(c.body.size()) + "\n")) << c.what;
        EXPECT_TRUE(has(r.header, "Content-Disposition: attachment; filename=\"" + c.filename + "\"\n"))
            << c.what << "\n" << r.header;
        EXPECT_TRUE(has(r.header, "X-Content-Type-Options: nosniff\n")) << c.what;
        EXPECT_EQ(r.header.find("Content-type"), r.header.rfind("Content-type")) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
    EXPECT_TRUE(g_out.contdone);
}

TEST_F(ArtPartTest, ActiveTypesAreSentAsBytes)
{
    struct type_case {
        const char* type;
        const char* sent;
    };
    const type_case cases[] = {
        {"text/html", "application/octet-stream"},
        {"image/svg+xml", "application/octet-stream"},
        {"application/xhtml+xml", "application/octet-stream"},
        {"text/xml", "application/octet-stream"},
        {"application/javascript", "application/octet-stream"},
        {"text/css", "application/octet-stream"},
        {"multipart/x-mixed-replace", "application/octet-stream"},
        {"text/html\r\nSet-Cookie: a=b", "application/octet-stream"},
        {"image/png", "image/png"},
        {"IMAGE/GIF", "image/gif"},
        {"application/pdf", "application/pdf"},
        {"text/plain", "text/plain"},
        {"", "application/octet-stream"},
    };
    for (auto& c : cases) EXPECT_EQ(artpart_type(c.type), c.sent) << c.type;

    load("Content-Type: text/html; charset=\"utf-8\r\nX-Evil: 1\"\n\n<script>alert(1)</script>\n");
    const response r = download(99);
    EXPECT_TRUE(has(r.header, "Content-type: application/octet-stream\n")) << r.header;
    EXPECT_FALSE(has(r.header, "X-Evil")) << r.header;
}

TEST_F(ArtPartTest, EncryptedSectionNeedsAPassPhraseFromTheForm)
{
    load("Subject: s\n\n-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n");
    query_put("sec", "1");
    query_put("keypass", "in the address");
    download(1);
    EXPECT_TRUE(has(f_error_text(), "Password Phrase must be specified to read encrypted messages")) << f_error_text();
    EXPECT_FALSE(std::filesystem::exists(user_fname("tmp.in")));
    EXPECT_FALSE(std::filesystem::exists(user_fname("tmp.out")));

    output_reset();
    form_put("keypass", "secret");
    download(1);
    EXPECT_TRUE(has(f_error_text(), "Unable to decode message")) << f_error_text();
    EXPECT_FALSE(std::filesystem::exists(user_fname("tmp.in")));
}
