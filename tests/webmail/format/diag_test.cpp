// Branding texts of "res.dat" and the host text of the diagnostics pages.
#include <gtest/gtest.h>

#include <string>

#include "diag.h"
#include "ini.h"
#include "reset_all.h"
#include "tmpdir.h"

namespace {

TEST(Diag, ResellReadsWholeLines)
{
    reset_all_state();
    temp_dir dir;
    ini_set(INI_TEMPLATES, dir.path());
    EXPECT_EQ(diag_resell("advert"), "");  // no file

    struct {
        const char* what;
        std::string file;
        const char* key;
        std::string want;
    } cases[] = {
        {"value", "email:info@example.org\nadvert:www.example.org\n", "advert", "www.example.org"},
        {"colons stay in the value", "advert:http://x.example/a:b\r\n", "advert", "http://x.example/a:b"},
        {"no value", "advert:\n", "advert", "noaddress"},
        {"no line of the key", "email:x\n", "advert", ""},
        {"keys are exact", "Advert:x\nadvert2:y\n", "advert", ""},
        {"a long line is cut, not read as two", "address1:" + std::string(200, 'a') + "advert:tail\nadvert:mine\n",
         "advert", "mine"},
        {"a long value is cut", "advert:" + std::string(200, 'v') + "\n", "advert", std::string(92, 'v')},
        {"last line without its end", "advert:last", "advert", "last"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(write_text(dir / "res.dat", c.file));
        EXPECT_EQ(diag_resell(c.key), c.want) << c.what;
        std::remove((dir / "res.dat").c_str());
    }
}

TEST(Diag, HostDetailsNamesThisHost)
{
    reset_all_state();
    const std::string& h = diag_host_details();
    ASSERT_FALSE(h.empty());
    EXPECT_NE(h, "NONAME");
    // The name, then the last IPv4 address when the name resolves.
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
        const std::string addr = h.substr(colon + 1);
        EXPECT_EQ(addr.find_first_not_of("0123456789."), std::string::npos) << h;
        EXPECT_EQ(std::count(addr.begin(), addr.end(), '.'), 3) << h;
    }
    EXPECT_EQ(&diag_host_details(), &h);  // kept for the process
}

}  // namespace
