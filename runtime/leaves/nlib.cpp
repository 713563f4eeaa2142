// String helpers (see nlib.h).
#include "nlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
nl_sink_fn g_sink = nullptr;

void report(nl_level level, std::string_view text, bool translate)
{
    if (g_sink) {
        g_sink(level, text, translate);
        return;
    }
    fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') fputc('\n', stderr);
}
}  // namespace

void nl_set_sink(nl_sink_fn sink) { g_sink = sink; }

void nl_msg(nl_level level, const char* format, ...)
{
    std::string s;
    va_list ap;
    va_start(ap, format);
    vformat_max(s, NL_MSG_MAX, format, ap);
    va_end(ap);
    report(level, s, false);
}

void nl_msg_text(nl_level level, std::string_view text) { report(level, text, true); }

static constexpr std::array<unsigned char, 256> make_charmap()
{
    std::array<unsigned char, 256> m{};
    for (int i = 0; i < 256; i++)
        m[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return m;
}
const std::array<unsigned char, 256> charmap = make_charmap();

static std::string_view upto_nul(std::string_view s)
{
    auto z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

std::size_t ncpy(std::string& dst, std::string_view src, std::size_t n)
{
    src = upto_nul(src);
    if (src.size() > n) src = src.substr(0, n);
    dst.assign(src);
    return dst.size();
}

std::string& ncat(std::string& dst, std::string_view src, std::size_t n)
{
    if (dst.size() >= n) {
        dst.resize(n);
        return dst;
    }
    src = upto_nul(src);
    dst.append(src.substr(0, n - dst.size()));
    return dst;
}

int vformat_max(std::string& out, std::size_t max_chars, const char* format, va_list ap)
{
    out.clear();
    if (!format) return 0;
    char small[1024];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, format, ap);
    if (n < 0) {
        va_end(ap2);
        return n;
    }
    std::size_t full = static_cast<std::size_t>(n);
    if (full < sizeof small) {
        out.assign(small, full < max_chars ? full : max_chars);
    } else {
        std::size_t keep = full < max_chars ? full : max_chars;
        out.resize(keep + 1);
        vsnprintf(out.data(), keep + 1, format, ap2);
        out.resize(keep);
    }
    va_end(ap2);
    return n;
}

int format_max(std::string& out, std::size_t max_chars, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vformat_max(out, max_chars, format, ap);
    va_end(ap);
    return n;
}

int vssnprintf(std::string& buf, std::size_t size, const char* format, va_list ap)
{
    return vformat_max(buf, size >= 2 ? size - 2 : 0, format, ap);
}

int ssnprintf(std::string& buf, std::size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vssnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

int null_or_empty(const char* text) { return !text || !*text; }

int strncmpnc(std::string_view a, std::string_view b, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        int ca = i < a.size() ? charmap[static_cast<unsigned char>(a[i])] : 0;
        int cb = i < b.size() ? charmap[static_cast<unsigned char>(b[i])] : 0;
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int strcmpnc(std::string_view a, std::string_view b)
{
    return strncmpnc(a, b, (a.size() > b.size() ? a.size() : b.size()) + 1);
}

int lc_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); i++) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 0x41 && ca <= 0x7F) ca |= 0x20;
        if (cb >= 0x41 && cb <= 0x7F) cb |= 0x20;
        if (ca != cb) return 0;
    }
    return 1;
}

int s_strnicmp(std::string_view a, std::string_view b, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        if (i >= a.size() || i >= b.size()) return 1;
        int ua = toupper(static_cast<unsigned char>(a[i]));
        int ub = toupper(static_cast<unsigned char>(b[i]));
        if (ua != ub) return i == n - 1 ? ua - ub : 1;
    }
    return 0;
}

int s_strcmp(const char* a, const char* b)
{
    if (!a || !b) return 1;
    return strcmp(a, b);
}

std::string& strlwr(std::string& text)
{
    // Through the table, without a call a byte.
    for (char& c : text) c = static_cast<char>(charmap[static_cast<unsigned char>(c)]);
    return text;
}

std::string nl_lower(std::string_view text, std::size_t max)
{
    std::string s(text.substr(0, max));
    return strlwr(s);
}

std::string& trim(std::string& text)
{
    auto end = text.find_last_not_of(" \t\r\n");
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

bool nl_has_control(std::string_view text, std::string_view allowed)
{
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c == 0x7f) && allowed.find(ch) == std::string_view::npos) return true;
    }
    return false;
}

