#include "ini.h"

#include <gtest/gtest.h>

#include "rt_fixture.h"

TEST(IniNames, TableOrderAndLookup)
{
    EXPECT_STREQ(ini_names[INI_TEMPLATES], "templates");
    EXPECT_STREQ(ini_names[INI_AT_POP], "@pop");
    EXPECT_STREQ(ini_names[INI_ALLOW_DOTDOT_SLASH], "allow../");
    EXPECT_STREQ(ini_names[INI_HIDE_KEY], "hide_key");
    EXPECT_EQ(ini_find("smtp_auth") + 1, INI_TESTWEB_PASS);
    EXPECT_EQ(ini_find("nope"), -1);
    EXPECT_EQ(ini_find("Debug"), -1);
}

TEST(IniScript, BaseName)
{
    struct { const char* script; const char* root; } cases[] = {
        {"/cgi-bin/web.cgi", "web"},
        {"/cgi-bin/web.cgi/", "web"},
        {"/cgi-bin/web.cgi/extra", "web"},
        {"", "tarvel"},
        {"C:\\www\\mail.exe", "mail"},
        {"/cgi-bin/", "tarvel"},
    };
    for (auto& c : cases) {
        ini_reset();
        ini_setscript(c.script);
        EXPECT_EQ(g_ini.rootname, c.root) << c.script;
        EXPECT_EQ(g_ini.path_script, c.script);
    }
}

class IniRead : public RtTest {
protected:
    std::string vhost = "www.example.org";

    // Writes the settings file "<root>.ini" beside the program path and reads it.
    int read_ini(const std::string& text, const std::string& root = "tarvel")
    {
        write(root + ".ini", text);
        return ini_read(path("prog.cgi"), vhost);
    }
};

TEST_F(IniRead, KeysValuesAndDefaults)
{
    g_ini.rootname = "vesk";
    lang_english();
    ASSERT_EQ(read_ini("# comment\n"
                       "Debug TRUE\n"
                       "\n"
                       "pophost   pop.example.org  \r\n"
                       "smtphost\n"
                       "domain \n"
                       "reply_prefix FALSE\n"
                       "templates /t1\n"
                       "templates /t2\n",
                       "prog"),
              1);
    EXPECT_EQ(g_ini.rootname, "prog");
    EXPECT_EQ(wm_ini_get(INI_DEBUG), "TRUE");
    EXPECT_EQ(ini_true(INI_DEBUG), 1);
    EXPECT_EQ(wm_ini_get(INI_POPHOST), "pop.example.org");
    EXPECT_FALSE(ini_is_set(INI_SMTPHOST));   // the key alone is ignored
    EXPECT_TRUE(ini_is_set(INI_DOMAIN));      // key and a blank store ""
    EXPECT_EQ(wm_ini_get(INI_DOMAIN), "");
    EXPECT_EQ(wm_ini_get(INI_REPLY_PREFIX), "");
    EXPECT_EQ(wm_ini_get(INI_TEMPLATES), "/t2");
    EXPECT_EQ(wm_ini_get(INI_LOCK_WAIT), "5");
    EXPECT_EQ(wm_ini_get(INI_POP_BUSY), "try again");
    EXPECT_EQ(wm_ini_get(INI_CACHE_POSTS), "true");
    EXPECT_EQ(g_ini.g_newpop, "pop.example.org");
    EXPECT_EQ(g_ini.config_file, path("prog.ini"));
    EXPECT_FALSE(g_out.pre_ini);
}

TEST_F(IniRead, TrueAndNoTrash)
{
    struct { const char* v; int t; int nt; } cases[] = {
        {"true", 1, 1}, {"TRUE", 1, 1}, {"True", 1, 0}, {"1", 1, 0}, {"yes", 0, 0}, {"", 0, 0},
    };
    for (auto& c : cases) {
        ini_set(INI_NO_TRASH, c.v);
        EXPECT_EQ(ini_true(INI_NO_TRASH), c.t) << c.v;
        EXPECT_EQ(no_trash(), c.nt) << c.v;
    }
    EXPECT_EQ(wm_ini_get(-1), "");
    EXPECT_EQ(wm_ini_get(INI_COUNT), "");
}

