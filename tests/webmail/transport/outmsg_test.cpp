// The outgoing message: the writer's transparency rule, the encoders of
// header words and quoted-printable lines, the wrapping, the checks of
// header values and content types, the MIME structure chosen from the
// form, the signature and added text, the uploads and the line count.
#include "outmsg.h"

#include "cgilib.h"
#include "decode.h"
#include "fld_site.h"
#include "ini.h"
#include "lang.h"
#include "mime.h"
#include "mime64.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "reset_all.h"
#include "tcplib.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "utf8.h"
#include "wm_main.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

// ---- Helpers ------------------------------------------------------------------

// Header text decoded as a mail reader does: folds undone, encoded words
// decoded, white space between two adjacent encoded words dropped.
std::string strict_decode(std::string text)
{
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 2);
    std::string out;
    std::size_t i = 0;
    bool last_was_word = false;
    std::string pending_space;
    while (i < text.size()) {
        if (text.compare(i, 2, "=?") == 0) {
            std::size_t q1 = text.find('?', i + 2);
            std::size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 3);
            if (q2 != std::string::npos && text.compare(q2, 2, "?=") == 0 && (text[q1 + 1] == 'B')) {
                std::string bytes;
                EXPECT_GE(decode_base64(std::string_view(text).substr(q1 + 3, q2 - q1 - 3), bytes), 0);
                if (!last_was_word) out += pending_space;
                pending_space.clear();
                out += bytes;
                i = q2 + 2;
                last_was_word = true;
                continue;
            }
        }
        if (text[i] == ' ' || text[i] == '\t') {
            pending_space += text[i++];
            continue;
        }
        out += pending_space;
        pending_space.clear();
        out += text[i++];
        last_was_word = false;
    }
    return out + pending_space;
}

