// Decoders of message text: uuencoded lines (the classic Unix form) and
// the encoded words of header texts ("=?charset?B?...?=" and "?Q?").
//
// Decoded bytes are copied whatever the charset names. Decoded words may
// carry any byte, CR, LF and NUL among them: a caller that puts a decoded
// text into a header line or a one-line field takes rfc1522s_line, which
// turns those into blanks. The decoders append to or fill the caller's
// string and keep nothing between calls. What they pass over is reported
// through the message sink of nlib.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t RFC1522S_MAX = 2000;     // rfc1522s works in 2000 bytes
inline constexpr std::size_t RFC1522_CHARSET_MAX = 66;

// One uuencoded line decoded and appended to out; returns the count the
// line's first character announces (0 for a blank or a backquote). A line
// shorter than its count (transports strip trailing blanks) is read as if
// blanks, the zero value, stood in the missing places; a CR or LF ends the
// line's characters.
std::size_t decode_uu(std::string_view line, std::string& out);

// One quoted-printable line (without its line end) decoded and appended to
// out, however long: "=" and two hexadecimal digits (either letter case)
// give that byte, any other "=" stands as it is. Returns true when the line
// ends in a soft line break ("=", then only blanks and tabs), which joins
// it to the next line.
bool decode_qp(std::string_view line, std::string& out);
// The line's text without what decode_qp leaves out at its end (the blanks
// and tabs there, and the "=" of a soft line break, which *soft tells).
std::string_view qp_line_text(std::string_view line, bool* soft);
// decode_qp's decoding of a text already cut as qp_line_text cuts a line;
// a long line may be decoded piece by piece where no piece ends within
// two characters after an "=".
void decode_qp_text(std::string_view text, std::string& out);

// The header text in with its encoded words decoded, into out (replaced),
// at most size - 1 bytes (a word that does not fit is cut); returns the
// count of words decoded. A word whose encoding letter is neither B nor Q
// stays as it is written (reported as information); a B word whose text is no base64
// contributes nothing. Hexadecimal digits of Q words may be of either
// letter case.
int decode_rfc1522(std::string_view in, std::string& out, std::size_t size);

// decode_rfc1522 in RFC1522S_MAX bytes: at most RFC1522S_MAX - 1.
std::string rfc1522s(std::string_view text);
// rfc1522s with every CR, LF and NUL of the result turned into a blank.
std::string rfc1522s_line(std::string_view text);
