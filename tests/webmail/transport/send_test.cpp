// The send command and its SMTP dialogue, in-process, against a scripted
// SMTP peer (split and multi-line replies, refusals at every step, a relay
// that falls silent: what a real relay will not do on demand) and a
// scripted POP3 peer for the login check; the address functions, the
// sender's own addresses, the permitted recipients and the daily limit.
// Sending through the test bed's real Postfix is in the end-to-end tests.
#include "addr.h"
#include "compose.h"
#include "send.h"

#include "abook.h"
#include "cgilib.h"
#include "fld.h"
#include "fld_site.h"
#include "loopback.h"
#include "ini.h"
#include "mime64.h"
#include "msgfile.h"
#include "mylock.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "scripted_peer.h"
#include "smtp_peer.h"
#include "tcplib.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using conn = scripted_peer::conn;

// ---- Address functions ------------------------------------------------------------

TEST(SendAddr, BareAddresses)
{
    struct tc {
        std::string in;
        std::optional<std::string> want;
    };
    for (const tc& c : std::vector<tc>{{"Ann Smith <ann@example.org>", "ann@example.org"},
                                       {"ann@example.org (Ann Smith)", "ann@example.org"},
                                       {"(Ann Smith) ann@example.org", " ann@example.org"},
                                       {"   ann@example.org", "ann@example.org"},
                                       {"no address here", std::nullopt},
                                       {"a@b <nothing>", "nothing"},
                                       {"<unclosed@example.org", "unclosed@example.org"},
                                       {"", std::nullopt}})
        EXPECT_EQ(addr_only(c.in), c.want) << c.in;

    EXPECT_EQ(addr_brkt(std::optional<std::string>("a@b")), "<a@b>");
    EXPECT_EQ(addr_brkt(std::optional<std::string>("<a@b>")), "<a@b>");
    EXPECT_EQ(addr_brkt(std::nullopt), "");
    EXPECT_EQ(addr_fix("word"), std::nullopt);
    EXPECT_EQ(addr_fix(std::string(600, 'a') + "@b")->size(), FIX_ADDR_MAX);
    EXPECT_EQ(addr_strnqcpy("\"Smith, Ann\" <a@b>, c@d", 100), " <a@b>, c@d");
    EXPECT_EQ(addr_strnqcpy("x \"unclosed, y@z", 100), "x ");
    EXPECT_EQ(addr_strnqcpy("abcdef", 4), "abc");
}

TEST(SendAddr, TokensOfAnAddressList)
{
    struct tc {
        std::string list;
        std::vector<std::string> want;
    };
    for (const tc& c : std::vector<tc>{
             {"two words, bob@example.org", {"two", "words", "bob@example.org"}},
             {"Ann <ann@x.org>,<b@y.org>", {"Ann", "ann@x.org", "b@y.org"}},
             {"\"Smith, J\" <j@x>", {"\"Smith, J\"", "j@x"}},
             {"a@x (the, boss), b@y", {"a@x", "(the, boss)", "b@y"}},
             {" ,, <> ", {}},
             {"J\xc3\xb6rg<j@x>", {"J\xc3\xb6rg", "j@x"}},
         }) {
        addr_next tok(c.list, ", <>");
        std::vector<std::string> got;
        while (auto t = tok()) got.emplace_back(*t);
        EXPECT_EQ(got, c.want) << c.list;
    }
    addr_next none("a b", "");
    EXPECT_EQ(none(), std::nullopt);
}

TEST(SendAddr, LocalNamesGetTheDomain)
{
    fld_site s;
    user_set_domain("mail.example");
    struct tc {
        std::string in, want;
    };
    for (const tc& c : std::vector<tc>{{"bob", "bob@mail.example"},
                                       {"Bob <bob>, ann@x.org, carl", "Bob <bob@mail.example>, ann@x.org, carl@mail.example"},
                                       {"\"Smith, J\" <j@x.org>", "\"Smith, J\" <j@x.org>"},
                                       {"a@x.org, ", "a@x.org, "},
                                       {"", ""}})
        EXPECT_EQ(abook_fix_local(c.in, 2048), c.want) << c.in;
    EXPECT_EQ(abook_fix_local(std::string(600, 'b'), 512).size(), 511u);
}

