// POP3 connection against a scripted peer (busy replies, silence, dropped
// connections and over-long lines are what a real server will not do on
// demand); the login against a real server is in the end-to-end tests.
#include "cgilib.h"
#include "ini.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "scripted_peer.h"
#include "session.h"
#include "tcplib.h"
#include "user.h"
#include "var.h"

#include "reset_all.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using conn = scripted_peer::conn;

// A well-behaved POP3 login: greeting, USER, PASS, then QUIT.
void good_server(const conn& c)
{
    c.send("+OK ready\r\n");
    for (;;) {
        std::string l = c.read_line();
        if (l.empty()) return;
        if (l.rfind("user ", 0) == 0) c.send("+OK\r\n");
        else if (l.rfind("pass ", 0) == 0) c.send("+OK logged in\r\n");
        else if (l == "quit") { c.send("+OK bye\r\n"); return; }
        else c.send("-ERR unknown\r\n");
    }
}

// Answers PASS with the given reply on the first connection only.
std::function<void(const conn&)> pass_reply_first(std::string reply)
{
    return [reply](const conn& c) {
        c.send("+OK ready\r\n");
        for (;;) {
            std::string l = c.read_line();
            if (l.empty()) return;
            if (l.rfind("user ", 0) == 0) c.send("+OK\r\n");
            else if (l.rfind("pass ", 0) == 0) c.send(c.index == 0 ? reply : "+OK in\r\n");
            else if (l == "quit") { c.send("+OK\r\n"); return; }
        }
    };
}

class Pop : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        g_pop.retry_wait = 0;
        user_record.xuser = "joe@127.0.0.1";
        user_record.xpop_user[0] = "joe";
        user_record.xpop_pass[0] = "secret";
    }
    void TearDown() override { pop_reset(); }
    void slot0_on(const scripted_peer& p)
    {
        user_record.xpop_name[0] = "127.0.0.1";
        ini_set(INI_PORT, std::to_string(p.port()));
    }
    static bool error_has(const char* text) { return g_out.etext.find(text) != std::string::npos; }
};

TEST_F(Pop, OpensOnceAndReusesTheSession)
{
    scripted_peer peer(good_server);
    slot0_on(peer);
    ASSERT_EQ(pop_open(0), 1) << g_out.etext;
    ASSERT_EQ(pop_open(0), 1);
    pop_close();
    EXPECT_EQ(g_pop.sk, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"user joe", "pass secret", "quit"}));
    EXPECT_FALSE(g_user.gbad);
}

TEST_F(Pop, BusyReplyIsRetriedOncePlainRefusalIsNot)
{
    {
        scripted_peer peer(pass_reply_first("-ERR [IN-USE] mailbox locked, try again later\r\n"));
        slot0_on(peer);
        EXPECT_EQ(pop_open(0), 1) << g_out.etext;
        pop_close();
        EXPECT_EQ(peer.connections(), 2);
    }
    output_reset();
    pop_reset();  // the port is read once per request
    {
        scripted_peer peer(pass_reply_first("-ERR [AUTH] Authentication failed.\r\n"));
        slot0_on(peer);
        EXPECT_EQ(pop_open(0), 0);
        EXPECT_EQ(peer.connections(), 1);
        EXPECT_TRUE(error_has("W10: Cannot login to host (127.0.0.1:"));
        EXPECT_TRUE(error_has("W11: User or Password incorrect for joe (-ERR [AUTH] Authentication failed.)"));
        EXPECT_TRUE(g_user.gbad);
        EXPECT_EQ(g_pop.sk, -1);
    }
}

TEST_F(Pop, BusyRetryWaitsBeforeReconnecting)
{
    scripted_peer peer(pass_reply_first("-ERR try again\r\n"));
    slot0_on(peer);
    g_pop.retry_wait = POP_RETRY_WAIT;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pop_open(0), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(POP_RETRY_WAIT));
}