// Undoes quoted-printable text (soft breaks and "=XX").
std::string qp_decode(std::string_view t)
{
    std::string out;
    for (std::size_t i = 0; i < t.size(); i++) {
        if (t[i] == '=' && t.substr(i, 3) == "=\r\n") {
            i += 2;
        } else if (t[i] == '=' && i + 2 < t.size()) {
            out += static_cast<char>(hex_digit(t[i + 1]) * 16 + hex_digit(t[i + 2]));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::vector<std::string> split_crlf(std::string_view t)
{
    std::vector<std::string> v;
    std::size_t i = 0;
    for (std::size_t p; (p = t.find("\r\n", i)) != std::string_view::npos; i = p + 2) v.emplace_back(t.substr(i, p - i));
    if (i < t.size()) v.emplace_back(t.substr(i));
    return v;
}

// ---- The writer ------------------------------------------------------------------

struct wire {
    std::string sent;
    msg_out w{[this](std::string_view s) {
        sent += s;
        return true;
    }};
};

TEST(MsgOut, EveryLineEndLeavesAsCrLfAndLeadingDotsAreDoubled)
{
    struct tc {
        std::vector<std::string> texts;
        std::string want;
    };
    const std::vector<tc> cases = {
        {{"a\n.b\r\n..c\rd"}, "a\r\n..b\r\n...c\r\nd\r\n.\r\n"},
        {{"a\r", "\nb"}, "a\r\nb\r\n.\r\n"},             // CR LF split between two texts
        {{"x\r\r\ny"}, "x\r\n\r\ny\r\n.\r\n"},            // a lone CR is a line end of its own
        {{".\r\n"}, "..\r\n.\r\n"},                       // a body line "." never ends the text
        {{"a", ".b", "\n.c"}, "a.b\r\n..c\r\n.\r\n"},     // a dot inside a line stays single
        {{"\r\n.\r\n"}, "\r\n..\r\n.\r\n"},               // the smuggling form CR LF . CR LF
        {{"\n.\n"}, "\r\n..\r\n.\r\n"},                   // the same with bare LFs
        {{""}, ".\r\n"},
    };
    for (const tc& c : cases) {
        wire x;
        for (const std::string& t : c.texts) x.w.text(t);
        ASSERT_TRUE(x.w.finish());
        EXPECT_EQ(x.sent, c.want) << ::testing::PrintToString(c.texts);
    }
}

TEST(MsgOut, TheCopyHasLfLineEndsAndNoExtraDotsAndSkipsWhatIsNotCopied)
{
    temp_dir d;
    std::FILE* f = std::fopen((d / "copy").c_str(), "wb");
    ASSERT_TRUE(f);
    wire x;
    x.w.copy_to(f);
    x.w.line("Subject: s");
    x.w.line("");
    x.w.line(".hidden");
    x.w.line("signature", false);
    x.w.raw("QUJD\r\n");
    ASSERT_TRUE(x.w.finish());
    std::fclose(f);
    EXPECT_EQ(read_text(d / "copy"), "Subject: s\n\n.hidden\n");
    EXPECT_EQ(x.sent, "Subject: s\r\n\r\n..hidden\r\nsignature\r\nQUJD\r\n.\r\n");
}

TEST(MsgOut, AFailedSinkStopsEverythingAfterIt)
{
    int calls = 0;
    msg_out w([&calls](std::string_view) {
        calls++;
        return false;
    });
    w.line(std::string(OM_FLUSH_AT, 'x'));
    w.line("more");
    EXPECT_FALSE(w.finish());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(w.ok());
}

// ---- Encoders ----------------------------------------------------------------------

class OutMsg : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        user_record.xuser = "ann@pop.example";
        user_set_domain("mail.example");
        ini_set(INI_TEMPLATES, dir.path());
        ini_set(INI_WORKAREA, dir.path());
        userdir_create(user_fname("x"));
        g_req.cmdline = true;
        lang_english();
        g_req.remote_addr = "192.0.2.7";
    }
    void TearDown() override { reset_all_state(); }
    // The whole DATA text of the message the form describes.
    std::string compose(out_request rq = {}, bool* ok = nullptr)
    {
        if (rq.to.empty()) rq.to = "bob@example.org";
        if (rq.reply.empty()) rq.reply = "ann@mail.example";
        out_msg m;
        if (!out_prepare(rq, m)) {
            if (ok) *ok = false;
            return "";
        }
        lines = m.lines;
        wire x;
        const bool written = out_write(x.w, m) && x.w.finish();
        if (ok) *ok = written;
        return x.sent;
    }
    // A file uploaded into slot k as field `field` of the form.
    std::string upload(int k, std::string_view field, std::string_view content, std::string_view type = "",
                       std::string_view name = "f.bin")
    {
        std::string p = dir / ("at" + std::to_string(k));
        EXPECT_TRUE(write_text(p, content));
        g_cgi.uploads[static_cast<std::size_t>(k)] = {p, std::string(type), std::string(name)};
        form_put(field, p);
        return p;
    }
    static std::string header(const std::string& msg, std::string_view name)
    {
        const std::string key = "\r\n" + std::string(name) + ": ";
        std::size_t p = ("\r\n" + msg).find(key);
        if (p == std::string::npos) return "<none>";
        std::string rest = msg.substr(p + key.size() - 2);
        std::size_t e = 0;
        while ((e = rest.find("\r\n", e)) != std::string::npos && e + 2 < rest.size() &&
               (rest[e + 2] == ' ' || rest[e + 2] == '\t'))
            e += 2;
        return rest.substr(0, e);
    }
    temp_dir dir;
    int lines = 0;
};

TEST_F(OutMsg, HeaderWordsStartAndEndAtWords)
{
    struct tc {
        std::string in, charset, want;
        std::string decoded = in;  // what a reader makes of it
    };
    const std::vector<tc> cases = {
        {"plain text, no change", "utf-8", "plain text, no change"},
        {"Gr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln", "utf-8", "=?utf-8?B?R3LDvMOfZQ==?= aus =?utf-8?B?S8O2bG4=?="},
        {"J\xc3\xb6rg <j@x.org>", "utf-8", "=?utf-8?B?SsO2cmc=?= <j@x.org>"},
        {"J\xc3\xb6rg<j@x.org>, Z\xc3\xa9 (Z\xc3\xa9)", "utf-8",
         "=?utf-8?B?SsO2cmc=?=<j@x.org>, =?utf-8?B?WsOp?= (=?utf-8?B?WsOp?=)"},
        {"Gr\xc3\xbc\xc3\x9f""e K\xc3\xb6ln", "utf-8", "=?utf-8?B?R3LDvMOfZSBLw7Zsbg==?="},
        {"caf\xe9 au lait", "ISO-8859-1", "=?ISO-8859-1?B?Y2Fm6Q==?= au lait"},
        // No encoded word may stand inside quotes: a quoted name is encoded
        // whole in their place.
        {"\"J\xf6rg\" <j@x>", "ISO-8859-1", "=?ISO-8859-1?B?SvZyZw==?= <j@x>", "J\xf6rg <j@x>"},
        {"\"Hans M\xc3\xbcller, Dr.\" <h@x>, \"Plain\" <p@x>", "utf-8",
         "=?utf-8?B?SGFucyBNw7xsbGVyLCBEci4=?= <h@x>, \"Plain\" <p@x>", "Hans M\xc3\xbcller, Dr. <h@x>, \"Plain\" <p@x>"},
        // A plain quoted name's closing quote opens no quoted string.
        {"\"Smith, J\" (c\xc3\xa9) <s@x>, \"B\xc3\xa9\" <b@x>", "utf-8",
         "\"Smith, J\" (=?utf-8?B?Y8Op?=) <s@x>, =?utf-8?B?QsOp?= <b@x>", "\"Smith, J\" (c\xc3\xa9) <s@x>, B\xc3\xa9 <b@x>"},
        {"Re:\x1b$B0!\x1b(B", "ISO-8859-1", "=?ISO-2022-JP?B?UmU6GyRCMCEbKEI=?="},
        {"lone \x1b escape", "utf-8", "lone \x1b escape"},
        // The blank between two runs of other charsets travels in a word.
        {"Re:\x1b$B0!\x1b(B caf\xe9", "ISO-8859-1", "=?ISO-2022-JP?B?UmU6GyRCMCEbKEI=?= =?ISO-8859-1?B?IGNhZuk=?="},
        // No fold where there is no white space to fold at.
        {std::string(70, 'x') + "<\xe9>", "ISO-8859-1", std::string(70, 'x') + "<=?ISO-8859-1?B?6Q==?=>"},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(out_rfc1522(c.in, c.charset, 0), c.want) << c.in;
        EXPECT_EQ(strict_decode(out_rfc1522(c.in, c.charset, 75)), c.decoded) << c.in;
    }
    // In a text (a Subject) words end at white space alone, and quotes are
    // text.
    EXPECT_EQ(out_rfc1522("Gr\xc3\xbc\xc3\x9f""e \"x\" (\xc3\xa9)", "utf-8", 0, om_words::text),
              "=?utf-8?B?R3LDvMOfZQ==?= \"x\" =?utf-8?B?KMOpKQ==?=");
}

TEST_F(OutMsg, HeaderLinesAreFoldedAtWhiteSpace)
{
    std::string to;
    for (int i = 0; i < 40; i++) to += (i ? ", " : "") + std::string("Person Number ") + std::to_string(i) + " <p" +
                                       std::to_string(i) + "@example.org>";
    std::string subject;
    for (int i = 0; i < 30; i++) subject += "Gr\xc3\xbc\xc3\x9f""e word ";
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"To", out_rfc1522s(to)},
        {"Subject", out_rfc1522s(subject, om_words::text)},
        {"Subject", std::string(300, 'x') + " tail"},  // a word longer than a line should be
        {"Subject", std::string(1500, 'y')},           // one longer than any line may be
        {"References", out_msgid_list("<a@x> <b@x> <c@x> <d@x> <e@x> <f@x> <g@x> <h@x> <i@x> <j@x> <k@x>", 20)},
    };
    for (const auto& c : cases) {
        const std::string line = out_header(c.name, c.value);
        const std::vector<std::string> lines = split_crlf(line);
        for (std::size_t k = 0; k < lines.size(); k++) {
            EXPECT_LE(lines[k].size(), OM_LINE_MAX) << c.name;
            if (c.value.find(std::string(300, 'x')) == std::string::npos && c.value.find("yyyy") == std::string::npos) {
                EXPECT_LE(lines[k].size(), OM_FOLD_SOFT) << lines[k];
            }
            if (k > 0) {
                EXPECT_TRUE(lines[k][0] == ' ' || lines[k][0] == '\t') << lines[k];
            }
        }
        // Unfolded it is the line as it was (but for the cut of the word
        // longer than any line).
        std::string unfolded;
        for (const std::string& l : lines) unfolded += l;
        if (c.value.find("yyyy") == std::string::npos) {
            std::string want = std::string(c.name) + ": " + c.value;
            std::string w2;
            for (std::size_t i = 0; i < want.size(); i++)
                if (!(want[i] == '\r' && i + 1 < want.size() && want[i + 1] == '\n')) w2 += want[i];
                else i++;
            EXPECT_EQ(unfolded, w2) << c.name;
        }
    }
    EXPECT_EQ(out_header("To", "a@b"), "To: a@b");
    EXPECT_EQ(strict_decode(out_header("To", out_rfc1522s(to)).substr(4)), to);
}

