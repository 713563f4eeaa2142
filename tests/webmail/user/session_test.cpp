#include "cgilib.h"
#include "hide.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "session.h"
#include "user.h"
#include "var.h"

#include "reset_all.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
    }
};

TEST_F(Session, GetCookieTable)
{
    struct { std::string header; const char* name; std::string want; } cases[] = {
        {"utok=abc; utokc=5", "utok", "abc"},
        {"utok=abc; utokc=5", "utokc", "5"},
        {"xutok=evil; utok=good", "utok", "good"},
        {"xutok=evil", "utok", ""},
        {"a=1;utok=t2", "utok", "t2"},
        {"", "utok", ""},
        {"utok=" + std::string(99, 'v') + "; x=1", "utok", std::string(99, 'v')},
        {"utok=" + std::string(100, 'v') + "; x=1", "utok", ""},
        {"utok=" + std::string(150, 'v'), "utok", std::string(99, 'v')},
    };
    for (auto& c : cases) {
        setenv("HTTP_COOKIE", c.header.c_str(), 1);
        EXPECT_EQ(get_cookie(c.name), c.want) << c.header;
    }
}

TEST_F(Session, UserOnlyTable)
{
    struct { const char* id; const char* want; } cases[] = {
        {"joe@pop.example", "joe"},
        {"joe@corp.example@pop.example", "joe@corp.example"},
        {"joe", "joe"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(user_only(c.id), c.want) << c.id;
    ini_set(INI_PREFIX, "pre.");
    ini_set(INI_SUFFIX, ".suf");
    EXPECT_EQ(user_only_ns("pre.joe.suf@pop.example"), "joe");
    EXPECT_EQ(user_only_ns("pre@pop.example"), "");
}

TEST_F(Session, TokenCarriesTheCodeAndSplitsAtTheLastUnderscore)
{
    ini_set(INI_HIDE_KEY, "abcdefghijklmnopqrstuvwxyzabc");
    session_make_token("jo_e@pop.example", "123456789");
    std::string token = g_session.rutoken;
    ASSERT_EQ(token.rfind("jo_e@pop.example_", 0), 0u);

    session_reset();
    g_cgi.query.emplace_back("utoken", token);
    ASSERT_EQ(session_get_user(), 1);
    EXPECT_EQ(g_user.xuser, "jo_e@pop.example");
    EXPECT_EQ(g_session.xttcode, "123456789");
    EXPECT_EQ(var_find("utoken").empty(), false);
}

TEST_F(Session, TokenNeedsTheInstallationKey)
{
    ini_set(INI_HIDE_KEY, "abcdefghijklmnopqrstuvwxyzabc");
    session_make_token("joe@pop.example", "42");
    std::string token = g_session.rutoken;
    // The same id and code under another installation's key, or under the
    // bare user id, is another token.
    ini_set(INI_HIDE_KEY, "zyxwvutsrqponmlkjihgfedcbazyx");
    session_make_token("joe@pop.example", "42");
    EXPECT_NE(g_session.rutoken, token);
    EXPECT_NE(token, "joe@pop.example_" + x_hide("joe@pop.example", "42", session_day(time(nullptr))));
}

TEST_F(Session, TokensOfTwoUsersForOneCodeDiffer)
{
    ini_set(INI_HIDE_KEY, "abcdefghijklmnopqrstuvwxyzabc");
    session_make_token("ann@pop.example", "123456789");
    const std::string ann = g_session.rutoken.substr(g_session.rutoken.rfind('_') + 1);
    session_make_token("bob@pop.example", "123456789");
    const std::string bob = g_session.rutoken.substr(g_session.rutoken.rfind('_') + 1);
    ASSERT_EQ(ann.size(), bob.size());
    // Ann's own token gives no other user's: the hidden digits differ.
    for (std::size_t i = 0; i + 2 < ann.size(); i += 2) EXPECT_NE(ann.substr(i, 2), bob.substr(i, 2)) << i;
    // Nor does the key of one day serve another.
    EXPECT_NE(session_token_key("ann@pop.example", 10), session_token_key("ann@pop.example", 11));
    EXPECT_NE(session_token_key("ann@pop.example", 10), session_token_key("ann@pop.exampl", 10));
    EXPECT_EQ(session_token_key("ann@pop.example", 10).size(), SESSION_KEY_BYTES);
}

TEST_F(Session, TokenFromCookieAndMissingUnderscore)
{
    setenv("HTTP_COOKIE", "utok=nounderscore", 1);
    EXPECT_EQ(session_get_user(), 0);
    EXPECT_EQ(g_session.rutoken, "nounderscore");

    session_reset();
    user_reset();
    g_req.is_post = true;
    g_cgi.form.emplace_back("utoken", "joe%40pop.example_00");
    ASSERT_EQ(session_get_user(), 1);
    EXPECT_EQ(g_user.xuser, "joe@pop.example");
}

TEST_F(Session, DayNumberMovesWithLogoutTime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    time_t jan2_0300 = 1767322800;  // 2026-01-02 03:00 UTC
    EXPECT_EQ(session_day(jan2_0300), 1);
    ini_set(INI_LOGOUT_TIME, "4:00");
    EXPECT_EQ(session_day(jan2_0300), 0);
    ini_set(INI_LOGOUT_TIME, "3600");
    EXPECT_EQ(session_day(jan2_0300), 1);
}

}  // namespace
