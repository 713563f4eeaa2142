// The auto-login hand-off between two installations of the built program,
// each with its own work area, the sender writing its pass files into the
// receiver's: the redirect logs the user in once, the pass file is private
// and gone after one use, a failed hand-off leaves no file (passwords the
// scramble would cut: webmail/autologin_test.cpp), the receiver
// takes only fresh files of its own names, and the redirect carries every
// value encoded.
#include "autologin.h"
#include "cgi_run.h"
#include "cgi_session.h"
#include "hide.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string DIR = cgi_user_dir("joe@127_0_0_1");
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";

// The pass files ("pf_*.tmp") of a directory.
std::vector<std::string> pass_files(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with("pf_")) out.push_back(e.path().filename().string());
    return out;
}

void age(const std::string& path, int seconds)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// The Location line of a response, "" without one.
std::string location(const std::string& out)
{
    std::smatch m;
    static const std::regex re("(^|\n)Location: ([^\n]*)\n");
    return std::regex_search(out, m, re) ? m[2].str() : "";
}

struct partners {
    cgi_site to{SETTINGS};  // the receiver: the pass files go into its work area
    cgi_site from;
    cgi_session s;
    partners()
        : from(std::string(SETTINGS) + "auto_login 1 http://partner.example/cgi-bin/tarvel.cgi " +
               to.path("work") + "\nauto_login 2 $(server)/other.cgi $(workarea)partner\n" +
               "auto_login 3 http://partner.example/x " + to.path("work") + " lang=de\n" +
               "auto_login 5 http://nopath.example/\n")
    {
        for (const cgi_site* site : {&to, &from}) {
            site->use_project_templates();
            site->write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
        }
        fs::create_directories(from.path("work/partner"));
        auto l = cgi_login(from, "joe", "pw");
        if (l) s = *l;
    }
    cgi_result send(std::string_view fields, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return from.post("", "cmd=send_auto_login&" + s.utoken() + "&" + std::string(fields), env);
    }
    // The receiver's answer to the query of a redirect.
    cgi_result follow(const std::string& loc) const { return to.get(loc.substr(loc.find('?') + 1)); }
};

bool logged_in(const cgi_result& r) { return r.out.find("Set-cookie: utok=joe@127.0.0.1_") != std::string::npos; }

}  // namespace

TEST(AutoLoginRequest, TheRedirectLogsInOnceAtThePartner)
{
    partners p;
    cgi_result r = p.send("n=1");
    EXPECT_EQ(r.status, 0);
    const std::string loc = location(r.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(loc, m,
                                 std::regex("http://partner\\.example/cgi-bin/tarvel\\.cgi\\?cmd=auto_login&user=joe"
                                            "&pass_file=(pf_[A-Za-z0-9]{6})&&")))
        << r.out << r.log;
    EXPECT_TRUE(r.out.starts_with("Content-type: text/html\n")) << r.out;
    EXPECT_NE(r.out.find("Referrer-Policy: no-referrer\n"), std::string::npos);

    const std::string file = p.to.path("work/" + m[1].str() + ".tmp");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = p.to.read("work/" + m[1].str() + ".tmp");
    EXPECT_EQ(content.size(), 3u);
    EXPECT_EQ(content.find("pw"), std::string::npos);

    cgi_result in = p.follow(loc);
    EXPECT_TRUE(logged_in(in)) << in.out << in.log;
    EXPECT_FALSE(fs::exists(file));
    cgi_result again = p.follow(loc);
    EXPECT_FALSE(logged_in(again)) << again.out;
    EXPECT_NE(again.out.find("You must enter a password"), std::string::npos) << again.out;
}

