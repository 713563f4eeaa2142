// Date parser: turns the Date header text of a message ("Mon, 15 Dec 2026
// 06:00:00 +0000" and the older forms around it) into a time value for the
// date sort of a folder. Only the order of the results matters: the fields
// are moved to Universal Time by the zone and then read as a local time
// with summer time off, as mktime would read them. Texts without the
// expected form give 0, which sorts them together as the oldest.
//
// Pure functions: no state, no allocation beyond a bounded copy, no system
// call besides reading the local zone's standard offset once.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

constexpr std::size_t DATE_TEXT_MAX = 199;   // date text looked at
constexpr std::size_t DATE_HOUR_MAX = 190;   // time text looked at
constexpr std::size_t DATE_WORD_MAX = 30;    // month or zone name
constexpr long DATE_ZONE_MAX = 97200;        // seconds (27 hours); more counts as 0

// The time value of a Date text, or 0. The common form ("Tue, 15 Dec 2026
// 06:00:00 +0000") is read by a quick path; every other text by the
// general reading, which gives the same value for the common form too.
time_t parsedate(std::string_view text);
// The general reading alone (tests hold the quick path to it).
time_t parsedate_general(std::string_view text);
// Month index 0..11 of an abbreviation ("jan".."dec", any letter case), -1
// for anything else (full month names included).
int month_find(std::string_view word);
// A time "hh:mm[:ss]", or by length "hh", "h..", "hhmm". 1 when read (the
// three are set to 0 first).
int get_hour(std::string_view text, int& h, int& m, int& s);
// Seconds to add to a time in the zone to get Universal Time: a numeric
// offset ("+0200" gives -7200, "-0500" gives 18000) or a zone name; 0 when
// unknown.
long get_zone(std::string_view text);
// Seconds of a zone name (military letters count minutes); 0 when unknown.
long tzone_find(std::string_view name);