TEST_F(OutMsg, LongRunsBecomeShortFoldedWordsThatKeepCharactersWhole)
{
    std::string text = "Betreff:";
    for (int i = 0; i < 40; i++) text += " \xc3\xa9t\xc3\xa9";
    for (int fold : {75, 0}) {
        const std::string enc = out_rfc1522(text, "utf-8", fold);
        EXPECT_EQ(strict_decode(enc), text);
        for (const std::string& line : split_crlf(enc)) {
            if (fold > 0) {
                EXPECT_LE(line.size(), 76u) << line;
            }
            EXPECT_EQ(line.find("\n"), std::string::npos);
        }
        // Each word decodes to whole UTF-8 characters on its own.
        for (std::size_t p = 0; (p = enc.find("=?utf-8?B?", p)) != std::string::npos;) {
            const std::size_t e = enc.find("?=", p + 10);
            EXPECT_LE(e + 2 - p, OM_WORD_MAX);
            std::string bytes;
            ASSERT_GE(decode_base64(std::string_view(enc).substr(p + 10, e - p - 10), bytes), 0);
            EXPECT_NE(static_cast<unsigned char>(bytes[0]) & 0xC0, 0x80u) << bytes;
            const unsigned char last = static_cast<unsigned char>(bytes.back());
            EXPECT_FALSE(last >= 0xC0) << "word ends inside a character";
            p = e;
        }
    }
    EXPECT_LE(out_rfc1522(std::string(3000, '\xe9'), "utf-8", 75).size(), OM_HEADER_MAX);
}

