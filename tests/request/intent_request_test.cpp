// Every command of the driver's tables that changes state, walked as a
// hostile page would send it: by a link (GET), posted without the session
// token in the body (the cookie and a token in the query string alone), and
// posted from another site (Sec-Fetch-Site cross-site, or a foreign
// Origin). Each is refused by the one rule of the dispatch and leaves every
// file of the work area as it was; the same command posted from this
// site's form with the token in its body passes the rule. Logins take the
// stored-password shortcut: no POP3 server listens.
#include "cgi_run.h"
#include "cgi_session.h"
#include "dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

void PrintTo(const wm_command& c, std::ostream* os) { *os << c.table << " " << c.name; }

namespace {

// Nothing listens on port 1.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nmanager_password secret\n";
const std::string ID = "joe@127.0.0.1";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

// Fields that would make each command do its work had the rule let it run:
// a message selected and named, folders, names, addresses, texts, the
// manager's password and a bulk change. No field here selects a command.
const std::string FIELDS =
    "fld=0&item=1&sel_1=on&sel_2=on&dstfld=2&newname=Evil&h_from=evil%40example.org&to=evil%40example.org"
    "&subject=x&message=x&fwd_list=1&n=1&spelledit=evil&v_friends=evil%40x&uvar1=evil&uaddress=evil"
    "&u_evil=1&rmove=on&pass=secret&uwild=*&uset=page_size&uval=7&mcmd=update"
    "&url=http%3A%2F%2Fevil.example%2F";

std::string index_line(int id, std::string_view subject)
{
    std::string f[24];
    f[0] = std::to_string(id);
    f[1] = "uidl" + f[0];
    f[3] = "<" + f[0] + "@x>";
    f[4] = std::string(subject);
    f[6] = "a@example.org";
    f[14] = "20";
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

// A user with two messages in the inbox, a trash, a copies folder and one
// of its own, logged in.
struct account {
    cgi_site site{SETTINGS};
    std::optional<cgi_session> s;
    account()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings(ID, "joe", "pw") +
                                          "folder 1 Trash\nfolder 2 Copies\nfolder 3 Work\nwaste 1\ncopyfld 2\n"
                                          "nextid 10\nreject nobody@example.org\n");
        site.write(DIR + "/0/index.dat", index_line(1, "one") + index_line(2, "two"));
        site.write(DIR + "/0/m_1.dat", "Subject: one\nFrom: a@example.org\n\nbody\n");
        site.write(DIR + "/0/m_2.dat", "Subject: two\nFrom: a@example.org\n\nbody\n");
        site.write(DIR + "/1/index.dat", "");
        site.write(DIR + "/3/index.dat", "");
        s = cgi_login(site, "joe", "pw");
    }
    std::string token() const { return s->utoken(); }
    cgi_env cookie() const
    {
        // Both session cookies, as a browser sends them along with any
        // request to this site.
        return {{"HTTP_COOKIE", "utokc=" + s->utokc + "; utok=" + s->token}};
    }
};

// Every file below the work area and its content.
std::map<std::string, std::string> snapshot(const cgi_site& site)
{
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(site.path("work"), ec))
        m[e.path().string()] = e.is_regular_file() ? cgi_read_file(e.path().string()) : "<dir>";
    return m;
}

// How a page of this site sends the command: the query string and the
// fields of the body that select it.
struct how {
    std::string query, body;
};

how sent_as(const wm_command& c)
{
    const std::string name(c.name);
    if (c.table == "Q1" || c.table == "Q2") return {"cmd=" + name, ""};
    if (c.table == "P0" || c.table == "P2") return {"", "cmd=" + name};
    if (c.table == "PN") return {"", name + "1=1"};
    if (c.table == "PR") return {"", name + "1=Evil"};
    return {"", name + "=1"};  // a field or a button
}

std::string join(const std::string& a, const std::string& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "&" + b;
}

// The proof the command asks for: the session token, or the manager
// form's code.
std::string proof(const account& a, const wm_command& c)
{
    if (c.intent != WM_MANAGER) return a.token();
    std::smatch m;
    const std::string page = a.site.get("cmd=manager").out;
    EXPECT_TRUE(std::regex_search(page, m, std::regex("name=\"tcode\" value=\"([^\"]*)\""))) << page;
    return "tcode=" + m[1].str();
}

std::vector<wm_command> changing_commands()
{
    std::vector<wm_command> v;
    for (const wm_command& c : dispatch_commands())
        if (c.intent != WM_READS) v.push_back(c);
    return v;
}

