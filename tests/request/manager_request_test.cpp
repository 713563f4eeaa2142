// The manager page as a browser meets it through the built program: the
// login form alone until the password is proved (nothing stored shown,
// nothing written), the stored password forms (clear, crypt hashes, a
// password file), the rule that an action comes only as a form of this
// site posted with its fields in the body, the replay guard, a bulk change
// whose users still log in, the escaping of what the page shows, and the
// periodic purge after a form login, run once and apart from the request.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* SETTINGS = "manager_password secret\npophost 127.0.0.1\nport 1\n";

std::string form_code(const cgi_result& r)
{
    std::smatch m;
    static const std::regex code("name=\"tcode\" value=\"([^\"]*)\"");
    return std::regex_search(r.out, m, code) ? m[1].str() : "";
}

// A POST of the manager's form: the login form's code, then the fields.
cgi_result manager_post(const cgi_site& site, const std::string& fields, const cgi_env& env = {})
{
    const std::string code = form_code(site.get("cmd=manager"));
    EXPECT_FALSE(code.empty());
    return site.post("", "cmd=domanager&tcode=" + code + "&" + fields, env);
}

std::string crypt_hash(const char* prefix, const char* password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) return "";
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_rn(password, salt, data.get(), sizeof *data);
    return h ? h : "";
}

bool is_login_form(const cgi_result& r) { return r.out.find("id=\"manager_login\"") != std::string::npos; }
bool is_manager_page(const cgi_result& r) { return r.out.find("id=\"manager\"") != std::string::npos; }

TEST(ManagerRequest, LoginFormShowsNothingStoredAndWritesNothing)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    const std::string stored = "last_purge 5\nuwild secret-pattern\nuset u_hidden\nuval hidden-value\n";
    site.write("work/manager.dat", stored);
    for (bool post : {false, true}) {
        cgi_result r = post ? site.post("", "cmd=manager") : site.get("cmd=manager");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(is_login_form(r)) << r.out;
        EXPECT_FALSE(form_code(r).empty());
        for (const char* s : {"secret-pattern", "u_hidden", "hidden-value", "Last purge"})
            EXPECT_EQ(r.out.find(s), std::string::npos) << s;
        // The page says that every client may try the password.
        EXPECT_NE(r.out.find("id=\"ip_open\""), std::string::npos);
    }
    EXPECT_EQ(site.read("work/manager.dat"), stored);
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(site.path("work"))) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"manager.dat"});
}

TEST(ManagerRequest, RefusedSettingsAndClients)
{
    struct {
        const char* settings;
        const char* want;
    } cases[] = {
        {"no_manager true\nmanager_password secret\n", "Command not available"},
        {"manager_ip 10.*, !127.0.0.1\nmanager_password secret\n", "Command not available"},
        {"manager_ip 192.168.*\nmanager_password secret\n", "Command not available"},
        {"manager_password\n", "No manager access allowed."},
    };
    for (const auto& c : cases) {
        cgi_site site(c.settings);
        site.use_project_templates();
        cgi_result r = site.post("", "cmd=domanager&tcode=1100&pass=secret");
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.settings << r.out;
        EXPECT_FALSE(is_manager_page(r)) << c.settings;
        EXPECT_FALSE(fs::exists(site.path("work/manager.dat"))) << c.settings;
    }
    // A client the list names reaches the page, which then says nothing of
    // an open page.
    cgi_site site("manager_ip 10.*, 127.0.0.*\nmanager_password secret\n");
    site.use_project_templates();
    cgi_result r = manager_post(site, "pass=secret");
    EXPECT_TRUE(is_manager_page(r)) << r.out;
    EXPECT_EQ(r.out.find("id=\"ip_open\""), std::string::npos);
}

