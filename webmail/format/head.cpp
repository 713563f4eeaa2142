// Header helpers (see head.h).
#include "head.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "ini.h"
#include "nlib.h"
#include "output.h"
#include "var.h"

head_state g_head;

void head_reset() { g_head = head_state{}; }

namespace {

constexpr std::array<std::string_view, 12> xmonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text after the first "," (or all of it), leading blanks skipped.
std::string_view after_weekday(std::string_view date)
{
    std::size_t comma = date.find(',');
    if (comma != std::string_view::npos) date.remove_prefix(comma + 1);
    while (!date.empty() && is_blank(date.front())) date.remove_prefix(1);
    return date.substr(0, HDATE_MAX);
}

// Length of a UTF-8 sequence starting at text[i], 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5) n = 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Hour and minutes-and-seconds of the time in a Date value.
bool date_clock(std::string_view date, int& hour, std::string& rest)
{
    date = date.substr(0, HDATE_MAX);
    std::size_t colon = date.find(':');
    if (colon == std::string_view::npos) return false;
    std::size_t start = date.find_last_of(" \t", colon);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view t = date.substr(start);
    t = t.substr(0, t.find_first_of(" \t"));
    hour = nl_atoi(t);
    rest = std::string(t.substr(t.find(':') + 1));
    return true;
}

}  // namespace

int head_getv(std::string_view name, std::string& value, std::string_view line)
{
    if (line.size() > HEAD_LINE_MAX) line = line.substr(0, HEAD_LINE_MAX);
    if (!nl_starts_nc(line, name)) return 0;
    if (line.size() <= name.size() + 1) return 0;
    value.assign(line.substr(name.size() + 1));
    return 1;
}

int head_catv(std::string& value, std::string_view line)
{
    if (value.size() + line.size() > HEAD_LINE_MAX) return 0;
    value.append(line);
    return 1;
}

int head_get(std::string_view name, std::string& target, std::string_view line)
{
    if (line.size() > HEAD_LINE_MAX) line = line.substr(0, HEAD_LINE_MAX);
    if (!nl_starts_nc(line, name)) return 0;
    std::string_view v = line.substr(name.size());
    // "Subject:Hello" keeps its first letter: only a blank is passed over.
    if (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
    target.assign(v);
    g_head.last = &target;
    return 1;
}

int head_cat(std::string_view line)
{
    if (!g_head.last) return 0;
    std::string& t = *g_head.last;
    if (t.size() < HEAD_LINE_MAX) t.append(line.substr(0, HEAD_LINE_MAX - t.size()));
    return 1;
}

void head_no_last() { g_head.last = nullptr; }

std::string head_priority(std::string_view value)
{
    switch (nl_atoi(value)) {
    case 1:
    case 2:
        return "High";
    case 4:
    case 5:
        return "Low";
    default:
        break;
    }
    if (nl_lower(value.substr(0, HEAD_LINE_MAX)).find("urgent") != std::string::npos) return "High";
    return "Normal";
}

std::string h_trim(std::string_view text, int n)
{
    text = text.substr(0, HTRIM_LOOK_MAX);
    std::string out;
    int count = 0;
    bool cut = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == 0x0E) {  // shift-out run, closed by shift-in
            std::size_t e = text.find(static_cast<char>(0x0F), i + 1);
            if (e == std::string_view::npos) {
                out.append(text.substr(i));
                out += static_cast<char>(0x0F);
                i = text.size();
            } else {
                out.append(text.substr(i, e + 1 - i));
                i = e + 1;
            }
            continue;
        }
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '$') {
            // ISO-2022-JP: two bytes a character until ESC "(" and one byte.
            out.append(text.substr(i, 3));
            i += 3;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == '(') {
                    // The final byte names the set; anything else is not
                    // taken for it, so the run still ends in ASCII.
                    const bool final_byte = i + 2 < text.size() && text[i + 2] > 0x20 && text[i + 2] < 0x7F;
                    out.append("\x1B(");
                    out += final_byte ? text[i + 2] : 'B';
                    i += final_byte ? 3 : 2;
                    // The added final byte counts as looked at, so that
                    // repaired runs never make the result outgrow its bound.
                    if (!final_byte && text.size() > i) text.remove_suffix(1);
                    closed = true;
                    break;
                }
                if (count > n) {
                    cut = true;
                    break;
                }
                if (i + 1 >= text.size()) {  // half a character
                    i = text.size();
                    break;
                }
                out.append(text.substr(i, 2));
                i += 2;
                count++;
            }
            if (!closed) out += "\x1B(B";
            if (cut) break;
            continue;
        }
        if (count > n) {
            cut = true;
            break;
        }
        if (c == '&') {  // an entity stays whole
            std::size_t e = i + 1;
            while (e < text.size() && e - i <= ENTITY_MAX && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '#'))
                e++;
            if (e < text.size() && text[e] == ';' && e > i + 1) {
                out.append(text.substr(i, e + 1 - i));
                i = e + 1;
                count++;
                continue;
            }
        }
        std::size_t len = 1;
        if (static_cast<unsigned char>(c) >= 0x80) {
            len = utf8_length(text, i);
            // A double-byte character's second byte is never a control
            // byte: an escape after a stray high byte stays an escape.
            if (len == 0) len = i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x40 ? 2 : 1;
        }
        out.append(text.substr(i, len));
        i += len;
        count++;
    }
    if (cut || count > n) out += "...";
    return out;
}

