// Header helpers shared by everything that reads the header lines of a
// stored or fetched message: a header line matched against a field name,
// and continuation lines appended to the value read last.
//
// Values are the caller's strings; nothing is kept here between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t HEAD_LINE_MAX = 511;   // header line compared, value kept

// 1 when the line is the header `name` (lower case, with its colon when it
// has one; compared without letter case over the name's length) with a
// non-empty value: `value` becomes the text from one character after the
// name on, at most HEAD_LINE_MAX characters. Else 0, value unchanged.
int head_getv(std::string_view name, std::string& value, std::string_view line);
// Appends a continuation line, as it stands, to value: 1, or 0 when the two
// together would pass HEAD_LINE_MAX characters (value unchanged).
int head_catv(std::string& value, std::string_view line);