// A number reads as its declared default when its text is empty, out of
// its range, or (for a wrap column) 0; any other text reads as atoi would.
TEST_F(IniRead, NumbersKeepTheirDefaultsAndRanges)
{
    struct {
        int key;
        const char* text;  // nullptr: unset
        int want;
    } cases[] = {
        {INI_POP_TIMEOUT, nullptr, 30}, {INI_POP_TIMEOUT, "", 30},    {INI_POP_TIMEOUT, "7", 7},
        {INI_POP_TIMEOUT, "0", 30},     {INI_POP_TIMEOUT, "-3", 30},  {INI_POP_TIMEOUT, "abc", 30},
        {INI_POP_TIMEOUT, " +12s", 12},
        {INI_PORT, "65535", 65535},     {INI_PORT, "65536", 110},     {INI_PORT, "0", 110},
        {INI_SMTP_PORT, "", 25},        {INI_SMTP_PORT, "2525", 2525},
        {INI_READ_WRAP, "0", 85},       {INI_READ_WRAP, "-1", -1},    {INI_READ_WRAP, "40", 40},
        {INI_POP_RETRY, "0", 0},        {INI_POP_RETRY, "", 1},       {INI_POP_RETRY, "-2", -2},
        {INI_IPCHECK, "0", 0},          {INI_IPCHECK, "", 3},
        {INI_HASH_NUM, "500", 500},     {INI_HASH_NUM, "501", 2},     {INI_HASH_NUM, "0", 2},
        {INI_FETCH_MIN, "0", 0},        {INI_AUTO_LOGOUT_MINS, "abc", 0},
        {INI_POP_DELAY, "99999999999", 0},
    };
    for (auto& c : cases) {
        ini_reset();
        if (c.text) ini_set(c.key, c.text);
        EXPECT_EQ(ini_number(c.key), c.want) << ini_names[c.key] << "=" << (c.text ? c.text : "(unset)");
    }
    // After a read, what is stored for an unset number reads as its default.
    ini_reset();
    ASSERT_EQ(read_ini("pophost p\n"), 1);
    for (const ini_param& p : ini_params) {
        if (p.kind != ini_kind::number || !p.stored) continue;
        EXPECT_EQ(ini_number(p.key), p.dflt) << ini_names[p.key];
    }
}

TEST_F(IniRead, ReplyPrefixDefaultAndOldPop)
{
    ASSERT_EQ(read_ini("pophost a\noriginal_pophost a\n"), 1);
    EXPECT_EQ(wm_ini_get(INI_REPLY_PREFIX), ">");
    EXPECT_FALSE(g_ini.g_oldpop.has_value());
    ini_reset();
    ASSERT_EQ(read_ini("pophost a\noriginal_pophost b\n"), 1);
    ASSERT_TRUE(g_ini.g_oldpop.has_value());
    EXPECT_EQ(*g_ini.g_oldpop, "b");
}

TEST_F(IniRead, VirtualHostSections)
{
    const std::string text =
        "log_file base\n"
        "vhost www.example.org\n"
        "log_file ours\n"
        "vhost WWW.EXAMPLE.ORG\n"
        "log_file capitals\n"
        "vend\n"
        "vhost other.org\n"
        "log_file other\n"
        "unknown_key_in_skipped_section x\n"
        "vend\n"
        "pophost after\n";
    ASSERT_EQ(read_ini(text), 1);
    EXPECT_EQ(wm_ini_get(INI_LOG_FILE), "ours");
    EXPECT_EQ(wm_ini_get(INI_POPHOST), "after");
    EXPECT_EQ(log().find("E24"), std::string::npos);

    // The second read for another host overlays the first.
    vhost = "other.org";
    ASSERT_EQ(ini_read(path("prog.cgi"), vhost), 1);
    EXPECT_EQ(wm_ini_get(INI_LOG_FILE), "other");
}