TEST(SendAddr, EntriesThatAreNoAddress)
{
    struct tc {
        std::string list;
        std::optional<std::string> bad;
    };
    for (const tc& c : std::vector<tc>{
             {"ann@x.org", std::nullopt},
             {"ann@x.org, Bob Smith <bob@x.org>,carl", std::nullopt},
             {"\"Smith, J\" <j@x.org>, Bob <bob>", std::nullopt},
             {"j@x.org (Smith, J)", std::nullopt},
             {"a@x.org,", std::nullopt},
             {"", std::nullopt},
             // The tokenizer would have sent these to "address@<domain>"
             // or to "ann@x.org" alone.
             {"not an address", "not an address"},
             {"a@x.org, not an address", "not an address"},
             {"Ann ann@x.org", "Ann ann@x.org"},
             {"@x.org", "@x.org"},
             {"ann@", "ann@"},
             {"ann@x@y.org", "ann@x@y.org"},
             {"Ann <ann@x.org", "Ann <ann@x.org"},
             {"Ann <ann@x.org> trailing", "Ann <ann@x.org> trailing"},
             {"Ann <>", "Ann <>"},
             {"\"open quote <a@x.org>", "\"open quote <a@x.org>"},
             {"a;b@x.org", "a;b@x.org"},
             {"\"john doe\"@x.org", "\"john doe\"@x.org"},
         })
        EXPECT_EQ(send_not_an_address(c.list), c.bad) << c.list;
}

TEST(SendAddr, TheSenderIsOneOfTheUsersOwnAddresses)
{
    fld_site s;
    user_set_domain("mail.example");
    user_record.xdflt_reply = "Ann <ann@mail.example>";
    user_record.xpop_name[1] = "pop.other.example";
    user_record.xpop_user[1] = "annie";
    user_record.xpop_name[2] = "pop.third.example";
    user_record.xpop_reply[2] = "boss@third.example";
    struct tc {
        std::string form, want;
    };
    for (const tc& c : std::vector<tc>{{"", "Ann <ann@mail.example>"},
                                       {"annie@pop.other.example", "annie@pop.other.example"},
                                       {"BOSS@third.example", "boss@third.example"},
                                       {"Evil <boss@third.example>", "boss@third.example"},
                                       {"ceo@bank.example", "Ann <ann@mail.example>"}}) {
        cgi_reset();
        form_put("reply", c.form);
        EXPECT_EQ(send_reply(), c.want) << c.form;
    }
    cgi_reset();
    user_record.xdflt_reply = "a@b@c";
    EXPECT_EQ(send_reply(), "a@b");
    user_record.xdflt_reply.clear();
    EXPECT_EQ(send_reply(), "ann@mail.example");
    ini_set(INI_REPLYTO_FIXED, "true");
    user_record.xdflt_reply = "other@x.org";
    form_put("reply", "boss@third.example");
    EXPECT_EQ(send_reply(), "ann@mail.example");
}

TEST(SendAddr, PermittedRecipientsAndTheDailyLimit)
{
    fld_site s;
    EXPECT_EQ(send_took("anyone@anywhere"), 1);
    ini_set(INI_VALID_TO, "*@example.org, !boss@example.org");
    EXPECT_EQ(send_took("ann@example.org"), 1);
    EXPECT_EQ(send_took("boss@example.org"), 0);
    EXPECT_EQ(send_took("ann@example.net"), 0);

    const time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    ini_set(INI_MAX_SENDS, "3");
    user_record.xsends = 1;
    user_record.xsend_day = lt.tm_yday;
    user_record.ui_changed = 0;
    send_day_count day;
    EXPECT_EQ(day.too_many(), 0);  // the second of the day
    EXPECT_EQ(day.too_many(), 1);  // the third reaches the limit
    EXPECT_EQ(day.count(), 3);
    EXPECT_EQ(g_user.xsends, 1);  // nothing counts before the relay took the message
    EXPECT_EQ(g_user.ui_changed, 0);
    day.sent();
    EXPECT_EQ(g_user.xsends, 2);
    EXPECT_EQ(g_user.ui_changed, 1);
    // A count of another day starts again, below the limit or at it.
    for (int before : {2, 1, 7}) {
        user_record.xsends = before;
        user_record.xsend_day = (lt.tm_yday + 1) % 365;
        send_day_count d;
        EXPECT_EQ(d.too_many(), 0) << before;
        d.sent();
        EXPECT_EQ(g_user.xsends, 1);
        EXPECT_EQ(g_user.xsend_day, lt.tm_yday);
    }
    send_day_count d;
    EXPECT_EQ(d.too_many(), 0);
    EXPECT_EQ(d.too_many(), 1);  // the third of the day
}

