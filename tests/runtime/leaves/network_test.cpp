// The connection module against scripted peers: the poppassd, POP and SMTP
// dialogues line by line, which replies count as good, a refusal at each
// step, a silent server, a closed channel, hostile passwords, and what the
// messages show of a password.
#include "network.h"

#include "loopback.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_errors, g_debug;
void on_error(std::string_view t) { g_errors.emplace_back(t); }
void on_debug(std::string_view t) { g_debug.emplace_back(t); }

// A peer that greets, answers each line it reads with the next reply and,
// after the last one, hangs up at the next line. A scripted peer: a real
// poppassd cannot be made to give each of these answers.
std::unique_ptr<scripted_peer> replying(std::string greeting, std::vector<std::string> replies)
{
    return std::make_unique<scripted_peer>([greeting, replies](const scripted_peer::conn& c) {
        c.send(greeting + "\r\n");
        for (const std::string& r : replies) {
            if (c.read_line().empty()) return;
            c.send(r + "\r\n");
        }
        c.read_line();
    });
}

class Net : public ::testing::Test {
protected:
    net_conn c;
    void SetUp() override
    {
        g_errors.clear();
        g_debug.clear();
        reinit();
    }
    // A fresh start of the connection, with a time-out that a test failing
    // by a wait cannot make long.
    void reinit()
    {
        ASSERT_EQ(net_init(&c, on_error, on_debug), 1);
        net_set_timeout(&c, 5, 0);
    }
    // Every message both callbacks received, one a line.
    static std::string messages()
    {
        std::string all;
        for (const auto* v : {&g_errors, &g_debug})
            for (const std::string& m : *v) all += m + "\n";
        return all;
    }
    void poppassd(const scripted_peer& p, std::string_view user, std::string_view pass)
    {
        ASSERT_EQ(net_set_user(&c, user, pass), 1);
        ASSERT_EQ(net_set(&c, "127.0.0.1", p.port(), NET_POPPASS), 1);
    }
};

TEST_F(Net, PoppassdDialogueChangesThePasswordAndLogsNoPassword)
{
    auto p = replying("200 poppassd hello", {"200 your password please", "200 your new password please",
                                             "200 Password changed, thank-you.", "200 Bye."});
    poppassd(*p, "joe", "old%s%n pw");
    EXPECT_EQ(net_change_pass(&c, "new%d pw"), 1) << messages();
    EXPECT_EQ(net_send_quit(&c), 1);
    EXPECT_EQ(p->lines(), (std::vector<std::string>{"user joe", "pass old%s%n pw", "newpass new%d pw", "QUIT"}));
    EXPECT_EQ(net_check(&c, NET_POPPASS), 0);
    const std::string m = messages();
    EXPECT_EQ(m.find("old%s"), std::string::npos) << m;
    EXPECT_EQ(m.find("new%d"), std::string::npos) << m;
    EXPECT_NE(m.find("NET: Server <-- {pass ****}"), std::string::npos) << m;
    EXPECT_NE(m.find("NET: Server <-- {newpass ****}"), std::string::npos) << m;
    EXPECT_NE(m.find("NET: Password has been changed at POPPASS"), std::string::npos) << m;
}

