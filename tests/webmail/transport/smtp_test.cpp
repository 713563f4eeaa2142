// The SMTP client against scripted peers: replies split over reads and
// lines, over-long and endless replies, a relay that falls silent or goes
// away (each told in both ways the dialogues use), refused command
// arguments, the AUTH LOGIN challenges, and the one close of its socket.
// Whole dialogues through the client are in the send and forward tests.
#include "smtp.h"

#include "output.h"
#include "reset_all.h"
#include "scripted_peer.h"
#include "tcplib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using conn = scripted_peer::conn;

class Smtp : public ::testing::Test {
protected:
    void SetUp() override { reset_all_state(); }
    void TearDown() override { reset_all_state(); }
    // A client connected to the peer.
    void open(smtp_client& c, const scripted_peer& peer)
    {
        std::string host = "127.0.0.1";
        ASSERT_TRUE(c.connect(host, peer.port(), nullptr));
    }
    static bool error_has(std::string_view t) { return g_out.etext.find(t) != std::string::npos; }
};

TEST(SmtpCode, ReplyCodes)
{
    struct tc {
        std::string line;
        int code;
    };
    for (const tc& c : std::vector<tc>{{"250 ok", 250}, {"250-more", 250}, {"354", 354}, {"5xx bad", -1},
                                       {"hello", -1}, {"2500 ok", -1}, {"", -1}, {"25", -1}})
        EXPECT_EQ(smtp_code(c.line), c.code) << c.line;
}

TEST_F(Smtp, WholeRepliesHoweverTheyArrive)
{
    struct tc {
        const char* what;
        std::vector<std::string> pieces;  // sent with a pause between them
        std::string last;
        std::size_t lines;
    };
    const std::vector<tc> cases = {
        {"three lines in one read", {"250-first\r\n250-second\r\n250 last\r\n"}, "250 last", 3},
        {"cut inside a line and inside its line end", {"25", "0-a\r", "\n250 b\r\n"}, "250 b", 2},
        {"bare line feeds", {"220-one\n220 two\n"}, "220 two", 2},
        {"an over-long line skipped to its end", {"250-" + std::string(5000, 'x') + "\r\n250 after\r\n"}, "250 after", 2},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.what);
        scripted_peer peer([&t](const conn& c) {
            for (std::size_t i = 0; i < t.pieces.size(); i++) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                c.send(t.pieces[i]);
            }
            c.send("221 next\r\n");
            c.read_line();
        });
        smtp_client c(smtp_faults::page, 5);
        open(c, peer);
        std::vector<std::string> lines;
        EXPECT_EQ(c.read_reply(&lines), smtp_code(t.last));
        EXPECT_EQ(c.reason(), t.last);
        EXPECT_EQ(lines.size(), t.lines);
        for (const std::string& l : lines) EXPECT_LE(l.size(), SMTP_LINE_MAX);
        // The next reply is read from where this one ended.
        EXPECT_EQ(c.read_reply(), 221);
        EXPECT_EQ(c.reason(), "221 next");
        c.drop();
    }
}

TEST_F(Smtp, AReplyThatCannotBeReadFailsAndClosesTheConnection)
{
    struct tc {
        const char* what;
        std::function<void(const conn&)> peer;
        smtp_faults faults;
        std::string reason, error;
    };
    auto silent = [](const conn& c) { c.read_all(); };
    auto gone = [](const conn&) {};
    auto endless = [](const conn& c) {
        std::string reply;
        for (int i = 0; i < SMTP_REPLY_LINES_MAX + 1; i++) reply += "250-more\r\n";
        c.send(reply);
        c.read_all();
    };
    const std::vector<tc> cases = {
        {"silence, on the page", silent, smtp_faults::page, "", "E27: Timeout reading from pop/smtp server"},
        {"silence, as a reply", silent, smtp_faults::reply, "500 Timeout", ""},
        {"a closed connection, on the page", gone, smtp_faults::page, "", "E28: Error reading from pop/smtp (Socket closed)"},
        {"a closed connection, as a reply", gone, smtp_faults::reply, "500 Closed", ""},
        {"a reply without an end", endless, smtp_faults::reply, "500 ERROR Message too long", "smtp error Message too long"},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.what);
        g_out.etext.clear();
        scripted_peer peer(t.peer);
        {
            smtp_client c(t.faults, 1);
            open(c, peer);
            EXPECT_EQ(c.greeting(), false);
            EXPECT_EQ(c.reason(), t.reason);
            if (!t.error.empty()) EXPECT_TRUE(error_has(t.error)) << g_out.etext;
            else EXPECT_TRUE(g_out.etext.empty()) << g_out.etext;
            // A late reply can never answer the next command: nothing more
            // is sent, not even QUIT.
            EXPECT_FALSE(c.is_open());
            EXPECT_FALSE(c.helo("x.example"));
            EXPECT_EQ(c.quit(), -1);
        }
        EXPECT_TRUE(peer.lines().empty());
    }
}

