// Base64 (see mime64.h).
#include "mime64.h"

#include <array>

namespace {

constexpr unsigned char B64_PAD = 64;
constexpr unsigned char B64_SPACE = 65;
constexpr unsigned char B64_BAD = 66;

constexpr std::array<unsigned char, 256> make_values()
{
    std::array<unsigned char, 256> v{};
    for (auto& x : v) x = B64_BAD;
    for (std::size_t i = 0; i < B64_ALPHABET.size(); i++)
        v[static_cast<unsigned char>(B64_ALPHABET[i])] = static_cast<unsigned char>(i);
    v['='] = B64_PAD;
    for (unsigned char c : {' ', '\t', '\r', '\n'}) v[c] = B64_SPACE;
    return v;
}
constexpr std::array<unsigned char, 256> b64_value = make_values();

// The bytes of an unfinished group of two or three sextets.
void flush_group(b64_decoder& d, std::string& out)
{
    if (d.n == 2) {
        out += static_cast<char>(d.acc >> 4);
    } else if (d.n == 3) {
        out += static_cast<char>(d.acc >> 10);
        out += static_cast<char>(d.acc >> 2);
    }
    d.acc = 0;
    d.n = 0;
}

// Feeds one piece; a character outside the alphabet stops (strict) or is
// passed over. Returns the position where it stopped.
std::size_t feed(b64_decoder& d, std::string_view in, std::string& out, bool strict, bool* bad)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // Whole groups of four at once while the decoder is between groups,
        // gathered in a small buffer that the output takes in one piece.
        if (d.n == 0) {
            char bytes[3 * 256];
            std::size_t k = 0;
            while (i + 4 <= n) {
                const unsigned a = b64_value[p[i]], b = b64_value[p[i + 1]];
                const unsigned c = b64_value[p[i + 2]], e = b64_value[p[i + 3]];
                if ((a | b | c | e) >= 64) break;
                const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
                bytes[k] = static_cast<char>(v >> 16);
                bytes[k + 1] = static_cast<char>(v >> 8);
                bytes[k + 2] = static_cast<char>(v);
                k += 3;
                i += 4;
                if (k == sizeof bytes) {
                    out.append(bytes, k);
                    k = 0;
                }
            }
            out.append(bytes, k);
            if (i >= n) break;
        }
        const unsigned char v = b64_value[p[i]];
        if (v < 64) {
            d.acc = (d.acc << 6) | v;
            if (++d.n == 4) {
                const char bytes[3] = {static_cast<char>(d.acc >> 16), static_cast<char>(d.acc >> 8),
                                       static_cast<char>(d.acc)};
                out.append(bytes, 3);
                d.acc = 0;
                d.n = 0;
            }
        } else if (v == B64_PAD) {
            // Padding ends the group; a second "=" or a stray one is passed
            // over, so encodings laid end to end still decode.
            flush_group(d, out);
        } else if (v == B64_BAD) {
            if (bad) *bad = true;
            if (strict) return i;
        }
        i++;
    }
    return n;
}

bool all_valid(std::string_view in)
{
    for (unsigned char c : in)
        if (b64_value[c] == B64_BAD) return false;
    return true;
}

}  // namespace

std::size_t sencode_base64(std::string_view in, std::string& out)
{
    out.clear();
    out.reserve((in.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        const char four[4] = {B64_ALPHABET[v >> 18], B64_ALPHABET[(v >> 12) & 63],
                              B64_ALPHABET[(v >> 6) & 63], B64_ALPHABET[v & 63]};
        out.append(four, 4);
    }
    const std::size_t rest = in.size() - i;
    if (rest) {
        const std::uint32_t v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
        out += B64_ALPHABET[v >> 18];
        out += B64_ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? B64_ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out.size();
}

int base64_encode(file_ptr in, file_ptr out)
{
    if (!in || !out) return 0;
    // 45 input bytes make one line of 60 characters.
    constexpr std::size_t CHUNK = B64_LINE / 4 * 3 * 64;
    std::string buf(CHUNK, '\0'), enc, lines;
    std::size_t have = 0;
    bool ok = true;
    for (;;) {
        const std::size_t got = fread(buf.data() + have, 1, CHUNK - have, in.get());
        have += got;
        const bool end = got == 0 || feof(in.get()) || ferror(in.get());
        if (have == CHUNK || (end && have)) {
            sencode_base64(std::string_view(buf.data(), have), enc);
            lines.clear();
            for (std::size_t i = 0; i < enc.size(); i += B64_LINE) {
                lines.append(enc, i, B64_LINE);
                lines += '\n';
            }
            if (fwrite(lines.data(), 1, lines.size(), out.get()) != lines.size()) ok = false;
            have = 0;
        }
        if (end) break;
    }
    if (ferror(in.get())) ok = false;
    FILE* o = out.release();
    if (fclose(o) != 0) ok = false;
    return ok ? 1 : 0;
}

long b64_decode_line(b64_decoder& d, std::string_view piece, std::string& out)
{
    // One pass: a piece that turns out to hold a foreign character is taken
    // back (what it appended and what it did to the decoder).
    const b64_decoder saved = d;
    const std::size_t before = out.size();
    if (feed(d, piece, out, true, nullptr) < piece.size()) {
        d = saved;
        out.resize(before);
        return -1;
    }
    return static_cast<long>(out.size() - before);
}

long b64_count_line(b64_decoder& d, std::string_view piece)
{
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    int n = d.n;
    long count = 0;
    for (std::size_t i = 0; i < piece.size(); i++) {
        // Whole groups of four at once while between groups, as feed takes them.
        if (n == 0)
            while (i + 4 <= piece.size() &&
                   (b64_value[p[i]] | b64_value[p[i + 1]] | b64_value[p[i + 2]] | b64_value[p[i + 3]]) < 64) {
                count += 3;
                i += 4;
            }
        if (i >= piece.size()) break;
        const unsigned char v = b64_value[p[i]];
        if (v < 64) {
            if (++n == 4) {
                count += 3;
                n = 0;
            }
        } else if (v == B64_PAD) {
            count += n == 2 ? 1 : n == 3 ? 2 : 0;
            n = 0;
        } else if (v == B64_BAD) {
            return -1;
        }
    }
    d.n = n;
    d.acc = 0;  // its bits are not kept when counting
    return count;
}

bool b64_valid(std::string_view piece) { return all_valid(piece); }

std::size_t b64_count_end(b64_decoder& d)
{
    const std::size_t count = d.n == 2 ? 1 : d.n == 3 ? 2 : 0;
    d.acc = 0;
    d.n = 0;
    return count;
}

std::size_t b64_decode_lenient(b64_decoder& d, std::string_view piece, std::string& out, bool* bad)
{
    const std::size_t before = out.size();
    feed(d, piece, out, false, bad);
    return out.size() - before;
}

std::size_t b64_decode_end(b64_decoder& d, std::string& out)
{
    const std::size_t before = out.size();
    flush_group(d, out);
    return out.size() - before;
}

long decode_base64(std::string_view in, std::string& out)
{
    if (!all_valid(in)) return -1;
    const std::size_t before = out.size();
    b64_decoder d;
    feed(d, in, out, false, nullptr);
    flush_group(d, out);
    return static_cast<long>(out.size() - before);
}

std::string decode_base64s(std::string_view line)
{
    // Four characters give three bytes: more input than this cannot fit.
    std::string out;
    b64_decoder d;
    feed(d, line.substr(0, B64S_MAX / 3 * 4 + 4), out, true, nullptr);
    flush_group(d, out);
    if (out.size() > B64S_MAX - 1) out.resize(B64S_MAX - 1);
    return out;
}