TEST(AutoLoginRequest, AFailedHandOffLeavesNoPassFile)
{
    partners p;
    const std::string tok = p.s.utoken();
    const struct {
        const char* what;
        std::string query, body;
        cgi_env env;
        const char* want;
    } cases[] = {
        {"n=0", "", "cmd=send_auto_login&n=0&" + tok, p.s.cookie(), "Transfer 0 failed"},
        {"n=11", "", "cmd=send_auto_login&n=11&" + tok, p.s.cookie(), "Transfer 11 failed"},
        {"an entry without a URL", "", "cmd=send_auto_login&n=4&" + tok, p.s.cookie(), "Transfer 4 failed"},
        {"an entry without a path", "", "cmd=send_auto_login&n=5&" + tok, p.s.cookie(), "Transfer 5 failed"},
        {"a link", "cmd=send_auto_login&n=1&" + tok, "", p.s.cookie(), "That command needs the session in the request"},
        {"another site's form", "", "cmd=send_auto_login&n=1&" + tok,
         {{"HTTP_COOKIE", "utokc=" + p.s.utokc}, {"HTTP_SEC_FETCH_SITE", "cross-site"}},
         "That command must come from this site's own pages"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        cgi_result r = k.body.empty() ? p.from.get(k.query, k.env) : p.from.post(k.query, k.body, k.env);
        EXPECT_NE(r.out.find(k.want), std::string::npos) << r.out;
        EXPECT_EQ(location(r.out), "");
        EXPECT_TRUE(pass_files(p.to.path("work")).empty());
    }
}

TEST(AutoLoginRequest, TheReceiverTakesOnlyFreshPassFilesOfItsOwnNames)
{
    partners p;
    std::string scrambled = "pw";
    autologin_encrypt(scrambled, "joe");
    p.to.write("work/victim.tmp", scrambled + "\n");
    p.to.write("work/pf_old123.tmp", scrambled + "\n");
    age(p.to.path("work/pf_old123.tmp"), 120);
    for (const char* name : {"victim", "../work/pf_old123", "pf_old12", "pf_old1234", "pf_old%2F1", "pf_old123"}) {
        SCOPED_TRACE(name);
        cgi_result r = p.to.get(std::string("cmd=auto_login&user=joe&pass_file=") + name);
        EXPECT_FALSE(logged_in(r)) << r.out;
    }
    EXPECT_TRUE(fs::exists(p.to.path("work/victim.tmp")));
    // The old one is refused and gone.
    EXPECT_FALSE(fs::exists(p.to.path("work/pf_old123.tmp")));

    p.to.write("work/pf_new123.tmp", scrambled + "\n");
    EXPECT_TRUE(logged_in(p.to.get("cmd=auto_login&user=joe&pass_file=pf_new123")));
}

TEST(AutoLoginRequest, TheRedirectCarriesItsValuesEncoded)
{
    partners p;
    // The request's extra text adds parameters, each encoded, and no line.
    cgi_result r = p.send("n=3&extra=a%3D1%26b%3Dx%2520y%23z%0D%0ASet-Cookie:%20c%3D1");
    const std::string loc = location(r.out);
    EXPECT_TRUE(std::regex_match(loc, std::regex("http://partner\\.example/x\\?cmd=auto_login&user=joe"
                                                 "&pass_file=pf_[A-Za-z0-9]{6}&lang=de&a=1&b=x%20y%23zSet-Cookie%3A%20c%3D1&&")))
        << loc;
    EXPECT_EQ(count_of(r.out, "\nSet-Cookie"), 0) << r.out;

    // The server's own name and a directory below the sender's work area;
    // the stale pass files of that directory go, a fresh one stays.
    p.from.write("work/partner/pf_old123.tmp", "x\n");
    age(p.from.path("work/partner/pf_old123.tmp"), 120);
    p.from.write("work/partner/pf_new123.tmp", "x\n");
    cgi_result s = p.send("n=2");
    EXPECT_TRUE(location(s.out).starts_with("http://localhost/other.cgi?cmd=auto_login&user=joe&pass_file=pf_"))
        << s.out;
    const auto made = pass_files(p.from.path("work/partner"));
    EXPECT_EQ(made.size(), 2u) << testing::PrintToString(made);
    EXPECT_FALSE(fs::exists(p.from.path("work/partner/pf_old123.tmp")));
    EXPECT_TRUE(fs::exists(p.from.path("work/partner/pf_new123.tmp")));
}

TEST(AutoLoginScramble, ComesBackForAnyKeyWhenNoByteIsCut)
{
    const struct {
        std::string pass, key;
    } cases[] = {
        {"pw", "joe"}, {"a much longer password than the key", "jo"}, {"\x01\x7f\x80\xff", "\xff\x01"},
        {"short", "a key longer than the password"}, {"", "joe"},
    };
    for (const auto& k : cases) {
        std::string t = k.pass;
        ASSERT_EQ(autologin_encrypt(t, k.key), 1);
        ASSERT_EQ(autologin_decrypt(t, k.key), 1);
        EXPECT_EQ(t, k.pass);
    }
    std::string t = "pw";
    EXPECT_EQ(autologin_encrypt(t, ""), 0);
    EXPECT_EQ(t, "pw");
    for (const char* ok : {"pf_abc123", "pf_ABCxyz"}) EXPECT_TRUE(autologin_pass_file_ok(ok)) << ok;
    for (const char* bad : {"pf_abc12", "pf_abc1234", "pf_abc/12", "pf_abc.12", "xx_abc123", "", "pf_"})
        EXPECT_FALSE(autologin_pass_file_ok(bad)) << bad;
}
