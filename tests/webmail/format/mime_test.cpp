#include "mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime64.h"
#include "reset_all.h"

namespace {

// Message text as the message buffer holds it: CR LF line ends.
std::string crlf(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct MimeTest : ::testing::Test {
    void SetUp() override { reset_all_state(); }
    void TearDown() override { reset_all_state(); }
};

const std::string MIXED = crlf(
    "From: a@example.org\n"
    "Content-Type: multipart/mixed;\n"
    "\tboundary=\"outer\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=inner\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Caf=E9 au =\n"
    "lait\n"
    "--inner\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>Caf&eacute;</p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"my report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"my report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0x\n"
    "LjQK\n"
    "--outer\n"
    "Content-Type: image/jpeg\n"
    "Content-ID: <logo@example.org>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "/9j/4A==\n"
    "--outer--\n"
    "epilogue\n");

}  // namespace

TEST_F(MimeTest, BoundariesComeFromContentTypeFieldsOnly)
{
    struct add_case {
        const char* what;
        std::vector<std::string> lines;
        std::string want;  // "" for none
    };
    const std::vector<add_case> cases = {
        {"quoted", {"Content-Type: multipart/mixed; boundary=\"a b;c\""}, "--a b;c"},
        {"unquoted", {"content-type: multipart/mixed; boundary=xyz; charset=x"}, "--xyz"},
        {"on a continuation line", {"Content-Type: multipart/mixed;", "\tBOUNDARY=\"folded\""}, "--folded"},
        {"parameter name in any case", {"Content-Type: multipart/mixed; BoUnDaRy=mixedcase"}, "--mixedcase"},
        {"a body line holding boundary=", {"please set boundary=evil in the file"}, ""},
        {"another header", {"X-Note: boundary=evil"}, ""},
        {"continuation of another header", {"Subject: hi", " boundary=evil"}, ""},
        {"empty value", {"Content-Type: multipart/mixed; boundary=\"\""}, ""},
    };
    for (auto& c : cases) {
        mime_boundary_clear();
        for (auto& l : c.lines) mime_boundary_add(l);
        EXPECT_EQ(mime_get_boundary(0), c.want) << c.what;
        EXPECT_EQ(mime_boundary_table.nbound, c.want.empty() ? 0 : 1) << c.what;
    }

    mime_boundary_clear();
    mime_boundary_add("Content-Type: multipart/mixed; boundary=" + std::string(600, 'x'));
    EXPECT_EQ(mime_get_boundary(0).size(), 2 + BOUNDARY_VALUE_MAX);
    mime_boundary_add("Content-Type: multipart/mixed; boundary=" + std::string(600, 'x'));
    EXPECT_EQ(mime_boundary_table.nbound, 1) << "a value already held is not added again";
    for (std::size_t i = 0; i < BOUNDARY_MAX + 5; i++) mime_boundary_add_value("b" + std::to_string(i));
    EXPECT_EQ(mime_boundary_table.nbound, static_cast<int>(BOUNDARY_MAX));
    EXPECT_EQ(mime_get_boundary(static_cast<int>(BOUNDARY_MAX)), "");
}

TEST_F(MimeTest, DelimitersMatchExactly)
{
    mime_boundary_add_value("b");
    struct check_case {
        const char* line;
        int want;
        int end;
    };
    const check_case cases[] = {
        {"--b", 1, 0},   {"--b--", 1, 1},  {"--b  \t", 1, 0}, {"--b-- ", 1, 1},
        {"--bx", 0, 0},  {"--b--x", 0, 0}, {"--b x", 0, 0},   {"-b", 0, 0},
        {"b", 0, 0},     {"", 0, 0},       {"--B", 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(mime_boundary_check(c.line), c.want) << c.line;
        EXPECT_EQ(mime_boundary_table.endbound, c.end) << c.line;
    }
}

TEST_F(MimeTest, ParametersAreReadAsWritten)
{
    struct param_case {
        const char* value;
        const char* name;
        const char* want;
    };
    const param_case cases[] = {
        {"text/plain; charset=\"iso-8859-1\"", "charset", "iso-8859-1"},
        {"text/plain;charset=utf-8;format=flowed", "format", "flowed"},
        {"attachment; FILENAME=\"a\\\"b.txt\"", "filename", "a\"b.txt"},
        {"attachment; filename=my file.pdf", "filename", "my file.pdf"},
        {"attachment; filename*=utf-8''caf%C3%A9.txt", "filename", "caf\xc3\xa9.txt"},
        {"attachment; filename*0=\"long\"; filename*1=\"name.txt\"", "filename", "longname.txt"},
        {"attachment; filename*0*=utf-8''a%20; filename*1=b", "filename", "a b"},
        {"attachment; filename=plain; filename*=utf-8''better", "filename", "better"},
        {"attachment; name=x", "filename", ""},
        {"text/plain", "charset", ""},
        {"a; x=\"unterminated", "x", "unterminated"},
    };
    for (auto& c : cases) EXPECT_EQ(mime_param(c.value, c.name), c.want) << c.value;
}

TEST_F(MimeTest, PartsAreNumberedInDelimiterOrderOverAllLevels)
{
    const mime_tree t = mime_parse(MIXED);
    ASSERT_TRUE(t.multi());
    struct want_part {
        int number;
        const char* type;
        int parent_number;
        const char* name;
    };
    const want_part want[] = {
        {1, "multipart/alternative", 0, ""},
        {2, "text/plain", 1, ""},
        {3, "text/html", 1, ""},
        {4, "application/pdf", 0, "my report.pdf"},
        {5, "image/jpeg", 0, ""},
    };
    ASSERT_EQ(t.parts.size(), 6u);
    for (auto& w : want) {
        const mime_part* p = t.find(w.number);
        ASSERT_NE(p, nullptr) << w.number;
        EXPECT_EQ(p->type, w.type) << w.number;
        EXPECT_EQ(t.parts[p->parent].number, w.parent_number) << w.number;
        EXPECT_EQ(p->name, w.name) << w.number;
    }
    EXPECT_EQ(t.find(2)->charset, "iso-8859-1");
    EXPECT_EQ(t.find(4)->disposition, "attachment");
    EXPECT_EQ(t.find(5)->content_id, "logo@example.org");
    EXPECT_EQ(t.find(6), nullptr);
    EXPECT_EQ(mime_part_text(MIXED, *t.find(2)), "Caf\xe9 au lait\n");
    EXPECT_EQ(mime_part_text(MIXED, *t.find(3)), "<p>Caf&eacute;</p>\n");
    EXPECT_EQ(mime_part_text(MIXED, *t.find(4)), "%PDF-1.4\n");
    EXPECT_EQ(mime_part_text(MIXED, *t.find(5)), "\xff\xd8\xff\xe0");
    EXPECT_EQ(mime_get_boundary(0), "--outer");
    EXPECT_EQ(mime_get_boundary(1), "--inner");
}

TEST_F(MimeTest, BrokenStructureStillParts)
{
    struct tree_case {
        const char* what;
        std::string text;
        std::vector<std::string> types;  // of parts 1..n
        std::vector<std::string> bodies; // decoded, of parts 1..n ("*" not checked)
    };
    const std::vector<tree_case> cases = {
        {"no closing delimiter",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n"),
         {"text/plain", "text/plain"}, {"one\n", "two\n"}},
        {"inner close missing: the outer delimiter ends both",
         crlf("Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n"
              "--i\n\nin\n--o\n\nout\n--o--\n"),
         {"multipart/alternative", "text/plain", "text/plain"}, {"*", "in\n", "out\n"}},
        {"a line that only begins like a delimiter is body",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--bx\n--b-y\n--b\n\nz\n--b--\n"),
         {"text/plain", "text/plain"}, {"--bx\n--b-y\n", "z\n"}},
        {"boundary= in a body line is no boundary",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nContent-Type: multipart/x; boundary=evil\n"
              "--evil\nstill one\n--b--\n"),
         {"text/plain"}, {"Content-Type: multipart/x; boundary=evil\n--evil\nstill one\n"}},
        {"part header without its empty line",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n--b\n\nnext\n--b--\n"),
         {"text/html", "text/plain"}, {"", "next\n"}},
        {"no content type: text/plain; digest: message/rfc822",
         crlf("Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: x\n\nhi\n--d--\n"),
         {"message/rfc822"}, {"From: x\n\nhi\n"}},
        {"base64 lines of any length decode as one stream",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n\nQUJ\nDREVG\n"
              "!!not base64!!\nR0g=\n--b--\n"),
         {"text/plain"}, {"ABCDEFGH"}},
        {"multipart without boundary is one part", crlf("Content-Type: multipart/mixed\n\n--b\n\nx\n"), {}, {}},
    };
    for (auto& c : cases) {
        mime_boundary_clear();
        const mime_tree t = mime_parse(c.text);
        ASSERT_EQ(t.parts.size(), c.types.size() + 1) << c.what;
        for (std::size_t i = 0; i < c.types.size(); i++) {
            const mime_part* p = t.find(static_cast<int>(i) + 1);
            ASSERT_NE(p, nullptr) << c.what;
            EXPECT_EQ(p->type, c.types[i]) << c.what << " part " << i + 1;
            if (c.bodies[i] != "*") {
                EXPECT_EQ(mime_part_text(c.text, *p), c.bodies[i]) << c.what << " part " << i + 1;
            }
        }
    }
}