// ---- The dialogue ---------------------------------------------------------------------

// A POP3 peer that takes any login (the send checks the first account).
void pop_ok(const conn& c)
{
    c.send("+OK ready\r\n");
    for (std::string l; !(l = c.read_line()).empty();) {
        if (l == "quit") {
            c.send("+OK bye\r\n");
            return;
        }
        c.send("+OK\r\n");
    }
}

class Send : public ::testing::Test {
protected:
    void SetUp() override
    {
        pop = std::make_unique<scripted_peer>(pop_ok);
        user_record.xpop_name[0] = "127.0.0.1";
        user_record.xpop_user[0] = "ann";
        user_record.xpop_pass[0] = "s3cret-pass";
        ini_set(INI_PORT, std::to_string(pop->port()));
        ini_set(INI_POP_TIMEOUT, "5");
        ini_set(INI_TEMPLATES, std::string(TARVEL_SOURCE_DIR) + "/templates");
        user_set_domain("mail.example");
        user_record.xdflt_reply = "ann@mail.example";
        g_req.is_post = true;
        g_req.cmdline = true;
        form_put("utoken", "the-token");
        userdir_create(user_fname("x"));
    }
    void TearDown() override { pop_reset(); }

    // Runs the send against a relay that follows the script; the page.
    std::string send(const smtp_script& script)
    {
        smtp = std::make_unique<scripted_peer>([&script](const conn& c) { script.serve(c); });
        ini_set(INI_SMTPHOST, "127.0.0.1");
        ini_set(INI_SMTP_PORT, std::to_string(smtp->port()));
        g_pop.smtp_port = 0;
        ::testing::internal::CaptureStdout();
        result = r_send();
        std::string page = ::testing::internal::GetCapturedStdout();
        connections = smtp->connections();
        smtp.reset();  // waits for the peer to finish
        return page;
    }
    std::string upload(int k, std::string_view field, std::string_view content)
    {
        std::string p = site.path("up" + std::to_string(k));
        EXPECT_TRUE(write_text(p, content));
        g_cgi.uploads[static_cast<std::size_t>(k)] = {p, "application/octet-stream", "file.bin"};
        form_put(field, p);
        return p;
    }
    int copies() { return fld_readxov(g_user.xcopyfld) ? static_cast<int>(mainidx.records.size()) : -1; }
    bool error_has(std::string_view t) const { return g_out.etext.find(t) != std::string::npos; }

    fld_site site;
    std::unique_ptr<scripted_peer> pop, smtp;
    int result = -1;
    int connections = 0;  // to the relay, in the last send
};

