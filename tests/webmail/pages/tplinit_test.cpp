#include "cgilib.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "session.h"
#include "template.h"
#include "tplinit.h"
#include "user.h"
#include "var.h"
#include "wm_main.h"

#include "reset_all.h"

#include <gtest/gtest.h>

namespace {

class TplInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        g_ini.path_script = "/cgi-bin/tarvel.cgi";
        g_req.g_server = "mail.example";
        g_req.g_server_port = 80;
    }
};

TEST_F(TplInit, SortOrderTable)
{
    struct { const char* sort_on; const char* on, *field, *dir; } cases[] = {
        {"-date", "-date", "date", "ascending"},
        {"date", "date", "date", "descending"},
        {"", "arrival", "arrival", "ascending"},
    };
    for (auto& c : cases) {
        user_record.sort_on = c.sort_on;
        tpl_init();
        EXPECT_EQ(var_find("sort_on"), c.on) << c.sort_on;
        EXPECT_EQ(var_find("sort_field"), c.field) << c.sort_on;
        EXPECT_EQ(var_find("sort_direction"), c.dir) << c.sort_on;
    }
}

TEST_F(TplInit, ServerPort)
{
    tpl_init();
    EXPECT_EQ(var_find("server"), "mail.example");
    EXPECT_EQ(var_find("vhost_port"), "");
    g_req.g_server_port = 8080;
    tpl_init();
    EXPECT_EQ(var_find("server"), "mail.example:8080");
    EXPECT_EQ(var_find("vhost_port"), ":8080");
}

TEST_F(TplInit, TokenLinksAndLoggedOut)
{
    user_record.xuser = "joe@pop.example";
    session_make_token("joe@pop.example", "5");
    tpl_init();
    std::string tok = var_find("utoken");
    EXPECT_EQ(tok.rfind("joe@pop.example_", 0), 0u);
    EXPECT_EQ(var_find("b_list"), "/cgi-bin/tarvel.cgi?cmd=list&amp;utoken=" + tok);
    EXPECT_EQ(var_find("logged_out"), "");

    ini_set(INI_REQUIRE_COOKIES, "true");
    var_set("utoken", "");
    tpl_init();
    EXPECT_EQ(var_find("utoken"), "");
    EXPECT_EQ(var_find("b_list"), "/cgi-bin/tarvel.cgi?cmd=list&amp;utoken=");

    user_record.gbad = true;
    tpl_init();
    EXPECT_EQ(var_find("logged_out"), "true");
}

TEST_F(TplInit, AccountListWidthAndSeparator)
{
    user_record.xpop_name[0] = "pop.example";
    user_record.xpop_user[0] = "joe";
    user_record.xpop_name[2] = "other.example";
    user_record.xpop_user[2] = "fifteen_letters";
    user_record.xpop_name[3] = "third.example";
    user_record.xpop_user[3] = "ann@corp.example";
    user_record.xpop_cur = 3;
    ini_set(INI_POPLIST_WIDTH, "10");
    tpl_init();
    EXPECT_EQ(var_find("poplist"),
              "<option value=\"0\"> joe@pop.ex"
              "</option>\n<option value=\"2\" >fifteen_le"
              "</option>\n<option value=\"3\" selected>ann@corp.e");
    EXPECT_EQ(var_find("pop_cur"), "3");
    ini_set(INI_POPLIST_WIDTH, "");
    ini_set(INI_SEPARATOR, "||");
    tpl_init();
    EXPECT_EQ(var_find("poplist").rfind("joe@pop.example</option>", 0), 0u);
}

TEST_F(TplInit, ValuesFromTheRequestAndUserFilesAreEscaped)
{
    user_record.xuser = "joe@pop.example";
    user_record.uvar1 = "<script>x</script>";
    user_record.xreal_name = "\"Joe\" & co";
    g_req.g_vhost = "a<b";
    g_req.guser_agent = "agent <b>";
    g_cgi.query.emplace_back("docmd", "cmd=list\"><script>");
    g_cgi.query.emplace_back("attachment_names", "<i>");
    g_cgi.query.emplace_back("fwdedit", "<u>");
    tpl_init();
    EXPECT_EQ(var_find("uvar1"), "&lt;script&gt;x&lt;/script&gt;");
    EXPECT_EQ(var_find("real_name"), "&quot;Joe&quot; &amp; co");
    EXPECT_EQ(var_find("vhost"), "a&lt;b");
    EXPECT_EQ(var_find("user_agent"), "agent &lt;b&gt;");
    EXPECT_EQ(var_find("docmd"), "cmd=list&quot;&gt;&lt;script&gt;");
    EXPECT_EQ(var_find("attachment_names"), "&lt;i&gt;");
    EXPECT_EQ(var_find("fwdedit"), "&lt;u&gt;");
}

TEST_F(TplInit, ReplyKeptAndNoUser)
{
    user_record.xdflt_reply = "joe@mail.example";  // the saved reply address (send_reply)
    var_set("reply", "set by the handler");
    tpl_init();
    EXPECT_EQ(var_find("from"), "joe@mail.example");
    EXPECT_EQ(var_find("reply"), "set by the handler");
    EXPECT_EQ(var_find("user_dir"), "");
    EXPECT_EQ(var_find("user"), "");
    EXPECT_EQ(var_find("fuser"), "");
    EXPECT_NE(var_find("copyright").find("target=\"_top\""), std::string::npos);
}

}  // namespace