TEST_F(Smtp, ACommandArgumentWithAControlCharacterIsNeverSent)
{
    scripted_peer peer([](const conn& c) {
        c.send("220 hi\r\n");
        for (std::string l; !(l = c.read_line()).empty();) c.send(l == "quit" ? "221 bye\r\n" : "250 ok\r\n");
    });
    for (smtp_faults f : {smtp_faults::page, smtp_faults::reply}) {
        smtp_client c(f, 5);
        open(c, peer);
        ASSERT_TRUE(c.greeting());
        for (const std::string& bad : std::vector<std::string>{"a@b\r\nrset", "a@b\ndata", std::string("a@b\0x", 5), "a\x7f@b"})
            EXPECT_FALSE(c.rcpt_to("<" + bad + ">")) << bad;
        EXPECT_EQ(c.reason(), f == smtp_faults::page ? "" : "500 Not sent");
        EXPECT_TRUE(c.rcpt_to("<a@b>"));
        EXPECT_EQ(c.quit(), 221);
    }
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"rcpt to:<a@b>", "quit", "rcpt to:<a@b>", "quit"}));
}

// The object says QUIT to a relay that still listens, once, whichever way
// the dialogue ended.
TEST_F(Smtp, QuitOnceWhenTheClientGoes)
{
    scripted_peer peer([](const conn& c) {
        c.send("220 hi\r\n");
        for (std::string l; !(l = c.read_line()).empty();) c.send(l == "quit" ? "221 bye\r\n" : "550 no\r\n");
    });
    {
        smtp_client c(smtp_faults::reply, 5);
        open(c, peer);
        ASSERT_TRUE(c.greeting());
        EXPECT_FALSE(c.mail_from("<a@b>"));
        EXPECT_EQ(c.reason(), "550 no");
    }
    {
        smtp_client c(smtp_faults::reply, 5);
        open(c, peer);
        ASSERT_TRUE(c.greeting());
        EXPECT_EQ(c.quit(), 221);
        EXPECT_FALSE(c.is_open());
    }
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"mail from:<a@b>", "quit", "quit"}));
}

// A write that fails has closed the socket (tcp_send): the client must not
// close that number again, which by then may name another file. The send
// log line of the failed text comes after that close: a file opened there
// takes the socket's number.
bool g_write_failed = false;
int g_reused = -1;
void open_after_write_failure(nl_level, std::string_view text, bool)
{
    if (text.find("Socket write failed") != std::string_view::npos) g_write_failed = true;
    else if (g_write_failed && g_reused < 0 && text.starts_with("-> "))
        g_reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST_F(Smtp, AQuitThatCannotBeSentClosesTheSocketOnce)
{
    scripted_peer peer([](const conn& c) {
        c.send("220 hi\r\n");
        c.read_all();
    });
    g_write_failed = false;
    g_reused = -1;
    g_tcp.glog_send = true;
    {
        smtp_client c(smtp_faults::page, 5);
        open(c, peer);
        ASSERT_TRUE(c.greeting());
        const int sock = c.fd();
        // The relay can no longer be written to: QUIT fails in tcp_send,
        // which closes the socket.
        ASSERT_EQ(shutdown(sock, SHUT_WR), 0);
        nl_set_sink(open_after_write_failure);
        EXPECT_EQ(c.quit(), -1);
        output_install_sink();
        ASSERT_EQ(g_reused, sock);
        EXPECT_FALSE(c.is_open());
    }
    EXPECT_NE(fcntl(g_reused, F_GETFD), -1) << "the file that took the socket's number was closed";
    close(g_reused);
}

TEST_F(Smtp, AuthLoginAnswersEachChallenge)
{
    struct tc {
        const char* what;
        std::vector<std::string> challenges;  // each answered by one line
        std::string end;
        int result;
        std::vector<std::string> answers;
    };
    const std::vector<tc> cases = {
        {"user name and password", {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n"}, "235 ok\r\n", 1, {"YW5u", "cHc="}},
        {"a challenge of the code alone", {"334\r\n", "334 UGFzc3dvcmQ6\r\n"}, "235 ok\r\n", 1, {"*", "cHc="}},
        {"a refused login", {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n"}, "535 no\r\n", 0, {"YW5u", "cHc="}},
        {"too many challenges", {"334 eA==\r\n", "334 eA==\r\n", "334 eA==\r\n", "334 eA==\r\n"}, "235 ok\r\n", 0,
         {"*", "*", "*", "*"}},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<std::string> got;
        {
            scripted_peer peer([&](const conn& c) {
                c.send("220 hi\r\n");
                if (c.read_line().starts_with("ehlo ")) c.send("250-mx\r\n250 AUTH LOGIN\r\n");
                c.read_line();  // auth login
                for (const std::string& ch : t.challenges) {
                    c.send(ch);
                    got.push_back(c.read_line());
                }
                c.send(t.end);
                c.read_all();
            });
            smtp_client c(smtp_faults::page, 5);
            open(c, peer);
            ASSERT_TRUE(c.greeting());
            EXPECT_EQ(smtp_auth(c, "mail.example", "ann", "pw"), t.result);
            c.drop();
        }
        EXPECT_EQ(got, t.answers);
    }
}

}  // namespace
