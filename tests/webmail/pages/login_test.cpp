#include "cgilib.h"
#include "ini.h"
#include "login.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "scripted_peer.h"
#include "session.h"
#include "user.h"
#include "var.h"
#include "wm_main.h"

#include "reset_all.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

class Login : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        reset_all_state();
        char t[] = "/tmp/logintplXXXXXX";
        dir = mkdtemp(t);
        ini_set(INI_TEMPLATES, dir.string());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Login, StrtrmTable)
{
    struct { std::string in, want; } cases[] = {
        {"joe  ", "joe"}, {"joe \r\nmore", "joe"}, {"joe\nx", "joe"}, {"", ""},
        {"   ", ""}, {"a b", "a b"}, {"\r\n", ""},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        strtrm(s);
        EXPECT_EQ(s, c.want) << c.in;
    }
}

TEST_F(Login, ValidUserFromListAndFile)
{
    user_record.xpop_user[0] = "joe";
    EXPECT_EQ(login_valid_user("joe"), 1);  // no list: everybody
    ini_set(INI_VALID_USER, "*, !joe");
    EXPECT_EQ(login_valid_user("joe"), 0);
    user_record.xpop_user[0] = "ann";
    EXPECT_EQ(login_valid_user("ann"), 1);

    std::ofstream(dir / "users.txt") << "ann extra\nBOB\n";
    ini_set(INI_VALID_USER, "@users.txt");
    EXPECT_EQ(login_valid_user("Ann"), 1);
    EXPECT_EQ(login_valid_user("bob"), 0);  // lines are compared as written
    EXPECT_EQ(login_valid_user("joe"), 0);

    ini_set(INI_VALID_USER, "@missing.txt");
    EXPECT_EQ(login_valid_user("ann"), 0);
    EXPECT_NE(g_out.etext.find("Can't open valid_address list {missing.txt}"), std::string::npos);

    // A list that exists but cannot be read refuses (root reads anything,
    // so a directory stands in for the unreadable file).
    std::filesystem::create_directory(dir / "unreadable");
    ini_set(INI_VALID_USER, "@unreadable");
    EXPECT_EQ(login_valid_user("ann"), 0);
    ini_set(INI_VALID_USER, "@");
    EXPECT_EQ(login_valid_user("ann"), 0);
}