TEST_F(IniRead, VhostMatchChangesLaterSections)
{
    setenv("RT_TEST_HOST", "Mail.Example.COM", 1);
    ASSERT_EQ(read_ini("vhost mail.example.com\n"
                       "pophost before\n"
                       "vend\n"
                       "vhost_match RT_TEST_HOST\n"
                       "vhost mail.example.com\n"
                       "smtphost after\n"
                       "vend\n"),
              1);
    EXPECT_EQ(vhost, "mail.example.com");
    EXPECT_FALSE(ini_is_set(INI_POPHOST));
    EXPECT_EQ(wm_ini_get(INI_SMTPHOST), "after");
    EXPECT_FALSE(ini_is_set(INI_VHOST_MATCH));

    setenv("RT_TEST_HOST", "Mail.Example.COM:8080", 1);
    ASSERT_EQ(ini_read(path("prog.cgi"), vhost), 1);
    EXPECT_EQ(vhost, "mail.example.com:8080");

    // A value that is no host name does not become the virtual host.
    setenv("RT_TEST_HOST", "evil.org; path=/\r\nX: y", 1);
    vhost = "www.example.org";
    ASSERT_EQ(ini_read(path("prog.cgi"), vhost), 1);
    EXPECT_EQ(vhost, "www.example.org");
    unsetenv("RT_TEST_HOST");
}

TEST_F(IniRead, UnknownKeyIsReportedWithItsLine)
{
    lang_english();
    std::string out = out_of([&] { ASSERT_EQ(read_ini("# first\n\nbogus <b>\npophost p\n"), 1); });
    EXPECT_NE(out.find("E24: Unknown ini file setting line 2 {bogus}"), std::string::npos) << out;
    EXPECT_NE(log().find("E24: Unknown ini file setting line 2 {bogus}"), std::string::npos);
    EXPECT_EQ(wm_ini_get(INI_POPHOST), "p");
}

TEST_F(IniRead, ListKeys)
{
    ASSERT_EQ(read_ini("work a-m /w1\n"
                       "work n-z\t/w2\n"
                       "work broken\n"
                       "match subject \"urgent\" hot red\n"
                       "match from\t\"!boss\" cool  blue sky\r\n"
                       "match nofield\n"
                       "tpl_set 3 $templates/big\n"
                       "tpl_set 0 /zero\n"
                       "tpl_set 30 /thirty\n"
                       "auto_login 2 http://b/x /spool/b &lang=de\n"
                       "auto_login 4 http://d/\n"
                       "auto_login 11 http://x/ /y\n"
                       "body_add a\n"
                       "body_add  b \n"
                       "templates /tpl\n"),
              1);
    ASSERT_EQ(g_ini.work.size(), 2u);
    EXPECT_EQ(g_ini.work[0].from, "a");
    EXPECT_EQ(g_ini.work[0].to, "m");
    EXPECT_EQ(g_ini.work[0].dir, "/w1");
    EXPECT_EQ(g_ini.work[1].from, "n");
    EXPECT_EQ(g_ini.work[1].to, "z");
    EXPECT_EQ(g_ini.work[1].dir, "/w2");

    ASSERT_EQ(g_ini.match.size(), 2u);
    EXPECT_EQ(g_ini.match[0].field, "from");  // newest first
    EXPECT_TRUE(g_ini.match[0].negate);
    EXPECT_EQ(g_ini.match[0].text, "boss");
    EXPECT_EQ(g_ini.match[0].var, "cool");
    EXPECT_EQ(g_ini.match[0].value, "blue sky");
    EXPECT_EQ(g_ini.match[1].field, "subject");
    EXPECT_EQ(g_ini.match[1].field_len, 7u);
    EXPECT_FALSE(g_ini.match[1].negate);
    EXPECT_EQ(g_ini.match[1].value, "red");

    EXPECT_EQ(g_ini.tpls[3], "$templates/big");
    EXPECT_EQ(g_ini.tpls[0], "");
    g_ini.user_tpl_set = 3;
    EXPECT_EQ(get_tpl_dir(), "/tpl/big");
    EXPECT_EQ(g_ini.tpls[3], "/tpl/big");
    g_ini.user_tpl_set = 5;
    EXPECT_EQ(get_tpl_dir(), "/tpl");

    EXPECT_EQ(g_ini.al_url[2], "http://b/x");
    EXPECT_EQ(g_ini.al_path[2], "/spool/b");
    EXPECT_EQ(g_ini.al_extra[2], "&lang=de");
    EXPECT_EQ(g_ini.al_url[4], "http://d/");
    EXPECT_EQ(g_ini.al_path[4], "");

    EXPECT_EQ(wm_ini_get(INI_BODY_ADD), "a\r\nb");
    // The second read of the same file does not double body_add.
    ASSERT_EQ(ini_read(path("prog.cgi"), vhost), 1);
    EXPECT_EQ(wm_ini_get(INI_BODY_ADD), "a\r\nb");
    EXPECT_EQ(g_ini.work.size(), 4u);
}

