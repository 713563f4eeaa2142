#include "ini.h"

#include <gtest/gtest.h>

TEST(IniNames, TableOrderAndLookup)
{
    EXPECT_STREQ(ini_names[INI_TEMPLATES], "templates");
    EXPECT_STREQ(ini_names[INI_AT_POP], "@pop");
    EXPECT_STREQ(ini_names[INI_ALLOW_DOTDOT_SLASH], "allow../");
    EXPECT_STREQ(ini_names[INI_HIDE_KEY], "hide_key");
    EXPECT_EQ(ini_find("smtp_auth") + 1, INI_TESTWEB_PASS);
    EXPECT_EQ(ini_find("nope"), -1);
}