TEST_F(Pop, SlotWithoutUserFallsBackToSlotZerosHost)
{
    scripted_peer home(good_server);
    scripted_peer other(good_server);
    slot0_on(home);
    user_record.xpop_name[1] = "127.0.0.1";
    user_record.xpop_port[1] = std::to_string(other.port());
    user_record.xpop_cur = 1;
    ASSERT_EQ(pop_open(1), 1) << g_out.etext;
    EXPECT_EQ(g_user.xpop_cur, 0);
    EXPECT_EQ(g_pop.curpop, 0);
    pop_close();
    EXPECT_EQ(home.connections(), 1);
    EXPECT_EQ(other.connections(), 0);  // slot 0's password never went there
}

TEST_F(Pop, ReplacingASessionSendsQuitFirst)
{
    scripted_peer a(good_server);
    scripted_peer b(good_server);
    slot0_on(a);
    user_record.xpop_name[2] = "127.0.0.1";
    user_record.xpop_port[2] = std::to_string(b.port());
    user_record.xpop_user[2] = "ann";
    user_record.xpop_pass[2] = "pw2";
    ASSERT_EQ(pop_open(0), 1);
    ASSERT_EQ(pop_open(2), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.lines().back(), "quit");
    pop_close();
}

// The connect waits as long as a reply may: the `pop_timeout` setting,
// its default when unset.
TEST_F(Pop, ConnectTimeOutFollowsThePopTimeOutSetting)
{
    scripted_peer peer(good_server);
    slot0_on(peer);
    ASSERT_EQ(pop_open(0), 1) << g_out.etext;
    EXPECT_EQ(tcp_connect_timeout(), 30);
    pop_reset();
    ini_set(INI_POP_TIMEOUT, "7");
    ASSERT_EQ(pop_open(0), 1) << g_out.etext;
    EXPECT_EQ(tcp_connect_timeout(), 7);
    pop_close();
}

TEST_F(Pop, SilenceGivesE27AndClosesTheConnection)
{
    scripted_peer peer([](const conn& c) {
        c.send("+OK ready\r\n");
        c.read_line();  // USER, never answered in time
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        c.send("+OK late\r\n");
        c.read_line();
    });
    slot0_on(peer);
    ini_set(INI_POP_TIMEOUT, "1");
    ini_set(INI_POP_RETRY, "0");
    EXPECT_EQ(pop_open(0), 0);
    EXPECT_TRUE(error_has("E27: Timeout reading from pop/smtp server"));
    EXPECT_EQ(g_pop.sk, -1);  // the late "+OK" can never answer a later command
    EXPECT_EQ(pop_readln(), 0);
}

TEST_F(Pop, DroppedConnectionGivesW12AndE28)
{
    scripted_peer peer([](const conn&) {});
    slot0_on(peer);
    ini_set(INI_POP_RETRY, "1");
    EXPECT_EQ(pop_open(0), 0);
    EXPECT_TRUE(error_has("W12: No initial response from POP host"));
    EXPECT_TRUE(error_has("E28: Error reading from pop/smtp"));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(g_pop.sk, -1);
}

TEST_F(Pop, OverlongLineComesInBoundedPieces)
{
    std::string big(5000, 'x');
    scripted_peer peer([&](const conn& c) {
        c.send(big + "\r\n+OK next\r\n");
        c.read_line();
    });
    std::string host = "127.0.0.1";
    g_pop.sk = tcp_openx(host, peer.port(), nullptr);
    ASSERT_GE(g_pop.sk, 0);
    std::size_t total = 0;
    int pieces = 0;
    while (total < big.size()) {
        ASSERT_EQ(pop_readln(), 1);
        EXPECT_LE(g_pop.reason.size(), POP_LINE_MAX);
        EXPECT_EQ(g_pop.reason.find_first_not_of('x'), std::string::npos);
        total += g_pop.reason.size();
        pieces++;
    }
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(total, big.size());
    ASSERT_EQ(pop_readln(), 1);
    EXPECT_EQ(g_pop.reason, "+OK next");
}