TEST_F(OutMsg, QuotedPrintableLinesBreakSoftlyAtSeventySix)
{
    struct tc {
        std::string in, want;
    };
    const std::vector<tc> cases = {
        {"plain", "plain"},
        {"a=b", "a=3Db"},
        {"tab\there", "tab=09here"},
        {"ends with blank ", "ends with blank=20"},
        {"mid blank ok", "mid blank ok"},
        {"\xc3\xa9t\xc3\xa9", "=C3=A9t=C3=A9"},
        {"del\x7f", "del=7F"},
        {std::string(76, 'x'), std::string(76, 'x')},
        {std::string(77, 'x'), std::string(75, 'x') + "=\r\nxx"},
        {std::string(74, 'x') + "\xe9", std::string(74, 'x') + "=\r\n=E9"},
    };
    for (const tc& c : cases) EXPECT_EQ(out_qprint(c.in), c.want) << c.in;

    // Any line comes back whole, in lines of at most 76 characters.
    std::string all;
    for (int i = 0; i < 600; i++) all += static_cast<char>((i * 37) % 256);
    for (std::size_t len : {1u, 75u, 76u, 77u, 151u, 600u}) {
        const std::string in = all.substr(0, len);
        const std::string q = out_qprint(in);
        EXPECT_EQ(qp_decode(q), in) << len;
        for (const std::string& l : split_crlf(q)) EXPECT_LE(l.size(), OM_QP_LINE) << len;
    }
}

TEST_F(OutMsg, WrappingBreaksAtTheFirstBlankPastTheColumn)
{
    ini_set(INI_SEND_WRAP, "10");
    struct tc {
        std::string in, want;
    };
    const std::vector<tc> cases = {
        {"aaaa bbbb cccc dddd eeee", "aaaa bbbb cccc\ndddd eeee"},
        {std::string(30, 'x') + " y", std::string(30, 'x') + "\ny"},  // no blank: one long line
        {"short\nline one two three four", "short\nline one two\nthree four"},
        {"aaaa bbbb \x1b cccc dddd eeee", "aaaa bbbb \x1b cccc dddd eeee"},  // an escape ends it
    };
    for (const tc& c : cases) {
        std::string t = c.in;
        out_wrap(t);
        EXPECT_EQ(t, c.want) << c.in;
    }
}

TEST_F(OutMsg, HeaderValuesAndContentTypesAreChecked)
{
    struct tc {
        std::string value;
        int ok;
    };
    for (const tc& c : std::vector<tc>{{"Hello", 1},
                                       {"tab\tinside", 1},
                                       {"J\xc3\xb6rg", 1},
                                       {"\x1b$B0!\x1b(B", 1},
                                       {"a\r\nBcc: evil@x", 0},
                                       {"a\nb", 0},
                                       {std::string("a\0b", 3), 0},
                                       {"=?utf-8?Q?a=0D=0ABcc:_x?=", 0},
                                       {"=?utf-8?B?YQ1i?=", 0},
                                       {"=?utf-8?Q?fine?=", 1}})
        EXPECT_EQ(out_header_ok(c.value), c.ok) << ::testing::PrintToString(c.value);

    for (const tc& c : std::vector<tc>{{"text/plain", 1},
                                       {"text/plain; charset=\"utf-8\"", 1},
                                       {"TEXT/HTML; charset=iso-8859-1", 1},
                                       {"text/html", 1},
                                       {"text/plain; charset=utf-8; format=flowed", 0},
                                       {"text/plainx", 0},
                                       {"application/octet-stream", 0},
                                       {"text/plain; charset=\"a b\"", 0},
                                       {"text/plain; name=x", 0},
                                       {"multipart/mixed; boundary=x", 0}})
        EXPECT_EQ(out_type_ok(c.value), c.ok) << c.value;

}

TEST_F(OutMsg, DateAndMessageId)
{
    ini_set(INI_TIMEZONE, "");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(out_email_date_of(0), "Thu, 1 Jan 1970 00:00:00 GMT");
    setenv("TZ", "IST-5:30", 1);
    tzset();
    EXPECT_EQ(out_email_date_of(0), "Thu, 1 Jan 1970 05:30:00 +0530");
    setenv("TZ", "NST+3:30", 1);
    tzset();
    EXPECT_EQ(out_email_date_of(0), "Wed, 31 Dec 1969 20:30:00 -0330");
    ini_set(INI_TIMEZONE, "CET");
    EXPECT_EQ(out_email_date_of(0), "Wed, 31 Dec 1969 20:30:00 CET");
    unsetenv("TZ");
    tzset();
    form_put("send_date", "Fri, 13 Feb 2009 23:31:30 +0000");
    EXPECT_EQ(out_email_date(), "Fri, 13 Feb 2009 23:31:30 +0000");

    const std::string a = out_email_mid(), b = out_email_mid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("<") && a.ends_with("@mail.example>")) << a;
}