TEST_F(MimeTest, AnAttachedMessageHasItsOwnPartsInTheSequence)
{
    const std::string text = crlf(
        "Content-Type: multipart/mixed; boundary=o\n\n"
        "--o\n\nsee attached\n"
        "--o\nContent-Type: message/rfc822\n\n"
        "From: b@example.org\nSubject: inner\nContent-Type: multipart/mixed; boundary=i\n\n"
        "--i\n\ninner text\n"
        "--i\nContent-Type: image/gif; name=x.gif\nContent-Transfer-Encoding: base64\n\nR0lGOA==\n"
        "--i--\n"
        "--o\nContent-Type: text/plain\n\nlast\n"
        "--o--\n");
    const mime_tree t = mime_parse(text);
    ASSERT_EQ(t.parts.size(), 6u);
    const mime_part* m = t.find(2);
    ASSERT_TRUE(m && m->is_message);
    EXPECT_EQ(m->inner_type, "multipart/mixed");
    EXPECT_EQ(t.find(3)->parent, 2);
    EXPECT_EQ(mime_part_text(text, *t.find(3)), "inner text\n");
    EXPECT_EQ(t.find(4)->name, "x.gif");
    EXPECT_EQ(mime_part_text(text, *t.find(4)), "GIF8");
    EXPECT_EQ(mime_part_text(text, *t.find(5)), "last\n");
}

