// Wildcard patterns, comma-separated pattern lists with negation, and
// directory listings by pattern.
//
// Patterns: "*" any run, "?" one character, "\" quotes the next, "[...]"
// a set with "^" negation and ranges. list_match lower-cases both sides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t WILD_VALUE_MAX = 511;  // value compared by list_match
inline constexpr std::size_t WILD_PIECE_MAX = 100;  // one pattern of a list

// 1 when the whole text matches the whole pattern; "*" alone matches all.
int match_wild(std::string_view pattern, std::string_view text);
// 1 match, 0 no match, -1 the text ran out while the pattern needs more.
int domatch(std::string_view text, std::string_view pattern);
// The value against a comma-separated list; pieces starting with "!" deny.
// The last matching piece decides; none gives 0. Pieces are trimmed of
// blanks, so "*, !bad.example" denies bad.example.
int list_match(std::string_view list, std::string_view value);
// Appends to names the entries of dir matching pattern, at most max;
// returns how many were stored.
int wild_find2(const std::string& dir, std::string_view pattern,
               std::vector<std::string>& names, int max);
// 1 when any entry of dir matches pattern.
int wild_find_any(const std::string& dir, std::string_view pattern);