TEST_F(Send, AWholeSendThroughSplitAndMultiLineRepliesWithAuthLogin)
{
    smtp_script s;
    // The greeting arrives in pieces and over two lines; the AUTH line is
    // neither the first nor the last of the EHLO reply.
    s.greeting = {"22", "0-mx.example ESMTP\r\n2", "20 ready\r\n"};
    ini_set(INI_SMTP_AUTH, "true");
    g_tcp.glog_send = true;  // the driver sets it from `log send`
    g_req.dodebug = true;
    g_out.pre_ini = false;
    g_out.log_file = site.path("send.log");
    form_put("to", "Ann Smith <ann@example.org>, bob@example.org");
    form_put("cc", "carl@example.org");
    form_put("bcc", "dora@example.org");
    form_put("subject", "Report");
    form_put("message", "Hello\n.\nBye");
    form_put("copyself", "on");
    const std::string path = upload(0, "attach", "attachment bytes");
    const std::string page = send(s);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_NE(page.find("Your message has been sent"), std::string::npos) << page;
    EXPECT_EQ(s.cmds(), (std::vector<std::string>{"ehlo mail.example", "auth login", "mail from:<ann@mail.example>",
                                                  "rcpt to:<ann@example.org>", "rcpt to:<bob@example.org>",
                                                  "rcpt to:<carl@example.org>", "rcpt to:<dora@example.org>", "data",
                                                  "quit"}));
    EXPECT_EQ(s.user, "ann");
    EXPECT_EQ(s.pass, "s3cret-pass");
    // The answers reach the log only masked.
    const std::string log = read_text(site.path("send.log"));
    std::string b64;
    sencode_base64("s3cret-pass", b64);
    EXPECT_EQ(log.find(b64), std::string::npos);
    EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
    EXPECT_NE(log.find("-> pass ****"), std::string::npos) << log;

    EXPECT_TRUE(s.text.ends_with("\r\n.\r\n"));
    EXPECT_NE(s.text.find("\r\nHello\r\n..\r\nBye\r\n"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.find("dora@"), std::string::npos);  // no Bcc line
    EXPECT_NE(s.text.find("YXR0YWNobWVudCBieXRlcw=="), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The copy is filed once the relay took the message, as the user wrote it.
    EXPECT_EQ(copies(), 1) << log;
    const std::string copy = read_text(fld_item(g_user.xcopyfld, rec_id(mainidx.records[0])));
    EXPECT_NE(copy.find("\nHello\n.\nBye\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find('\r'), std::string::npos);
    // No private work file is left.
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(user_fname("x")).parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("self")) << e.path();
}

TEST_F(Send, AuthLoginIsUsedWhenOfferedAndHeloFollowsOtherwise)
{
    struct tc {
        std::string ehlo, auth_end;
        std::vector<std::string> want;
    };
    const std::vector<tc> cases = {
        {"250-mx\r\n250 AUTH LOGIN\r\n", "235 ok\r\n", {"ehlo mail.example", "auth login", "mail from:<ann@mail.example>"}},
        {"250-mx\r\n250 AUTH PLAIN\r\n", "235 ok\r\n", {"ehlo mail.example", "helo mail.example", "mail from:<ann@mail.example>"}},
        {"250 mx\r\n", "235 ok\r\n", {"ehlo mail.example", "helo mail.example", "mail from:<ann@mail.example>"}},
        {"250-mx\r\n250 AUTH LOGIN\r\n", "535 no\r\n",
         {"ehlo mail.example", "auth login", "helo mail.example", "mail from:<ann@mail.example>"}},
        {"502 no ehlo\r\n", "235 ok\r\n", {"ehlo mail.example", "helo mail.example", "mail from:<ann@mail.example>"}},
    };
    ini_set(INI_SMTP_AUTH, "PLAIN");
    form_put("to", "bob@example.org");
    for (const tc& c : cases) {
        smtp_script s;
        s.ehlo = c.ehlo;
        s.auth_end = c.auth_end;
        send(s);
        EXPECT_EQ(result, 1) << c.ehlo << g_out.etext;
        std::vector<std::string> got = s.cmds();
        got.resize(std::min(got.size(), c.want.size()));
        EXPECT_EQ(got, c.want) << c.ehlo;
    }
}

TEST_F(Send, EveryRefusalEndsTheSendWithItsMessageAndFilesNoCopy)
{
    struct tc {
        const char* what;
        std::function<void(smtp_script&)> set;
        std::string error;
        bool text_sent;
    };
    const std::vector<tc> cases = {
        {"greeting", [](smtp_script& s) { s.greeting = {"554-no\r\n554 go away\r\n"}; }, "W1: Send failed 554 go away", false},
        {"sender", [](smtp_script& s) { s.mail = "553 not you\r\n"; }, "W1: Send failed 553 not you", false},
        {"To recipient", [](smtp_script& s) { s.rcpt = [](const std::string&) { return "550 no such user\r\n"; }; },
         "Rcpt to bob@example.org failed:550 no such user", false},
        {"Cc recipient",
         [](smtp_script& s) {
             s.rcpt = [](const std::string& l) { return l.find("carl") != std::string::npos ? "550-x\r\n550 nope\r\n" : "250 ok\r\n"; };
         },
         "W1: Send failed 550 nope", false},
        {"data", [](smtp_script& s) { s.data = "554 no data\r\n"; }, "W1: Send failed 554 no data", false},
        {"data answered as if done", [](smtp_script& s) { s.data = "250 ok\r\n"; }, "W1: Send failed 250 ok", false},
        {"not a reply", [](smtp_script& s) { s.mail = "hello there\r\n"; }, "W1: Send failed hello there", false},
        {"final dot", [](smtp_script& s) { s.end = "554 5.7.1 spam\r\n"; },
         "Sorry I could not send the message (554 5.7.1 spam)", true},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        g_out.etext.clear();
        form_put("to", "bob@example.org");
        form_put("cc", "carl@example.org");
        form_put("copyself", "on");
        form_put("message", "text");
        smtp_script s;
        c.set(s);
        const std::string page = send(s);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(error_has(c.error)) << g_out.etext;
        EXPECT_EQ(page.find("has been sent"), std::string::npos);
        EXPECT_EQ(!s.text.empty(), c.text_sent);
        EXPECT_EQ(s.cmds().back(), "quit");
        EXPECT_EQ(copies(), 0);
        EXPECT_EQ(g_pop.sk, -1);
    }
}

// The error texts escape what came from the form or the relay once, where
// they are written: "&lt;" on the page, never "&amp;lt;" nor markup.
TEST_F(Send, OutsideTextInItsErrorsIsEscapedOnce)
{
    struct tc {
        const char* what;
        std::function<void(smtp_script&)> set;
        std::string error;
    };
    const std::vector<tc> cases = {
        {"another's address as sender", [](smtp_script&) { form_put("reply", "<b>x&y</b>@z"); },
         "Send failed: &lt;b&gt;x&amp;y&lt;/b&gt;@z is not one of your addresses"},
        {"an unknown content type", [](smtp_script&) { form_put("content_type", "text/<b>&"); },
         "Send failed: content type not allowed text/&lt;b&gt;&amp;"},
        {"a recipient outside the permitted ones",
         [](smtp_script&) {
             ini_set(INI_VALID_TO, "*@example.org");
             form_put("to", "x&y@evil.example");
         },
         "Send failed: invalid to address x&amp;y@evil.example"},
        {"a refused recipient",
         [](smtp_script& s) {
             form_put("to", "x&y@example.org");
             s.rcpt = [](const std::string&) { return "550 <b>no</b> & gone\r\n"; };
         },
         "Rcpt to x&amp;y@example.org failed:550 &lt;b&gt;no&lt;/b&gt; &amp; gone"},
        {"a refused copy to the sender",
         [](smtp_script& s) {
             form_put("send_autocc", "on");
             s.rcpt = [](const std::string& l) { return l.find("ann@") != std::string::npos ? "550 <i>&</i>\r\n" : "250 ok\r\n"; };
         },
         "auto cc to sender ann@mail.example failed 550 &lt;i&gt;&amp;&lt;/i&gt;"},
        {"a refusing greeting", [](smtp_script& s) { s.greeting = {"554 <b>&</b>\r\n"}; },
         "W1: Send failed 554 &lt;b&gt;&amp;&lt;/b&gt;"},
        {"a refused message", [](smtp_script& s) { s.end = "554 <script>&\r\n"; },
         "Sorry I could not send the message (554 &lt;script&gt;&amp;)"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        cgi_reset();
        g_out.etext.clear();
        ini_set(INI_VALID_TO, "");
        form_put("utoken", "t");
        form_put("to", "bob@example.org");
        smtp_script s;
        c.set(s);
        send(s);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(error_has(c.error)) << g_out.etext;
        for (const char* twice : {"&amp;lt;", "&amp;gt;", "&amp;amp;", "<b>", "<i>", "<script>"})
            EXPECT_FALSE(error_has(twice)) << twice << " in " << g_out.etext;
    }
}

TEST_F(Send, NicknamesAreCompletedAndRecipientsRemembered)
{
    user_record.addr_books = "home";
    user_record.xadd_book = "auto";
    user_record.xautoadd = user_record.xautoadda = 1;
    user_record.ufrom = {};
    user_record.atfrom = 0;
    userdir_create(user_fname("x"));
    ASSERT_TRUE(write_text(user_fname("home.abk"), "pals = a@example.org, b@example.org\n"));
    ASSERT_TRUE(write_text(user_fname("auto.abk"), "a@example.org\n"));
    form_put("to", "pals, carl");
    form_put("cc", "pals");
    smtp_script s;
    send(s);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_EQ(s.cmds(), (std::vector<std::string>{"helo mail.example", "mail from:<ann@mail.example>",
                                                  "rcpt to:<a@example.org>", "rcpt to:<b@example.org>",
                                                  "rcpt to:<carl@mail.example>", "rcpt to:<a@example.org>",
                                                  "rcpt to:<b@example.org>", "data", "quit"}));
    EXPECT_NE(s.text.find("To: a@example.org, b@example.org, carl@mail.example\r\n"), std::string::npos) << s.text;
    // Each address once in the recent list and in the automatic book.
    EXPECT_EQ(g_user.ufrom[0], "a@example.org");
    EXPECT_EQ(g_user.ufrom[1], "b@example.org");
    EXPECT_EQ(g_user.ufrom[2], "carl@mail.example");
    EXPECT_EQ(g_user.ufrom[3], "");
    EXPECT_EQ(read_text(user_fname("auto.abk")), "a@example.org\nb@example.org\ncarl@mail.example");
}

TEST_F(Send, ARelayThatFallsSilentFailsTheStepWithAnEmptyReply)
{
    ini_set(INI_POP_TIMEOUT, "1");
    form_put("to", "bob@example.org");
    form_put("cc", "carl@example.org");
    smtp_script s;
    s.rcpt = [](const std::string& l) { return l.find("carl") != std::string::npos ? "silence" : "250 ok\r\n"; };
    const std::string page = send(s);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(error_has("W1: Send failed \n") || error_has("W1: Send failed <br>")) << g_out.etext;
    EXPECT_EQ(page.find("has been sent"), std::string::npos);
}

TEST_F(Send, WhatTheRelayTookCountsAgainstTheDailyLimit)
{
    const time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    ini_set(INI_MAX_SENDS, "3");
    user_record.xsend_day = lt.tm_yday;
    form_put("to", "a@example.org, b@example.org, c@example.org");
    smtp_script s;
    send(s);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(error_has("send failed not allowed > 3 messages in 1 day")) << g_out.etext;
    EXPECT_EQ(s.cmds(), (std::vector<std::string>{"helo mail.example", "mail from:<ann@mail.example>",
                                                  "rcpt to:<a@example.org>", "rcpt to:<b@example.org>", "quit"}));
    EXPECT_EQ(g_user.xsends, 0);  // nothing went: nothing counts

    // Only a message the relay took counts: one refused at its end counts
    // nothing, one taken counts its recipients.
    for (bool taken : {false, true}) {
        g_out.etext.clear();
        cgi_reset();
        form_put("utoken", "t");
        form_put("to", "a@example.org, b@example.org");
        user_record.xsends = 0;
        user_record.ui_changed = 0;
        smtp_script r;
        if (!taken) r.end = "554 5.7.1 spam\r\n";
        send(r);
        EXPECT_EQ(result, taken ? 1 : 0) << g_out.etext;
        EXPECT_EQ(g_user.xsends, taken ? 2 : 0) << taken;
        if (taken) {
            EXPECT_EQ(g_user.ui_changed, 1);  // the count is saved
        }
    }

    // The copy to myself counts too, and is no address-book entry.
    g_out.etext.clear();
    cgi_reset();
    form_put("utoken", "t");
    user_record.xsends = 0;
    user_record.xautoadd = 1;
    user_record.atfrom = 0;
    user_record.ufrom = {};
    form_put("to", "a@example.org");
    form_put("send_autocc", "on");
    smtp_script s2;
    send(s2);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_EQ(g_user.xsends, 2);
    EXPECT_NE(s2.cmds()[3], "");
    EXPECT_EQ(s2.cmds()[3], "rcpt to:<ann@mail.example>");
    EXPECT_EQ(g_user.ufrom[0], "a@example.org");
    EXPECT_EQ(g_user.ufrom[1], "");
    EXPECT_NE(s2.text.find("X-CC-Sender: ann@mail.example\r\n"), std::string::npos);
}

// The form's `page` names the page shown after the send.
TEST_F(Send, TheFormNamesThePageAfterTheSend)
{
    form_put("to", "bob@example.org");
    form_put("page", "ok");
    var_set("msg", "sent and shown on the page the form named");
    smtp_script s;
    const std::string page = send(s);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_NE(page.find("sent and shown on the page the form named"), std::string::npos) << page;
    EXPECT_EQ(page.find("Your message has been sent"), std::string::npos) << page;
}

TEST_F(Send, PermittedRecipientsAreCheckedOnEveryList)
{
    ini_set(INI_VALID_TO, "*@example.org");
    form_put("to", "bob@example.org");
    form_put("cc", "eve@elsewhere.example");
    smtp_script s;
    send(s);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(error_has("Send failed: invalid to address eve@elsewhere.example")) << g_out.etext;
    EXPECT_EQ(s.cmds()[2], "rcpt to:<bob@example.org>");
    EXPECT_EQ(s.cmds().back(), "quit");
}

TEST_F(Send, TheToListIsSplitBeforeItIsEncoded)
{
    form_put("to", "J\xc3\xb6rg<j@example.org>");
    form_put("content_type", "text/plain; charset=\"utf-8\"");
    smtp_script s;
    send(s);
    EXPECT_EQ(result, 1) << g_out.etext;
    EXPECT_EQ(s.cmds()[2], "rcpt to:<j@example.org>");
    EXPECT_NE(s.text.find("To: =?UTF-8?B?SsO2cmc=?=<j@example.org>\r\n"), std::string::npos) << s.text;
}

// A list of distinct addresses, at least n characters long, whose last
// recipient is last@example.org.
static std::string many_addresses(std::size_t n)
{
    std::string list = "last@example.org";
    for (int i = 0; list.size() < n; i++) list.insert(0, "person" + std::to_string(i) + "@example.org, ");
    return list;
}

TEST_F(Send, RefusedBeforeAnythingIsSent)
{
    struct tc {
        const char* what;
        std::function<void()> set;
        std::string error;
    };
    const std::vector<tc> cases = {
        {"read-only", [] { g_mylock.g_read_only = 1; }, "Server busy, please try again."},
        {"a line break in To", [] { form_put("to", "bob@example.org\r\nrcpt to:<x@y>"); }, "a control character in to"},
        {"a line break in Bcc", [] { form_put("bcc", "x@y\nDATA"); }, "a control character in bcc"},
        {"a header line in the subject", [] { form_put("subject", "hi\r\nBcc: x@y"); }, "a control character in subject"},
        {"another's address as sender", [] { form_put("reply", "ceo@bank.example"); }, "is not one of your addresses"},
        {"an unknown content type", [] { form_put("content_type", "text/x-evil"); }, "content type not allowed"},
        {"no recipient", [] { form_put("to", "To"); }, "To: must be specified"},
        {"an encrypted message", [] { form_put("pgpto", "key-1"); }, "Unable to encrypt message"},
        // A copy list is refused whole, never cut short of its last recipients.
        {"a Cc of 524 characters", [] { form_put("cc", many_addresses(524)); },
         "the Cc list is longer than 511 characters"},
        {"a Bcc of 524 characters", [] { form_put("bcc", many_addresses(524)); },
         "the Bcc list is longer than 511 characters"},
        {"a Cc that the mail domain makes too long",
         [] {
             user_set_domain("a-rather-long-mail-domain.example");
             std::string names = "n0";
             for (int i = 1; names.size() < 480; i++) names += ", n" + std::to_string(i);
             form_put("cc", names);
         },
         "the Cc list is longer than 511 characters"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        cgi_reset();
        query_put("x", "");
        g_out.etext.clear();
        g_req.is_post = true;
        g_mylock.g_read_only = 0;
        form_put("utoken", "t");
        form_put("to", "bob@example.org");
        const std::string path = upload(1, "attach", "some bytes");
        c.set();
        smtp_script s;
        send(s);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(error_has(c.error)) << g_out.etext;
        EXPECT_EQ(connections, 0);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A form of this site with the token is sent, also when the browser
    // hides its origin under the pages' no-referrer policy.
    cgi_reset();
    g_req.is_post = true;
    form_put("utoken", "t");
    form_put("to", "bob@example.org");
    setenv("HTTP_HOST", "mail.example", 1);
    setenv("HTTP_SEC_FETCH_SITE", "same-origin", 1);
    for (const char* origin : {"https://mail.example", "null"}) {
        setenv("HTTP_ORIGIN", origin, 1);
        smtp_script s;
        send(s);
        EXPECT_EQ(result, 1) << origin << g_out.etext;
    }
    unsetenv("HTTP_SEC_FETCH_SITE");
    unsetenv("HTTP_ORIGIN");
    unsetenv("HTTP_HOST");
}

TEST_F(Send, AFailedConnectNamesNoSettingsFile)
{
    form_put("to", "bob@example.org");
    ini_set(INI_SMTPHOST, "127.0.0.1");
    ini_set(INI_SMTP_PORT, std::to_string(loopback_free_port()));
    g_pop.smtp_port = 0;
    g_ini.config_file = "/etc/secret-place/tarvel.ini";
    const std::string path = upload(0, "attach", "some bytes");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(r_send(), 0);
    const std::string page = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(page.find("Cannot connect to SMTP host (127.0.0.1:"), std::string::npos) << page;
    EXPECT_EQ(page.find("secret-place"), std::string::npos) << page;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
