// Message text decoders (see decode.h).
#include "decode.h"

#include <algorithm>

#include "mime64.h"
#include "nlib.h"
#include "utf8.h"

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

namespace {

bool lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One encoded word at in[i] ("=?" charset "?" B or Q "?" text "?="): its
// charset, its decoded bytes and where it ends; false when there is none
// (an unknown letter is traced and makes none).
bool encoded_word(std::string_view in, std::size_t i, std::string_view& charset, std::string& bytes, std::size_t& end)
{
    const std::size_t n = in.size();
    if (in[i] != '=' || i + 1 >= n || in[i + 1] != '?') return false;
    const std::size_t q1 = in.find('?', i + 2);
    if (q1 == std::string_view::npos || q1 - (i + 2) > RFC1522_CHARSET_MAX || q1 + 2 >= n || in[q1 + 2] != '?')
        return false;
    const char letter = in[q1 + 1];
    const std::size_t q2 = in.find('?', q1 + 3);
    if (q2 == std::string_view::npos || q2 + 1 >= n || in[q2 + 1] != '=') return false;
    const std::string_view text = in.substr(q1 + 3, q2 - (q1 + 3));
    bytes.clear();
    if (letter == 'B' || letter == 'b') {
        if (decode_base64(text, bytes) < 0) bytes.clear();
    } else if (letter == 'Q' || letter == 'q') {
        bytes = decode_q(text);
    } else {
        nl_msg(NL_INFO, "Unknown encoding = %c\n", letter);
        return false;
    }
    charset = in.substr(i + 2, q1 - (i + 2));
    end = q2 + 2;
    return true;
}

}  // namespace

int decode_rfc1522(std::string_view in, std::string& out, std::size_t size)
{
    out.clear();
    if (size < 2) return 0;
    const std::size_t limit = size - 1;
    const std::size_t n = in.size();
    int words = 0;
    // Plain text between the words: valid UTF-8 as it is, else windows-1252.
    utf8_decoder plain;
    // The bytes of adjacent words of one charset are converted together, so
    // that a character split between two of them is read whole; the white
    // space between adjacent words is no part of the text.
    std::string run, run_charset, bytes;
    auto end_run = [&] {
        if (run.empty()) return;
        utf8_decoder(run_charset).append(run, out);
        run.clear();
    };
    std::size_t i = 0, from = 0;  // from: where the plain text not yet written begins
    bool after_word = false;
    while (i < n && out.size() + run.size() <= limit) {
        std::string_view charset;
        std::size_t end = 0;
        if (in[i] == '=' && encoded_word(in, i, charset, bytes, end)) {
            const std::string_view between = in.substr(from, i - from);
            const bool only_space = std::all_of(between.begin(), between.end(), lws);
            if (!(after_word && only_space)) {
                end_run();
                plain.append(between, out);
            }
            if (!run.empty() && strcmpnc(charset, run_charset) != 0) end_run();
            if (run.empty()) run_charset.assign(charset);
            run += bytes;
            words++;
            i = from = end;
            after_word = true;
            continue;
        }
        i++;
    }
    end_run();
    if (from < n && out.size() <= limit) {
        // No more of a long text than can be shown, cut where no character is.
        const std::string_view tail = in.substr(from);
        plain.append(tail.substr(0, utf8_cut(tail, limit - out.size() + 1)), out);
    }
    if (out.size() > limit) out.resize(utf8_cut(out, limit));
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
