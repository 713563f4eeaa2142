// Which handler a command, field or button selects, in which order, and how
// the request ends. Handlers not built yet share one placeholder, so the
// dispatch records the chosen handler's name in the request's `handler`.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cgilib.h"
#include "dispatch.h"
#include "fldcmd.h"
#include "tplinit.h"
#include "ini.h"
#include "login.h"
#include "output.h"
#include "reqstate.h"
#include "reset_all.h"
#include "tmpdir.h"
#include "user.h"
#include "var.h"
#include "wm_main.h"

namespace {

int session_result = 1;
int session_calls = 0;
int fake_checkauth()
{
    session_calls++;
    return session_result;
}

// The handlers themselves are not run: the test sees which one was chosen.
int handler_result = 1;
int fake_handler(std::string_view) { return handler_result; }

class Dispatch : public ::testing::Test {
protected:
    wm_request rq;
    void SetUp() override
    {
        reset_all_state();
        rq = wm_request{};
        g_req.cmdline = true;  // no header on stdout
        g_req.gbr.clear();
        rq.checkauth = fake_checkauth;
        rq.handler_hook = fake_handler;
        session_result = 1;
        session_calls = 0;
        handler_result = 1;
    }
    void TearDown() override
    {
        if (body_) std::fclose(body_);
        body_ = nullptr;
        g_req.mystdin = stdin;
        unsetenv("CONTENT_LENGTH");
        unsetenv("CONTENT_TYPE");
    }

    // Query variables from "a=1&b=2".
    static void query(const std::string& text)
    {
        for (auto& [n, v] : split(text)) query_put(n, v);
    }
    // A URL-encoded POST body of "a=1&b=2".
    void post(const std::string& text)
    {
        for (auto& [n, v] : split(text)) form_put(n, v);
        body_text_ = text;
        body_ = fmemopen(body_text_.data(), body_text_.size(), "r");
        g_req.mystdin = body_;
        setenv("CONTENT_LENGTH", std::to_string(text.size()).c_str(), 1);
        setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
        g_req.is_post = true;
    }