TEST_F(Login, IpPrefixTable)
{
    struct { const char* stored; const char* cur; int n; bool want; } cases[] = {
        {"10.1.2.5", "10.1.2.99", 3, true},
        {"10.1.2.5", "10.1.3.5", 3, false},
        {"10.1.2.5", "10.9.9.9", 0, true},
        {"10.1.2.5", "10.1.2.5", 4, true},
        {"10.1.2.5", "10.1.2.55", 4, true},
        {"10.1.2.55", "10.1.2.5", 4, false},
        {"10.1", "10.2", 3, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(session_ip_match(c.stored, c.cur, c.n, nullptr), c.want) << c.stored << " " << c.cur;
}

TEST_F(Login, CookieTextsCarryTheSafeAttributes)
{
    g_req.g_dserver = "domain=mail.example; ";
    user_record.xuser = "joe@pop.example";
    session_make_token("joe@pop.example", "77");
    session_set_utok();
    session_set_utokc();
    ASSERT_TRUE(g_out.gutok && g_out.serve_utokc);
    EXPECT_EQ(g_out.gutok->rfind("Set-cookie: utok=joe@pop.example_", 0), 0u);
    for (const std::string* t : {&*g_out.gutok, &*g_out.serve_utokc}) {
        EXPECT_NE(t->find("domain=mail.example; HttpOnly; SameSite=Lax; expires="), std::string::npos) << *t;
        EXPECT_EQ(t->find("Secure"), std::string::npos);
        EXPECT_EQ(t->back(), '\n');
    }
    // The check number drawn at login is stored for the next request.
    EXPECT_NE(g_user.gutokc, 0);
    EXPECT_NE(g_out.serve_utokc->find("utokc=" + std::to_string(g_user.gutokc) + ";"), std::string::npos);

    g_req.g_http = "https://";
    std::string clear = session_clear_cookies_text();
    EXPECT_NE(clear.find("Set-cookie: utok=; domain=mail.example; expires=Thu, 01 Jan 1970"), std::string::npos);
    EXPECT_NE(clear.find("Set-cookie: utokc=; domain=mail.example; expires="), std::string::npos);
    EXPECT_NE(clear.find("Secure; "), std::string::npos);

    session_set_remember_me();
    ASSERT_TRUE(g_out.gcookie);
    EXPECT_NE(g_user.xcookie, 0);
    EXPECT_NE(g_out.gcookie->find("tvlsig=" + std::to_string(g_user.xcookie) + ";"), std::string::npos);
    session_clear_remember_me();
    EXPECT_EQ(g_user.xcookie, 0);
    EXPECT_NE(g_out.gcookie->find("Set-cookie: tvlid=; domain=mail.example; expires=Thu"), std::string::npos);
}

TEST_F(Login, AuthokChecksCodeAddressAndAllowList)
{
    user_record.xuser = "joe@pop.example";
    user_record.xtcode = 123456;
    g_session.xttcode = "123456";
    user_record.xremote_addr = "10.1.2.5";
    g_req.remote_addr = "10.1.2.99";
    EXPECT_EQ(user_authok(), 1);
    g_req.remote_addr = "10.1.3.5";
    EXPECT_EQ(user_authok(), 0);
    EXPECT_NE(g_out.etext.find("E45 Already connected from another machine (10.1.2.5)!=(10.1.3.5)"),
              std::string::npos);
    ini_set(INI_NO_IPCHECK, "true");
    EXPECT_EQ(user_authok(), 1);
    ini_set(INI_VALID_FROM_IP, "10.1.2.*");
    EXPECT_EQ(user_authok(), 0);
    g_session.xttcode = "123457";
    ini_set(INI_VALID_FROM_IP, "");
    EXPECT_EQ(user_authok(), 0);
    EXPECT_NE(g_out.etext.find("Invalid token for joe@pop.example"), std::string::npos);
    user_record.xtcode = 0;
    g_session.xttcode = "0";
    EXPECT_EQ(user_authok(), 0);
}

}  // namespace


namespace {

// A POP3 server that refuses every password (scripted: counts the logins
// it is asked for).
void refusing_server(const scripted_peer::conn& c)
{
    c.send("+OK ready\r\n");
    for (;;) {
        std::string l = c.read_line();
        if (l.empty()) return;
        if (l.rfind("user ", 0) == 0) c.send("+OK\r\n");
        else if (l.rfind("pass ", 0) == 0) c.send("-ERR [AUTH] Authentication failed.\r\n");
        else if (l == "quit") { c.send("+OK\r\n"); return; }
    }
}

TEST_F(Login, StoredPasswordStandsInOnlyForAServerThatCannotBeReached)
{
    // A server that hangs up before its greeting (scripted: a real one does
    // not on demand), and a port where nothing listens.
    scripted_peer refusing(refusing_server);
    scripted_peer mute([](const scripted_peer::conn&) {});
    int closed_port = 0;
    {
        scripted_peer gone([](const scripted_peer::conn&) {});
        closed_port = gone.port();
    }
    struct {
        const char* what;
        int port;
        const char* stored;
        const char* typed;
        int want;
        const char* kept;  // slot 0's password afterwards
    } cases[] = {
        {"refused, typed equals stored", refusing.port(), "stored", "stored", 0, ""},
        {"refused, typed differs", refusing.port(), "stored", "typed", 0, ""},
        {"refused, empty", refusing.port(), "", "", 0, ""},
        {"no greeting, typed equals stored", mute.port(), "stored", "stored", 1, "stored"},
        {"no server, typed equals stored", closed_port, "stored", "stored", 1, "stored"},
        {"no server, typed differs", closed_port, "stored", "typed", 0, ""},
        {"no server, empty", closed_port, "", "", 0, ""},
    };
    for (auto& c : cases) {
        pop_reset();
        g_session.checked = -1;
        ini_set(INI_PORT, std::to_string(c.port));
        ini_set(INI_POP_RETRY, "0");
        user_record.xuser = "joe@127.0.0.1";
        user_record.xpophost = "127.0.0.1";
        user_record.xpop_name[0] = "127.0.0.1";
        user_record.xpop_user[0] = "joe";
        user_record.xpop_pass[0] = c.stored;
        EXPECT_EQ(login_check_password(c.typed), c.want) << c.what;
        EXPECT_EQ(g_user.xpop_pass[0], c.kept) << c.what;
    }
    // The server was asked every time it could be.
    EXPECT_EQ(refusing.connections(), 3);
    pop_reset();
}

}  // namespace