TEST_F(Pop, LineBreaksInCredentialsAreRefused)
{
    scripted_peer peer(good_server);
    slot0_on(peer);
    user_record.xpop_pass[0] = "pw\r\nDELE 1";
    EXPECT_EQ(pop_open(0), 0);
    user_record.xpop_pass[0] = "pw";
    user_record.xpop_user[0] = "joe\nx";
    EXPECT_EQ(pop_open(0), 0);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(pop_open_check("joe", "a\rb", "127.0.0.1"), 0);
    EXPECT_EQ(pop_open_check("", "pw", "127.0.0.1"), 0);
}

TEST_F(Pop, ValidPopListRefusesOtherHosts)
{
    scripted_peer peer(good_server);
    slot0_on(peer);
    ini_set(INI_VALID_POP, "*, !127.0.0.*");
    EXPECT_EQ(pop_open(0), 0);
    EXPECT_TRUE(error_has("Invalid POP host 127.0.0.1"));
    EXPECT_EQ(peer.connections(), 0);
}

// The child-account check asks only the site's own servers, at the site's
// port: a host the settings do not name gets no connection at all.
TEST_F(Pop, LoginCheckAsksOnlyTheSitesHosts)
{
    scripted_peer peer(good_server);
    ini_set(INI_PORT, std::to_string(peer.port()));
    ini_set(INI_POPHOST, "127.0.0.1");
    EXPECT_EQ(pop_open_check("bob", "pw", "127.0.0.1"), 1);
    pop_close();
    // The host users were made under reaches the new one.
    ini_set(INI_ORIGINAL_POPHOST, "old.example");
    EXPECT_EQ(pop_open_check("bob", "pw", "old.example"), 1);
    pop_close();
    ini_set(INI_ORIGINAL_POPHOST, "");
    const int seen = peer.connections();
    for (const char* host : {"127.0.0.2", "evil.example", ""}) {
        EXPECT_EQ(pop_open_check("bob", "pw", host), 0) << host;
        EXPECT_EQ(pop_host_configured(host), false) << host;
    }
    EXPECT_EQ(peer.connections(), seen);
    EXPECT_TRUE(error_has("Invalid POP host evil.example"));
    // A valid_pop list names more of the site's hosts.
    ini_set(INI_VALID_POP, "127.0.0.*");
    EXPECT_TRUE(pop_host_configured("127.0.0.2"));
    EXPECT_FALSE(pop_host_configured("evil.example"));
    EXPECT_EQ(peer.lines().front(), "user bob");
}

TEST_F(Pop, HostsPortsAndDomain)
{
    ini_set(INI_POPHOST, "pop.example");
    EXPECT_EQ(pop_host(3), "pop.example");
    user_record.xpop_name[3] = "other.example";
    EXPECT_EQ(pop_host(3), "other.example");
    user_record.xpop_name[0] = "old.example";
    ini_set(INI_ORIGINAL_POPHOST, "old.example");
    EXPECT_EQ(pop_host(0), "pop.example");

    struct { const char* port_text; int want; std::string sport; } slot_ports[] = {
        {"", 110, "110"}, {"0", 110, "0"}, {"995", 995, "995"},
    };
    for (auto& c : slot_ports) {
        user_record.xpop_port[1] = c.port_text;
        EXPECT_EQ(pop_port(1), c.want) << c.port_text;
        EXPECT_EQ(user_pop_port(1), c.sport) << c.port_text;
    }
    EXPECT_EQ(pop_port(0), 110);
    EXPECT_EQ(pop_smtp_port(), 25);

    ini_set(INI_SMTPHOST, "$pophost");
    user_record.xpop_cur = 3;
    EXPECT_EQ(pop_smtp_host(), "other.example");
    ini_set(INI_DOMAIN, "$pophost");
    EXPECT_EQ(user_domain(), "other.example");
    user_set_domain("mail.example");
    EXPECT_EQ(user_domain(), "mail.example");
    ini_set(INI_DOMAIN, "");
    pop_reset();
    user_reset();  // the mail domain of the request is the user record's
    EXPECT_EQ(user_domain(), tcp_hostname());
    EXPECT_EQ(pop_isok("+OK"), 1);
    EXPECT_EQ(pop_isok("-ERR"), 0);
    EXPECT_EQ(pop_isok(""), 0);
}

}  // namespace
