// The options page as the built program serves it with the shipped
// templates: every field saved, read back by a new request and shown again
// with the same value, escaped for its place; what the save refuses or
// cuts, and says so; the choices made at its edges; and the
// saves that only a form of this site, with the session token, can make.
#include "cgi_run.h"
#include "cgi_session.h"
#include "encode.h"
#include "hide.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string ID = "joe@127.0.0.1";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\ndomain example.net\nfetch_min 200\n";

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

using fields = std::vector<std::pair<std::string, std::string>>;

std::string encoded(const fields& f)
{
    std::string out;
    for (const auto& [k, v] : f) out += "&" + k + "=" + url_encode_all(v);
    return out;
}

// The value attribute of the control with that id or name ("(none)"
// without one).
std::string value_of(const std::string& page, const std::string& id)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("(id|name)=\"" + id + "\"[^>]* value=\"([^\"]*)\"")))
        return "(none)";
    return m[2].str();
}

std::string textarea(const std::string& page, const std::string& id)
{
    const std::size_t a = page.find("id=\"" + id + "\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    return page.substr(b, page.find("</textarea>", b) - b);
}

bool checked(const std::string& page, const std::string& id)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("(id|name)=\"" + id + "\"([^>]*)>"))) return false;
    return has(m[2].str(), "checked");
}

// The value of the option marked selected in a select ("" when none is).
std::string selected(const std::string& page, const std::string& id)
{
    std::size_t a = page.find("id=\"" + id + "\"");
    if (a == std::string::npos) a = page.find("name=\"" + id + "\"");
    if (a == std::string::npos) return "(none)";
    const std::string sel = page.substr(a, page.find("</select>", a) - a);
    std::smatch m;
    if (std::regex_search(sel, m, std::regex("<option selected value=\"([^\"]*)\"|<option value=\"([^\"]*)\"[^>]*selected")))
        return m[1].matched ? m[1].str() : m[2].str();
    return "";
}

std::string slot(int n, std::string_view host, std::string_view user, std::string_view pass,
                 std::string_view port = "110")
{
    return "pophost " + std::to_string(n) + " " + std::string(host) + "\t" + std::string(user) + "\t" +
           x_hide(ID, pass, HIDE_PASSWORD_SEED) + "\t0\t\t" + std::string(port) + "\n";
}

// The stored password of slot n ("" when the slot is not in the file).
std::string stored_pass(const std::string& dat, int n)
{
    std::smatch m;
    const std::regex re("\npophost " + std::to_string(n) + " [^\t\n]*\t[^\t\n]*\t([^\t\n]*)\t");
    if (!std::regex_search(dat, m, re)) return "";
    return x_unhide(ID, m[1].str(), HIDE_PASSWORD_SEED);
}

// The value of a key's line of the settings file ("(none)" without one).
std::string line_of(const std::string& dat, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(dat, m, std::regex("(^|\n)" + key + " ([^\n]*)"))) return "(none)";
    return m[2].str();
}

struct options_site {
    cgi_site site;
    cgi_session s;
    explicit options_site(std::string_view extra = "", std::string_view file_extra = "")
        : site(std::string(SETTINGS) + std::string(extra))
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings(ID, "joe", "pw") + "folder 1 Trash Can\nfolder 3 Work\n" +
                                          std::string(file_extra));
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    // The options page of a new request.
    cgi_result page(std::string_view query = "cmd=config") const
    {
        return site.get(std::string(query) + "&" + s.utoken(), s.cookie());
    }
    // A save of the options form, as the page posts it: the options page
    // comes back (the message list would take a page size of its own).
    cgi_result save(fields f, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        f.insert(f.begin(), {"page", "config"});
        return site.post("", "saveconfig=Save&" + s.utoken() + encoded(f), env);
    }
    std::string dat() const { return site.read(DIR + "/user.dat"); }
};

}  // namespace