    static std::vector<std::pair<std::string, std::string>> split(const std::string& text)
    {
        std::vector<std::pair<std::string, std::string>> r;
        std::size_t start = 0;
        while (start <= text.size() && !text.empty()) {
            std::size_t amp = text.find('&', start);
            std::string word = text.substr(start, amp == std::string::npos ? amp : amp - start);
            std::size_t eq = word.find('=');
            r.emplace_back(word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
        return r;
    }

    std::string body_text_;
    std::FILE* body_ = nullptr;
};

TEST_F(Dispatch, TablesMapCommandsExactly)
{
    struct {
        const char* table;
        const char* cmd;
        const char* want;
    } cases[] = {
        {"Q1", "", "f_login(0)"},
        {"Q1", "flogin", "f_login(1)"},
        {"Q1", "logout", "r_logout(0)"},
        {"Q1", "lg", "r_logout(1)"},
        {"Q1", "domanage", "r_manager"},
        {"Q1", "list", ""},
        {"Q2", "send", "f_send"},  // the query command opens the compose page
        {"Q2", "dosend", "r_send"},
        {"Q2", "child_release", "r_childx(1, 1)"},
        {"Q2", "Send", ""},  // names are compared case-sensitively
        {"Q2", "domanager", ""},
        {"P1", "rejsel", "r_delsel(1)"},
        {"P1", "set_pass2", "f_ch_pass(2)"},
        {"P1", "fswitch", "f_switch"},
        {"P2", "send", "r_send"},  // the form command sends
        {"P2", "empty_trash", "f_empty"},
        {"P2", "logout", "r_logout(0)"},
        {"P2", "config", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(dispatch_lookup(c.table, c.cmd), c.want) << c.table << " " << c.cmd;
}

TEST_F(Dispatch, IspressedTakesTheNameOrItsImageCoordinate)
{
    struct {
        const char* fields;
        const char* name;
        int want;
    } cases[] = {
        {"delsel=Delete", "delsel", 1},
        {"delsel.x=4&delsel.y=7", "delsel", 1},
        {"delsel.y=7", "delsel", 0},
        {"delsel=", "delsel", 0},
        {"delsel=&delsel.x=0", "delsel", 1},
        {"delselx=1", "delsel", 0},
    };
    for (auto& c : cases) {
        cgi_reset();
        for (auto& [n, v] : split(c.fields)) form_put(n, v);
        EXPECT_EQ(ispressed(c.name), c.want) << c.fields;
    }
    // The query string counts too: look-ups fall back to it.
    cgi_reset();
    query_put("help", "1");
    EXPECT_EQ(ispressed("help"), 1);
}

TEST_F(Dispatch, QueryCommandsBeforeAndAfterTheSessionCheck)
{
    struct {
        const char* cmd;
        int session;
        const char* handler;
        int checks;
    } cases[] = {
        {"flogin", 1, "f_login(1)", 0},   // no session needed
        {"manager", 0, "f_manager(0)", 0},
        {"list", 1, "f_list", 1},
        {"list", 0, "", 1},               // a failed check runs nothing
        {"nosuch", 1, "f_login(0)", 1},   // any other command: the login page
        {"domanager", 1, "f_login(0)", 1},
    };
    for (auto& c : cases) {
        SetUp();
        session_result = c.session;
        query(std::string("cmd=") + c.cmd);
        EXPECT_EQ(dispatch_query(rq, true), WM_END_NORMAL) << c.cmd;
        EXPECT_EQ(rq.handler, c.handler) << c.cmd;
        EXPECT_EQ(session_calls, c.checks) << c.cmd;
        EXPECT_EQ(rq.gcmd, c.cmd);
    }
}

TEST_F(Dispatch, PlaceholderRecordsCommandNotAvailable)
{
    EXPECT_EQ(tpl_unavailable(), 0);
    EXPECT_EQ(f_error_text(), "Command not available");
}

TEST_F(Dispatch, DriverPagesShowTheirTemplates)
{
    temp_dir dir;
    for (std::string name : {"menubar", "help", "vhelp", "other"})
        write_text(dir / (name + ".tpl"), "page " + name + "\n");
    ini_set(INI_TEMPLATES, dir.path());
    struct {
        int (*handler)(wm_request&);
        const char* query;
        const char* want;
    } cases[] = {
        {f_menubar, "", "page menubar\n"},
        {r_help, "", "page help\n"},
        {r_vhelp, "", "page vhelp\n"},
        {f_show, "page=other", "page other\n"},
        {f_show, "page=", ""},  // an empty page shows nothing
    };
    for (auto& c : cases) {
        cgi_reset();
        query(c.query);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.handler(rq), 1) << c.want;
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.want);
    }
    EXPECT_EQ(rq.xpage, "");
    ini_reset();
}

TEST_F(Dispatch, LogoutEnds)
{
    struct {
        const char* query;
        const char* body;
        int result;
        wm_end want;
    } cases[] = {
        {"cmd=logout", "utoken=t", 1, WM_EXIT0},  // the query logout ends the request itself
        {"cmd=logout", "utoken=t", 0, WM_END_ERROR},
        {"cmd=lg", "utoken=t", 0, WM_END_ERROR},
        {"cmd=logout", nullptr, 1, WM_END_NORMAL},  // a link logs nobody out
        {"", "logout=1&utoken=t", 1, WM_END_NORMAL},  // a form logout takes the normal end
        {"", "logout=1&utoken=t", 0, WM_END_ERROR},
        {"", "cmd=logout&utoken=t", 0, WM_END_ERROR},
    };
    for (auto& c : cases) {
        SetUp();
        handler_result = c.result;
        query(c.query);
        if (c.body) post(c.body);
        const wm_end end = *c.query ? dispatch_query(rq, true) : dispatch_post(rq);
        EXPECT_EQ(end, c.want) << c.query << " " << (c.body ? c.body : "") << " " << c.result;
        TearDown();
    }
}

TEST_F(Dispatch, UrlPageEscapesTheAddress)
{
    query("cmd=url&url=http://x/\"><script>");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dispatch_query(rq, true), WM_END_NORMAL);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Content-type: text/html\nReferrer-Policy: no-referrer\n"), 0u) << out;
    EXPECT_NE(out.find("URL=http://x/&quot;&gt;&lt;script&gt;\""), std::string::npos) << out;
    EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
}

TEST_F(Dispatch, PostFieldsButtonsAndCommandsInOrder)
{
    struct {
        const char* body;
        const char* handler;
        wm_end end = WM_END_NORMAL;
    } cases[] = {
        {"new=1&delsel=1", "f_send"},               // fields before buttons
        {"delsel=1&cmd=list&utoken=t", "r_delsel(0)"},  // buttons before the form command
        {"logout.x=3&show=1&utoken=t", "r_logout(0)"},  // logout is a button among the fields
        {"list.x=2&forward.x=1", "r_forward"},      // field order, not body order
        {"fld_rename3=x&pick_edit=1&utoken=t", "r_fld_rename"},
        {"pick_edit.x=1&cmd=send", "f_pick"},
        {"cmd=send&utoken=t", "r_send"},
        {"cmd=checknew", "f_list_new"},
        {"checknew=1", "f_list_new"},
        {"stub=1", "f_stub"},
        {"xcmd=fswitch&new=1", "f_switch"},          // xcmd ends the dispatch
        {"xcmd=other&new=1", ""},
        {"set_pass1=1&pass0=1", "f_ch_pass(1)"},
    };
    for (auto& c : cases) {
        SetUp();
        post(c.body);
        EXPECT_EQ(dispatch_post(rq), c.end) << c.body;
        EXPECT_EQ(rq.handler, c.handler) << c.body;
        TearDown();
    }
}

// The dispatch order as the log tells it: the first field found is the
// only one looked at, and buttons are tested only when no field matched.
TEST_F(Dispatch, PostOrderInTheLog)
{
    temp_dir dir;
    const std::string log_file = dir / "tarvel.log";
    const char* tmpl = log_file.c_str();
    auto log_of = [&](const char* body) {
        SetUp();
        g_out.pre_ini = false;
        g_req.dodebug = true;
        g_out.log_file = tmpl;
        std::remove(tmpl);
        post(body);
        dispatch_post(rq);
        TearDown();
        return read_text(log_file);
    };
    std::string log = log_of("new=1&delsel=1");
    EXPECT_NE(log.find("fcmd=new\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("p=delsel"), std::string::npos) << log;

    log = log_of("delsel.x=5&cmd=list");
    EXPECT_NE(log.find("Method is post, cmd=(list) \n"), std::string::npos) << log;
    EXPECT_NE(log.find("p=delsel.x\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("fcmd="), std::string::npos) << log;

    log = log_of("checknew=1");
    EXPECT_NE(log.find("fcmd=checknew\n"), std::string::npos) << log;

    log = log_of("xcmd=fswitch");
    EXPECT_NE(log.find("Method post, xcmd=(fswitch) \n"), std::string::npos) << log;
}

TEST_F(Dispatch, PostWithNothingToDoSaysSo)
{
    post("foo=bar");
    EXPECT_EQ(dispatch_post(rq), WM_END_NORMAL);
    EXPECT_EQ(rq.handler, "");
    EXPECT_EQ(f_error_text(), "W2: No action specified\n");
}

TEST_F(Dispatch, PostLoginCommandsNeedNoSessionAndTakeTheLoginEnd)
{
    struct {
        const char* body;
        wm_end end;
        const char* handler;
    } cases[] = {
        {"cmd=nflogin", WM_END_LOGIN, "r_login(0)"},
        {"cmd=login", WM_END_LOGIN, "r_login(0)"},
        {"cmd=auto_login", WM_END_LOGIN, "r_login(1)"},
        {"cmd=loginframe", WM_END_LOGIN, "r_login(0)"},
        {"cmd=domanager&tcode=1100", WM_END_NORMAL, "r_manager"},
    };
    for (auto& c : cases) {
        SetUp();
        session_result = 0;
        post(c.body);
        EXPECT_EQ(dispatch_post(rq), c.end) << c.body;
        EXPECT_EQ(rq.handler, c.handler) << c.body;
        EXPECT_EQ(session_calls, 0) << c.body;
        TearDown();
    }
    SetUp();
    post("cmd=loginframe");
    dispatch_post(rq);
    EXPECT_EQ(g_login.isframe, 1);
    EXPECT_TRUE(g_req.xisframes);
}

TEST_F(Dispatch, FailedSessionCheckRunsNoPostHandler)
{
    session_result = 0;
    post("new=1&uvar1=x");
    EXPECT_EQ(dispatch_post(rq), WM_END_NORMAL);
    EXPECT_EQ(rq.handler, "");
    EXPECT_EQ(g_user.uvar1, "");
    EXPECT_EQ(g_user.ui_changed, 0);
}

TEST_F(Dispatch, UserVariablesOfAnyProvedPost)
{
    user_record.uvar1 = "old1";
    user_record.uvar2 = "old2";
    user_record.uaddress = "kept";
    post("uvar1=-&uvar2=&uaddress=&stub=1&utoken=t");
    dispatch_post(rq);
    EXPECT_EQ(g_user.uvar1, "");  // "-" empties
    EXPECT_EQ(g_user.uvar2, "");  // present and empty replaces
    EXPECT_EQ(g_user.uaddress, "kept");  // an empty address changes nothing
    EXPECT_EQ(g_user.ui_changed, 1);

    SetUp();
    user_record.uaddress = "a@b";
    post("uaddress=-&stub=1&utoken=t");
    dispatch_post(rq);
    EXPECT_EQ(g_user.uaddress, "");
    EXPECT_EQ(g_user.ui_changed, 1);

    SetUp();
    post("stub=1");
    dispatch_post(rq);
    EXPECT_EQ(g_user.ui_changed, 0);
}

TEST_F(Dispatch, ProcessRunsOneSecondQueryCommand)
{
    query("cmd=flogin&process=list");
    EXPECT_EQ(wm_finish(rq, dispatch_query(rq, true)), 0);
    EXPECT_EQ(rq.handler, "f_list");
    EXPECT_TRUE(rq.process_done);

    SetUp();
    query("cmd=flogin&process=");  // an empty value counts: the login page
    EXPECT_EQ(wm_finish(rq, dispatch_query(rq, true)), 0);
    EXPECT_EQ(rq.handler, "f_login(0)");

    SetUp();
    query("cmd=flogin&process=flogin");  // once per request
    EXPECT_EQ(wm_finish(rq, dispatch_query(rq, true)), 0);
    EXPECT_EQ(rq.handler, "f_login(1)");
}

TEST_F(Dispatch, ErrorEndExitsOneWithAText)
{
    EXPECT_EQ(wm_finish(rq, WM_END_ERROR), 1);
    EXPECT_EQ(f_error_text(), "Error processing command");

    SetUp();
    f_error("%s", "already");
    EXPECT_EQ(wm_finish(rq, WM_END_ERROR), 1);
    EXPECT_EQ(f_error_text(), "already");
}

// What a request must prove before a command of each kind runs.
TEST_F(Dispatch, IntentOfTheRequest)
{
    g_req.g_server = "mail.example";
    g_req.g_server_port = 443;
    g_req.g_http = "https://";
    const struct {
        const char* what;
        wm_intent need;
        bool post;
        const char* body;    // fields of the body
        const char* query;   // fields of the query string
        const char* site;    // Sec-Fetch-Site, "" unset
        const char* origin;  // Origin, "" unset
        int want;
    } cases[] = {
        {"a link to a page", WM_READS, false, "", "", "cross-site", "", 1},
        {"the site's form", WM_CHANGES, true, "utoken=t", "", "same-origin", "null", 1},
        {"a form of this host", WM_CHANGES, true, "utoken=t", "", "", "https://mail.example", 1},
        {"a browser that says nothing", WM_CHANGES, true, "utoken=t", "", "", "", 1},
        {"typed in", WM_CHANGES, true, "utoken=t", "", "none", "", 1},
        {"a link", WM_CHANGES, false, "", "utoken=t", "same-origin", "", 0},
        {"token in the query only", WM_CHANGES, true, "x=1", "utoken=t", "same-origin", "", 0},
        {"no token", WM_CHANGES, true, "utoken=", "", "same-origin", "", 0},
        {"another site's form", WM_CHANGES, true, "utoken=t", "", "cross-site", "", 0},
        {"another port of this host", WM_CHANGES, true, "utoken=t", "", "same-site", "null", 0},
        {"a foreign origin", WM_CHANGES, true, "utoken=t", "", "", "https://evil.example", 0},
        {"this host on another port", WM_CHANGES, true, "utoken=t", "", "", "https://mail.example:8443", 0},
        {"the manager's form", WM_MANAGER, true, "tcode=abc", "", "same-origin", "", 1},
        {"the manager's code in the query", WM_MANAGER, true, "x=1", "tcode=abc", "", "", 0},
        {"the manager's form from elsewhere", WM_MANAGER, true, "tcode=abc", "", "cross-site", "", 0},
        {"the manager's action by a link", WM_MANAGER, false, "", "tcode=abc", "", "", 0},
    };
    auto env = [](const char* name, const char* v) { *v ? setenv(name, v, 1) : unsetenv(name); };
    for (const auto& c : cases) {
        cgi_reset();
        g_out.etext.clear();
        env("HTTP_SEC_FETCH_SITE", c.site);
        env("HTTP_ORIGIN", c.origin);
        unsetenv("HTTP_HOST");
        g_req.is_post = c.post;
        for (auto& [n, v] : split(c.body))
            if (*c.body) form_put(n, v);
        for (auto& [n, v] : split(c.query))
            if (*c.query) query_put(n, v);
        EXPECT_EQ(dispatch_intent(c.need, "delitem"), c.want) << c.what;
        EXPECT_EQ(f_error_text().empty(), c.want == 1) << c.what;
    }
    // Under require_cookies pages carry no token: a POST is proved by the
    // cookie and the browser's word that the form is this site's; a link,
    // or a browser that says nothing, proves nothing.
    ini_set(INI_REQUIRE_COOKIES, "true");
    const struct {
        const char* what;
        bool post;
        const char* site;
        const char* origin;
        int want;
    } cookie_cases[] = {
        {"the site's form", true, "same-origin", "null", 1},
        {"a form of this host", true, "", "https://mail.example", 1},
        {"a link", false, "same-origin", "", 0},
        {"a browser that says nothing", true, "", "", 0},
        {"no-referrer origin alone", true, "", "null", 0},
        {"typed in", true, "none", "", 0},
        {"another port of this host", true, "same-site", "null", 0},
        {"a foreign origin", true, "", "https://evil.example", 0},
    };
    for (const auto& c : cookie_cases) {
        cgi_reset();
        g_out.etext.clear();
        env("HTTP_SEC_FETCH_SITE", c.site);
        env("HTTP_ORIGIN", c.origin);
        g_req.is_post = c.post;
        EXPECT_EQ(dispatch_intent(WM_CHANGES, "delitem"), c.want) << "require_cookies: " << c.what;
    }
    ini_reset();
    unsetenv("HTTP_SEC_FETCH_SITE");
    unsetenv("HTTP_ORIGIN");
}

// A refused command runs no handler, in either dispatch, and the request's
// user variables stay out of the record.
TEST_F(Dispatch, RefusedCommandsRunNothing)
{
    struct {
        const char* query;
        const char* body;  // nullptr: a GET
        const char* handler;
    } cases[] = {
        {"cmd=delitem&item=1&utoken=t", nullptr, ""},
        {"cmd=logout&utoken=t", nullptr, ""},
        {"cmd=domanage&tcode=1", nullptr, ""},
        {"cmd=list&utoken=t", nullptr, "f_list"},
        {"cmd=delitem", "item=1&utoken=t", "r_delitem(0)"},  // a posted query command reads its body
        {"", "delsel=1&uvar1=x", ""},
        {"", "item_del_3=1", ""},
        {"", "fld_rename2=x", ""},
        {"", "cmd=doforward", ""},
        {"", "delsel=1&uvar1=x&utoken=t", "r_delsel(0)"},
        {"", "list=1", "f_list"},
    };
    for (auto& c : cases) {
        SetUp();
        query(c.query);
        wm_end end;
        if (c.body) {
            post(c.body);
            cgi_reset();  // the dispatch reads the body itself
            query(c.query);
            end = *c.query ? dispatch_query(rq, true) : dispatch_post(rq);
        } else {
            end = dispatch_query(rq, true);
        }
        EXPECT_EQ(end, WM_END_NORMAL) << c.query << " " << (c.body ? c.body : "");
        EXPECT_EQ(rq.handler, c.handler) << c.query << " " << (c.body ? c.body : "");
        EXPECT_EQ(g_user.uvar1, std::string(c.handler) == "r_delsel(0)" ? "x" : "") << c.body;
        TearDown();
    }
}

}  // namespace