TEST_F(Net, ARefusalAtEachStepFailsWithTheServersWords)
{
    const struct {
        const char* what;
        std::string greeting;
        std::vector<std::string> replies;
        int code;
        std::string text;
        std::size_t sent;  // lines the server read
    } cases[] = {
        {"wrong old password", "200 hi", {"200 password please", "500 Old password is incorrect."}, NET_E_LOGIN,
         "Incorrect Username/Password (500 Old password is incorrect.)", 2},
        {"unknown user", "200 hi", {"500 Unknown user"}, NET_E_LOGIN, "Incorrect Username/Password (500 Unknown user)", 1},
        {"new password refused", "200 hi", {"200 ok", "200 ok", "500 Password too short."}, 500,
         "500 Password too short.", 3},
        // Once counted as good: anything below 500, or without a number.
        {"4xx is no yes", "200 hi", {"400 try later"}, NET_E_LOGIN, "Incorrect Username/Password (400 try later)", 1},
        {"-ERR is no yes", "200 hi", {"200 ok", "-ERR no"}, NET_E_LOGIN, "Incorrect Username/Password (-ERR no)", 2},
        {"garbage is no yes", "200 hi", {"200 ok", "200 ok", "hello there"}, 0, "hello there", 3},
        {"a refusing greeting", "421 busy", {}, NET_E_CONNECT, "Failed to Connected to 127.0.0.1", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        reinit();
        auto p = replying(k.greeting, k.replies);
        poppassd(*p, "joe", "pw");
        EXPECT_EQ(net_change_pass(&c, "new-pw"), 0);
        EXPECT_EQ(net_lasterror(&c), k.code);
        EXPECT_EQ(net_texterror(&c), k.text);
        net_send_quit(&c);
        net_clear(&c);
        const auto lines = p->lines();
        ASSERT_GE(lines.size(), k.sent);
        // Nothing was sent past the refusal but the QUIT.
        EXPECT_TRUE(lines.size() == k.sent || (lines.size() == k.sent + 1 && lines.back() == "QUIT"))
            << testing::PrintToString(lines);
    }
}

TEST(NetReply, OnlyAPositiveAnswerOfTheChannelsProtocolIsGood)
{
    const struct {
        int channel;
        const char* line;
        int good;
    } cases[] = {
        {NET_POP, "+OK ready", 1},       {NET_POP, "-ERR no", 0},          {NET_POP, "200 ok", 0},
        {NET_POP, "", 0},                {NET_POPPASS, "200 ok", 1},       {NET_POPPASS, "299", 1},
        {NET_POPPASS, "300 go on", 0},   {NET_POPPASS, "499 no", 0},       {NET_POPPASS, "+OK", 0},
        {NET_POPPASS, "2000 ok", 0},     {NET_POPPASS, "20 ok", 0},        {NET_POPPASS, "no number", 0},
        {NET_SMTP, "250 ok", 1},         {NET_SMTP, "354 go ahead", 1},    {NET_SMTP, "221 bye", 1},
        {NET_SMTP, "450 later", 0},      {NET_SMTP, "550 no such user", 0}, {NET_SMTP, "garbage", 0},
        {NET_CHANNELS, "200 ok", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(check_cmd_response(k.channel, k.line), k.good) << k.channel << " " << k.line;
}

TEST_F(Net, NoServerListeningNamesTheHostThatFailed)
{
    const int port = loopback_free_port();
    ASSERT_GT(port, 0);
    ASSERT_EQ(net_set_user(&c, "joe", "pw"), 1);
    ASSERT_EQ(net_set(&c, "127.0.0.1", port, NET_POPPASS), 1);
    EXPECT_EQ(net_change_pass(&c, "new"), 0);
    EXPECT_EQ(net_lasterror(&c), NET_E_CONNECT);
    EXPECT_EQ(net_texterror(&c), "Failed to Connected to 127.0.0.1");
    std::string errors;
    for (const std::string& e : g_errors) errors += e + "\n";
    EXPECT_NE(errors.find("NET: Connection to Socket Failed."), std::string::npos) << errors;
    EXPECT_NE(errors.find("NET: Failed to connect to POPPASS port"), std::string::npos) << errors;
}

TEST_F(Net, ACommandOnAClosedChannelIsAnError)
{
    EXPECT_EQ(net_cmd(&c, NET_POP, "NOOP"), 0);
    EXPECT_EQ(net_lasterror(&c), ENOTCONN);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "NET: On 0 -- Channel is not open for command {NOOP}");
    EXPECT_EQ(net_printf(&c, NET_SMTP, "x"), 0);
    // Nothing is open: QUIT goes nowhere and is no error.
    g_errors.clear();
    EXPECT_EQ(net_send_quit(&c), 1);
    EXPECT_TRUE(g_errors.empty());

    // A server that hangs up: the channel is closed after it.
    scripted_peer p([](const scripted_peer::conn& k) {
        k.send("+OK hi\r\n");
        k.read_line();
    });
    ASSERT_EQ(net_set(&c, "127.0.0.1", p.port(), NET_POP), 1);
    ASSERT_EQ(net_pop_smtp_open(&c, NET_POP), 1);
    EXPECT_EQ(net_cmd(&c, NET_POP, "STAT"), 0);
    EXPECT_EQ(net_check(&c, NET_POP), 0);
    EXPECT_EQ(net_cmd(&c, NET_POP, "STAT"), 0);
    EXPECT_EQ(net_lasterror(&c), ENOTCONN);
}

TEST_F(Net, ASilentServerTimesOut)
{
    scripted_peer p([](const scripted_peer::conn& k) {
        k.send("200 hi\r\n");
        k.read_all();
    });
    net_set_timeout(&c, 0, 200000);
    poppassd(p, "joe", "pw");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net_change_pass(&c, "new"), 0);
    const auto send_took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(send_took, std::chrono::seconds(3));
    EXPECT_EQ(net_lasterror(&c), NET_E_LOGIN);
    EXPECT_NE(messages().find("NET: setting timeout failed"), std::string::npos) << messages();
}

TEST_F(Net, APasswordWithALineBreakIsNeverSent)
{
    auto p = replying("200 hi", {"200 ok", "200 ok", "200 ok"});
    poppassd(*p, "joe", "pw\r\nnewpass evil");
    EXPECT_EQ(net_change_pass(&c, "new"), 0);
    net_send_quit(&c);
    EXPECT_EQ(p->lines(), (std::vector<std::string>{"user joe", "QUIT"}));
    EXPECT_EQ(messages().find("evil"), std::string::npos) << messages();

    reinit();
    auto q = replying("200 hi", {"200 ok", "200 ok", "200 ok"});
    poppassd(*q, "joe", "pw");
    EXPECT_EQ(net_change_pass(&c, std::string("new\0pw", 6)), 0);
    EXPECT_EQ(net_change_pass(&c, std::string(NET_LINE_MAX, 'x')), 0);
    EXPECT_EQ(net_set_user(&c, "joe", std::string("pw\0x", 4)), 0);
    net_send_quit(&c);
    EXPECT_EQ(q->lines(), (std::vector<std::string>{"user joe", "pass pw", "QUIT"}));
}

TEST_F(Net, HostsAreNumericAddressesOrNames)
{
    const struct {
        const char* host;
        bool opens;
    } cases[] = {
        {"127.0.0.1", true},
        {"LocalHost", true},
        // A name may begin with a digit: it is looked up, not read as an address.
        {"1.example.invalid", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.host);
        reinit();
        g_debug.clear();
        auto p = replying("+OK hi", {});
        ASSERT_EQ(net_set(&c, k.host, p->port(), NET_POP), 1);
        EXPECT_EQ(net_pop_smtp_open(&c, NET_POP), k.opens ? 1 : 0) << messages();
        if (!k.opens) {
            EXPECT_NE(messages().find("NET: gethostbyname failed."), std::string::npos) << messages();
        }
        net_clear(&c);
    }
    EXPECT_EQ(net_set(&c, "", 110, NET_POP), 0);
    EXPECT_EQ(net_texterror(&c), "Memory Allocation Error -- in net_set");
    EXPECT_EQ(net_set(&c, "h", 110, 3), 0);
    EXPECT_EQ(net_set_user(&c, "joe", ""), 0);
    EXPECT_EQ(net_texterror(&c), "Memory Allocation Error -- in net_set_user");
}

TEST_F(Net, PopPathLogsInWithUserAndPass)
{
    auto p = replying("+OK POP3 ready", {"+OK", "+OK logged in", "+OK bye"});
    ASSERT_EQ(net_set_user(&c, "joe", "pw"), 1);
    ASSERT_EQ(net_set(&c, "127.0.0.1", p->port(), NET_POP), 1);
    EXPECT_EQ(net_open(&c), 0) << messages();
    net_send_quit(&c);
    EXPECT_EQ(p->lines(), (std::vector<std::string>{"user joe", "pass pw", "QUIT"}));

    reinit();
    auto q = replying("+OK POP3 ready", {"+OK", "-ERR [AUTH] Authentication failed."});
    ASSERT_EQ(net_set_user(&c, "joe", "bad"), 1);
    ASSERT_EQ(net_set(&c, "127.0.0.1", q->port(), NET_POP), 1);
    EXPECT_EQ(net_open(&c), NET_E_LOGIN);
    EXPECT_EQ(net_texterror(&c), "Incorrect Username/Password (-ERR [AUTH] Authentication failed.)");
    EXPECT_NE(messages().find("NET: Pop Password/Username Failed"), std::string::npos);

    reinit();
    EXPECT_EQ(net_open(&c), NET_E_NOPORT);
    EXPECT_EQ(net_texterror(&c), "Connection not POP/SMTP/POPPASS");
}

TEST_F(Net, SmtpPathSendsAMessageAfterThePopLogin)
{
    auto pop = replying("+OK ready", {"+OK", "+OK", "+OK bye"});
    std::string data;
    scripted_peer smtp([&data](const scripted_peer::conn& k) {
        k.send("220-mail.example first line\r\n220 mail.example ready\r\n");
        for (const char* r : {"250 hello", "250 ok", "250 ok", "250 ok"}) {
            k.read_line();
            k.send(std::string(r) + "\r\n");
        }
        k.read_line();  // DATA
        k.send("354 go ahead\r\n");
        data = k.read_until("\r\n.\r\n");
        k.send("250 queued\r\n");
        k.read_line();
        k.send("221 bye\r\n");
    });
    ASSERT_EQ(net_set_user(&c, "joe", "pw"), 1);
    ASSERT_EQ(net_set(&c, "127.0.0.1", pop->port(), NET_POP), 1);
    ASSERT_EQ(net_set(&c, "127.0.0.1", smtp.port(), NET_SMTP), 1);
    ASSERT_EQ(net_open(&c), 0) << messages();
    EXPECT_EQ(net_send(&c, "joe@example.org", {"ann@example.org", "bob@example.org"},
                       "Subject: hi\n\n.hidden\nbody\r\n"),
              1)
        << messages();
    net_send_quit(&c);
    const auto lines = smtp.lines();
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("HELO ")) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"MAIL FROM:<joe@example.org>", "RCPT TO:<ann@example.org>",
                                        "RCPT TO:<bob@example.org>", "DATA", "QUIT"}));
    EXPECT_EQ(data, "To: ann@example.org, bob@example.org\r\nFrom: joe@example.org\r\nSubject: hi\r\n\r\n"
                    "..hidden\r\nbody\r\n.\r\n");
    EXPECT_EQ(pop->lines(), (std::vector<std::string>{"user joe", "pass pw", "QUIT"}));
}