TEST(ConfigRequest, EveryFieldComesBackAsItWasSaved)
{
    options_site o("tpl_set 2 $templates\n");
    const std::string sig = "Joe \"Q\" <b>\\n\nsecond line & more";
    const cgi_result r = o.save({
        {"pop_name1", "pop.example.org"}, {"pop_port1", "1995"}, {"pop_user1", "joe<x>"},
        {"pop_pass1", "s3cr\"t"}, {"pop_reply1", "Joe <joe@example.org>"}, {"pop_del1", "on"},
        {"pop_cur", "1"}, {"popall", "on"}, {"nosortpick", "on"}, {"wysiwyg", "on"},
        {"r_header0", "Subject"}, {"r_contains0", "\"urgent\" <now>"}, {"r_action0", "Move"},
        {"r_dstfld0", "Work"}, {"r_iscase0", "on"},
        {"r_header1", "From"}, {"r_contains1", "boss@corp"}, {"r_action1", "Forward"},
        {"r_addr1", "me@home.example"},
        {"accept_from", "ann@example.org\r\n*@trusted.example\r\n\"Bob & Co\" <bob@example.org>\r\n"},
        {"reject_from", "<script>@spam.example\r\n"},
        {"dflt_reply", "Joe <joe@example.net>"}, {"real_name", "Joe \"The\" <Q>"}, {"sig", sig},
        {"sort_on", "-subject:"}, {"refresh", "600"}, {"max_download_kbytes", "900"},
        {"max_download_msgs", "40"}, {"page_size", "25"}, {"wml_page_size", "7"}, {"tpl_set", "2"},
        {"setcookie", "on"}, {"setcookie", ""},
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Options saved")) << r.out;
    EXPECT_FALSE(has(r.out, "Not saved")) << r.out;
    EXPECT_TRUE(has(r.out, "Set-cookie: tvlid=joe@127.0.0.1; ")) << r.out;

    const std::string dat = o.dat();
    EXPECT_EQ(stored_pass(dat, 1), "s3cr\"t");
    EXPECT_EQ(stored_pass(dat, 0), "pw");
    EXPECT_FALSE(has(dat, "s3cr")) << dat;

    // A new request reads the file and shows every value again, escaped.
    const cgi_result p = o.page();
    ASSERT_EQ(p.status, 0);
    const std::string& page = p.out;
    EXPECT_FALSE(has(page, "<script>")) << page;
    EXPECT_FALSE(has(page, "<b>")) << page;
    const struct {
        const char* id;
        std::string want;
    } values[] = {
        {"pop_name1", "pop.example.org"}, {"pop_port1", "1995"}, {"pop_user1", "joe&lt;x&gt;"},
        {"pop_pass1", "********"}, {"pop_reply1", "Joe &lt;joe@example.org&gt;"}, {"pop_name2", ""},
        {"r_contains0", "&quot;urgent&quot; &lt;now&gt;"}, {"r_addr1", "me@home.example"}, {"r_contains2", ""},
        {"dflt_reply", "Joe &lt;joe@example.net&gt;"}, {"real_name", "Joe &quot;The&quot; &lt;Q&gt;"},
        {"refresh", "600"}, {"max_download_kbytes", "900"}, {"max_download_msgs", "40"},
        {"page_size", "25"}, {"wml_page_size", "7"},
    };
    for (const auto& v : values) EXPECT_EQ(value_of(page, v.id), v.want) << v.id;
    EXPECT_EQ(textarea(page, "sig"), "Joe &quot;Q&quot; &lt;b&gt;\\n\nsecond line &amp; more");
    EXPECT_EQ(textarea(page, "accept_from"),
              "ann@example.org\n*@trusted.example\n&quot;Bob &amp; Co&quot; &lt;bob@example.org&gt;\n");
    EXPECT_EQ(textarea(page, "reject_from"), "&lt;script&gt;@spam.example\n");
    for (const char* id : {"pop_del1", "popall", "nosortpick", "wysiwyg", "r_iscase0", "setcookie", "pop_del2"})
        EXPECT_TRUE(checked(page, id)) << id;
    for (const char* id : {"nosortaddr", "r_iscase1"}) EXPECT_FALSE(checked(page, id)) << id;
    EXPECT_EQ(selected(page, "pop_cur"), "1");
    EXPECT_EQ(selected(page, "sort_on"), "-subject:");
    EXPECT_EQ(selected(page, "tpl_set"), "2");
    EXPECT_EQ(selected(page, "r_header0"), "Subject");
    EXPECT_EQ(selected(page, "r_action0"), "Move");
    EXPECT_EQ(selected(page, "r_dstfld0"), "Work");
    EXPECT_EQ(selected(page, "r_action1"), "Forward");

    // The page posted back as it stands changes nothing, the kept password
    // (shown as a placeholder) included.
    const cgi_result again = o.save({
        {"pop_name1", "pop.example.org"}, {"pop_port1", "1995"}, {"pop_user1", "joe<x>"},
        {"pop_pass1", "********"}, {"pop_reply1", "Joe <joe@example.org>"}, {"pop_del1", "on"},
        {"accept_from", "ann@example.org\n*@trusted.example\n\"Bob & Co\" <bob@example.org>\n"},
        {"reject_from", "<script>@spam.example\n"}, {"sig", sig}, {"tpl_set", "2"}, {"popall", "on"},
        {"nosortpick", "on"}, {"wysiwyg", "on"},
    });
    EXPECT_FALSE(has(again.out, "Not saved")) << again.out;
    const std::string dat2 = o.dat();
    EXPECT_EQ(stored_pass(dat2, 1), "s3cr\"t");
    for (const char* key : {"af:", "rf:", "sig", "pophost 1", "rule 0", "rule 1", "tpl_set", "sort_on"})
        EXPECT_EQ(line_of(dat2, key), line_of(dat, key)) << key;
    EXPECT_EQ(textarea(o.page().out, "accept_from"), textarea(page, "accept_from"));
}

TEST(ConfigRequest, TheWapPageShowsAndSavesItsFields)
{
    options_site o("wml true\n");
    const cgi_result r = o.save({{"wml_page_size", "4"}, {"real_name", "Joe & <Q>"}});
    EXPECT_TRUE(has(r.out, "text/vnd.wap.wml")) << r.out;
    const cgi_result p = o.page();
    EXPECT_TRUE(has(p.out, "name=\"wml_page_size\" format=\"*N\" value=\"4\"")) << p.out;
    EXPECT_TRUE(has(p.out, "value=\"Joe &amp; &lt;Q&gt;\"")) << p.out;
}

TEST(ConfigRequest, RefusedValuesAreNamedAndLeaveTheirSettingAlone)
{
    const struct {
        const char* what;
        fields f;
        const char* said;
        const char* key;  // the line that stays as it was
    } cases[] = {
        {"a line break in the real name", {{"real_name", "Joe\r\nparent evil@x"}},
         "Not saved: The real name holds a control character", "real_name"},
        {"a control character in the reply address", {{"dflt_reply", "a\x01@b"}},
         "Not saved: The reply address holds a control character", "dflt_reply"},
        {"a tab in a host", {{"pop_name2", "a\tb"}, {"pop_user2", "x"}},
         "Not saved: The host of account 3 holds a control character", "pophost 2"},
        {"a host valid_pop does not allow", {{"pop_name2", "evil.example"}, {"pop_user2", "x"}},
         "Not saved: account 3 may not use the host evil.example", "pophost 2"},
        {"another login host", {{"pop_name0", "evil.example"}},
         "Not saved: account 1 may not use the host evil.example", "pophost 0"},
        {"a port out of range", {{"pop_name1", "pop.example.org"}, {"pop_port1", "70000"}},
         "Not saved: The port of account 2 must be a number from 1 to 65535", "pophost 1"},
        {"no page", {{"page_size", "0"}}, "Not saved: Messages a page must be a number from 1 to 9998", "page_size"},
        {"a negative page size", {{"page_size", "-5"}}, "must be a number from 1 to 9998", "page_size"},
        {"too many to a page", {{"wml_page_size", "9999"}}, "must be a number from 1 to 9998", "wml_page_size"},
        {"a number with words", {{"refresh", "30 seconds"}}, "Not saved: The refresh interval must be a whole number",
         "refresh"},
        {"a rule header the page does not offer", {{"r_header0", "X-Spam"}, {"r_contains0", "yes"}},
         "Not saved: Rule 0 is not a choice the page offers", "rule 0"},
        {"a sort field the list does not offer", {{"sort_on", "_pophost"}},
         "Not saved: _pophost is not a sort order the list offers", "sort_on"},
        {"a template set without a directory", {{"tpl_set", "7"}},
         "Not saved: template set 7 is not offered here", "tpl_set"},
        {"a list entry with a control character", {{"reject_from", "a@b\x02\r\n"}},
         "Not saved: Rejected senders holds a control character", "rf:"},
        {"the parent", {{"parent", "evil@example.org"}}, "", "parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options_site o("valid_pop 127.0.0.1, *.example.org\n",
                       slot(1, "pop.example.org", "joe", "pw1") + "page_size 12\nwml_page_size 6\nrefresh 300\n"
                       "real_name Joe\ndflt_reply joe@example.net\nrule 0 From\tboss\tMove\tWork\t\t0\t\n"
                       "sort_on from:\nrf: old@spam.example\n");
        const std::string before = o.dat();
        const cgi_result r = o.save(c.f);
        EXPECT_TRUE(has(r.out, c.said)) << r.out;
        EXPECT_EQ(line_of(o.dat(), c.key), line_of(before, c.key)) << o.dat();
        // Every value stays on its own line.
        EXPECT_FALSE(has(o.dat(), "\nparent ")) << o.dat();
    }
}

TEST(ConfigRequest, LongTextsAreCutWhereTheFileReadsThemBack)
{
    options_site o;
    const cgi_result r = o.save({{"sig", std::string(3999, 's')}, {"real_name", std::string(511, 'n')},
                                 {"dflt_reply", std::string(505, 'r') + "@x.org"}});
    EXPECT_TRUE(has(r.out, "The signature was cut to 3998 characters")) << r.out;
    EXPECT_TRUE(has(r.out, "The real name was cut to 510 characters")) << r.out;
    EXPECT_TRUE(has(r.out, "The reply address was cut to 510 characters")) << r.out;
    const std::string page = o.page().out;
    EXPECT_EQ(textarea(page, "sig"), std::string(3998, 's'));
    EXPECT_EQ(value_of(page, "real_name"), std::string(510, 'n'));
    EXPECT_EQ(value_of(page, "dflt_reply"), std::string(505, 'r') + "@x.or");
    EXPECT_TRUE(has(page, "maxlength=\"3998\">")) << page;
}

TEST(ConfigRequest, AccountsPasswordsAndTheAccountInUse)
{
    const std::string accounts = slot(1, "pop.example.org", "one", "p1") + slot(2, "pop.example.org", "two", "p2") +
                                 slot(3, "pop.example.org", "three", "p3") + slot(5, "pop.example.org", "five", "pw-five");
    const struct {
        const char* what;
        fields f;
        int cur;
    } cur_cases[] = {
        {"a slot with a host", {{"pop_cur", "5"}}, 5},
        {"no such slot", {{"pop_cur", "6"}}, 0},
        {"a slot without a host", {{"pop_cur", "4"}}, 0},
    };
    for (const auto& c : cur_cases) {
        SCOPED_TRACE(c.what);
        options_site o("", accounts + "pop_cur 2\n");
        o.save(c.f);
        EXPECT_EQ(line_of(o.dat(), "pop_cur"), std::to_string(c.cur));
    }

    options_site o("", accounts);
    o.save({{"pop_name2", "pop.example.org"}, {"pop_user2", "two"}, {"pop_pass2", "new two"},
            {"pop_name3", "pop.example.org"}, {"pop_user3", ""},
            {"pop_name1", ""}, {"pop_user1", ""}, {"pop_pass1", "ignored"}});
    const std::string dat = o.dat();
    EXPECT_EQ(stored_pass(dat, 2), "new two");
    EXPECT_EQ(stored_pass(dat, 5), "pw-five");
    // An empty user name ends account 4; an empty host leaves account 2.
    EXPECT_EQ(line_of(dat, "pophost 3"), "(none)");
    EXPECT_EQ(stored_pass(dat, 1), "p1");
    EXPECT_TRUE(has(line_of(dat, "pophost 1"), "\tone\t")) << dat;
    // A new account without a password keeps none.
    const cgi_result p = o.page();
    EXPECT_EQ(value_of(p.out, "pop_pass4"), "");
    EXPECT_EQ(value_of(p.out, "pop_pass2"), "********");
    EXPECT_FALSE(has(p.out, "new two")) << p.out;
    EXPECT_FALSE(has(p.out, "pw-five")) << p.out;
}

TEST(ConfigRequest, SiteLimitsAndIntervals)
{
    const struct {
        const char* what;
        std::string settings;
        fields f;
        const char* key;
        const char* want;
        const char* said;
    } cases[] = {
        {"a download size over the site's", "default_max_dkbytes 4000\n", {{"max_download_kbytes", "5000"}},
         "max_download_kbytes", "4000", "Download size limited to 4000 by ini setting"},
        {"a download size of 0", "", {{"max_download_kbytes", "0"}}, "max_download_kbytes", "321", ""},
        {"messages over the site's", "default_max_dmsgs 50\n", {{"max_download_msgs", "80"}}, "max_download_msgs",
         "50", "Messages to download limited to 50 by ini setting"},
        {"a refresh below fetch_min", "", {{"refresh", "60"}}, "refresh", "200", ""},
        {"no refresh", "", {{"refresh", "0"}}, "refresh", "0", ""},
        {"a real name the site fixes", "noedit_real_name true\n", {{"real_name", "Other"}}, "real_name", "Joe", ""},
        {"a reply address the site fixes", "noedit_reply_to true\n", {{"dflt_reply", "x@y.org"}}, "dflt_reply",
         "joe@example.net", ""},
        {"arrival order", "", {{"sort_on", "ARRIVAL"}}, "sort_on", "(none)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options_site o(c.settings, "max_download_kbytes 321\nrefresh 500\nreal_name Joe\ndflt_reply joe@example.net\n"
                                   "sort_on from:\n");
        const cgi_result r = o.save(c.f);
        EXPECT_EQ(line_of(o.dat(), c.key), c.want);
        if (*c.said) {
            EXPECT_TRUE(has(r.out, c.said)) << r.out;
        }
    }
    // Arrival order marks no sort field on the page.
    options_site o("", "sort_on from:\n");
    EXPECT_EQ(selected(o.page().out, "sort_on"), "from:");
    o.save({{"sort_on", "Arrival"}});
    EXPECT_EQ(selected(o.page().out, "sort_on"), "");
}

TEST(ConfigRequest, RememberMeIsLeftAloneSetOrCleared)
{
    options_site o;
    // No remember-me field: nothing queued, nothing stored.
    cgi_result r = o.save({{"page_size", "11"}});
    EXPECT_FALSE(has(r.out, "tvlid")) << r.out;
    EXPECT_EQ(line_of(o.dat(), "c:"), "(none)");
    r = o.save({{"setcookie", "on"}, {"setcookie", ""}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("tvlsig=([0-9]+);")));
    const std::string signature = line_of(o.dat(), "c:");
    EXPECT_NE(signature, "(none)");
    EXPECT_EQ(tdecode(signature), std::stoi(m[1].str()));
    r = o.save({{"page_size", "12"}});
    EXPECT_EQ(line_of(o.dat(), "c:"), signature);
    // The box unticked: only the page's hidden companion field comes.
    r = o.save({{"setcookie", ""}});
    EXPECT_TRUE(has(r.out, "Set-cookie: tvlid=; ")) << r.out;
    EXPECT_EQ(line_of(o.dat(), "c:"), "(none)");
}

TEST(ConfigRequest, RulesAreKeptRemovedAndGuarded)
{
    options_site o("no_delete @corp.example\n",
                   "rule 0 From\tann\tMove\tWork\t\t0\t\nrule 1 Subject\tx\tCopy\tWork\t\t0\t\n"
                   "rule 2 To\ty\tMove\tWork\t\t0\t\n");
    const cgi_result r = o.save({
        {"r_header0", "From"}, {"r_contains0", "ann"}, {"r_action0", "Move"}, {"r_dstfld0", "Work"},
        {"r_header1", "(No Rule)"}, {"r_contains1", "x"}, {"r_action1", "Copy"}, {"r_dstfld1", "Work"},
        {"r_header2", "To"}, {"r_contains2", "y"}, {"r_action2", "Move"}, {"r_dstfld2", "(none)"},
        // A Delete rule whose text is a piece of the protected text, one
        // that holds it, one that has nothing to do with it.
        {"r_header3", "From"}, {"r_contains3", "CORP"}, {"r_action3", "Delete"},
        {"r_header4", "From"}, {"r_contains4", "boss@corp.example"}, {"r_action4", "Delete"},
        {"r_header5", "Subject"}, {"r_contains5", "spam"}, {"r_action5", "Delete"},
        {"r_header6", "(No Rule)"}, {"r_contains6", ""},
    });
    EXPECT_TRUE(has(r.out, "Invalid delete rule rejected because it contains CORP")) << r.out;
    EXPECT_TRUE(has(r.out, "Invalid delete rule rejected because it contains boss@corp.example")) << r.out;
    const std::string dat = o.dat();
    // The removed rule goes and the rules after it move down one number.
    EXPECT_EQ(line_of(dat, "rule 0"), "From\tann\tMove\tWork\t\t0\t");
    EXPECT_EQ(line_of(dat, "rule 1"), "To\ty\tMove\t\t\t0\t");
    EXPECT_EQ(line_of(dat, "rule 2"), "From\tInvalid\t\t\t\t0\t");
    EXPECT_EQ(line_of(dat, "rule 3"), "From\tInvalid\t\t\t\t0\t");
    EXPECT_EQ(line_of(dat, "rule 4"), "Subject\tspam\tDelete\t\t\t0\t");
    EXPECT_EQ(line_of(dat, "rule 5"), "(none)");
}

TEST(ConfigRequest, AChildKeepsItsListsAsItsParentSetThem)
{
    options_site o("", "parent mum@example.net\naf: friend@example.org\nrf: foe@example.org\n");
    const cgi_result r = o.save({{"accept_from", "anyone@example.org"}, {"reject_from", ""}, {"page_size", "20"}});
    const std::string dat = o.dat();
    EXPECT_EQ(line_of(dat, "af:"), "friend@example.org");
    EXPECT_EQ(line_of(dat, "rf:"), "foe@example.org");
    EXPECT_EQ(line_of(dat, "parent"), "mum@example.net");
    EXPECT_EQ(line_of(dat, "page_size"), "20");
    const std::string page = o.page().out;
    EXPECT_EQ(textarea(page, "accept_from"), "(none)");
    EXPECT_TRUE(has(page, "kept by your parent account, mum@example.net")) << page;
}

TEST(ConfigRequest, OnlyAFormOfThisSiteWithTheTokenSaves)
{
    options_site o("", "page_size 12\n");
    const std::string tok = o.s.utoken();
    const cgi_env both_cookies{{"HTTP_COOKIE", "utok=" + o.s.token + "; utokc=" + o.s.utokc}};
    const struct {
        const char* what;
        bool post;
        std::string query, body;
        cgi_env env;
        const char* said;
    } cases[] = {
        {"a link", false, "cmd=saveconfig&page_size=40&" + tok, "", o.s.cookie(),
         "That command needs the session in the request"},
        {"the token in the cookie only", true, "", "saveconfig=1&page_size=40", both_cookies,
         "That command needs the session in the request"},
        {"another site's form", true, "", "saveconfig=1&page_size=40&" + tok,
         {{"HTTP_COOKIE", "utokc=" + o.s.utokc}, {"HTTP_SEC_FETCH_SITE", "cross-site"}},
         "That command must come from this site's own pages"},
        {"another origin", true, "", "saveconfig=1&page_size=40&" + tok,
         {{"HTTP_COOKIE", "utokc=" + o.s.utokc}, {"HTTP_ORIGIN", "http://evil.example"}},
         "That command must come from this site's own pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cgi_result r = c.post ? o.site.post(c.query, c.body, c.env) : o.site.get(c.query, c.env);
        EXPECT_TRUE(has(r.out, c.said)) << r.out;
        EXPECT_EQ(line_of(o.dat(), "page_size"), "12");
    }
}

TEST(ConfigRequest, TheListsSortButtonsSaveTheOrder)
{
    options_site o("", "nosortaddr 1\n");
    // The list page's form: the order, the folder and the flags it carries.
    const cgi_result r = o.site.post("", "saveconfig=1&fld=0&nosortaddr=on&sort_on=-from%3A&" + o.s.utoken(),
                                     o.s.cookie());
    EXPECT_TRUE(has(r.out, "id=\"msgs\"")) << r.out;
    EXPECT_TRUE(has(r.out, "aria-sort=")) << r.out;
    EXPECT_EQ(line_of(o.dat(), "sort_on"), "-from:");
    EXPECT_EQ(line_of(o.dat(), "nosortaddr"), "1");
}

TEST(ConfigRequest, ALoginFormMayOpenOrSaveTheOptions)
{
    options_site o;
    cgi_result r = o.site.post("", "cmd=login&user=joe&pass=pw&page=config");
    EXPECT_TRUE(has(r.out, "<h1>Options</h1>")) << r.out;
    EXPECT_FALSE(has(r.out, "Command not available")) << r.out;
    r = o.site.post("", "cmd=login&user=joe&pass=pw&saveconfig=1&page_size=33&real_name=Joe+Q");
    EXPECT_TRUE(has(r.out, "id=\"msgs\"")) << r.out;
    EXPECT_EQ(line_of(o.dat(), "page_size"), "33");
    EXPECT_EQ(line_of(o.dat(), "real_name"), "Joe Q");
    // Not from another site's page.
    r = o.site.post("", "cmd=login&user=joe&pass=pw&saveconfig=1&real_name=Evil",
                    {{"HTTP_ORIGIN", "http://evil.example"}});
    EXPECT_TRUE(has(r.out, "That command must come from this site's own pages")) << r.out;
    EXPECT_EQ(line_of(o.dat(), "real_name"), "Joe Q");
}
