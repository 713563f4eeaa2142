// Requests that have proved neither a session nor a login, played as a
// hostile client would: a remember-me pair with a wrong signature or from
// another network, a token built from another user's, uploads and made-up
// user ids without a session. None of them may change what belongs to a
// user. Logins take the stored-password shortcut (no POP3 server listens).
#include "cgi_run.h"
#include "hide.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Nothing listens on this port: the server cannot be reached.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nhide_key qwertyuiopasdfghjklzxcvbnmqwe\n";

std::string dir_of(std::string_view user)
{
    std::string clean = std::string(user) + "@127_0_0_1";
    return "work/u_" + clean.substr(0, 2) + "/" + clean;
}

// A settings file typed by hand whose first account holds `pass`.
std::string stored_settings(std::string_view user, std::string_view pass, std::string_view more = "")
{
    const std::string id = std::string(user) + "@127.0.0.1";
    return "folder 0 New Mail\npophost 0 127.0.0.1\t" + std::string(user) + "\t" +
           x_hide(id, pass, HIDE_PASSWORD_SEED) + "\t0\t\t1\n" + std::string(more);
}

std::string url_at(std::string s)
{
    for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, "%40");
    return s;
}

std::string cookie_of(const std::string& out, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Set-cookie: " + name + "=([^;\n]*);"))) return "";
    return m[1].str();
}

struct session {
    std::string token, utokc, tvlsig;
};

std::optional<session> login(const cgi_site& site, std::string_view user, std::string_view extra = "")
{
    cgi_result r = site.post("", "cmd=login&user=" + std::string(user) + "&pass=pw" + std::string(extra));
    session s{cookie_of(r.out, "utok"), cookie_of(r.out, "utokc"), cookie_of(r.out, "tvlsig")};
    if (s.token.empty() || s.utokc.empty()) {
        ADD_FAILURE() << "login of " << user << " gave no session:\n" << r.out << r.log;
        return std::nullopt;
    }
    return s;
}

std::vector<std::string> files_below(const std::string& dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) v.push_back(e.path().string());
    return v;
}

// The stored file with its signature line taken out, and its line count
// one less.
std::string signature_off(std::string text)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\nc: [^\n]*\n"))) return text;
    text.erase(m.position(0) + 1, m.length(0) - 1);
    if (std::regex_search(text, m, std::regex("\nchecksum ([0-9]+)\n$")))
        text.replace(m.position(1), m.length(1), std::to_string(std::stoi(m[1].str()) - 1));
    return text;
}

TEST(UnprovenRequest, RemembermePairThatFailsItsChecksChangesNothingButTheSignature)
{
    const cgi_env attacker_net{{"REMOTE_ADDR", "10.9.9.9"}};
    struct {
        const char* what;
        bool remember;       // the victim stored a signature
        bool right_sig;      // the attacker brings the right one
        cgi_env where;       // the attacker's address
        bool sig_turned_off;
    } cases[] = {
        {"wrong signature", true, false, attacker_net, true},
        {"wrong signature, same network", true, false, {}, true},
        {"right signature from another network", true, true, attacker_net, true},
        {"no signature stored", false, false, attacker_net, false},
    };
    for (auto& c : cases) {
        cgi_site site(SETTINGS);
        site.use_project_templates();
        const std::string dir = dir_of("vic");
        site.write(dir + "/user.dat", stored_settings("vic", "pw"));
        login(site, "vic");  // the new-user page comes first
        std::optional<session> s = login(site, "vic", c.remember ? "&setcookie=on" : "");
        ASSERT_TRUE(s) << c.what;
        ASSERT_EQ(s->tvlsig.empty(), !c.remember) << c.what;
        const std::string before = site.read(dir + "/user.dat");

        // No command: the login page with its cookie login, with user
        // variables and a clear_uvars field along.
        const std::string sig = c.right_sig ? s->tvlsig : "12345";
        cgi_env env = c.where;
        env.emplace_back("HTTP_COOKIE", "tvlid=vic@127.0.0.1; tvlsig=" + sig);
        cgi_result r = site.get("u_color=%3Cscript%3E&clear_uvars=u_x", env);
        EXPECT_NE(r.out.find("Log in to your mailbox"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(cookie_of(r.out, "utok"), "") << c.what;
        EXPECT_EQ(cookie_of(r.out, "utokc"), "") << c.what;
        const std::string after = site.read(dir + "/user.dat");
        EXPECT_EQ(after, c.sig_turned_off ? signature_off(before) : before) << c.what;
        EXPECT_EQ(after.find("10.9.9.9"), std::string::npos) << c.what;

        // The victim's token from the attacker's network, without the
        // check cookie, opens nothing.
        cgi_result stolen = site.get("cmd=check&utoken=" + url_at(s->token), attacker_net);
        EXPECT_EQ(stolen.out.find("+OK"), std::string::npos) << c.what << "\n" << stolen.out;
        EXPECT_EQ(site.read(dir + "/user.dat"), after) << c.what;
        // The victim's own session is where it was.
        cgi_result own = site.get("cmd=check&utoken=" + url_at(s->token), {{"HTTP_COOKIE", "utokc=" + s->utokc}});
        EXPECT_NE(own.out.find("+OK"), std::string::npos) << c.what << "\n" << own.out;
    }
}

TEST(UnprovenRequest, SessionCodeIsTheServersAndATokenCannotBeBuiltFromAnotherUsers)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    site.write(dir_of("ann") + "/user.dat", stored_settings("ann", "pw"));
    // The login page's code is only the replay guard: the session code is
    // drawn by the server.
    std::optional<session> ann = login(site, "ann", "&tcode=" + tencode(777));
    ASSERT_TRUE(ann);
    const std::string dat = site.read(dir_of("ann") + "/user.dat");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dat, m, std::regex("\ntcode (-?[0-9]+)\n"))) << dat;
    const std::string code = m[1].str();
    EXPECT_NE(code, "777");
    EXPECT_NE(dat.find("\nltcode 777\n"), std::string::npos) << dat;

    // Bob is logged in with the same session code: the hidden part of
    // Ann's token, put after Bob's id, was Bob's token while the user id
    // never met the code's digits.
    const long now = static_cast<long>(time(nullptr));
    site.write(dir_of("bob") + "/user.dat",
               stored_settings("bob", "pw", "tcode " + code + "\nlast_login " + std::to_string(now) +
                                                "\nlog_time " + std::to_string(now) +
                                                "\nremote_addr 127.0.0.1\n"));
    const std::string hidden = ann->token.substr(ann->token.rfind('_') + 1);
    cgi_result r = site.get("cmd=check&utoken=" + url_at("bob@127.0.0.1_" + hidden));
    EXPECT_NE(r.out.find("-ERR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Invalid token for bob@127.0.0.1"), std::string::npos) << r.out;
}