TEST_F(MimeTest, UuencodedSectionsOfAPlainBody)
{
    const std::string text = crlf(
        "Subject: files\n\n"
        "beginning of the text: begin here\n"
        "begin 644\n"
        "begin 644 noext\n"
        "begin 99 low.txt\n"
        "begin 644 cat.txt\n"
        "#0V%T\n"
        "`\n"
        "end\n"
        "between\n"
        "begin 600 Picture.JPG\n"
        "#86)C\n"
        "end\n");
    const mime_tree t = mime_parse(text);
    ASSERT_EQ(t.uu.size(), 2u);
    EXPECT_EQ(t.uu[0].number, MIME_UU_FIRST);
    EXPECT_EQ(t.uu[0].name, "cat.txt");
    EXPECT_EQ(t.uu[1].number, MIME_UU_FIRST + 1);
    EXPECT_EQ(t.uu[1].name, "Picture.JPG");
    std::string got;
    mime_uu_decode_section(text, t.uu[0], [&](std::string_view b) { got.append(b); });
    EXPECT_EQ(got, "Cat");
    got.clear();
    mime_uu_decode_section(text, t.uu[1], [&](std::string_view b) { got.append(b); });
    EXPECT_EQ(got, "abc");

    std::string name;
    EXPECT_FALSE(mime_uu_begin_line("beginning 644 x.txt", name));
    EXPECT_FALSE(mime_uu_begin_line("begin 6a4 x.txt", name));
    EXPECT_TRUE(mime_uu_begin_line("begin 0755 run me.sh ", name));
    EXPECT_EQ(name, "run me.sh");

    // Not in a multipart message, nor in a base64 body.
    EXPECT_TRUE(mime_parse(crlf("Content-Transfer-Encoding: base64\n\nbegin 644 a.txt\n#0V%T\nend\n")).uu.empty());
}

TEST_F(MimeTest, LimitsOfPartsAndNesting)
{
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (std::size_t i = 0; i < MIME_PARTS_MAX + 50; i++) many += "--b\r\n\r\nx\r\n";
    EXPECT_EQ(mime_parse(many).parts.size(), MIME_PARTS_MAX + 1);

    std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (std::size_t i = 1; i < MIME_DEPTH_MAX + 10; i++)
        deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                "\r\n\r\n";
    const mime_tree t = mime_parse(deep);
    int max_depth = 0;
    for (auto& p : t.parts) max_depth = std::max(max_depth, p.depth);
    EXPECT_LE(max_depth, static_cast<int>(MIME_DEPTH_MAX));
}