TEST(ManagerRequest, StoredPasswordFormsAndAPauseAfterAFailure)
{
    const std::string sha512 = crypt_hash("$6$", "s3cret pw");
    const std::string yescrypt = crypt_hash("$y$", "s3cret pw");
    ASSERT_TRUE(sha512.starts_with("$6$")) << sha512;
    ASSERT_TRUE(yescrypt.starts_with("$y$")) << yescrypt;
    struct {
        std::string setting, file;
        const char* typed;
        bool ok;
    } cases[] = {
        {"s3cret pw", "", "s3cret pw", true},
        {"s3cret pw", "", "s3cret p", false},
        {sha512, "", "s3cret pw", true},
        {yescrypt, "", "s3cret pw", true},
        {yescrypt, "", yescrypt.c_str(), false},  // the hash itself is no password
        {"@mpass", "s3cret pw\n", "s3cret pw", true},
        {"@mpass", yescrypt + "\n", "s3cret pw", true},
        {"@nofile", "", "s3cret pw", false},
    };
    for (const auto& c : cases) {
        cgi_site site("manager_password " + c.setting + "\n");
        site.use_project_templates();
        if (!c.file.empty()) site.write("templates/mpass.dat", c.file);
        std::string typed = c.typed;
        for (std::size_t p; (p = typed.find_first_of(" $/")) != std::string::npos;) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(typed[p]));
            typed.replace(p, 1, hex);
        }
        const auto start = std::chrono::steady_clock::now();
        cgi_result r = manager_post(site, "pass=" + typed);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(is_manager_page(r), c.ok) << c.setting << " / " << c.typed << "\n" << r.out;
        if (c.ok) continue;
        EXPECT_TRUE(is_login_form(r)) << c.setting;
        EXPECT_NE(r.out.find("Manager login failed."), std::string::npos) << c.setting;
        EXPECT_GE(secs, 2.0) << c.setting;
        EXPECT_FALSE(fs::exists(site.path("work/manager.dat"))) << c.setting;
        // The typed password never reaches the log.
        EXPECT_EQ(r.log.find(c.typed), std::string::npos) << c.setting;
    }
}