TEST(UnprovenRequest, ValuesARequestStoredStayEscapedWhenReadBack)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    site.write("templates/color.tpl", "[%%u_color%%][%%uvar1%%][%%uaddress%%]\n");
    site.write(dir_of("eve") + "/user.dat", stored_settings("eve", "pw"));
    login(site, "eve");
    std::optional<session> s = login(site, "eve");
    ASSERT_TRUE(s);
    const cgi_env cookie{{"HTTP_COOKIE", "utokc=" + s->utokc}};
    const std::string tok = url_at(s->token);
    const std::string evil = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";
    cgi_result set = site.post("", "show=1&page=color&utoken=" + tok + "&u_color=" + evil + "&uvar1=" + evil +
                                       "&uaddress=" + evil, cookie);
    ASSERT_NE(site.read(dir_of("eve") + "/user.dat").find("u_color <script>"), std::string::npos) << set.out;
    // The stored values come back from the file on the next request.
    for (const cgi_result& r : {set, site.get("cmd=show&page=color&utoken=" + tok, cookie)}) {
        EXPECT_EQ(r.out.find("<script>"), std::string::npos) << r.out;
        EXPECT_EQ(count_of(r.out, "&lt;script&gt;alert(1)&lt;/script&gt;"), 3) << r.out;
    }
}

TEST(UnprovenRequest, MadeUpIdsAndUploadsWithoutASessionLeaveNothing)
{
    cgi_site site(SETTINGS);
    site.use_project_templates();
    const std::string ghost = "ghost@127.0.0.1_0102030400";
    const std::string b = "xYzBoundary";
    const std::string upload = "--" + b + "\r\nContent-Disposition: form-data; name=\"stub\"\r\n\r\n1\r\n--" + b +
                               "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               std::string(1 << 20, 'z') + "\r\n--" + b + "--\r\n";
    const cgi_env multipart{{"CONTENT_TYPE", "multipart/form-data; boundary=" + b}};
    struct {
        const char* what;
        std::string query, body;
        cgi_env env;
    } cases[] = {
        {"utoken", "cmd=check&utoken=" + url_at(ghost), "", {}},
        {"utok cookie", "cmd=list", "", {{"HTTP_COOKIE", "utok=" + ghost}}},
        {"tvlid cookie", "", "", {{"HTTP_COOKIE", "tvlid=ghost@127.0.0.1; tvlsig=1"}}},
        {"logout", "cmd=logout&utoken=" + url_at(ghost), "", {}},
        {"lg", "cmd=lg&utoken=" + url_at(ghost), "", {}},
        {"newframe", "newframe=1&utoken=" + url_at(ghost), "", {}},
        {"form utoken", "", "stub=1&utoken=" + url_at(ghost), {}},
        {"upload 1", "", upload, multipart},
        {"upload 2", "", upload, multipart},
        {"upload 3", "", upload, multipart},
    };
    for (auto& c : cases) {
        cgi_result r = c.body.empty() ? site.get(c.query, c.env) : site.post(c.query, c.body, c.env);
        EXPECT_EQ(files_below(site.path("work")), std::vector<std::string>{}) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("+OK"), std::string::npos) << c.what;
    }
}

}  // namespace