std::string_view nl_trim(std::string_view text, std::string_view blanks)
{
    const std::size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

std::size_t nl_find_nc(std::string_view text, std::string_view what, std::size_t from)
{
    if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < what.size()) return std::string_view::npos;
    const unsigned char first = charmap[static_cast<unsigned char>(what[0])];
    for (std::size_t i = from; i + what.size() <= text.size(); i++) {
        // The first byte is tested before the whole comparison.
        if (charmap[static_cast<unsigned char>(text[i])] != first) continue;
        std::size_t k = 1;
        while (k < what.size() && charmap[static_cast<unsigned char>(text[i + k])] ==
                                      charmap[static_cast<unsigned char>(what[k])])
            k++;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

std::string nl_percent_decode(std::string_view text, unsigned how)
{
    auto loose_digit = [](char c) {
        const int u = static_cast<unsigned char>(c);
        return u >= 'A' ? (u & 0xdf) - 'A' + 10 : u - '0';
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '+' && (how & NL_PCT_PLUS)) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && (how & NL_PCT_LOOSE)) {
            out += static_cast<char>((loose_digit(text[i + 1]) * 16 + loose_digit(text[i + 2])) & 0xff);
            i += 2;
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int s_strtrm(std::string& text)
{
    auto end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return 1;
}

int token_split2(std::string_view text, std::vector<std::string_view>& array,
                 std::string_view delims, int max)
{
    array.clear();
    if (text.empty()) return 0;
    char d = delims.empty() ? '\0' : delims[0];
    std::size_t p = 0;
    int count = 0;
    while (true) {
        if (count + NL_TOKEN_MARGIN >= max) {
            nl_msg_text(NL_ERROR, "E40: Too many tokens in this header line\n");
            break;
        }
        std::size_t q = delims.empty() ? std::string_view::npos : text.find(d, p);
        array.push_back(text.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
        count++;
        if (q == std::string_view::npos || q + 1 >= text.size()) break;
        p = q + 1;
    }
    return count;
}

std::size_t pcat(std::string& p, std::string_view text)
{
    p.append(text);
    return text.size();
}

std::string& ifix_slash(std::string& text)
{
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string remove_quote(std::string_view text)
{
    auto q = text.find('"');
    if (q == std::string_view::npos) return "";
    text.remove_prefix(q + 1);
    auto e = text.find('"');
    if (e != std::string_view::npos) text = text.substr(0, e);
    return std::string(text.substr(0, NL_BUF - 1));
}

std::string attach_path(std::string_view name, std::string_view dir)
{
    std::string r(dir);
    if (!r.empty() && r.back() != '/') r += '/';
    r += name;
    if (r.size() > NL_BUF - 1) r.resize(NL_BUF - 1);
    return r;
}

bool nl_getline(FILE* f, std::string& line, std::size_t max)
{
    line.clear();
    while (line.size() < max) {
        int c = getc_unlocked(f);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool nl_file_exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

void nl_fd::reset(int fd) noexcept
{
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool nl_fd::close() noexcept
{
    if (fd_ < 0) return true;
    return ::close(release()) == 0;
}

nl_fd nl_mkstemp(std::string& path, int suffix_len)
{
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    nl_fd fd(mkostemps(p.data(), suffix_len, O_CLOEXEC));
    if (fd) path = p.data();
    return fd;
}

bool nl_write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t nl_line_starting(std::string_view text, std::size_t pos, std::size_t end, std::string_view prefix)
{
    end = std::min(end, text.size());
    if (prefix.empty() || pos >= end || prefix.size() > end - pos) return end;
    const char* t = text.data();
    auto starts_here = [&](std::size_t at) {
        return prefix.size() <= end - at && std::memcmp(t + at, prefix.data(), prefix.size()) == 0;
    };
    if (starts_here(pos)) return pos;
    // A line end followed by the prefix's first byte: lane k of a block at
    // i stands for a line that begins at i + k + 1.
    const nl_bytes16 lf = nl_bytes16{} + '\n', cr = nl_bytes16{} + '\r';
    const nl_bytes16 first = nl_bytes16{} + static_cast<signed char>(prefix[0]);
    std::size_t i = pos;
    while (i + NL_BLOCK + 1 <= end) {
        const nl_bytes16 a = nl_load16(t + i), b = nl_load16(t + i + 1);
        nl_bytes16 hits = ((a == lf) | (a == cr)) & (b == first);
        for (std::size_t k; (k = nl_first_lane(hits)) < NL_BLOCK; hits[k] = 0)
            if (starts_here(i + k + 1)) return i + k + 1;
        i += NL_BLOCK;
    }
    for (; i + 1 < end; i++)
        if ((t[i] == '\n' || t[i] == '\r') && t[i + 1] == prefix[0] && starts_here(i + 1)) return i + 1;
    return end;
}

bool nl_parse_int(std::string_view text, int lo, int hi, int& out)
{
    if (text.empty()) return false;
    int v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::size_t nl_find_eol(std::string_view text, std::size_t from)
{
    if (from >= text.size()) return std::string_view::npos;
    const char* b = text.data() + from;
    const std::size_t n = text.size() - from;
    const char* lf = static_cast<const char*>(memchr(b, '\n', n));
    const std::size_t limit = lf ? static_cast<std::size_t>(lf - b) : n;
    if (const char* cr = static_cast<const char*>(memchr(b, '\r', limit))) return from + static_cast<std::size_t>(cr - b);
    return lf ? from + static_cast<std::size_t>(lf - b) : std::string_view::npos;
}
