// The date parser: the forms a Date header takes, their order, and the
// texts that give 0.
#include "parsedate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// What mktime gives for the fields as local time with summer time off.
time_t local(int y, int mon, int d, int h, int m, int s)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = 0;
    return mktime(&t);
}

TEST(ParseDate, FormsOfOneInstantGiveOneValue)
{
    const time_t want = local(2026, 12, 15, 6, 0, 0);
    const char* same[] = {
        "Tue, 15 Dec 2026 06:00:00 +0000",
        "15 Dec 2026 06:00:00 GMT",
        "Tue, 15 Dec 2026 08:00:00 +0200",
        "Tue, 15 Dec 2026 01:00:00 -0500",
        "Tue, 15 Dec 2026 01:00:00 EST",
        "Tue, 15 Dec 2026 02:00:00 EDT",
        "Tue,15 Dec 2026 07:00:00 CET",
        "tue, 15 dec 2026 06:00:00 ut",
        "Tue, 15 Dec 2026 06:00:00 +0000 (UTC)",
        "Tue, 15 Dec 26 06:00:00 +0000",
        "Tue, 15 Dec 2026 0600 +0000",
        "Tue, 15 Dec 2026 06:00 +0000",
        "Tue,  15  Dec\t2026 06:00:00\t+0000",
        "Tue, 15 DEC 2026 06:00:00 z",
        "Tue, 15 Dec 2026 06:00:00 +28:00",  // beyond 27 hours: no zone
    };
    for (const char* d : same) EXPECT_EQ(parsedate(d), want) << d;
}

TEST(ParseDate, TextsWithoutTheExpectedFormGiveZero)
{
    const char* zero[] = {
        "",
        "Tue,",
        "Tue, 15 December 2026 06:00:00 +0000",  // full month name
        "Tue, 15 Dec 2026",                      // no time
        "Tue, 15 Dec 2026 6 +0000",              // one-character time
        "Tue, 0 Dec 2026 06:00:00 +0000",        // day 0
        "Tue, Dec 15 2026 06:00:00 +0000",       // month first
        "Tue, 15 Dec 1900 06:00:00 +0000",       // year 0 after the shifts
        "garbage",
    };
    for (const char* d : zero) EXPECT_EQ(parsedate(d), 0) << d;
}

TEST(ParseDate, TwoDigitYearsAndOrder)
{
    EXPECT_EQ(parsedate("1 Jan 00 00:00:00 +0000"), local(2000, 1, 1, 0, 0, 0));
    EXPECT_EQ(parsedate("1 Jan 99 00:00:00 +0000"), local(1999, 1, 1, 0, 0, 0));
    EXPECT_EQ(parsedate("1 Jan 49 00:00:00 +0000"), local(2049, 1, 1, 0, 0, 0));
    EXPECT_EQ(parsedate("1 Jan 50 00:00:00 +0000"), local(1950, 1, 1, 0, 0, 0));
    // Fields past their range carry over as mktime carries them.
    EXPECT_EQ(parsedate("31 Dec 2025 23:30:00 -0100"), local(2026, 1, 1, 0, 30, 0));
    EXPECT_LT(parsedate("1 Jan 2026 00:00:01 +0000"), parsedate("1 Jan 2026 00:00:02 +0000"));
    EXPECT_LT(parsedate("1 Jan 2026 10:00:00 +0100"), parsedate("1 Jan 2026 10:00:00 +0000"));
    // Huge numbers stay numbers: no overflow, a value far out.
    EXPECT_GT(parsedate("99999999999 Dec 2026 99999999999:00:00 +0000"), parsedate("1 Jan 2026 00:00:00 +0000"));
}

