// Mail addresses in header values and recipient lists: the bare address
// of a value, the bracketed form an SMTP command takes, and the tokens of a
// list, which respect double quotes and comments in parentheses. Used
// wherever a program text reads or writes an address.
//
// Pure functions of their arguments; results are fresh values, except the
// tokens of addr_next, which are views into the text it was given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t ADDR_ONLY_MAX = 999;  // addr_only result
inline constexpr std::size_t BRKT_MAX = 997;       // address put in brackets
inline constexpr std::size_t FIX_ADDR_MAX = 511;   // addr_fix result

// The bare e-mail address of a header value: the text after the last "<"
// up to ">", or the text without a comment in parentheses, or the text
// itself; none when it holds no "@".
std::optional<std::string> addr_only(std::string_view text);
// The bare address of a header value as an entry of a sender list (accept,
// reject, children), where "*", "?", "[" and the like make a pattern: none
// when the value has no address, or when the address holds a pattern or
// list character, a blank or a control character (a sender "*@*" would
// stand for every sender).
std::optional<std::string> addr_list_entry(std::string_view text);
// The address in angle brackets (one that holds "<" as it is); "" for none.
std::string addr_brkt(const std::optional<std::string>& address);
// The token cut to FIX_ADDR_MAX characters when it holds "@", else none.
std::optional<std::string> addr_fix(std::string_view token);
// src without its double-quoted stretches (an unclosed quote drops the
// rest), at most n - 1 characters.
std::string addr_strnqcpy(std::string_view src, std::size_t n);

// The tokens of an address list: delimiter characters separate tokens,
// except inside double quotes and inside a comment in parentheses.
//   addr_next tok(list, ", <>"); while (auto t = tok()) ...
// Tokens are views into the text given, which must outlive the tokenizer.
class addr_next {
public:
    addr_next(std::string_view text, std::string_view delimiters) : text_(text), delims_(delimiters) {}
    std::optional<std::string_view> operator()();

private:
    std::string_view text_;
    std::string_view delims_;
    std::size_t pos_ = 0;
};