// ---- The message ----------------------------------------------------------------------

TEST_F(OutMsg, TheFormChoosesTheStructure)
{
    struct tc {
        const char* what;
        std::string message;
        bool html;
        bool attach;
        std::vector<std::string> want;    // in this order
        std::vector<std::string> absent;
        bool no_qp = false;
    };
    // Every part says UTF-8, whatever charset the form's type names: the
    // form is read as UTF-8.
    const std::vector<tc> cases = {
        {"7-bit text", "Hello", false, false,
         {"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHello\r\n"},
         {"multipart", "quoted-printable"}},
        {"8-bit text", "Gr\xc3\xbc\xc3\x9f""e", false, false,
         {"Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
          "Gr=C3=BC=C3=9Fe\r\n"}, {"multipart"}},
        {"a byte that begins no character", "Gr\xfc\xdf""e", false, false,
         {"Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=EF=BF=BD=EF=BF=BDe\r\n"}, {"=FC"}},
        {"a line too long for 7 bits", std::string(1200, 'x'), false, false,
         {"Content-Transfer-Encoding: quoted-printable\r\n"}, {}},
        // Without quoted-printable the long line goes in base64, never
        // longer than SMTP allows.
        {"a long line without quoted-printable", std::string(1200, 'x'), false, false,
         {"Content-Transfer-Encoding: base64\r\n\r\neHh4", "eHh4DQo=\r\n"}, {"quoted-printable", std::string(999, 'x')},
         true},
        {"8-bit text without quoted-printable", "Gr\xc3\xbc\xc3\x9f""e", false, false,
         {"Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9f""e\r\n"}, {"quoted-printable"}, true},
        {"HTML alternative", "Gr\xc3\xbc\xc3\x9f""e", true, false,
         {"Content-Type: multipart/alternative;\r\n\tboundary=\"-=_", "This is a multi-part message in MIME format.",
          "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n",
          "Content-Type: text/html; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>=C3=A9</p>\r\n"},
         {"multipart/mixed"}},
        {"attachment", "Hello", false, true,
         {"Content-Type: multipart/mixed;\r\n\tboundary=\"-=_", "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n",
          "Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"},
         {"multipart/alternative"}},
        {"HTML and attachment", "Hello", true, true,
         {"Content-Type: multipart/mixed;", "Content-Type: multipart/alternative;\r\n\tboundary=\"-=+",
          "Content-Type: text/html", "Content-Type: application/pdf"},
         {}},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        cgi_reset();
        ini_set(INI_NO_QUOTED_PRINTABLE, c.no_qp ? "true" : "false");
        form_put("message", c.message);
        form_put("content_type", "text/plain; charset=\"iso-8859-1\"");
        if (c.html) form_put("message_html", "<p>\xc3\xa9</p>");
        out_request rq;
        if (c.attach) {
            upload(0, "attach", "%PDF-1.4", "application/pdf", "C:\\docs\\r.pdf");
            rq.uploads = out_check_attachments();
            ASSERT_EQ(rq.uploads.size(), 1u);
        }
        const std::string msg = compose(rq);
        std::size_t at = 0;
        for (const std::string& w : c.want) {
            const std::size_t p = msg.find(w, at);
            ASSERT_NE(p, std::string::npos) << "missing, in order: " << w << "\n" << msg;
            at = p + w.size();
        }
        for (const std::string& a : c.absent) EXPECT_EQ(msg.find(a), std::string::npos) << a << "\n" << msg;
        EXPECT_EQ(msg.find("Bcc"), std::string::npos);
    }
}

TEST_F(OutMsg, NestedPartsCloseInOrderWithBoundariesThatNeverPrefixEachOther)
{
    form_put("message", "Hello");
    form_put("message_html", "<b>Hello</b>");
    upload(0, "attach", "first file");
    upload(1, "attach2", "second file", "text/plain", "b.txt");
    out_request rq;
    rq.uploads = out_check_attachments();
    const std::string msg = compose(rq);
    std::size_t b = msg.find("boundary=\"") + 10;
    const std::string outer = msg.substr(b, msg.find('"', b) - b);
    b = msg.find("boundary=\"", b) + 10;
    const std::string inner = msg.substr(b, msg.find('"', b) - b);
    EXPECT_FALSE(outer.starts_with(inner) || inner.starts_with(outer)) << outer << " " << inner;
    std::vector<std::string> delimiters;
    for (const std::string& l : split_crlf(msg))
        if (l.starts_with("--")) delimiters.push_back(l == "--" + outer ? "O" : l == "--" + outer + "--" ? "O." :
                                                       l == "--" + inner ? "I" : l == "--" + inner + "--" ? "I." : l);
    EXPECT_EQ(delimiters, (std::vector<std::string>{"O", "I", "I", "I.", "O", "O", "O."}));
}

