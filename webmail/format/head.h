// Header helpers: reading the header lines of a stored or fetched message
// (a line matched against a field name, continuation lines appended to the
// value read last) and the short forms that message lists and the message
// page show: the priority word, a subject cut to a length without breaking
// a character, an entity or an ISO-2022-JP run, and four shortenings of a
// Date value.
//
// Results are returned by value; head_get keeps a pointer to the caller's
// text it filled last (for head_cat) until head_no_last or head_reset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t HEAD_LINE_MAX = 511;   // header line compared, value kept
constexpr std::size_t HTRIM_LOOK_MAX = 508;  // characters h_trim looks at
constexpr std::size_t HDATE_MAX = 511;       // a date shortening
constexpr std::size_t ENTITY_MAX = 32;       // letters, digits and '#' of an entity

struct head_state {
    std::string* last = nullptr;  // the value head_get filled last
};
extern head_state g_head;

void head_reset();

// 1 when the line is the header `name` (lower case, with its colon when it
// has one; compared without letter case over the name's length) with a
// non-empty value: `value` becomes the text from one character after the
// name on, at most HEAD_LINE_MAX characters. Else 0, value unchanged.
int head_getv(std::string_view name, std::string& value, std::string_view line);
// Appends a continuation line, as it stands, to value: 1, or 0 when the two
// together would pass HEAD_LINE_MAX characters (value unchanged).
int head_catv(std::string& value, std::string_view line);

// 1 when the line is the header `name` (as head_getv compares it); target
// becomes its value (one blank or tab after the name skipped; empty when
// the line ends there), at most HEAD_LINE_MAX characters, and the text that
// head_cat continues. Else 0.
int head_get(std::string_view name, std::string& target, std::string_view line);
// Appends a continuation line, leading white space included, to the value
// head_get filled last, keeping it within HEAD_LINE_MAX: 1, or 0 when there
// is none.
int head_cat(std::string_view line);
// Ends the current header: later continuation lines go nowhere.
void head_no_last();

// "High" for a priority of 1 or 2 or a value holding "urgent" (any letter
// case), "Low" for 4 or 5, otherwise "Normal".
std::string head_priority(std::string_view value);
// The text cut after n + 1 characters, with "..." when it held more than n.
// A UTF-8 sequence, or any other byte of 0x80 upward with the byte after
// it, counts as one character, and so does each byte pair of an
// ISO-2022-JP run (ESC "$" to ESC "(" and one byte); an HTML entity
// ("&" letters, digits or "#", ";") and a shift-out run (0x0E to 0x0F) are copied whole. A run
// left open at the cut is closed again.
std::string h_trim(std::string_view text, int n);
// Day, month and year of a Date value ("13 Mar 2001").
std::string h_date_trim(std::string_view date);
// The numeric date in the order of the `date_format` setting ("dmy",
// "ymd", otherwise month first); sets the template variables h_date_d,
// h_date_m, h_date_mn and h_date_y when the value has day, month and year.
std::string h_date_day(std::string_view date);
// The time of a Date value in 12-hour ("10:05:09 pm") and 24-hour
// ("22:05:09") form; "" when the value holds no time.
std::string h_date_time(std::string_view date);
std::string h_date_t24(std::string_view date);
// The month number 1..12 named by the first three letters of text (any
// letter case), or 0 (logged).
int head_month(std::string_view text);