TEST(ManagerRequest, ActionsOnlyFromThisSitesPostedForm)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    const std::string form = "tcode=CODE&pass=secret&uwild=*&uset=page_size&uval=7&mcmd=update";
    const cgi_env here{{"HTTP_ORIGIN", "http://localhost"}, {"HTTP_HOST", "localhost"}};
    struct {
        const char* what;
        bool post;
        std::string query, body;
        cgi_env env;
        bool ok;
    } cases[] = {
        {"query command by GET", false, "cmd=domanage&" + form, "", {}, false},
        {"query command posted, fields in the query", true, "cmd=domanage&" + form, "", {}, false},
        {"another site's page", true, "", "cmd=domanager&" + form,
         {{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_HOST", "localhost"}}, false},
        {"a cross-site fetch", true, "", "cmd=domanager&" + form, {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, false},
        {"this site's page", true, "", "cmd=domanager&" + form, here, true},
        {"posted to the query command", true, "cmd=domanage", form, here, true},
    };
    for (const auto& c : cases) {
        fs::remove(site.path("work/manager.dat"));
        const std::string code = form_code(site.get("cmd=manager"));
        const std::string query = std::regex_replace(c.query, std::regex("CODE"), code);
        const std::string body = std::regex_replace(c.body, std::regex("CODE"), code);
        cgi_result r = c.post ? site.post(query, body, c.env) : site.get(query, c.env);
        EXPECT_EQ(is_manager_page(r), c.ok) << c.what << "\n" << r.out;
        EXPECT_EQ(fs::exists(site.path("work/manager.dat")), c.ok) << c.what;
    }
    // A form without its code is no form of the page.
    cgi_result r = site.post("", "cmd=domanager&pass=secret&uwild=*&mcmd=update");
    EXPECT_FALSE(is_manager_page(r));
    EXPECT_NE(r.out.find("must be sent by its page"), std::string::npos) << r.out;
}

TEST(ManagerRequest, AFormIsAcceptedOnce)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    const std::string code = form_code(site.get("cmd=manager"));
    cgi_result first = site.post("", "cmd=domanager&tcode=" + code + "&pass=secret&uwild=a*&mcmd=update");
    ASSERT_TRUE(is_manager_page(first)) << first.out;
    const std::string state = site.read("work/manager.dat");
    ASSERT_NE(state.find("uwild a*\n"), std::string::npos) << state;
    for (const std::string& again : {code, std::string("junk"), std::string("")}) {
        cgi_result r = site.post("", "cmd=domanager&tcode=" + again + "&pass=secret&uwild=b*&mcmd=update");
        EXPECT_FALSE(is_manager_page(r)) << again;
        EXPECT_EQ(site.read("work/manager.dat"), state) << again;
    }
    cgi_result r = site.post("", "cmd=domanager&tcode=" + code + "&pass=secret&uwild=b*&mcmd=update");
    EXPECT_NE(r.out.find("E4: tcode failure"), std::string::npos) << r.out;
    // The page's own next code is good once more.
    cgi_result next = site.post("", "cmd=domanager&tcode=" + form_code(first) + "&pass=secret&uwild=b*&mcmd=update");
    EXPECT_TRUE(is_manager_page(next)) << next.out;
}

TEST(ManagerRequest, BulkChangeKeepsEveryUserLoadableAndShowsValuesEscaped)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    for (const char* u : {"joe", "jim", "amy"}) {
        const std::string id = std::string(u) + "@127.0.0.1";
        site.write(cgi_user_dir(std::string(u) + "@127_0_0_1") + "/user.dat", cgi_stored_settings(id, u, "pw"));
        // A login saves the settings with their line count.
        ASSERT_TRUE(cgi_login(site, u, "pw")) << u;
    }
    cgi_result r = manager_post(site, "pass=secret&uwild=j*&uset=u_motto&uval=%3Ci%3Ebold%3C%2Fi%3E+%26+co&uadd=on"
                                      "&mcmd=update");
    ASSERT_TRUE(is_manager_page(r)) << r.out;
    EXPECT_NE(r.out.find("I1: 2 lines from 2 user.dat files updated successfuly"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("value=\"&lt;i&gt;bold&lt;/i&gt; &amp; co\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<i>bold"), std::string::npos);
    for (const char* u : {"joe", "jim", "amy"}) {
        const std::string dat = site.read(cgi_user_dir(std::string(u) + "@127_0_0_1") + "/user.dat");
        EXPECT_EQ(dat.find("u_motto <i>bold</i> & co\n") != std::string::npos, u[0] == 'j') << u << dat;
        EXPECT_NE(dat.find("has_checksum -1\n"), std::string::npos) << u;
        // Every user still logs in on the settings, and keeps the value.
        ASSERT_TRUE(cgi_login(site, u, "pw")) << u;
        const std::string after = site.read(cgi_user_dir(std::string(u) + "@127_0_0_1") + "/user.dat");
        EXPECT_EQ(after.find("u_motto <i>bold</i> & co\n") != std::string::npos, u[0] == 'j') << u << after;
        EXPECT_EQ(site.read(cgi_user_dir(std::string(u) + "@127_0_0_1") + "/user.lost"), "") << u;
    }
    // A line break in a value would add lines to every file: refused.
    const std::string before = site.read(cgi_user_dir("joe@127_0_0_1") + "/user.dat");
    for (const char* bad : {"uset=u_motto&uval=a%0D%0Achecksum+1", "uset=real+name&uval=x", "uset=checksum&uval=1"}) {
        cgi_result b = manager_post(site, std::string("pass=secret&uwild=*&") + bad + "&mcmd=update");
        EXPECT_TRUE(is_manager_page(b)) << bad;
        EXPECT_NE(b.out.find("class=\"error\""), std::string::npos) << bad << b.out;
        EXPECT_EQ(site.read(cgi_user_dir("joe@127_0_0_1") + "/user.dat"), before) << bad;
    }
}

TEST(ManagerRequest, DeleteAccountsFromThePage)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    for (const char* u : {"joe", "jim", "amy"})
        site.write(cgi_user_dir(std::string(u) + "@127_0_0_1") + "/user.dat",
                   cgi_stored_settings(std::string(u) + "@127.0.0.1", u, "pw"));
    site.write("work/leavers", "amy@127.0.0.1\n");
    cgi_result r = manager_post(site, "pass=secret&uwild=*&dwild=j*&mcmd=Delete+Accounts");
    ASSERT_TRUE(is_manager_page(r)) << r.out;
    EXPECT_NE(r.out.find("I3: 2 of 2 matching user directories deleted successfuly"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(site.path(cgi_user_dir("joe@127_0_0_1"))));
    EXPECT_TRUE(fs::exists(site.path(cgi_user_dir("amy@127_0_0_1"))));
    r = manager_post(site, "pass=secret&uwild=*&dwild=%40leavers&mcmd=delete+accounts");
    EXPECT_NE(r.out.find("I2: 1 of 1 users from leavers user directories deleted successfuly"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(site.path(cgi_user_dir("amy@127_0_0_1"))));
}

// Waits until the log holds `text` (the purge runs after the request).
bool log_gets(const cgi_site& site, const std::string& text, int seconds = 10)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (site.read("tarvel.log").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ManagerRequest, PeriodicPurgeAfterAFormLoginRunsApartAndOnce)
{
    cgi_site site(std::string(SETTINGS) + "purge_mins 10\nauto_logout_mins 60\nkeep_index true\nlog purge\n");
    const long now = static_cast<long>(time(nullptr));
    site.write("work/manager.dat", "last_purge " + std::to_string(now - 3600) + "\n");
    // ann has been idle for two hours; one message of hers is still on the
    // server, one only here.
    const std::string ann = cgi_user_dir("ann@127_0_0_1");
    site.write(ann + "/user.dat", cgi_stored_settings("ann@127.0.0.1", "ann", "pw") + "last_login " +
                                      std::to_string(now - 7200) + "\nlog_time " + std::to_string(now - 7200) + "\n");
    auto record = [](int id, const char* remote) {
        std::string r = std::to_string(id) + "\tuidl-" + std::to_string(id) + "\t\t<m" + std::to_string(id) +
                        "@x>\tHello\t\t\t\t\t\t\t127.0.0.1\t" + remote + "\tann\t30\t";
        for (int i = 15; i < 24; i++) r += "\t";
        return r + "\n";
    };
    site.write(ann + "/0/index.dat", record(1, "1") + record(2, "0"));
    site.write(ann + "/0/m_1.dat", "Subject: Hello\n\nkept on the server\n");
    site.write(ann + "/0/m_2.dat", "Subject: Hello\n\nonly here\n");
    site.write(cgi_user_dir("joe@127_0_0_1") + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));

    cgi_result r = site.post("", "cmd=login&user=joe&pass=pw");
    ASSERT_NE(r.out.find("Set-cookie: utok="), std::string::npos) << r.out << r.log;
    ASSERT_TRUE(log_gets(site, "Purge complete updated 1 user accounts")) << site.read("tarvel.log");
    EXPECT_FALSE(fs::exists(site.path(ann + "/0/m_1.dat")));
    EXPECT_TRUE(fs::exists(site.path(ann + "/0/m_2.dat")));
    // The purge ran in a process of its own, after the request had ended.
    const std::string log = site.read("tarvel.log");
    std::smatch login_pid, purge_pid;
    ASSERT_TRUE(std::regex_search(log, login_pid, std::regex(" ([0-9]+): Method is post, cmd=\\(login\\)")));
    ASSERT_TRUE(std::regex_search(log, purge_pid, std::regex(" ([0-9]+): Purge complete")));
    EXPECT_NE(login_pid[1], purge_pid[1]);
    EXPECT_LT(log.find("Finished cmd=login"), log.find("Purge users=*"));

    // The next login finds it not due (each run starts a log of its own).
    cgi_result again = site.post("", "cmd=login&user=joe&pass=pw");
    EXPECT_NE(again.log.find("auto_purge: not time"), std::string::npos) << again.log;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(site.read("tarvel.log").find("Purge users="), std::string::npos) << site.read("tarvel.log");
}

}  // namespace
