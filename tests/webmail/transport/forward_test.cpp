// The text of a forwarded message: the header lines that travel and those
// that do not, the new Subject and Resent lines, the child-routing lines,
// the loop line, a note with a single-part message (two parts of a new
// structure) and in front of the parts of a multipart one, and a forward as
// if from the user.
#include "forward.h"

#include "cgilib.h"
#include "compose.h"
#include "fld_site.h"
#include "fldops.h"
#include "ini.h"
#include "lang.h"
#include "mime.h"
#include "msgfile.h"
#include "outmsg.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "rules.h"
#include "scripted_peer.h"
#include "smtp_peer.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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
    "X-Child-To: someone@else\n"
    "X-Loop: someone@else\n"
    "Date: Tue, 15 Dec 2026 06:00:00 +0000\n"
    "\n"
    "Hello,\n"
    ".a line with a dot\n"
    "Bye\n";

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

std::string forwarded(const char* message, const fwd_text& t)
{
    msg_get_line_reset();
    mime_boundary_clear();
    msg_add(message);
    std::string out;
    {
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
    struct { const char* given; const char* message; const char* want; } cases[] = {
        {"", PLAIN, "Subject: Quarterly  figures\r\n"},
        {"(From message)", PLAIN, "Subject: Quarterly  figures\r\n"},
        {"(fwd: FROM message)", PLAIN, "Subject: Fwd: Quarterly  figures\r\n"},
        {"My own words", PLAIN, "Subject: My own words\r\n"},
        // The message's own encoded words travel encoded.
        {"", MULTI, "Subject: =?ISO-8859-1?Q?F=FCr_dich?=\r\n"},
        {"(Fwd: From message)", MULTI, "Subject: Fwd: =?ISO-8859-1?Q?F=FCr_dich?=\r\n"},
        // A typed subject with an 8-bit word is encoded, in UTF-8 as the
        // form gives it.
        {"Gr\xC3\xBC\xC3\x9F" "e", PLAIN, "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"},
    };
    for (auto& c : cases) {
        fwd_text t = basic();
        t.subject = c.given;
        EXPECT_TRUE(has(head_of(forwarded(c.message, t)), c.want)) << c.given;
    }
}

TEST_F(Forward, ChildRoutingLines)
{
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
        // The message's own routing line never travels: the first of a
        // name is the one the parent's fetch keeps.
        EXPECT_FALSE(has(h, "X-Child-To: someone")) << h;
        EXPECT_FALSE(has(h, "\tTue, 15 Dec 2026 06:00:00 +0000\r\nMessage")) << h;
    }
}

// A note never goes into a body of another encoding: the single-part
// message becomes the second part of a new structure, its own Content-*
// lines and its body as they were.
TEST_F(Forward, NoteAndASinglePartMessageBecomeTwoParts)
{
    const std::string base64 =
        "From: Bob <bob@example.org>\nSubject: s\nMIME-Version: 1.0\n"
        "Content-Type: text/plain;\n charset=utf-8\nContent-Transfer-Encoding: base64\nX-Other: kept\n\n"
        "R3LDvMOfZQ==\n";
    const struct {
        const char* what;
        std::string message;
        std::string note;
        std::string note_part;
        std::string own_part;
    } cases[] = {
        {"base64 body, a note in UTF-8", base64, "F\xC3\xBCr dich",
         "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "F=C3=BCr dich\r\n",
         "Content-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ==\r\n"},
        {"7-bit body without Content-* lines, a note in ASCII", PLAIN, "See below.\nThanks",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nSee below.\r\nThanks\r\n",
         "\r\nHello,\r\n..a line with a dot\r\nBye\r\n"},
    };
    for (const auto& c : cases) {
        fwd_text t = basic();
        t.cc = "erin@example.net";
        t.note = c.note;
        const std::string out = forwarded(c.message.c_str(), t);
        const std::string h = head_of(out);
        EXPECT_TRUE(has(h, "Resent-cc: erin@example.net\r\n")) << c.what;
        const std::size_t b = h.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"");
        ASSERT_NE(b, std::string::npos) << c.what << "\n" << h;
        const std::size_t v = h.find('"', b) + 1;
        const std::string delim = "--" + h.substr(v, h.find('"', v) - v);
        EXPECT_EQ(h.find("MIME-Version"), h.rfind("MIME-Version")) << c.what << "\n" << h;
        EXPECT_FALSE(has(h, "base64")) << c.what << "\n" << h;
        EXPECT_FALSE(has(h, "charset")) << c.what << "\n" << h;
        if (c.message == base64) {
            EXPECT_TRUE(has(h, "X-Other: kept\r\n")) << h;
        }
        EXPECT_EQ(body_of(out), "This is a multi-part message in MIME format.\r\n\r\n" + delim + "\r\n" + c.note_part +
                                    "****** Forwarded Message is in next mime section *******\r\n\r\n" + delim +
                                    "\r\n" + c.own_part + "\r\n" + delim + "--\r\n")
            << c.what;
    }
}

