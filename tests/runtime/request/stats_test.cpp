#include "ini.h"
#include "stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TEST(Stats, DayText)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(mmmdd_at(1796428800), "Dec05");  // 2026-12-05 00:00 UTC
    EXPECT_EQ(mmmdd_at(1767225600), "Jan01");
}

TEST(Stats, AppendsOneLinePerLogin)
{
    ini_reset();
    stats_reset();
    char t[] = "/tmp/statsXXXXXX";
    std::filesystem::path dir = mkdtemp(t);
    ini_set(INI_STATS_PATH, dir.string());
    log_stats("joe@mail.example", "10.0.0.5", 12, 34567, "");
    log_stats("bob@mail.example", "10.0.0.6", 0, 0, "");
    std::filesystem::path f = dir / ("frwen" + mmmdd() + ".stats");
    EXPECT_EQ(g_stats.sfile, f.string());
    std::ifstream in(f);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_FALSE(std::getline(in, l3));
    std::istringstream ss(l1);
    long when = 0;
    std::string rest;
    ss >> when;
    std::getline(ss, rest);
    EXPECT_NEAR(when, time(nullptr), 5);
    EXPECT_EQ(rest, " joe@mail.example 10.0.0.5 12 34567 ");
    EXPECT_NE(l2.find(" bob@mail.example 10.0.0.6 0 0 "), std::string::npos);

    ini_set(INI_STATS_PATH, (dir / "missing").string());
    log_stats("joe@mail.example", "10.0.0.5", 1, 1, "");
    EXPECT_EQ(g_stats.sfile, "");
    std::filesystem::remove_all(dir);
    ini_reset();
}

TEST(Stats, UnsetPathTouchesNothing)
{
    ini_reset();
    stats_reset();
    log_stats("joe@x", "1.2.3.4", 1, 1, "");
    EXPECT_EQ(g_stats.sfile, "");
}
