// The text of a forwarded message: the header lines that travel and those
// that do not, the new Subject and Resent lines, the child-routing lines,
// the loop line, a note in front of a single-part and of a multipart
// message, and a forward as if from the user.
#include "forward.h"

#include "fld_site.h"
#include "lang.h"
#include "mime.h"
#include "msgfile.h"
#include "outmsg.h"
#include "user.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Each oddity has its use: folded fields (Received, Subject, Zrflags) show whether a continuation
// line shares the fate of the line it belongs to, and the body line with a leading dot shows the
// SMTP dot stuffing. Lines end in LF here and in CR LF on the way out.
const char* const PLAIN =
    "Return-Path: <bob@example.org>\n"
    "Delivered-To: ann@pop.example\n"
    "Received: from mx.example.org by pop.example;\n"
    "\tTue, 15 Dec 2026 06:00:00 +0000\n"
    "Message-ID: <orig@example.org>\n"
    "From: Bob <bob@example.org>\n"
    "To: ann@pop.example\n"
    "Cc: carol@example.org\n"
    "Subject: Quarterly\n"
    "  figures\n"
    "Status: RO\n"
    "X-UIDL: 12345\n"
    "Zrflags: 1\n"
    " 7\n"
    "X-Loop: someone@else\n"
    "Date: Tue, 15 Dec 2026 06:00:00 +0000\n"
    "\n"
    "Hello,\n"
    ".a line with a dot\n"
    "Bye\n";

// The boundary is outer. The line --outerinner starts with the same text as a delimiter and must
// not be taken for one, and the folded Content-Type carries the boundary on its second line.
const char* const MULTI =
    "From: Bob <bob@example.org>\n"
    "Subject: =?ISO-8859-1?Q?F=FCr_dich?=\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed;\n"
    "\tboundary=\"outer\"\n"
    "\n"
    "Preamble text\n"
    "--outerinner is no delimiter\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "\n"
    "Part one\n"
    "--outer--\n";

// Loads the message into the reader that forward_text takes its lines from. That reader and the
// boundaries are shared state, so both are reset first, or the text of the last call could still
// be there.
std::string forwarded(const char* message, const fwd_text& t)
{
    get_line_reset();
    boundary_clear();
    msg_add(message);
    std::string out;
    {
        // The writer may hold some of its output back, so flush() has to come before out is read.
        // Returning true tells it that the piece was taken.
        msg_out w([&](std::string_view s) {
            out.append(s);
            return true;
        });
        forward_text(w, t);
        EXPECT_TRUE(w.flush());
    }
    return out;
}

fwd_text basic()
{
    fwd_text t;
    t.to = "dave@example.net";
    t.resent_from = "ann@pop.example";
    t.user = "ann@pop.example";
    t.date = "Wed, 16 Dec 2026 10:00:00 +0000";
    t.mid = "<new.1@pop.example>";
    return t;
}

