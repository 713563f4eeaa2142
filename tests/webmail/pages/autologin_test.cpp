// The sender of the auto-login hand-off in-process, for the user names and
// passwords that a request test cannot set up through a settings file (it
// keeps 7-bit passwords of at most 99 bytes): a password that the scramble
// would cut, or that is longer than a pass file's line, is refused and
// leaves no file; one that survives gives one private file and the redirect.
#include "autologin.h"

#include "cgilib.h"
#include "ini.h"
#include "output.h"
#include "stdout_capture.h"
#include "user.h"
#include "user_site.h"
#include "userio.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(AutoLoginSend, OnlyAPasswordThatSurvivesTheScrambleIsHandedOver)
{
    const struct {
        const char* what;
        std::string user, pass;
        bool handed;
    } cases[] = {
        // 0xC3 (the first byte of a UTF-8 letter) + '=' is 0x100: a NUL.
        {"a byte that becomes NUL", "jos\xC3\xA9", "abc=x", false},
        {"a byte that becomes a line feed", "joe", "\xA0pw", false},
        {"longer than the line", "joe", std::string(AL_PASS_MAX + 1, 'a'), false},
        {"as long as the line", "joe", std::string(AL_PASS_MAX, 'a'), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        user_site site(k.user + "@mail");
        const std::string dir = site.path("partner");
        fs::create_directories(dir);
        g_ini.al_url[1] = "http://partner.example/";
        g_ini.al_path[1] = dir;
        g_userio.gotinfo = 1;
        user_record.xpop_user[0] = k.user;
        user_record.xpop_pass[0] = k.pass;
        g_cgi.form.emplace_back("n", "1");
        int ok = -1;
        const std::string out = stdout_of([&] { ok = r_send_auto_login(); });
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            files++;
            EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(ok, k.handed ? 1 : 0);
        EXPECT_EQ(files, k.handed ? 1 : 0);
        if (k.handed) {
            EXPECT_NE(out.find("\nLocation: http://partner.example/?cmd=auto_login&user=joe&pass_file=pf_"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
            EXPECT_NE(f_error_text().find("Your password cannot be handed over to the other site"), std::string::npos);
            EXPECT_NE(f_error_text().find("Transfer 1 failed"), std::string::npos);
        }
    }
}
