// The Varrow settings page as the built program serves it with the shipped
// templates: the site defaults for a user without a data file, the values
// of the file escaped on the page, the save that edits only what the page
// shows, and the saves and defaults that another site, or a request
// without the token, cannot make.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "nlib.h"

namespace {

constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\nsmtphost relay.example.net\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

const std::string DEFAULTS =
    "# site defaults\r\n"
    "check_mins 90\r\n"
    "friend postmaster@example.net\r\n";

// The user's file as the service left it.
const std::string SERVICE_FILE =
    "# ini file written by Varrow daemon 3.1\r\n"
    "smtp_address relay.example.net\r\n"
    "last_check 1700000000\r\n"
    "check_mins 30\r\n"
    "report_days 7\r\n"
    "hold_days 3\r\n"
    "current_held 4\r\n"
    "future_key kept by the service\r\n"
    "\r\n"
    "# List of Friends\r\n"
    "friend ann@example.org\r\n"
    "friend \"</textarea><b>x\"@example.org\r\n"
    "\r\n"
    "# List of Hostiles\r\n"
    "hostile <script>alert(1)</script>@spam.example\r\n"
    "mpoh held-1 " + std::string(700, 'm') + "\r\n"
    "intro_header short 1 2\r\n"
    "report_id 77\r\n"
    "offer_id 88\r\n";

struct vconf_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    vconf_site()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") +
                                          "dflt_reply joe@example.net\nreal_name Joe <i>Q</i>\n");
        site.write("work/vdefault.dat", DEFAULTS);
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    std::string vuser() const { return site.read(DIR + "/vuser.dat"); }
    cgi_result get(std::string_view query, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.get(std::string(query) + "&" + s.utoken(), env);
    }
    // A POST of the page's form: the token in the body unless told not to.
    // Both session cookies, as a browser sends them with any request.
    cgi_env cookies() const { return {{"HTTP_COOKIE", "utok=" + s.token + "; utokc=" + s.utokc}}; }
    cgi_result post(std::string_view fields, const cgi_env& extra = {}, bool token = true) const
    {
        cgi_env env = token ? s.cookie() : cookies();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.post("", std::string(fields) + (token ? "&" + s.utoken() : "") + "&must_lock=1", env);
    }
};

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

std::string textarea(const std::string& page, const std::string& name)
{
    const std::size_t a = page.find("name=\"" + name + "\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    return page.substr(b, page.find("</textarea>", b) - b);
}

TEST(VconfRequest, ThePageWritesTheSiteDefaultsOnlyForAMissingFile)
{
    vconf_site d;
    const cgi_result r = d.get("cmd=vconf");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "id=\"v_check_mins\" name=\"v_check_mins\" value=\"90\"")) << r.out;
    EXPECT_EQ(textarea(r.out, "v_friends"), "postmaster@example.net\n");
    EXPECT_TRUE(has(r.out, "<dd id=\"v_last_check\">not yet</dd>")) << r.out;
    // The defaults with this system's relay, and a pair of ids.
    const std::string file = d.vuser();
    EXPECT_EQ(file.rfind(DEFAULTS + "smtp_address relay.example.net\r\nreport_id ", 0), 0u) << file;
    EXPECT_TRUE(has(file, "\r\noffer_id ")) << file;

    // A file that is there is shown and left as it is.
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    const cgi_result again = d.get("cmd=vconf");
    EXPECT_TRUE(has(again.out, "value=\"30\"")) << again.out;
    EXPECT_EQ(d.vuser(), SERVICE_FILE);

    // One that cannot be read is reported, and not replaced by the defaults.
    std::filesystem::remove(d.site.path(DIR + "/vuser.dat"));
    std::filesystem::create_directory(d.site.path(DIR + "/vuser.dat"));
    const cgi_result bad = d.get("cmd=vconf");
    EXPECT_TRUE(has(bad.out, "The Varrow data file cannot be read")) << bad.out;
    EXPECT_FALSE(has(bad.out, "v_check_mins")) << bad.out;
    EXPECT_TRUE(std::filesystem::is_directory(d.site.path(DIR + "/vuser.dat")));
}

TEST(VconfRequest, EveryValueIsEscapedOnThePage)
{
    vconf_site d;
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    const cgi_result r = d.get("cmd=vconf");
    EXPECT_FALSE(has(r.out, "<script>")) << r.out;
    EXPECT_FALSE(has(r.out, "<i>Q")) << r.out;
    EXPECT_EQ(count_of(r.out, "</textarea>"), 5) << r.out;
    EXPECT_EQ(textarea(r.out, "v_friends"), "ann@example.org\n&quot;&lt;/textarea&gt;&lt;b&gt;x&quot;@example.org\n");
    EXPECT_EQ(textarea(r.out, "v_hostile"), "&lt;script&gt;alert(1)&lt;/script&gt;@spam.example\n");
    EXPECT_TRUE(has(r.out, "(Joe &lt;i&gt;Q&lt;/i&gt;)")) << r.out;
    EXPECT_TRUE(has(r.out, "<dd id=\"v_current_held\">4</dd>")) << r.out;
    // The first 16 characters of the local time text: "Www Mmm dd hh:mm".
    const time_t t = 1700000000;
    char buf[64];
    ASSERT_TRUE(ctime_r(&t, buf));
    EXPECT_TRUE(has(r.out, "<dd id=\"v_last_check\">" + std::string(buf, 16) + "</dd>")) << r.out;
}