TEST(IntentRule, TheTablesMarkEveryChangeAndLeaveReadingToLinks)
{
    std::set<std::string> changes, reads;
    for (const wm_command& c : dispatch_commands())
        (c.intent == WM_READS ? reads : changes).insert(std::string(c.table) + " " + std::string(c.name));
    // Folders, messages, flags, settings, books, rules, the session.
    for (const char* c : {"Q1 logout", "Q1 lg", "Q1 domanage", "Q2 delitem", "Q2 delsel", "Q2 fld_create",
                          "Q2 fld_delete", "Q2 empty", "Q2 rebuild_indexes", "Q2 addfrom", "Q2 addfroma",
                          "Q2 reject", "Q2 dosend", "Q2 send_auto_login", "Q2 saveconfig", "Q2 dfltvconf",
                          "Q2 child_accept", "Q2 child_reject", "P0 domanager", "PN cmd_keysig_",
                          "PN cmd_keydel_", "PN item_del_", "PF logout", "P1 movesel", "P1 moveto",
                          "P1 copysel", "P1 rejsel", "P1 setview", "P1 saveconfig", "P1 savevconf",
                          "P1 do_ch_pass", "P1 spell_check", "P1 spell_save", "P1 keyadd", "P1 r_keymake",
                          "P1 del_abook", "P1 fld_create", "P1 fld_delete", "PR fld_rename", "P2 send",
                          "P2 doforward", "P2 pick_set", "P2 empty", "P2 logout"})
        EXPECT_TRUE(changes.count(c)) << c << " is not marked as a change";
    // What a link may show: lists, the message page, a part, the compose
    // and reply pages, the forms that lead to a change.
    for (const char* c : {"Q1 ", "Q1 flogin", "Q1 manager", "Q1 check", "Q2 list", "Q2 list_new", "Q2 item",
                          "Q2 raw", "Q2 show", "Q2 send", "Q2 reply", "Q2 replyall", "Q2 forward_edit",
                          "Q2 forward", "Q2 config", "Q2 vconf", "Q2 fld_manage", "Q2 keylist", "PF new",
                          "P1 config", "P1 fld_manage", "P2 list", "P2 empty_trash"})
        EXPECT_TRUE(reads.count(c)) << c << " is marked as a change";
}

// One command of the tables that changes state.
class ChangingCommand : public ::testing::TestWithParam<wm_command> {};

TEST_P(ChangingCommand, ForgedItIsRefusedAndChangesNothing)
{
    const wm_command& c = GetParam();
    account a;
    ASSERT_TRUE(a.s);
    const cgi_env cookie = a.cookie();
    const how h = sent_as(c);
    const std::string refused = "Refused " + std::string(c.name);
    // A form command whose name is also a query command that reads (the
    // form's `send` sends, the query's shows the compose page) has no link
    // to forge: its link is the other command.
    bool link_reads = false;
    for (const wm_command& q : dispatch_commands())
        link_reads |= (q.table == "Q1" || q.table == "Q2") && q.intent == WM_READS && q.name == c.name;

    struct forgery {
        const char* name;
        bool post;
        std::string query, body;
        cgi_env env;
    };
    const std::string p = proof(a, c);
    cgi_env cross = cookie, origin = cookie;
    cross.emplace_back("HTTP_SEC_FETCH_SITE", "cross-site");
    origin.emplace_back("HTTP_ORIGIN", "http://evil.example");
    origin.emplace_back("HTTP_HOST", "localhost");
    const forgery forgeries[] = {
        {"a link", false, join(join(h.query, h.body), join(FIELDS, p)), "", cookie},
        {"no proof in the body", true, join(h.query, p), join(h.body, FIELDS), cookie},
        {"another site's page", true, h.query, join(h.body, join(FIELDS, p)), cross},
        {"another origin", true, h.query, join(h.body, join(FIELDS, p)), origin},
    };
    const auto before = snapshot(a.site);
    for (const forgery& f : forgeries) {
        if (!f.post && h.query.empty() && link_reads) continue;
        cgi_result r = f.post ? a.site.post(f.query, f.body, f.env) : a.site.get(f.query, f.env);
        EXPECT_EQ(snapshot(a.site), before) << f.name << "\n" << r.out;
        // A link to a form's field or button reaches no form dispatch at
        // all: it is the login page.
        if (f.post || !h.query.empty()) {
            EXPECT_NE(r.log.find(refused), std::string::npos) << f.name << "\n" << r.log;
        }
    }

    // The same command from this site's form, as a browser sends it under
    // no-referrer, passes the rule.
    cgi_env own = cookie;
    own.emplace_back("HTTP_SEC_FETCH_SITE", "same-origin");
    own.emplace_back("HTTP_ORIGIN", "null");
    cgi_result r = a.site.post(h.query, join(h.body, join(FIELDS, p)), own);
    EXPECT_EQ(r.log.find(refused), std::string::npos) << r.log;
    EXPECT_EQ(r.out.find("That command"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Tables, ChangingCommand, ::testing::ValuesIn(changing_commands()),
                         [](const ::testing::TestParamInfo<wm_command>& info) {
                             std::string n = std::string(info.param.table) + "_" + std::string(info.param.name);
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return n + "_" + std::to_string(info.index);
                         });

// A request's user variables are settings too: a link that carries them
// stores nothing, the site's form does.
TEST(IntentRule, UserVariablesComeOnlyFromAProvedForm)
{
    account a;
    ASSERT_TRUE(a.s);
    cgi_env cross = a.cookie();
    cross.emplace_back("HTTP_SEC_FETCH_SITE", "cross-site");
    a.site.get("cmd=list&u_color=evil&uvar1=evil&" + a.token(), a.cookie());
    a.site.post("", "stub=1&u_color=evil&uvar1=evil&" + a.token(), cross);
    a.site.post(a.token(), "stub=1&u_color=evil&uvar1=evil", a.cookie());
    const std::string after = a.site.read(DIR + "/user.dat");
    EXPECT_EQ(after.find("evil"), std::string::npos) << after;
    a.site.post("", "stub=1&u_color=red&uvar1=mine&" + a.token(), a.cookie());
    const std::string saved = a.site.read(DIR + "/user.dat");
    EXPECT_NE(saved.find("\nu_color red\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nuvar1 mine\n"), std::string::npos) << saved;
}

}  // namespace
