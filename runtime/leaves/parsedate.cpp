// Date parser (see parsedate.h).
#include "parsedate.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};

struct tzone {
    std::string_view name;
    int dst;      // summer-time flag
    int minutes;  // minutes west of Universal Time
};

constexpr tzone tzone_table[] = {
    {"gmt", 0, 0},       {"ut", 0, 0},        {"utc", 0, 0},       {"cut", 0, 0},
    {"z", 0, 0},         {"wet", 0, 0},       {"bst", 1, 0},       {"nst", 0, 210},
    {"ndt", 1, 210},     {"ast", 0, 240},     {"adt", 1, 240},     {"est", 0, 300},
    {"edt", 1, 300},     {"cst", 0, 360},     {"cdt", 1, 360},     {"mst", 0, 420},
    {"mdt", 1, 420},     {"pst", 0, 480},     {"pdt", 1, 480},     {"yst", 0, 540},
    {"ydt", 1, 540},     {"akst", 0, 540},    {"akdt", 1, 540},    {"hst", 0, 600},
    {"hast", 0, 600},    {"hadt", 1, 600},    {"ces", 1, -120},    {"cest", 1, -120},
    {"mez", 0, -60},     {"mezt", 1, -120},   {"cet", 0, -60},     {"met", 0, -60},
    {"eet", 0, -120},    {"msk", 0, -180},    {"msd", 1, -240},    {"wast", 0, -480},
    {"wadt", 1, -540},   {"hkt", 0, -480},    {"cct", 0, -480},    {"jst", 0, -540},
    {"kst", 0, -540},    {"kdt", 0, -600},    {"cast", 0, -570},   {"cadt", 1, -570},
    {"east", 0, -600},   {"eadt", 1, -600},   {"nzst", 0, -720},   {"nzdt", 1, -720},
};

// A number as atoi reads it (blanks, sign, digits), held within +-999999999
// so that no later sum can overflow.
int num(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++)
        if (v < 999999999) v = v * 10 + (t[i] - '0');
    if (v > 999999999) v = 999999999;
    return static_cast<int>(neg ? -v : v);
}

std::string_view lower_copy(std::string_view in, std::size_t max, char* buf)
{
    if (in.size() > max) in = in.substr(0, max);
    for (std::size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return {buf, in.size()};
}

bool is_delim(char c, bool first) { return c == ' ' || c == '\n' || c == '\t' || (first && c == ','); }

// The next token from pos on, delimiters before it skipped (as strtok).
std::string_view next_token(std::string_view text, std::size_t& pos, bool first)
{
    while (pos < text.size() && is_delim(text[pos], first)) pos++;
    std::size_t b = pos;
    while (pos < text.size() && !is_delim(text[pos], first)) pos++;
    std::string_view tok = text.substr(b, pos - b);
    if (pos < text.size()) pos++;  // the delimiter that ended it
    return tok;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds west of Universal Time of the local zone's standard time: what
// mktime adds to fields read as local time with summer time off.
long local_west()
{
    static const long west = [] {
        tzset();
        return static_cast<long>(timezone);
    }();
    return west;
}

}  // namespace

int month_find(std::string_view word)
{
    // Every name has three letters: they are compared as one number, found
    // through a table in which the twelve numbers fall apart.
    static constexpr auto key_of = [](std::string_view m) {
        return static_cast<unsigned>(m[0]) << 16 | static_cast<unsigned>(m[1]) << 8 | static_cast<unsigned>(m[2]);
    };
    static constexpr auto slot_of = [](unsigned key) { return (key * 0x2c4a3699u) >> 28; };
    static constexpr auto slots = [] {
        std::array<unsigned char, 16> t{};  // month index + 1
        for (std::size_t i = 0; i < months.size(); i++) t[slot_of(key_of(months[i]))] = static_cast<unsigned char>(i + 1);
        return t;
    }();
    if (word.size() != 3) return -1;
    auto low = [](char c) { return static_cast<unsigned>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) & 0xFF; };
    const unsigned key = low(word[0]) << 16 | low(word[1]) << 8 | low(word[2]);
    const int i = slots[slot_of(key)] - 1;
    return i >= 0 && key_of(months[static_cast<std::size_t>(i)]) == key ? i : -1;
}