TEST(VconfRequest, SaveChangesOnlyWhatThePageEdits)
{
    vconf_site d;
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    const cgi_result r = d.post("savevconf=Save&v_report_days=7&v_hold_days=3&v_check_mins=15&refresh=120"
                                "&v_friends=carol%40example.org%0D%0Adan%40example.org%0D%0A&v_offer="
                                "&v_wild_friends=&v_hostile=&v_wild_hostile=%2A%40spam.example");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Varrow settings saved")) << r.out;
    std::string want = SERVICE_FILE;
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t p = want.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        want.replace(p, from.size(), to);
    };
    replace("check_mins 30\r\n", "check_mins 15\r\n");
    replace("friend ann@example.org\r\nfriend \"</textarea><b>x\"@example.org\r\n",
            "friend carol@example.org\r\nfriend dan@example.org\r\n");
    replace("hostile <script>alert(1)</script>@spam.example\r\n", "");
    want += "\r\n# List of Generic Hostiles\r\ngen_hostile *@spam.example\r\n";
    EXPECT_EQ(d.vuser(), want);
    EXPECT_TRUE(has(d.site.read(DIR + "/user.dat"), "\nrefresh 120\n"));

    // A form without the lists (the WAP page) keeps them.
    const cgi_result wap = d.post("savevconf=1&v_report_days=9&v_hold_days=3&v_check_mins=15");
    EXPECT_TRUE(has(wap.out, "Varrow settings saved")) << wap.out;
    replace("report_days 7\r\n", "report_days 9\r\n");
    EXPECT_EQ(d.vuser(), want);
}

TEST(VconfRequest, NumbersAreCheckedBeforeTheSave)
{
    vconf_site d;
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    for (const char* bad : {"v_check_mins=", "v_check_mins=-1", "v_check_mins=15x", "v_hold_days=100001",
                            "v_report_days=+5", "refresh=9999999999"}) {
        const cgi_result r = d.post(std::string("savevconf=Save&v_friends=x%40y&") + bad);
        EXPECT_TRUE(has(r.out, "Error saving Varrow settings")) << bad << r.out;
        EXPECT_TRUE(has(r.out, "must be a number from 0 to 100000")) << bad << r.out;
        EXPECT_EQ(d.vuser(), SERVICE_FILE) << bad;
    }
}

TEST(VconfRequest, DefaultsButtonReplacesTheFile)
{
    vconf_site d;
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    const cgi_result r = d.post("dfltvconf=Back");
    EXPECT_TRUE(has(r.out, "value=\"90\"")) << r.out;
    EXPECT_EQ(d.vuser().rfind(DEFAULTS + "smtp_address relay.example.net\r\n", 0), 0u) << d.vuser();
    struct stat st{};
    ASSERT_EQ(stat(d.site.path(DIR + "/vuser.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VconfRequest, ChangesComeOnlyFromThisSitesFormWithTheToken)
{
    vconf_site d;
    struct {
        const char* what;
        bool post;
        const char* fields;
        cgi_env env;
        bool token;
    } cases[] = {
        {"save from another site", true, "savevconf=Save&v_friends=evil%40x", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
         true},
        {"save from another origin", true, "savevconf=Save&v_friends=evil%40x",
         {{"HTTP_ORIGIN", "http://evil.example"}}, true},
        {"save with the cookie alone", true, "savevconf=Save&v_friends=evil%40x", {}, false},
        {"defaults from another site", true, "dfltvconf=1", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, true},
        {"defaults by a link from another site", false, "cmd=dfltvconf", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
         true},
        {"defaults by a link without the token", false, "cmd=dfltvconf", {}, false},
    };
    for (auto& c : cases) {
        d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
        const cgi_result r = c.post ? d.post(c.fields, c.env, c.token)
                           : c.token ? d.get(c.fields, c.env)
                                     : d.site.get(c.fields, d.cookies());
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_TRUE(has(r.out, "That command")) << c.what << r.out;
        EXPECT_EQ(d.vuser(), SERVICE_FILE) << c.what;
    }
    // The page's own form, as a browser sends it under no-referrer, is taken.
    const cgi_result own = d.post("savevconf=Save&v_friends=ok%40x",
                                  {{"HTTP_ORIGIN", "null"}, {"HTTP_SEC_FETCH_SITE", "same-origin"}});
    EXPECT_TRUE(has(own.out, "Varrow settings saved")) << own.out;
    EXPECT_TRUE(has(d.vuser(), "\r\nfriend ok@x\r\n")) << d.vuser();
    // A link, even one with the token, changes nothing.
    d.site.write(DIR + "/vuser.dat", SERVICE_FILE);
    EXPECT_TRUE(has(d.get("cmd=dfltvconf").out, "That command needs the session in the request"));
    EXPECT_EQ(d.vuser(), SERVICE_FILE);
}

TEST(VconfRequest, WithoutASessionNothingIsShownOrWritten)
{
    vconf_site d;
    for (const char* q : {"cmd=vconf", "cmd=dfltvconf"}) {
        const cgi_result r = d.site.get(std::string(q) + "&utoken=joe%40127.0.0.1_1234");
        EXPECT_FALSE(has(r.out, "v_check_mins")) << q << r.out;
    }
    const cgi_result p = d.site.post("", "savevconf=1&v_friends=x&utoken=joe%40127.0.0.1_1234");
    EXPECT_FALSE(has(p.out, "Varrow settings saved")) << p.out;
    EXPECT_FALSE(nl_file_exists(d.site.path(DIR + "/vuser.dat")));
}

}  // namespace