TEST_F(IniRead, ZrimgFollowsTheScriptPath)
{
    ini_setscript("/cgi-bin/tarvel.cgi");
    ASSERT_EQ(read_ini("pophost p\n"), 1);
    EXPECT_EQ(wm_ini_get(INI_ZRIMG), "/cgi-bin/tarvel.cgi");
    ini_set_path_script("/mail/go");
    EXPECT_EQ(wm_ini_get(INI_ZRIMG), "/mail/go");
    EXPECT_EQ(gzrimg(), "/mail/go");
    g_ini.path_script = "/direct";
    EXPECT_EQ(gzrimg(), "/direct");

    ini_reset();
    ASSERT_EQ(read_ini("zrimg /img\n"), 1);
    ini_set_path_script("/mail/go");
    EXPECT_EQ(gzrimg(), "/img");
}

TEST_F(IniRead, RequireCookiesEmptiesThePageToken)
{
    g_req.utoken = "tok";
    ASSERT_EQ(read_ini("require_cookies true\n"), 1);
    EXPECT_EQ(g_req.utoken, "");
}

TEST_F(IniRead, FilesTriedWhenNoneIsFound)
{
    // Without a settings file E21 and E23 name the three places, each
    // preceded by the note that no translation choice was made yet.
    g_ini.rootname = "vesk";
    std::string out;
    int r = 1;
    out = out_of([&] { r = ini_read("/nonexistent/dir/webmail.bin", vhost); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_ini.rootname, "webmail");
    EXPECT_EQ(out.find("Content-type: text/html\nReferrer-Policy: no-referrer\n"), 0u) << out;
    EXPECT_NE(out.find("E21: Unable to find ini file in {webmail.ini} <br>"), std::string::npos) << out;
    EXPECT_NE(out.find("E23: Also looked in {/nonexistent/dir/webmail.ini} <br> and {/etc/webmail.ini} <br>"),
              std::string::npos);
    EXPECT_EQ(count_of(out, "lang_get was called before lang_read"), 2);
    EXPECT_EQ(g_ini.config_file, "/etc/webmail.ini");
    EXPECT_EQ(g_ini.xroot, "/nonexistent/dir");

    ini_reset();
    output_reset();
    g_ini.rootname = "mail";
    out_of([&] { r = ini_read("/nonexistent/dir/webmail.bin", vhost); });
    EXPECT_EQ(g_ini.config_file, "/etc/mail.ini");

    // A script name gives the file's name; without one (a shell) the
    // program path or the "-ini" path does.
    struct {
        const char* script;
        const char* path;
        const char* want;
    } cases[] = {
        {"/cgi-bin/mail.cgi", "/nonexistent/dir/webmail.bin", "/etc/mail.ini"},
        {"/cgi-bin/tarvel.cgi", "/nonexistent/dir/site.ini", "/etc/tarvel.ini"},
        {"", "/nonexistent/dir/webmail.bin", "/etc/webmail.ini"},
        {"", "/nonexistent/dir/site.ini", "/etc/site.ini"},
        {"", "", "/etc/tarvel.ini"},
    };
    for (auto& c : cases) {
        ini_reset();
        output_reset();
        ini_setscript(c.script);
        out_of([&] { r = ini_read(c.path, vhost); });
        EXPECT_EQ(g_ini.config_file, c.want) << c.script << " " << c.path;
    }
}

TEST_F(IniRead, LongAndBinaryLinesStayBounded)
{
    lang_english();
    std::string text = "pophost " + std::string(2000, 'p') + "\n";
    text += std::string("smtphost a\0b\n", 13);
    text += "separator " + std::string(600, ' ') + "\n";
    out_of([&] { ASSERT_EQ(read_ini(text), 1); });
    EXPECT_LE(wm_ini_get(INI_POPHOST).size(), INI_LINE_MAX);
    EXPECT_EQ(wm_ini_get(INI_SMTPHOST), std::string("a\0b", 3));
}

TEST(IniTrim, Spaces)
{
    EXPECT_EQ(trim_spaces(" \t\v\f x y \r\n"), "x y");
    EXPECT_EQ(trim_spaces("   "), "");
    EXPECT_EQ(trim_spaces(std::string(600, 'a')).size(), INI_LINE_MAX);
}