TEST(ParseDate, HourForms)
{
    struct { const char* text; int ok, h, m, s; } cases[] = {
        {"06:07:08", 1, 6, 7, 8}, {"6:07", 1, 6, 7, 0}, {"12:", 1, 12, 0, 0},
        {"06", 1, 6, 0, 0},       {"6ab", 1, 6, 0, 0},  {"0607", 1, 6, 7, 0},
        {"6", 0, 0, 0, 0},        {"06070", 0, 0, 0, 0}, {"", 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        int h = -1, m = -1, s = -1;
        EXPECT_EQ(get_hour(c.text, h, m, s), c.ok) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        EXPECT_EQ(s, c.s) << c.text;
    }
}

TEST(ParseDate, ZonesAndMonths)
{
    struct { const char* text; long secs; } zones[] = {
        {"+0200", -7200}, {"-0500", 18000}, {"+-0100", -3600}, {"0130", 5400},
        {"GMT", 0},       {"pst", 28800},   {"PDT", 25200},    {"bst", -3600},
        {"ces", -10800},    {"kdt", -36000},  {"nzdt", -46800},  {"a", -60},
        {"m", -780},      {"n", 60},        {"y", 720},        {"z", 0},
        {"j", -600},      {"(UTC)", 0},     {"xyz", 0},        {"", 0},
    };
    for (auto& z : zones) EXPECT_EQ(get_zone(z.text), z.secs) << z.text;
    EXPECT_EQ(month_find("Jan"), 0);
    EXPECT_EQ(month_find("DEC"), 11);
    EXPECT_EQ(month_find("December"), -1);
    EXPECT_EQ(month_find("de"), -1);
    EXPECT_EQ(month_find(std::string(40, 'j')), -1);
}

// Every named zone: the seconds to add are 60 x (minutes west - 60 x the
// summer-time flag).
TEST(ParseDate, EveryNamedZone)
{
    struct { const char* name; int dst, west; } zones[] = {
        {"gmt", 0, 0},     {"ut", 0, 0},      {"utc", 0, 0},     {"cut", 0, 0},     {"z", 0, 0},
        {"wet", 0, 0},     {"bst", 1, 0},     {"nst", 0, 210},   {"ndt", 1, 210},   {"ast", 0, 240},
        {"adt", 1, 240},   {"est", 0, 300},   {"edt", 1, 300},   {"cst", 0, 360},   {"cdt", 1, 360},
        {"mst", 0, 420},   {"mdt", 1, 420},   {"pst", 0, 480},   {"pdt", 1, 480},   {"yst", 0, 540},
        {"ydt", 1, 540},   {"akst", 0, 540},  {"akdt", 1, 540},  {"hst", 0, 600},   {"hast", 0, 600},
        {"hadt", 1, 600},  {"ces", 1, -120},  {"cest", 1, -120}, {"mez", 0, -60},   {"mezt", 1, -120},
        {"cet", 0, -60},   {"met", 0, -60},   {"eet", 0, -120},  {"msk", 0, -180},  {"msd", 1, -240},
        {"wast", 0, -480}, {"wadt", 1, -540}, {"hkt", 0, -480},  {"cct", 0, -480},  {"jst", 0, -540},
        {"kst", 0, -540},  {"kdt", 0, -600},  {"cast", 0, -570}, {"cadt", 1, -570}, {"east", 0, -600},
        {"eadt", 1, -600}, {"nzst", 0, -720}, {"nzdt", 1, -720},
    };
    for (auto& z : zones) {
        const long want = z.name[1] ? 60L * (z.west - 60L * z.dst) : 0;  // "z" is a military letter
        EXPECT_EQ(tzone_find(z.name), want) << z.name;
        std::string upper = z.name;
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(tzone_find(upper), want) << upper;
        // In a date: the zone moves the time to Universal Time.
        EXPECT_EQ(parsedate(std::string("15 Dec 2026 12:00:00 ") + z.name),
                  local(2026, 12, 15, 12, 0, 0) + (want / 3600) * 3600 + (want % 3600) / 60 * 60)
            << z.name;
    }
}

// The quick path for the common form and the general reading give one
// value for every text: the common forms, and every text one edit or one
// cut away from them.
TEST(ParseDate, QuickPathAgreesWithTheGeneralReading)
{
    std::vector<std::string> texts;
    for (const char* wd : {"", "tue, ", "Tu, ", "Tue,"})
        for (const char* day : {"1", "09", "31", "0", "00", "123"})
            for (const char* mon : {"Dec", "JAN", "Dez"})
                for (const char* year : {"2026", "0049", "0050", "1900", "9999", "26"})
                    for (const char* time : {"06:07:08", "06:07", "99:99:99", "6:07:08"})
                        for (const char* zone : {"+0000", "-0500", "+9959", "-2700", "+2701", "GMT"})
                            for (const char* tail : {"", " (UTC)", " (", " EST", "  (UTC)", "\n"})
                                texts.push_back(std::string(wd) + day + " " + mon + " " + year + " " + time + " " +
                                                zone + tail);
    const std::string common = "Tue, 15 Dec 2026 06:07:08 +0100 (CET)";
    for (std::size_t i = 0; i <= common.size(); i++) {
        texts.push_back(common.substr(0, i));
        for (char c : std::string(" \t\n,(+-:09aZ\x80"))
            if (i < common.size()) texts.push_back(common.substr(0, i) + c + common.substr(i + 1));
    }
    // Cut where the parser stops looking.
    texts.push_back(std::string(DATE_TEXT_MAX - 31, ' ') + "Tue, 15 Dec 2026 06:07:08 +0100");
    texts.push_back("Tue, 15 Dec 2026 06:07:08 +0100 (" + std::string(DATE_TEXT_MAX, 'x'));
    int quick = 0;
    for (const std::string& t : texts) {
        const time_t got = parsedate(t), want = parsedate_general(t);
        ASSERT_EQ(got, want) << t;
        quick += got != 0;
    }
    // The common form itself is read, with and without its comment.
    EXPECT_EQ(parsedate(common), local(2026, 12, 15, 5, 7, 8));
    EXPECT_EQ(parsedate("15 Dec 2026 06:07 -0000"), local(2026, 12, 15, 6, 7, 0));
    EXPECT_GT(quick, 1000);
}

}  // namespace
