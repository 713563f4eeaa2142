// Message text decoders (see decode.h).
#include "decode.h"

#include "mime64.h"
#include "nlib.h"

std::size_t decode_uu(std::string_view line, std::string& out)
{
    if (line.empty()) return 0;
    const std::size_t count = static_cast<std::size_t>((static_cast<unsigned char>(line[0]) - 32) & 63);
    std::string_view chars = line.substr(1);
    const auto eol = chars.find_first_of("\r\n");
    if (eol != std::string_view::npos) chars = chars.substr(0, eol);
    auto sextet = [&](std::size_t k) -> unsigned {
        return k < chars.size() ? (static_cast<unsigned char>(chars[k]) - 32) & 63 : 0;
    };
    out.reserve(out.size() + count);
    for (std::size_t done = 0, k = 0; done < count; k += 4) {
        const unsigned v = (sextet(k) << 18) | (sextet(k + 1) << 12) | (sextet(k + 2) << 6) | sextet(k + 3);
        for (int shift = 16; shift >= 0 && done < count; shift -= 8, done++)
            out += static_cast<char>(v >> shift);
    }
    return count;
}

std::string_view qp_line_text(std::string_view line, bool* soft)
{
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
    *soft = end > 0 && line[end - 1] == '=';
    return *soft ? line.substr(0, end - 1) : line;
}

bool decode_qp(std::string_view line, std::string& out)
{
    bool soft = false;
    decode_qp_text(qp_line_text(line, &soft), out);
    return soft;
}

void decode_qp_text(std::string_view line, std::string& out)
{
    out.reserve(out.size() + line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos) {
            out.append(line.substr(i));
            break;
        }
        out.append(line.substr(i, eq - i));
        if (eq + 2 < line.size() && hex_digit(line[eq + 1]) >= 0 && hex_digit(line[eq + 2]) >= 0) {
            out += static_cast<char>(hex_digit(line[eq + 1]) * 16 + hex_digit(line[eq + 2]));
            i = eq + 3;
        } else {
            out += '=';
            i = eq + 1;
        }
    }
}

namespace {

std::string decode_q(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int decode_rfc1522(std::string_view in, std::string& out, std::size_t size)
{
    out.clear();
    if (size < 2) return 0;
    const std::size_t limit = size - 1;
    const std::size_t n = in.size();
    int words = 0;
    std::size_t i = 0;
    while (i < n && out.size() < limit) {
        if (in[i] == '=' && i + 1 < n && in[i + 1] == '?') {
            const std::size_t q1 = in.find('?', i + 2);
            if (q1 != std::string_view::npos && q1 - (i + 2) <= RFC1522_CHARSET_MAX && q1 + 2 < n &&
                in[q1 + 2] == '?') {
                const char letter = in[q1 + 1];
                const std::size_t q2 = in.find('?', q1 + 3);
                if (q2 != std::string_view::npos && q2 + 1 < n && in[q2 + 1] == '=') {
                    const std::string_view text = in.substr(q1 + 3, q2 - (q1 + 3));
                    std::string decoded;
                    bool known = true;
                    if (letter == 'B' || letter == 'b') {
                        if (decode_base64(text, decoded) < 0) decoded.clear();
                    } else if (letter == 'Q' || letter == 'q') {
                        decoded = decode_q(text);
                    } else {
                        known = false;
                        nl_msg(NL_INFO, "Unknown encoding = %c\n", letter);
                    }
                    if (known) {
                        out.append(decoded, 0, limit - out.size());
                        words++;
                        i = q2 + 2;
                        continue;
                    }
                }
            }
        }
        out += in[i++];
    }
    return words;
}

std::string rfc1522s(std::string_view text)
{
    std::string out;
    decode_rfc1522(text, out, RFC1522S_MAX);
    return out;
}

std::string rfc1522s_line(std::string_view text)
{
    std::string out = rfc1522s(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}