std::string h_date_trim(std::string_view date)
{
    std::string_view d = after_weekday(date);
    std::size_t p = 0;
    for (int blanks = 0; p < d.size(); p++)
        if (d[p] == ' ' && ++blanks == 3) break;
    return std::string(d.substr(0, p));
}

std::string h_date_day(std::string_view date)
{
    std::string_view copy = after_weekday(date);
    const int day = nl_atoi(copy);
    std::size_t blank = copy.find(' ');
    if (blank == std::string_view::npos) return std::string(copy);
    std::string_view rest = copy.substr(blank + 1);
    int d = day, month = 0, year = 0;
    std::string_view word = rest.substr(0, rest.find(' '));
    if (std::size_t slash = word.find('/'); slash != std::string_view::npos) {
        // A numeric date after the weekday: day/month, with /year or the
        // year as the next word.
        d = nl_atoi(word.substr(0, slash));
        std::string_view m = word.substr(slash + 1);
        month = nl_atoi(m);
        if (std::size_t s2 = m.find('/'); s2 != std::string_view::npos) {
            year = nl_atoi(m.substr(s2 + 1));
        } else {
            std::size_t b2 = rest.find(' ');
            if (b2 == std::string_view::npos) return std::string(copy);
            year = nl_atoi(rest.substr(b2 + 1));
        }
    } else {
        month = head_month(word);
        if (month == 0)
            imsg("Could not find month in {%s}", std::string(copy).c_str());
        std::size_t b2 = rest.find(' ');
        if (b2 == std::string_view::npos) return std::string(copy);
        year = nl_atoi(rest.substr(b2 + 1));
    }
    if (year >= 1900 && year <= 1999) year -= 1900;
    var_set("h_date_d", std::to_string(d));
    var_set("h_date_m", month >= 1 && month <= 12 ? std::string(xmonths[month - 1]) : "");
    var_set("h_date_mn", std::to_string(month));
    var_set("h_date_y", std::to_string(year));
    const std::string& format = wm_ini_get(INI_DATE_FORMAT);
    char buf[64];
    if (format == "dmy")
        std::snprintf(buf, sizeof buf, "%d/%d/%d", d, month, year);
    else if (format == "ymd")
        std::snprintf(buf, sizeof buf, "%d/%d/%d", year, month, d);
    else
        std::snprintf(buf, sizeof buf, "%d/%d/%d", month, d, year);
    return buf;
}

std::string h_date_time(std::string_view date)
{
    int hour = 0;
    std::string rest;
    if (!date_clock(date, hour, rest)) return "";
    return std::to_string(hour > 12 ? hour - 12 : hour) + ":" + rest + (hour < 12 ? " am" : " pm");
}

std::string h_date_t24(std::string_view date)
{
    int hour = 0;
    std::string rest;
    if (!date_clock(date, hour, rest)) return "";
    return std::to_string(hour) + ":" + rest;
}

int head_month(std::string_view text)
{
    const std::string three = nl_lower(text.substr(0, 3));
    for (std::size_t i = 0; i < xmonths.size(); i++)
        if (three == xmonths[i]) return static_cast<int>(i) + 1;
    imsg("Could not find month (%s %s)\n", three.c_str(), std::string(text.substr(0, HDATE_MAX)).c_str());
    return 0;
}