TEST_F(Forward, NoteAsTheFirstPartOfAMultipartMessage)
{
    fwd_text t = basic();
    t.note = "F\xC3\xBCr dich";
    const std::string out = forwarded(MULTI, t);
    const std::string h = head_of(out);
    // The message's own multipart line (and its continuation) is replaced.
    EXPECT_EQ(h.find("boundary="), h.rfind("boundary=")) << h;
    EXPECT_EQ(h.find("MIME-Version: 1.0"), h.rfind("MIME-Version: 1.0")) << "one MIME-Version line\n" << h;
    EXPECT_TRUE(has(h, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n\r\n")) << h;
    EXPECT_EQ(body_of(out),
              "This is a multi-part message in MIME format.\r\n\r\n--outer\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "F=C3=BCr dich\r\n****** Forwarded Message is in next mime section *******\r\n\r\n"
              "--outer\r\nContent-Type: text/plain\r\n\r\nPart one\r\n--outer--\r\n");
    // Without a note the message goes as it stands, its structure kept.
    const std::string plain = forwarded(MULTI, basic());
    EXPECT_TRUE(has(head_of(plain), "Content-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n")) << plain;
    EXPECT_EQ(body_of(plain), "Preamble text\r\n--outerinner is no delimiter\r\n--outer\r\nContent-Type: text/plain\r\n\r\n"
                              "Part one\r\n--outer--\r\n");
}

TEST_F(Forward, AsIfFromTheUser)
{
    user_record.xreal_name = "Ann Example";
    fwd_text t = basic();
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
    msg_get_line_reset();
    msg_add(PLAIN);
    EXPECT_EQ(fwd_looped("someone@else"), 1);
    EXPECT_EQ(fwd_looped("ann@pop.example"), 0);
    // Only the header counts.
    msg_get_line_reset();
    msg_add("Subject: x\n\nX-Loop: ann@pop.example\n");
    EXPECT_EQ(fwd_looped("ann@pop.example"), 0);
}


// ---- The relay dialogue, against a scripted SMTP peer ----------------------------------

using conn = scripted_peer::conn;

// A POP3 peer that takes any login (the forward command checks the first
// account).
void pop_ok(const conn& c)
{
    c.send("+OK ready\r\n");
    for (std::string l; !(l = c.read_line()).empty();) {
        c.send(l == "quit" ? "+OK bye\r\n" : "+OK\r\n");
        if (l == "quit") return;
    }
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini_set(INI_POP_TIMEOUT, "3");
        ini_set(INI_TEMPLATES, std::string(TARVEL_SOURCE_DIR) + "/templates");
        user_set_domain("pop.example");
        user_record.xdflt_reply = "ann@pop.example";
    }
    void TearDown() override
    {
        relay.reset();
        pop_reset();
    }
    void start(const smtp_script& script)
    {
        relay = std::make_unique<scripted_peer>([&script](const conn& c) { script.serve(c); });
        ini_set(INI_SMTPHOST, "127.0.0.1");
        ini_set(INI_SMTP_PORT, std::to_string(relay->port()));
        g_pop.smtp_port = 0;
    }
    // An automatic forward (as a rule makes it) of the message text.
    int forward(const smtp_script& script, const char* message, std::string_view to = "dave@example.net",
                std::string_view cc = "", std::string_view bcc = "")
    {
        start(script);
        msg_get_line_reset();
        msg_add(message);
        const int r = forward_msg(to, "", g_user.xdflt_reply, g_user.xdflt_reply, cc, bcc, std::nullopt);
        connections = relay->connections();
        relay.reset();  // waits for the peer to finish
        return r;
    }
    bool error_has(std::string_view t) const { return g_out.etext.find(t) != std::string::npos; }

    fld_site site;
    std::unique_ptr<scripted_peer> relay;
    int connections = 0;
};

TEST_F(Relay, WholeRepliesHoweverTheyArrive)
{
    struct { const char* what; std::vector<std::string> greeting, helo; } cases[] = {
        {"two greeting lines in one read", {"220-mx.example ESMTP\r\n220 ready\r\n"}, {"250 hello\r\n"}},
        {"two greeting lines in two reads", {"220-mx.example ESMTP\r\n", "220 ready\r\n"}, {"250 hello\r\n"}},
        {"a reply cut inside a line", {"22", "0 mx.example\r", "\n"}, {"250-mx.example\r\n250-SIZE", " 1000\r\n250 OK\r\n"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_out.etext.clear();
        smtp_script s;
        s.greeting = c.greeting;
        s.helo = c.helo;
        EXPECT_EQ(forward(s, PLAIN, "Dave <dave@example.net>, erin@example.net", "frank@example.net",
                          "gina@example.net"),
                  1)
            << g_out.etext;
        EXPECT_EQ(s.cmds(), (std::vector<std::string>{"helo pop.example", "mail from:<ann@pop.example>",
                                                      "rcpt to:<dave@example.net>", "rcpt to:<erin@example.net>",
                                                      "rcpt to:<frank@example.net>", "rcpt to:<gina@example.net>",
                                                      "data", "quit"}));
        ASSERT_EQ(s.texts.size(), 1u);
        const std::string& t = s.texts[0];
        EXPECT_TRUE(has(t, "\r\nResent-to: Dave <dave@example.net>, erin@example.net\r\n")) << t;
        EXPECT_TRUE(has(t, "\r\nResent-cc: frank@example.net\r\n")) << t;
        EXPECT_FALSE(has(t, "gina")) << t;
        EXPECT_TRUE(has(t, "\r\n..a line with a dot\r\nBye\r\n.\r\n")) << t;
    }
}

TEST_F(Relay, RefusalsEndTheForward)
{
    struct { const char* what; std::function<void(smtp_script&)> script; const char* error; std::size_t commands; } cases[] = {
        {"greeting", [](smtp_script& s) { s.greeting = {"554 go away\r\n"}; }, "didn't like open response (554 go away)", 1},
        {"helo", [](smtp_script& s) { s.helo = {"501-bad\r\n501 helo\r\n"}; }, "didn't like helo response (501 helo)", 2},
        {"sender", [](smtp_script& s) { s.mail = "553 no\r\n"; }, "didn't like from resposne (553 no)", 3},
        {"a To recipient", [](smtp_script& s) { s.rcpt = [](const std::string&) { return "550 unknown\r\n"; }; },
         "W7: Didn't like to address dave@example.net", 4},
        {"the text", [](smtp_script& s) { s.data = "451 later\r\n"; }, "smtp error 451 later", 5},
        {"the final dot", [](smtp_script& s) { s.end = "554 rejected as spam\r\n"; }, "554 rejected as spam", 5},
        {"a silent relay", [](smtp_script& s) { s.greeting = {}; }, "didn't like open response (500 Timeout)", 1},
    };
    ini_set(INI_POP_TIMEOUT, "1");
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_out.etext.clear();
        smtp_script s;
        c.script(s);
        EXPECT_EQ(forward(s, PLAIN), 0);
        EXPECT_TRUE(error_has(c.error)) << g_out.etext;
        // The relay is told goodbye unless it never spoke.
        const auto cmds = s.cmds();
        if (std::string_view(c.what) != "a silent relay") {
            ASSERT_EQ(cmds.size(), c.commands) << cmds.size();
            EXPECT_EQ(cmds.back(), "quit");
        }
    }
}

TEST_F(Relay, NothingGoesOutForABadValueALoopOrTheDailyLimit)
{
    struct { const char* what; std::function<void()> setup; const char* to; const char* message; const char* error; int connects; } cases[] = {
        {"a line break in To", [] {}, "dave@example.net\r\nrcpt to:<x@evil>", PLAIN, "a control character in to", 0},
        {"no To", [] {}, "to", PLAIN, "To: must be specified", 0},
        {"a looped message", [] {}, "dave@example.net",
         "X-Loop: ann@mail\nSubject: again\n\nbody\n", "forwarded by this account before", 0},
        {"the daily limit", [] {
             ini_set(INI_MAX_SENDS, "2");
             user_record.xsends = 1;
             time_t now = time(nullptr);
             tm lt{};
             localtime_r(&now, &lt);
             user_record.xsend_day = lt.tm_yday;
         }, "dave@example.net", PLAIN, "send failed not allowed > 2 messages in 1 day", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_out.etext.clear();
        c.setup();
        smtp_script s;
        EXPECT_EQ(forward(s, c.message, c.to), 0);
        EXPECT_TRUE(error_has(c.error)) << g_out.etext;
        EXPECT_EQ(connections, c.connects);
        EXPECT_TRUE(s.texts.empty());
    }
}

// The rules forward through the relay: a Forward then a Delete deletes only
// once the relay took the message.
TEST_F(Relay, ARuleDeletesOnlyAfterTheForwardWasTaken)
{
    rules_ract_init("(No action)", "Move", "Copy", "Forward", "Delete");
    rules_rhdr_init("(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC");
    ASSERT_EQ(user_add_rule("0 From\tbob\tForward\t\tdave@example.net\t0"), 1);
    ASSERT_EQ(user_add_rule("1 From\tbob\tDelete\t\t\t0"), 1);
    struct { const char* end; bool taken; } cases[] = {{"250 queued\r\n", true}, {"554 no\r\n", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.end);
        smtp_script s;
        s.end = c.end;
        start(s);
        const int id = site.add_message(0, "for dave", "<fd@x>");
        ASSERT_EQ(fld_readxov(0), 1);
        fld_getrec(fld_findid(id))->set(H_FROM, "Bob <bob@example.org>");
        EXPECT_EQ(rules_run(fld_findid(id)), c.taken ? 1 : 0);
        relay.reset();
        ASSERT_EQ(s.texts.size(), 1u);
        EXPECT_TRUE(has(s.texts[0], "X-Loop: ann@mail\r\n")) << s.texts[0];
        ASSERT_EQ(fld_readxov(0), 1);
        EXPECT_EQ(fld_findid(id) >= 0 && !flag_has(*fld_getrec(fld_findid(id)), "deleted,"), !c.taken);
        ASSERT_EQ(fld_readxov(1), 1);
        EXPECT_EQ(mainidx.count(), c.taken ? 1 : 0);
        std::filesystem::remove_all(std::filesystem::path(user_fld_file(1, "index.dat")).parent_path());
        std::filesystem::remove_all(std::filesystem::path(user_fld_file(0, "index.dat")).parent_path());
    }
}

// ---- The forward command ---------------------------------------------------------------

class ForwardCommand : public Relay {
protected:
    void SetUp() override
    {
        Relay::SetUp();
        pop = std::make_unique<scripted_peer>(pop_ok);
        user_record.xpop_name[0] = "127.0.0.1";
        user_record.xpop_user[0] = "ann";
        user_record.xpop_pass[0] = "pw";
        ini_set(INI_PORT, std::to_string(pop->port()));
        g_req.is_post = true;
        g_req.cmdline = true;
        form_put("utoken", "the-token");
        form_put("cmd", "doforward");
        form_put("to", "dave@example.net");
    }
    std::string run(const smtp_script& script)
    {
        start(script);
        ::testing::internal::CaptureStdout();
        result = r_doforward();
        std::string page = ::testing::internal::GetCapturedStdout();
        relay.reset();
        return page;
    }
    std::vector<std::string> subjects(int f)
    {
        EXPECT_EQ(fld_readxov(f), 1);
        std::vector<std::string> v;
        for (const idx_rec& r : mainidx.records)
            if (!flag_has(r, "deleted,")) v.push_back(r.str(H_SUBJECT));
        return v;
    }
    std::unique_ptr<scripted_peer> pop;
    int result = -1;
};

TEST_F(ForwardCommand, ForwardAndDeleteStopsAtTheFirstFailure)
{
    const int a = site.add_message(3, "one", "<1@x>");
    const int b = site.add_message(3, "two", "<2@x>");
    const int c = site.add_message(3, "three", "<3@x>");
    std::filesystem::remove(fld_item(3, b));  // the second cannot be loaded
    form_put("fld", "3");
    form_put("fwd_list", std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ",");
    form_put("action_senddel", "on");
    smtp_script s;
    run(s);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(error_has("Cannot get message to forward")) << g_out.etext;
    EXPECT_TRUE(error_has("Forwarding failed")) << g_out.etext;
    EXPECT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(subjects(3), (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_TRUE(flag_has(*fld_getrec(fld_findid(a)), "forwarded,"));
    EXPECT_FALSE(flag_has(*fld_getrec(fld_findid(c)), "forwarded,"));
}

TEST_F(ForwardCommand, ForwardWithNoteThenDelete)
{
    const int a = site.add_message(3, "one", "<1@x>");
    const int b = site.add_message(3, "two", "<2@x>");
    form_put("fld", "3");
    form_put("fwd_list", std::to_string(a) + " " + std::to_string(b));
    form_put("action_senddel", "on");
    form_put("subject", "(Fwd: From message)");
    form_put("fwd_note", "FYI");
    form_put("v_myfrom", "on");
    smtp_script s;
    const std::string page = run(s);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_TRUE(has(page, "Your message has been sent")) << page;
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_TRUE(has(s.texts[0], "\r\nSubject: Fwd: one\r\n")) << s.texts[0];
    EXPECT_TRUE(has(s.texts[1], "\r\nSubject: Fwd: two\r\n")) << s.texts[1];
    EXPECT_TRUE(has(s.texts[0], "\r\n\r\nFYI\r\n****** Forwarded Message is in next mime section *******\r\n"))
        << s.texts[0];
    EXPECT_TRUE(has(s.texts[0], "\r\nTo: dave@example.net\r\n")) << s.texts[0];
    EXPECT_EQ(g_user.v_myfrom, 1);
    EXPECT_EQ(subjects(3), std::vector<std::string>{});
}

// An empty list forwards nothing and says so (the driver has let only a
// form of this site with the token reach the command).
TEST_F(ForwardCommand, AnEmptyListForwardsNothing)
{
    form_put("fld", "3");
    form_put("fwd_list", "");
    smtp_script none;
    const std::string page = run(none);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(none.cmds().empty());
}

// ---- The forward page ------------------------------------------------------------------

TEST_F(ForwardCommand, TheForwardPageListsNumbersOnly)
{
    const int a = site.add_message(3, "one", "<1@x>");
    const int b = site.add_message(3, "t\xC3\xA9<b>", "<2@x>");
    const int c = site.add_message(3, "three", "<3@x>");
    struct { const char* what; std::function<void()> form; std::string list; const char* nfwd; bool page; } cases[] = {
        {"three selected", [&] { for (int id : {a, b, c}) form_put("sel_" + std::to_string(id), "on"); },
         std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ",", "3", true},
        {"one item", [&] { form_put("item", std::to_string(b)); }, std::to_string(b) + ",", "1", true},
        {"an item that is no number", [] { form_put("item", "1\"><script>x</script>"); }, "", "", false},
        {"nothing", [] {}, "", "", false},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        site.next_request("forward");
        g_out.etext.clear();
        form_put("fld", "3");
        t.form();
        ::testing::internal::CaptureStdout();
        const int r = r_forward();
        const std::string page = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, t.page ? 1 : 0) << g_out.etext << page;
        if (!t.page) {
            EXPECT_EQ(page.find("<form"), std::string::npos) << page;
            continue;
        }
        EXPECT_TRUE(has(page, "name=\"fwd_list\" value=\"" + t.list + "\"")) << page;
        EXPECT_EQ(var_find("nfwd"), t.nfwd);
        EXPECT_FALSE(has(page, "<script>")) << page;
    }
    // The subject of one item is shown, escaped.
    site.next_request("forward");
    form_put("fld", "3");
    form_put("item", std::to_string(b));
    ::testing::internal::CaptureStdout();
    (void)r_forward();
    const std::string page = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(page, "t\xC3\xA9&lt;b&gt;")) << page;
    // Nothing selected says so.
    site.next_request("forward");
    form_put("fld", "3");
    ::testing::internal::CaptureStdout();
    (void)r_forward();
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(error_has("No items selected")) << g_out.etext;
}

}  // namespace
