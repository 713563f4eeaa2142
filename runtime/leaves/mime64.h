// Base64 of the standard alphabet (A-Z, a-z, 0-9, "+", "/", "=" padding):
// short texts (header words, SMTP authentication), whole files as 60-column
// lines (attachments of outgoing mail), and decoding, one-shot or as a
// stream that carries an unfinished group of four from one piece to the
// next, so lines of any length decode as the data they belong to.
//
// Decoders append to the caller's string and never write anything for a
// text they refuse. Blanks, tabs, CR and LF inside encoded text are passed
// over. An unfinished last group gives the bytes its characters hold (two
// characters one byte, three characters two); a lone character gives none.
// No state is kept beyond a b64_decoder the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nlib.h"

inline constexpr std::string_view B64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::size_t B64_LINE = 60;        // characters per line of base64_encode
inline constexpr std::size_t B64S_MAX = 2000;      // decode_base64s works in 2000 bytes

// The base64 of every byte of in, padded with "=", into out (replaced);
// returns its length, 4 * ceil(n / 3). The empty text gives the empty text.
std::size_t sencode_base64(std::string_view in, std::string& out);

// Encodes the whole input stream as lines of B64_LINE characters, each
// followed by "\n" (a last shorter line too; none after exactly 0), and
// closes both streams. 1 on success, 0 when reading or writing failed.
[[nodiscard]] int base64_encode(file_ptr in, file_ptr out);

// Decoder of base64 that arrives in pieces (lines of a message part).
struct b64_decoder {
    std::uint32_t acc = 0;  // sextets of the unfinished group
    int n = 0;              // how many (0..3)
};

// Appends the bytes of one piece. -1 when the piece holds a character that
// is neither of the alphabet, nor "=", nor white space: then nothing of it
// is taken and the decoder stands as before. Else the count appended.
[[nodiscard]] long b64_decode_line(b64_decoder& d, std::string_view piece, std::string& out);
// How many bytes b64_decode_line would append for the piece, and the same
// change to the decoder, without making them; -1 as there.
[[nodiscard]] long b64_count_line(b64_decoder& d, std::string_view piece);
// Whether a piece holds only characters of the alphabet, "=" and white
// space (what b64_decode_line takes).
bool b64_valid(std::string_view piece);
// As b64_decode_line, but characters outside the alphabet are passed over;
// *bad (when given) is set when there were any.
std::size_t b64_decode_lenient(b64_decoder& d, std::string_view piece, std::string& out,
                               bool* bad = nullptr);
// Appends what an unfinished last group holds and clears the decoder;
// returns the count appended.
std::size_t b64_decode_end(b64_decoder& d, std::string& out);
// The count b64_decode_end would append, and the same clearing.
std::size_t b64_count_end(b64_decoder& d);

// The whole text decoded and appended to out: the count of bytes, or -1
// (and nothing appended) when it holds a character outside the alphabet
// other than white space. 0 for an empty text.
[[nodiscard]] long decode_base64(std::string_view in, std::string& out);

// One line decoded up to its first character outside the alphabet (white
// space passed over), at most B64S_MAX - 1 bytes.
std::string decode_base64s(std::string_view line);