TEST_F(Net, SmtpRefusalsStopTheMessage)
{
    auto smtp = replying("220 ready", {"250 hello", "250 ok", "550 no such user"});
    ASSERT_EQ(net_set(&c, "127.0.0.1", smtp->port(), NET_SMTP), 1);
    ASSERT_EQ(net_pop_smtp_open(&c, NET_SMTP), 1);
    ASSERT_EQ(net_cmd(&c, NET_SMTP, "HELO me"), 1);
    EXPECT_EQ(net_send(&c, "joe@example.org", {"nobody@example.org"}, "text"), 0);
    EXPECT_EQ(net_texterror(&c), "550 no such user");
    EXPECT_NE(messages().find("NET: Could not send Message to: {nobody@example.org}"), std::string::npos);
    // An address that would break the command line is refused before it.
    EXPECT_EQ(net_send(&c, "joe@example.org", {"a@b> NOTIFY=x"}, "text"), 0);
    EXPECT_EQ(net_send(&c, "joe@example.org", {}, "text"), 0);
    net_send_quit(&c);
    EXPECT_EQ(smtp->lines().size(), 4u) << testing::PrintToString(smtp->lines());
}

TEST(NetText, MessagesOfTheErrorCodes)
{
    EXPECT_EQ(net_texterror(nullptr), "NET has not been defined");
    EXPECT_EQ(net_init(nullptr, nullptr, nullptr), 0);
    net_conn c;
    ASSERT_EQ(net_init(&c, nullptr, nullptr), 1);
    const struct {
        int code;
        const char* reply;
        const char* want;
    } cases[] = {
        {0, "", "Unexpected Error"},
        {NET_E_LOGIN, "", "Incorrect Username/Password (unknown)"},
        {NET_E_CONNECT, "", "Failed to Connected to 'invalid ip address'"},
        {NET_E_HELO, "", "SMTP 'HELO' command failed"},
        {NET_E_TYPE, "", "Connection Type Not Expected"},
        {ECONNREFUSED, "", "Connection refused"},
        {554, "554 no", "554 no"},
    };
    for (const auto& k : cases) {
        c.last_error = k.code;
        c.last_reply = k.reply;
        EXPECT_EQ(net_texterror(&c), k.want) << k.code;
    }
}

TEST(NetDeathTest, UseBeforeInitStopsTheProgram)
{
    net_conn c;
    EXPECT_EXIT(net_cmd(&c, NET_POP, "NOOP"), ::testing::ExitedWithCode(1), "Error Using Network before Init");
}

}  // namespace