TEST_F(MimeTest, NameHelpers)
{
    struct name_case {
        std::string in;
        std::string nice;
        std::string nopath;
    };
    const name_case cases[] = {
        {"report 2024.pdf", "report2024.pdf", "report 2024.pdf"},
        {"C:\\Users\\x\\a.doc", "CUsersxa.doc", "a.doc"},
        {"../../etc/passwd", "....etcpasswd", "passwd"},
        {"<script>.html", "script.html", "<script>.html"},
        {"", "attach", ""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "attach", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"..", "attach", ".."},
        {"a/b:c", "abc", "c"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(mime_nice_fname(c.in), c.nice) << c.in;
        EXPECT_EQ(mime_nopath(c.in), c.nopath) << c.in;
    }
    EXPECT_EQ(mime_jpg_filename("", true), "view.jpg");
    EXPECT_EQ(mime_jpg_filename("", false), "view.gif");
    EXPECT_EQ(mime_jpg_filename("a.png", true), "a.png");
    EXPECT_EQ(mime_strip_brackets("<id@x>"), "id@x");
    EXPECT_EQ(mime_strip_brackets("<open"), "open");
    EXPECT_EQ(mime_strip_brackets("plain"), "plain");
    EXPECT_EQ(strstrnc("Hello World", "WORLD"), 6u);
    EXPECT_EQ(strstrnc("", "x"), std::string_view::npos);
    EXPECT_EQ(strstrnc("abc", "abcd"), std::string_view::npos);
}

namespace {

bool same_parts(const mime_tree& a, const mime_tree& b)
{
    if (a.parts.size() != b.parts.size() || a.uu.size() != b.uu.size()) return false;
    for (std::size_t i = 0; i < a.parts.size(); i++) {
        const mime_part &x = a.parts[i], &y = b.parts[i];
        if (x.number != y.number || x.parent != y.parent || x.type != y.type || x.body_at != y.body_at ||
            x.body_end != y.body_end || x.name != y.name)
            return false;
    }
    for (std::size_t i = 0; i < a.uu.size(); i++)
        if (a.uu[i].begin_at != b.uu[i].begin_at || a.uu[i].end != b.uu[i].end) return false;
    return true;
}

}  // namespace

// A long text read in steps that report how far they have come has the
// structure and the decoded sizes it has read in one piece: delimiters and
// uuencode starts on every side of a step's end, and lines longer than a
// step.
TEST_F(MimeTest, ReadingInStepsFindsWhatOnePieceFinds)
{
    for (std::size_t shift : {0u, 1u, 2u, 3u, 7u, 60u}) {
        std::string m = "Content-Type: multipart/mixed; boundary=b\n\n";
        std::string body;
        while (body.size() < MIME_PROGRESS_STEP - 40 + shift) body += "line of the first part\n";
        m += "--b\n\n" + body.substr(0, MIME_PROGRESS_STEP - 40 + shift) + "\n--b\nContent-Transfer-Encoding: base64\n\n";
        m += std::string(MIME_PROGRESS_STEP + 5, 'Q') + "\n--b\nContent-Type: text/plain\n\n" +
             std::string(2 * MIME_PROGRESS_STEP, '-') + "\n-\n--b\r--b--\n";
        std::vector<std::size_t> seen;
        const mime_progress note = [&seen](std::size_t pos) { seen.push_back(pos); };
        const mime_tree whole = mime_parse(m), stepped = mime_parse(m, true, &note);
        EXPECT_TRUE(same_parts(whole, stepped)) << shift;
        EXPECT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        ASSERT_GE(whole.parts.size(), 4u);
        for (const mime_part& p : whole.parts) {
            std::size_t got = 0;
            mime_decode(m, p.body_at, p.body_end, p.encoding, [&got](std::string_view b) { got += b.size(); }, nullptr,
                        &note);
            EXPECT_EQ(mime_decoded_size(m, p.body_at, p.body_end, p.encoding, &note), got) << p.number;
        }

        std::string plain = "Subject: uu\n\n";
        while (plain.size() < MIME_PROGRESS_STEP - 3 + shift) plain += "text\n";
        plain += "begin 644 a.txt\n#86)C\n`\nend\n" + std::string(MIME_PROGRESS_STEP, 'x') + "\nbegin 644 b.txt\n`\nend\n";
        EXPECT_TRUE(same_parts(mime_parse(plain), mime_parse(plain, true, &note))) << shift;
        EXPECT_EQ(mime_parse(plain).uu.size(), 2u);
    }
}
