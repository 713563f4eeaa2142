// Header display helpers: header lines with continuations, the priority
// word, subjects cut to a length and the four date shortenings.
#include "head.h"

#include "ini.h"
#include "output.h"
#include "var.h"

#include <gtest/gtest.h>

namespace {

class Head : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini_reset();
        output_reset();
        var_reset();
        head_reset();
    }
};

}  // namespace

TEST_F(Head, HeaderLinesAndContinuations)
{
    std::string subject, to;
    EXPECT_EQ(head_get("subject:", subject, "SUBJECT: Hello"), 1);
    EXPECT_EQ(subject, "Hello");
    EXPECT_EQ(head_cat("\tworld"), 1);
    EXPECT_EQ(subject, "Hello\tworld");
    EXPECT_EQ(head_get("to:", to, "Subject: other"), 0);
    // Without a blank after the colon nothing of the value is lost.
    EXPECT_EQ(head_get("subject:", subject, "Subject:Hi"), 1);
    EXPECT_EQ(subject, "Hi");
    EXPECT_EQ(head_get("to:", to, "To:"), 1);
    EXPECT_EQ(to, "");
    head_no_last();
    EXPECT_EQ(head_cat(" lost"), 0);
    EXPECT_EQ(subject, "Hi");
    // A value stays within its limit however many continuations follow.
    head_get("subject:", subject, "Subject: x");
    for (int i = 0; i < 100; i++) head_cat(" continued line");
    EXPECT_EQ(subject.size(), HEAD_LINE_MAX);
}

TEST_F(Head, Priority)
{
    const struct {
        const char* value;
        const char* want;
    } cases[] = {
        {"1", "High"}, {"2 (High)", "High"}, {"3", "Normal"}, {"4", "Low"}, {"5 (Lowest)", "Low"},
        {"URGENT", "High"}, {"non-urgent", "High"}, {"", "Normal"}, {"normal", "Normal"},
    };
    for (const auto& c : cases) EXPECT_EQ(head_priority(c.value), c.want) << c.value;
}

TEST_F(Head, SubjectCutToLength)
{
    const std::string s40(40, 'a'), s41(41, 'b'), s45(45, 'c');
    const struct {
        std::string text;
        int n;
        std::string want;
    } cases[] = {
        {s40, 40, s40},
        {s41, 40, s41 + "..."},
        {s45, 40, std::string(41, 'c') + "..."},
        {"", 40, ""},
        // An entity that straddles the limit stays whole.
        {"abc&amp;def", 3, "abc&amp;..."},
        {"ab&amp;cdef", 3, "ab&amp;c..."},
        // "&" that starts no entity is one character.
        {"a & b; c d", 3, "a & ..."},
        // A UTF-8 character is one character and never split.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xC3\xA9..."},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC\xE2\x82\xAC..."},
        // Any other high byte goes with the byte after it.
        {"\xE9t\xE9t\xE9t", 1, "\xE9t\xE9t..."},
        // A shift-out run left open at the end is closed.
        {"ab\x0E" "cd", 5, "ab\x0E" "cd\x0F"},
    };
    for (const auto& c : cases) EXPECT_EQ(h_trim(c.text, c.n), c.want) << c.text << " / " << c.n;

    // A cut ISO-2022-JP subject ends back in ASCII, with no half character.
    std::string jp = "\x1B$B";
    for (int i = 0; i < 300; i++) jp += "%F";
    std::string cut = h_trim(jp, 10);
    std::string eleven;
    for (int i = 0; i < 11; i++) eleven += "%F";
    EXPECT_EQ(cut, "\x1B$B" + eleven + "\x1B(B...");
    // A run cut by the length looked at drops its half character.
    EXPECT_EQ(h_trim("\x1B$B" + std::string(600, 'x'), 1000), "\x1B$B" + std::string(504, 'x') + "\x1B(B");
    // Runs closed by an escape without its final byte are repaired, and the
    // repairs never make the result outgrow what was looked at.
    std::string bad;
    for (int i = 0; i < 200; i++) bad += "\x1B$B\x1B(\x01";
    EXPECT_LE(h_trim(bad, 79).size(), HTRIM_LOOK_MAX + 6);
    EXPECT_EQ(h_trim("\x1B$B%F\x1B(\x01" "abc", 10), "\x1B$B%F\x1B(B\x01" "ab");
}

TEST_F(Head, DateShortenings)
{
    const char* date = "Tue, 13 Mar 2001 22:05:09 +0100";
    EXPECT_EQ(h_date_trim(date), "13 Mar 2001");
    EXPECT_EQ(h_date_time(date), "10:05:09 pm");
    EXPECT_EQ(h_date_t24(date), "22:05:09");
    EXPECT_EQ(h_date_day(date), "3/13/2001");
    EXPECT_EQ(var_find("h_date_m"), "mar");
    EXPECT_EQ(var_find("h_date_mn"), "3");
    EXPECT_EQ(var_find("h_date_d"), "13");
    EXPECT_EQ(var_find("h_date_y"), "2001");

    const struct {
        const char* format;
        const char* date;
        const char* day;
    } days[] = {
        {"dmy", date, "13/3/2001"},
        {"ymd", date, "2001/3/13"},
        {"", "Sat, 2 Jan 1999 00:30:00 -0500", "1/2/99"},
        {"", "13 Foo 2001 10:00:00", "0/13/2001"},
        {"dmy", "Tue 13/3/2001 10:00", "13/3/2001"},
        {"", "13", "13"},
        {"", "13 Mar", "13 Mar"},
    };
    for (const auto& d : days) {
        ini_set(INI_DATE_FORMAT, d.format);
        EXPECT_EQ(h_date_day(d.date), d.day) << d.format << " " << d.date;
    }
    h_date_day("13 Foo 2001 10:00:00");
    EXPECT_EQ(var_find("h_date_m"), "") << "no month name: the month text stays empty";
    EXPECT_EQ(var_find("h_date_mn"), "0");

    const struct {
        const char* date;
        const char* t12;
        const char* t24;
    } times[] = {
        {"Sat, 2 Jan 1999 00:30:00 -0500", "0:30:00 am", "0:30:00"},
        {"Sat, 2 Jan 1999 12:30:00 -0500", "12:30:00 pm", "12:30:00"},
        {"Sat, 2 Jan 1999 09:05:00 -0500", "9:05:00 am", "9:05:00"},
        {"Sat, 2 Jan 1999 9:05:00 -0500", "9:05:00 am", "9:05:00"},
        {"Sat, 2 Jan 1999", "", ""},
    };
    for (const auto& t : times) {
        EXPECT_EQ(h_date_time(t.date), t.t12) << t.date;
        EXPECT_EQ(h_date_t24(t.date), t.t24) << t.date;
    }
    EXPECT_EQ(head_month("DECEMBER"), 12);
    EXPECT_EQ(head_month("xy"), 0);
}