// The header block of a forwarded text (up to the first empty line).
std::string head_of(const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class Forward : public ::testing::Test {
protected:
    fld_site s;
};

TEST_F(Forward, HeaderLinesThatTravelAndThoseThatDoNot)
{
    const std::string out = forwarded(PLAIN, basic());
    const std::string h = head_of(out);
    // A dropped field takes its continuation with it, which is why the 7 of the folded Zrflags is
    // looked for. The Subject is listed because its old line is left out and a new one is written
    // further down.
    for (const char* gone : {"Delivered-To:", "Message-ID: <orig", "Status:", "X-UIDL:", "Zrflags:", " 7\r\n",
                             "Subject: Quarterly\r\n"})
        EXPECT_FALSE(has(h, gone)) << gone << "\n" << h;
    for (const char* kept : {"Return-Path: <bob@example.org>\r\n", "Received: from mx.example.org by pop.example;\r\n"
                             "\tTue, 15 Dec 2026 06:00:00 +0000\r\n",
                             "From: Bob <bob@example.org>\r\n", "To: ann@pop.example\r\n", "Cc: carol@example.org\r\n",
                             "X-Loop: someone@else\r\n", "Date: Tue, 15 Dec 2026"})
        EXPECT_TRUE(has(h, kept)) << kept << "\n" << h;
    // The new lines, in order, after the copied ones.
    EXPECT_TRUE(has(h, "Subject: Quarterly  figures\r\n"
                       "Resent-to: dave@example.net\r\n"
                       "Resent-from: ann@pop.example\r\n"
                       "Resent-date: Wed, 16 Dec 2026 10:00:00 +0000\r\n"
                       "Message-id: <new.1@pop.example>\r\n"
                       "X-Loop: ann@pop.example\r\n\r\n"))
        << h;
    EXPECT_FALSE(has(h, "Resent-cc")) << h;
    EXPECT_FALSE(has(h, "X-Child-To")) << h;
    // The body as it stands, every line end CR LF, the dot line stuffed.
    EXPECT_EQ(body_of(out), "Hello,\r\n..a line with a dot\r\nBye\r\n");
}

TEST_F(Forward, SubjectChoices)
{
    // The two fixed phrases mean the message's own Subject, without and with Fwd: in front, and
    // are matched without regard to case; an empty choice equals the first. The fold in PLAIN
    // loses its line break and keeps both spaces. In the last row the string literal is split
    // after the byte DF, since the e behind it would otherwise be read as a hex digit; the five
    // bytes 47 72 FC DF 65 give R3L832U= in base64.
    struct { const char* given; const char* message; const char* want; } cases[] = {
        {"", PLAIN, "Subject: Quarterly  figures\r\n"},
        {"(From message)", PLAIN, "Subject: Quarterly  figures\r\n"},
        {"(fwd: FROM message)", PLAIN, "Subject: Fwd: Quarterly  figures\r\n"},
        {"My own words", PLAIN, "Subject: My own words\r\n"},
        // The message's own encoded words travel encoded.
        {"", MULTI, "Subject: =?ISO-8859-1?Q?F=FCr_dich?=\r\n"},
        {"(Fwd: From message)", MULTI, "Subject: Fwd: =?ISO-8859-1?Q?F=FCr_dich?=\r\n"},
        // A typed subject with an 8-bit word is encoded.
        {"Gr\xFC\xDF" "e", PLAIN, "Subject: =?ISO-8859-1?B?R3L832U=?=\r\n"},
    };
    for (auto& c : cases) {
        fwd_text t = basic();
        t.subject = c.given;
        EXPECT_TRUE(has(head_of(forwarded(c.message, t)), c.want)) << c.given;
    }
}

TEST_F(Forward, ChildRoutingLines)
{
    // The lowest bit of zrflags decides: 1 and 3 have it, get X-Child-To and lose the Received
    // lines, while 2 keeps them and gets no X-Child-To. The Zrflags line is written in each row
    // with the new value, in place of the one PLAIN brought along.
    struct { int zrflags; bool child_to; bool received; } cases[] = {{1, true, false}, {3, true, false}, {2, false, true}};
    for (auto& c : cases) {
        fwd_text t = basic();
        t.zrflags = c.zrflags;
        t.user = "kid@pop.example";
        const std::string h = head_of(forwarded(PLAIN, t));
        EXPECT_EQ(has(h, "X-Child-To: kid@pop.example\r\nZrflags: " + std::to_string(c.zrflags) + "\r\n"), c.child_to)
            << h;
        EXPECT_TRUE(has(h, "Zrflags: " + std::to_string(c.zrflags) + "\r\n")) << h;
        EXPECT_EQ(has(h, "Received:"), c.received) << h;
        EXPECT_FALSE(has(h, "\tTue, 15 Dec 2026 06:00:00 +0000\r\nMessage")) << h;
    }
}

TEST_F(Forward, NoteInFrontOfASinglePartMessage)
{
    fwd_text t = basic();
    t.cc = "erin@example.net";
    // A plain message stays plain: no MIME lines are added, and the note, a separator line and an
    // empty line go in front of the body, which is still dot-stuffed.
    t.note = "See below.\nThanks";
    const std::string out = forwarded(PLAIN, t);
    EXPECT_TRUE(has(head_of(out), "Resent-cc: erin@example.net\r\n"));
    EXPECT_FALSE(has(head_of(out), "MIME-Version"));
    EXPECT_EQ(body_of(out),
              "See below.\r\nThanks\r\n****** Forwarded Message Follows *******\r\n\r\n"
              "Hello,\r\n..a line with a dot\r\nBye\r\n");
}

TEST_F(Forward, NoteAsTheFirstPartOfAMultipartMessage)
{
    fwd_text t = basic();
    // The note holds the byte FC, an ISO-8859-1 letter; its part is labelled with that charset and
    // sent as quoted-printable, where the byte becomes =FC.
    t.note = "F\xFCr dich";
    const std::string out = forwarded(MULTI, t);
    const std::string h = head_of(out);
    // The message's own multipart line (and its continuation) is replaced.
    EXPECT_EQ(h.find("boundary="), h.rfind("boundary=")) << h;
    EXPECT_EQ(h.find("MIME-Version: 1.0"), h.rfind("MIME-Version: 1.0")) << "one MIME-Version line\n" << h;
    EXPECT_TRUE(has(h, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n\r\n")) << h;
    // The note becomes the first part under the message's own boundary, so the old parts can
    // follow unchanged. The old preamble, with its false delimiter, gives way to the usual MIME
    // notice.
    EXPECT_EQ(body_of(out),
              "This is a multi-part message in MIME format.\r\n\r\n--outer\r\n"
              "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "F=FCr dich\r\n****** Forwarded Message is in next mime section *******\r\n\r\n"
              "--outer\r\nContent-Type: text/plain\r\n\r\nPart one\r\n--outer--\r\n");
    // Without a note the message goes as it stands, its structure kept.
    const std::string plain = forwarded(MULTI, basic());
    EXPECT_TRUE(has(head_of(plain), "Content-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n")) << plain;
    EXPECT_EQ(body_of(plain), "Preamble text\r\n--outerinner is no delimiter\r\n--outer\r\nContent-Type: text/plain\r\n\r\n"
                              "Part one\r\n--outer--\r\n");
}

TEST_F(Forward, AsIfFromTheUser)
{
    g_user.xreal_name = "Ann Example";
    fwd_text t = basic();
    // The message goes out as the user's own: the old From, To, Cc and Date are dropped, and new
    // ones are made from the real name and mail_from, the recipient and the date of the forward.
    // Without myfrom those old lines travel as they are.
    t.myfrom = true;
    t.mail_from = "ann@pop.example";
    const std::string h = head_of(forwarded(PLAIN, t));
    for (const char* gone : {"From: Bob", "To: ann@pop.example", "Cc: carol", "Date: Tue"})
        EXPECT_FALSE(has(h, gone)) << gone << "\n" << h;
    EXPECT_TRUE(has(h, "From: \"Ann Example\" <ann@pop.example>\r\n")) << h;
    EXPECT_TRUE(has(h, "Resent-to: dave@example.net\r\nTo: dave@example.net\r\n")) << h;
    EXPECT_TRUE(has(h, "\r\nDate: Wed, 16 Dec 2026 10:00:00 +0000\r\n")) << h;
}

TEST_F(Forward, LoopLine)
{
    get_line_reset();
    msg_add(PLAIN);
    // The address in the X-Loop line has to be the one asked for; a line left by another account
    // is no loop. The second call works on the same text without loading it again.
    EXPECT_EQ(fwd_looped("someone@else"), 1);
    EXPECT_EQ(fwd_looped("ann@pop.example"), 0);
    // Only the header counts.
    get_line_reset();
    msg_add("Subject: x\n\nX-Loop: ann@pop.example\n");
    EXPECT_EQ(fwd_looped("ann@pop.example"), 0);
}

}  // namespace