int get_hour(std::string_view text, int& h, int& m, int& s)
{
    h = m = s = 0;
    if (text.size() > DATE_HOUR_MAX) text = text.substr(0, DATE_HOUR_MAX);
    std::size_t c = text.find(':');
    if (c != std::string_view::npos) {
        h = num(text.substr(0, c));
        std::string_view rest = text.substr(c + 1);
        m = num(rest);
        std::size_t c2 = rest.find(':');
        if (c2 != std::string_view::npos) s = num(rest.substr(c2 + 1));
        return 1;
    }
    switch (text.size()) {
    case 2: h = num(text); return 1;
    case 3: h = num(text.substr(0, 1)); return 1;
    case 4:
        h = num(text.substr(0, 2));
        m = num(text.substr(2, 2));
        return 1;
    default: return 0;
    }
}

long tzone_find(std::string_view name)
{
    if (name.size() > DATE_WORD_MAX) name = name.substr(0, DATE_WORD_MAX);
    char buf[DATE_WORD_MAX];
    std::string_view n = lower_copy(name, DATE_WORD_MAX, buf);
    if (n.size() == 1) {
        char c = n[0];
        if (c >= 'a' && c <= 'm') return -60L * (c - 'a' + 1);
        if (c >= 'n' && c <= 'y') return 60L * (c - 'n' + 1);
        return 0;
    }
    for (const tzone& z : tzone_table)
        if (z.name == n) return 60L * (z.minutes - 60L * z.dst);
    return 0;
}

long get_zone(std::string_view text)
{
    long sign = 1;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') {
        sign = -1;
        i++;
    }
    if (i < text.size() && text[i] == '-') i++;
    std::string_view rest = text.substr(i);
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        int h = 0, m = 0, s = 0;
        if (!get_hour(rest, h, m, s)) return 0;
        return (static_cast<long>(h) * 3600 + static_cast<long>(m) * 60 + s) * sign;
    }
    return tzone_find(rest);
}