TEST_F(OutMsg, HeadersInOrderWithEncodedWordsAndNoBcc)
{
    form_put("subject", "Gr\xc3\xbc\xc3\x9f""e");
    form_put("content_type", "text/plain; charset=\"utf-8\"");
    form_put("h_priority", "urgent");
    form_put("bcc", "hidden@example.org");
    user_record.xreal_name = "Ann \"the\" Smith";
    out_request rq;
    rq.content_type = "text/plain; charset=\"utf-8\"";
    rq.to = "J\xc3\xb6rg <j@example.org>, bob@example.org";
    rq.cc = "Z\xc3\xa9 <z@example.org>";
    rq.copy_to_self = true;
    const std::string msg = compose(rq);
    std::vector<std::string> names;
    for (const std::string& l : split_crlf(msg.substr(0, msg.find("MIME-Version"))))
        if (!l.empty() && l[0] != ' ' && l[0] != '\t') names.push_back(l.substr(0, l.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"From", "Sender", "Reply-to", "To", "Cc", "X-CC-Sender", "Date",
                                               "Subject", "X-Mailer", "Priority", "Message-id", "X-User-Info"}));
    EXPECT_EQ(header(msg, "From"), "\"Ann \\\"the\\\" Smith\" <ann@mail.example>");
    EXPECT_EQ(header(msg, "Sender"), "ann@mail.example");
    EXPECT_EQ(strict_decode(header(msg, "To")), rq.to);
    EXPECT_EQ(strict_decode(header(msg, "Cc")), rq.cc);
    EXPECT_EQ(header(msg, "Subject"), "=?UTF-8?B?R3LDvMOfZQ==?=");
    EXPECT_EQ(header(msg, "X-CC-Sender"), "ann@mail.example");
    EXPECT_EQ(header(msg, "X-Mailer"), "Tarvel Web to Mail Gateway 2.8a, ");
    EXPECT_EQ(header(msg, "X-User-Info"), "192.0.2.7");
    EXPECT_EQ(msg.find("hidden@"), std::string::npos);
    // 1 + 4 + Cc, X-CC-Sender, X-Mailer, X-User-Info + Date, Subject +
    // Priority + Message-id + blank + one text line.
    EXPECT_EQ(lines, 1 + 4 + 4 + 2 + 1 + 1 + 1 + 1);

    user_record.xreal_name = "J\xc3\xb6rg";
    ini_set(INI_NO_SENDER, "true");
    ini_set(INI_HIDE_X_MAILER, "true");
    ini_set(INI_HIDE_IP, "true");
    const std::string plain = compose(rq);
    EXPECT_EQ(header(plain, "From"), "=?UTF-8?B?SsO2cmc=?= <ann@mail.example>");
    EXPECT_EQ(header(plain, "Sender"), "<none>");
    EXPECT_EQ(header(plain, "X-Mailer"), "<none>");
    EXPECT_EQ(header(plain, "X-User-Info"), "<none>");
    ini_set(INI_FIX_FROM, "true");
    EXPECT_EQ(header(compose(rq), "From"), "ann@mail.example");
}

TEST_F(OutMsg, AReplyNamesTheMessageItAnswers)
{
    struct { const char* in_reply_to; const char* references; const char* want_irt; const char* want_refs; } cases[] = {
        {"<m1@x.org>", "<r0@x.org> <m1@x.org>", "<m1@x.org>", "<r0@x.org> <m1@x.org>"},
        {"<m1@x.org>", "", "<m1@x.org>", "<m1@x.org>"},
        // Only ids travel: whatever else a form carries stays behind.
        {"<m1@x.org>\r\nBcc: evil@z", "junk <r0@x.org>\r\nX-Evil: 1", "<m1@x.org>", "<r0@x.org>"},
        {"no id", "<r0@x.org>", "<none>", "<none>"},
    };
    for (auto& c : cases) {
        cgi_reset();
        form_put("in_reply_to", c.in_reply_to);
        form_put("references", c.references);
        const std::string msg = compose();
        EXPECT_EQ(header(msg, "In-Reply-To"), c.want_irt) << c.in_reply_to;
        EXPECT_EQ(header(msg, "References"), c.want_refs) << c.references;
        EXPECT_EQ(msg.find("evil"), std::string::npos);
        EXPECT_EQ(msg.find("X-Evil"), std::string::npos);
    }
}