namespace {

// The first days of the months of the years 1900 to 2100, which nearly
// every date falls in (the date sort reads one in every record).
constexpr int MONTHS_YEAR_MAX = 200;
constexpr auto month_starts = [] {
    std::array<int32_t, (MONTHS_YEAR_MAX + 1) * 12> t{};
    for (int y = 0; y <= MONTHS_YEAR_MAX; y++)
        for (int m = 0; m < 12; m++) t[y * 12 + m] = static_cast<int32_t>(days_from_civil(1900 + y, m + 1, 1));
    return t;
}();

int64_t month_start(int y, int month)
{
    if (y >= 0 && y <= MONTHS_YEAR_MAX && month >= 0 && month < 12) return month_starts[y * 12 + month];
    return days_from_civil(1900 + static_cast<int64_t>(y), month + 1, 1);
}

// The time value of the fields: read as a local time with summer time off
// after the zone moved them to Universal Time.
time_t compose(int y, int month, int day, int h, int m, int s, long zone)
{
    if (zone > DATE_ZONE_MAX || zone < -DATE_ZONE_MAX) zone = 0;
    const long zh = zone / 3600, zm = (zone % 3600) / 60;
    // mktime normalises every field linearly; the same sum in 64 bits.
    int64_t t = month_start(y, month) + (day - 1);
    t = t * 86400 + (h + zh) * 3600 + (m + zm) * 60 + s;
    return static_cast<time_t>(t + local_west());
}

// Years as the general reading shifts them, counted from 1900: 0 when none
// is left.
int year_of(int y)
{
    if (y <= 49) y += 100;
    if (y > 200) y -= 1900;
    return y;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The form nearly every message has, read in one pass:
//   ["Www, "] d[d] " " Mmm " " yyyy " " hh ":" mm [":" ss] " " ("+"|"-") hhmm [" (" ...]
// False for anything else (and for a day 0 or an unknown month), which the
// general reading then takes: both give the same value for every text this
// one accepts.
bool parse_common(std::string_view t, time_t& out)
{
    const char* p = t.data();
    const char* const e = p + t.size();
    auto have = [&](std::size_t n) { return static_cast<std::size_t>(e - p) >= n; };
    auto two = [](const char* q) { return (q[0] - '0') * 10 + (q[1] - '0'); };
    if (have(5) && letter(p[0]) && letter(p[1]) && letter(p[2]) && p[3] == ',' && p[4] == ' ') p += 5;
    int day = 0;
    if (have(2) && digit(p[0]) && p[1] == ' ') {
        day = p[0] - '0';
        p += 2;
    } else if (have(3) && digit(p[0]) && digit(p[1]) && p[2] == ' ') {
        day = two(p);
        p += 3;
    } else {
        return false;
    }
    if (day == 0 || !have(4) || p[3] != ' ') return false;
    const int month = month_find(std::string_view(p, 3));
    if (month < 0) return false;
    p += 4;
    if (!have(5) || !digit(p[0]) || !digit(p[1]) || !digit(p[2]) || !digit(p[3]) || p[4] != ' ') return false;
    const int y = year_of(two(p) * 100 + two(p + 2));
    if (y == 0) return false;
    p += 5;
    if (!have(6) || !digit(p[0]) || !digit(p[1]) || p[2] != ':' || !digit(p[3]) || !digit(p[4])) return false;
    const int h = two(p), m = two(p + 3);
    int s = 0;
    p += 5;
    if (have(3) && p[0] == ':' && digit(p[1]) && digit(p[2])) {
        s = two(p + 1);
        p += 3;
    }
    if (!have(6) || p[0] != ' ' || (p[1] != '+' && p[1] != '-') || !digit(p[2]) || !digit(p[3]) || !digit(p[4]) ||
        !digit(p[5]))
        return false;
    // "+hhmm" is west of nothing: seconds to subtract; "-hhmm" to add.
    long zone = static_cast<long>(two(p + 2)) * 3600 + static_cast<long>(two(p + 4)) * 60;
    if (p[1] == '+') zone = -zone;
    p += 6;
    // A comment after the zone is no zone name: it adds nothing.
    if (p != e && !(have(2) && p[0] == ' ' && p[1] == '(')) return false;
    out = compose(y, month, day, h, m, s, zone);
    return true;
}

}  // namespace

time_t parsedate(std::string_view in)
{
    const std::string_view text = in.substr(0, DATE_TEXT_MAX);
    time_t t = 0;
    if (parse_common(text, t)) return t;
    return parsedate_general(text);
}

time_t parsedate_general(std::string_view in)
{
    std::string_view text = in.substr(0, DATE_TEXT_MAX);
    std::size_t pos = 0;
    std::string_view tok = next_token(text, pos, true);
    if (!tok.empty() && !(tok[0] >= '0' && tok[0] <= '9')) tok = next_token(text, pos, false);
    const int day = num(tok);
    if (day == 0) return 0;
    const int month = month_find(next_token(text, pos, false));
    if (month < 0) return 0;
    std::string_view ytok = next_token(text, pos, false);
    if (ytok.empty()) return 0;
    const int y = year_of(num(ytok));
    if (y == 0) return 0;
    std::string_view htok = next_token(text, pos, false);
    int h = 0, m = 0, s = 0;
    if (htok.empty() || !get_hour(htok, h, m, s)) return 0;
    long zone = 0;
    std::string_view z1 = next_token(text, pos, false);
    if (!z1.empty()) {
        zone = get_zone(z1);
        std::string_view z2 = next_token(text, pos, false);
        if (!z2.empty()) zone += get_zone(z2);
    }
    return compose(y, month, day, h, m, s, zone);
}