TEST_F(OutMsg, ControlCharactersAndUnknownTypesRefuseTheMessage)
{
    struct tc {
        const char* field;
        std::string value;
    };
    for (const tc& c : std::vector<tc>{{"subject", "Hi\r\nBcc: victim@example.org"},
                                       {"subject", "=?utf-8?Q?Hi=0D=0ABcc:_victim@example.org?="},
                                       {"send_date", "today\nX-Evil: 1"},
                                       {"h_priority", "1\r\n"},
                                       {"content_type", "text/plain\r\nBcc: x@y"},
                                       {"content_type", "application/x-evil"}}) {
        cgi_reset();
        g_out.etext.clear();
        form_put(c.field, c.value);
        out_request rq;
        if (std::string_view(c.field) == "content_type") rq.content_type = c.value;
        bool ok = true;
        EXPECT_EQ(compose(rq, &ok), "") << c.field;
        EXPECT_FALSE(ok);
        EXPECT_NE(g_out.etext.find("Send failed"), std::string::npos) << g_out.etext;
    }
    cgi_reset();
    upload(0, "attach", "data", "text/plain", "a\x01.txt");
    out_request rq;
    rq.uploads = out_check_attachments();
    bool ok = true;
    compose(rq, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(OutMsg, SignatureAndAddedTextTravelEncodedLikeTheirPart)
{
    user_record.xaddsig = 1;
    // A signature saved in another charset is read as a text that says
    // none: it goes out in UTF-8 like the rest.
    user_record.xsig = "-- \nAnn = Boss\nM\xfcnchen";
    ini_set(INI_BODY_ADD, "Sent from the web");
    form_put("message", "Plain ASCII");
    const std::string msg = compose();
    // The 8-bit signature makes the part quoted-printable, and it is
    // encoded like the text so that it decodes to what the user wrote.
    EXPECT_NE(msg.find("quoted-printable\r\n\r\nPlain ASCII\r\n--=20\r\nAnn =3D Boss\r\nM=C3=BCnchen\r\nSent from the web\r\n"),
              std::string::npos)
        << msg;

    user_record.xsig = "Ann";
    form_put("content_type", "text/html");
    out_request rq;
    rq.content_type = "text/html";
    const std::string html = compose(rq);
    EXPECT_NE(html.find("Plain ASCII\r\n<br>\r\nAnn\r\n<br>\r\nSent from the web\r\n"), std::string::npos) << html;
}

TEST_F(OutMsg, AddedTextFromAFileACommandOrTheForm)
{
    write_text(dir / "footer.txt", "line one\r\n.line two\n");
    ini_set(INI_BODY_ADD, "@footer.txt");
    EXPECT_EQ(out_body_add_file("footer.txt"), (std::vector<std::string>{"line one", ".line two"}));
    EXPECT_NE(compose().find("\r\nline one\r\n..line two\r\n.\r\n"), std::string::npos);
    for (const char* bad : {"../footer.txt", "sub/footer.txt", "sub\\footer.txt"})
        EXPECT_TRUE(out_body_add_file(bad).empty()) << bad;

    // A command that writes its lines one by one loses none of them.
    const std::string script = dir / "add.sh";
    write_text(script, "#!/bin/sh\necho first\nsleep 0.3\necho second\n");
    chmod(script.c_str(), 0700);
    EXPECT_EQ(out_body_add_spawn(script), (std::vector<std::string>{"first", "second"}));
    ini_set(INI_BODY_ADD, "~" + script);
    EXPECT_NE(compose().find("\r\nfirst\r\nsecond\r\n.\r\n"), std::string::npos);

    ini_set(INI_BODY_ADD, "from_template");
    form_put("body_add", "from the form\n.");
    EXPECT_NE(compose().find("\r\nfrom the form\r\n..\r\n.\r\n"), std::string::npos);
}

TEST_F(OutMsg, UploadsAreTheRequestsOwnFilesOnly)
{
    // A field naming any other path is no upload, and that file is left alone.
    const std::string outside = dir / "secret.txt";
    write_text(outside, "not to be mailed");
    form_put("attach", outside);
    EXPECT_TRUE(out_check_attachments().empty());
    EXPECT_EQ(read_text(outside), "not to be mailed");

    // Under 4 bytes counts as no upload.
    cgi_reset();
    upload(0, "attach", "abc");
    EXPECT_TRUE(out_check_attachments().empty());

    // 80 and 30 kilobytes within 100: the second is refused and removed.
    cgi_reset();
    user_record.umax_attach = 100;
    upload(0, "attach", std::string(80 * 1024, 'a'));
    const std::string second = upload(1, "attach2", std::string(30 * 1024, 'b'), "", "big.txt");
    ::testing::internal::CaptureStdout();
    std::vector<out_upload> got = out_check_attachments();
    const std::string page = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 0);
    EXPECT_NE(page.find("E19: Attach file 1 (big.txt) 30 kbytes too large to send"), std::string::npos) << page;
    EXPECT_FALSE(std::filesystem::exists(second));
}

// An attachment is a file to the recipient's program: Content-Disposition
// names it, in RFC 2231 form beside the encoded name= of its type when it
// is not plain ASCII, in pieces when it is long; a reader of RFC 2231 gets
// the name back.
TEST_F(OutMsg, AttachmentsNameTheirFiles)
{
    const std::string long_utf8 = [] {
        std::string n;
        for (int i = 0; i < 30; i++) n += "\xc3\xa9t\xc3\xa9 ";
        return n + ".pdf";
    }();
    const struct {
        std::string name, want;
    } cases[] = {
        {"r.pdf", "attachment; filename=\"r.pdf\""},
        {"a \"q\".txt", "attachment; filename=\"a \\\"q\\\".txt\""},
        {"Gr\xc3\xbc\xc3\x9f""e 1.pdf", "attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe%201.pdf"},
        {std::string(100, 'n') + ".txt", "attachment;\r\n\tfilename*0=\"" + std::string(60, 'n') + "\";\r\n\tfilename*1=\"" +
                                             std::string(40, 'n') + ".txt\""},
        {long_utf8, ""},
    };
    for (const auto& c : cases) {
        const std::string v = out_disposition(c.name);
        if (!c.want.empty()) {
            EXPECT_EQ(v, c.want);
        }
        EXPECT_EQ(mime_param_text(v, "filename"), c.name) << v;
        for (const std::string& l : split_crlf(out_header("Content-Disposition", v))) EXPECT_LE(l.size(), OM_FOLD_SOFT) << l;
    }
    // Each piece of a long name is whole characters.
    const std::string v = out_disposition(long_utf8);
    for (std::size_t p = 0; (p = v.find("filename*", p)) != std::string::npos; p++) {
        const std::size_t eq = v.find('=', p), end = v.find(';', eq);
        std::string piece = v.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        if (piece.starts_with("UTF-8''")) piece = piece.substr(7);
        EXPECT_TRUE(utf8_valid(nl_percent_decode(piece))) << piece;
    }

    upload(0, "attach", "%PDF-1.4", "application/pdf", "C:\\docs\\Gr\xc3\xbc\xc3\x9f""e.pdf");
    out_request rq;
    rq.uploads = out_check_attachments();
    const std::string msg = compose(rq);
    EXPECT_NE(msg.find("Content-Type: application/pdf; name=\"=?UTF-8?B?R3LDvMOfZS5wZGY=?=\"\r\n"
                       "Content-Disposition: attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf\r\n"),
              std::string::npos)
        << msg;
}

TEST_F(OutMsg, AnAttachmentIsSentByteForByteInSixtyColumnLinesAndThenRemoved)
{
    std::string content;
    for (std::size_t i = 0; i < 3 * OM_B64_BLOCK + 7; i++) content += static_cast<char>((i * 131 + 7) % 256);
    const std::string path = upload(2, "attach3", content, "application/octet-stream", "data.bin");
    out_request rq;
    rq.uploads = out_check_attachments();
    ASSERT_EQ(rq.uploads.size(), 1u);
    const std::string msg = compose(rq);
    const std::string start = "Content-Transfer-Encoding: base64\r\n\r\n";
    std::size_t p = msg.find(start);
    ASSERT_NE(p, std::string::npos);
    p += start.size();
    const std::string body = msg.substr(p, msg.find("\r\n\r\n--", p) - p);
    for (const std::string& l : split_crlf(body)) ASSERT_LE(l.size(), B64_LINE);
    std::string back;
    ASSERT_GE(decode_base64(body, back), 0);
    EXPECT_EQ(back, content);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OutMsg, AnEncryptedSendIsRefusedWhileThereIsNoEngine)
{
    form_put("message", "secret");
    out_request rq;
    rq.encrypt = true;
    bool ok = true;
    EXPECT_EQ(compose(rq, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_NE(g_out.etext.find("Unable to encrypt message"), std::string::npos) << g_out.etext;
}

}  // namespace

namespace {

TEST(ForwardAttachments, FileNamingPartsTravelWholeWithTheOutgoingBoundary)
{
    fld_site s;
    const std::string long_line(700, 'Q');
    const std::string msg =
        "From: Bob <bob@example.org>\nSubject: report\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n boundary=\"outer\"\n\n"
        "preamble\n--outer\nContent-Type: text/plain\n\nthe text part\n"
        "--outer\nContent-Type: application/pdf;\n\tname=\"r.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
        long_line + "\n.dot line\n--outer--\nepilogue\n";
    s.put_message(0, 7, msg);
    std::string sent;
    msg_out w([&sent](std::string_view t) {
        sent += t;
        return true;
    });
    ASSERT_EQ(out_forward_attachments(w, "NEW", "0", "7"), 1) << g_out.etext;
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(sent, "\r\n--NEW\r\nContent-Type: application/pdf;\r\n\tname=\"r.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + long_line + "\r\n..dot line\r\n.\r\n");
    EXPECT_EQ(out_forward_attachments(w, "NEW", "0", "8"), 0);
}

}  // namespace
