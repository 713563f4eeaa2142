// Text in the right characters (see utf8.h).
#include "utf8.h"

#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "nlib.h"

namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

// The first byte at or after i that is 0x80 or more, or n: 64 bytes at a
// time where SSE2 is there (every x86-64), else eight, since most mail is
// ASCII and every text is scanned once before it reaches the page.
std::size_t ascii_end(const unsigned char* p, std::size_t i, std::size_t n)
{
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        const auto* v = reinterpret_cast<const __m128i*>(p + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        if (_mm_movemask_epi8(any)) break;
    }
#endif
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) & HIGH_BITS) break;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (const std::uint64_t h = w & HIGH_BITS) return i + static_cast<std::size_t>(std::countr_zero(h)) / 8;
    }
    while (i < n && p[i] < 0x80) i++;
    return i;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The range the byte after lead c must lie in (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF).
void second_range(unsigned c, unsigned& lo, unsigned& hi)
{
    lo = 0x80;
    hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    else if (c == 0xED) hi = 0x9F;
    else if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
}

// How many bytes the sequence at p[i] takes when it is valid: 0 when it is
// not; *taken is then the length of its longest valid beginning (at least
// 1), which one U+FFFD replaces.
std::size_t sequence(const unsigned char* p, std::size_t i, std::size_t n, std::size_t* taken = nullptr)
{
    const unsigned c = p[i];
    if (c < 0x80) return 1;
    std::size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    std::size_t k = 1;
    if (need) {
        unsigned lo, hi;
        second_range(c, lo, hi);
        for (; k < need && i + k < n; k++) {
            const unsigned b = p[i + k];
            if (k == 1 ? (b < lo || b > hi) : !is_cont(static_cast<unsigned char>(b))) break;
        }
        if (k == need) return need;
    }
    if (taken) *taken = k;
    return 0;
}

// The second half of windows-1252: 0x80 to 0x9F (five of them unassigned,
// read as the C1 controls of the same number, as browsers read them).
constexpr std::array<char16_t, 32> CP1252_C1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void put_cp(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point of byte c (0x80 up) in ISO-8859-15.
unsigned latin9(unsigned c)
{
    switch (c) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return c;
    }
}

// A single-byte charset of this module: ASCII copied in runs, the rest
// from the table.
template <class Map>
void single_byte(std::string_view in, std::string& out, Map map)
{
    const unsigned char* p = bytes_of(in);
    const std::size_t n = in.size();
    out.reserve(out.size() + n + n / 8);
    for (std::size_t i = 0; i < n;) {
        const std::size_t e = ascii_end(p, i, n);
        out.append(in.substr(i, e - i));
        for (i = e; i < n && p[i] >= 0x80; i++) put_cp(out, map(p[i]));
    }
}

enum class label_kind : unsigned char { undeclared, utf8, cp1252, latin9, refused, other };

struct label_entry {
    std::string_view name;
    label_kind kind;
    std::string_view iconv = {};  // for other: the name iconv is given
};

// Labels read otherwise than by their own name.
constexpr label_entry LABELS[] = {
    {"us-ascii", label_kind::undeclared}, {"ascii", label_kind::undeclared},
    {"ansi_x3.4-1968", label_kind::undeclared}, {"iso646-us", label_kind::undeclared},
    {"csascii", label_kind::undeclared}, {"us", label_kind::undeclared},
    {"unknown-8bit", label_kind::undeclared}, {"x-unknown", label_kind::undeclared},
    {"unknown", label_kind::undeclared}, {"default", label_kind::undeclared},
    {"x-user-defined", label_kind::undeclared}, {"8bit", label_kind::undeclared},
    {"7bit", label_kind::undeclared}, {"none", label_kind::undeclared},
    {"utf-8", label_kind::utf8}, {"utf8", label_kind::utf8}, {"unicode-1-1-utf-8", label_kind::utf8},
    {"x-unicode20utf8", label_kind::utf8}, {"unicode-2-0-utf-8", label_kind::utf8},
    {"iso-8859-1", label_kind::cp1252}, {"iso8859-1", label_kind::cp1252},
    {"iso_8859-1", label_kind::cp1252}, {"iso_8859-1:1987", label_kind::cp1252},
    {"latin1", label_kind::cp1252}, {"latin-1", label_kind::cp1252}, {"l1", label_kind::cp1252},
    {"iso-ir-100", label_kind::cp1252}, {"cp819", label_kind::cp1252}, {"ibm819", label_kind::cp1252},
    {"csisolatin1", label_kind::cp1252}, {"windows-1252", label_kind::cp1252},
    {"cp1252", label_kind::cp1252}, {"x-cp1252", label_kind::cp1252},
    {"iso-8859-15", label_kind::latin9}, {"iso8859-15", label_kind::latin9},
    {"iso_8859-15", label_kind::latin9}, {"latin9", label_kind::latin9}, {"latin-9", label_kind::latin9},
    {"l9", label_kind::latin9}, {"csisolatin9", label_kind::latin9},
    {"utf-7", label_kind::refused}, {"utf7", label_kind::refused}, {"x-utf-7", label_kind::refused},
    {"unicode-1-1-utf-7", label_kind::refused}, {"csunicode11utf7", label_kind::refused},
    {"utf-7-imap", label_kind::refused},
    {"gb2312", label_kind::other, "GBK"}, {"csgb2312", label_kind::other, "GBK"},
    {"gb_2312-80", label_kind::other, "GBK"}, {"gb_2312", label_kind::other, "GBK"},
    {"chinese", label_kind::other, "GBK"}, {"euc-cn", label_kind::other, "GBK"},
    {"x-gbk", label_kind::other, "GBK"}, {"cp936", label_kind::other, "GBK"},
    {"windows-936", label_kind::other, "GBK"}, {"iso-ir-58", label_kind::other, "GBK"},
    {"shift_jis", label_kind::other, "CP932"}, {"shift-jis", label_kind::other, "CP932"},
    {"sjis", label_kind::other, "CP932"}, {"x-sjis", label_kind::other, "CP932"},
    {"ms_kanji", label_kind::other, "CP932"}, {"csshiftjis", label_kind::other, "CP932"},
    {"windows-31j", label_kind::other, "CP932"}, {"ms932", label_kind::other, "CP932"},
    {"ks_c_5601-1987", label_kind::other, "CP949"}, {"ks_c_5601-1989", label_kind::other, "CP949"},
    {"ks_c_5601", label_kind::other, "CP949"}, {"ksc5601", label_kind::other, "CP949"},
    {"ksc_5601", label_kind::other, "CP949"}, {"korean", label_kind::other, "CP949"},
    {"csksc56011987", label_kind::other, "CP949"}, {"euc-kr", label_kind::other, "CP949"},
    {"cseuckr", label_kind::other, "CP949"}, {"windows-949", label_kind::other, "CP949"},
    {"big5", label_kind::other, "BIG5-HKSCS"}, {"cn-big5", label_kind::other, "BIG5-HKSCS"},
    {"csbig5", label_kind::other, "BIG5-HKSCS"}, {"x-x-big5", label_kind::other, "BIG5-HKSCS"},
    {"iso-2022-jp", label_kind::other, "ISO-2022-JP-2"}, {"csiso2022jp", label_kind::other, "ISO-2022-JP-2"},
    {"iso-8859-8-i", label_kind::other, "ISO-8859-8"}, {"iso-8859-11", label_kind::other, "WINDOWS-874"},
    {"tis-620", label_kind::other, "WINDOWS-874"}, {"dos-874", label_kind::other, "WINDOWS-874"},
};

// Charsets (by the name iconv gets) whose bytes below 0x80 are ASCII; of
// the ISO-2022 family only without its escapes and shifts.
constexpr std::string_view SEVEN_BIT_ASCII[] = {
    "ISO-8859", "ISO8859", "ISO_8859", "WINDOWS-", "CP125", "CP874", "KOI8", "GBK", "GB18030", "BIG5", "EUC-",
    "CP932", "CP949", "TIS-620", "MAC", "ISO-2022", "VISCII", "ARMSCII-8", "GEORGIAN"};

// A name iconv may be given: letters, digits and - _ . : ( ) + only (no
// "//" of its error handlers, no "," of its lists).
bool iconv_name_ok(std::string_view s)
{
    if (s.empty() || s.size() > UTF8_LABEL_MAX || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9')))
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("-_.:()+").find(c) != std::string_view::npos))
            return false;
    return true;
}

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

bool has_iso2022_controls(std::string_view s)
{
    return s.find_first_of("\x1b\x0e\x0f") != std::string_view::npos;
}

// 7-bit text with the escape of a two-byte set of ISO-2022-JP.
bool looks_iso2022jp(std::string_view s) { return s.find("\x1b$") != std::string_view::npos; }

}  // namespace

bool utf8_valid(std::string_view s)
{
    const unsigned char* p = bytes_of(s);
    const std::size_t n = s.size();
    for (std::size_t i = 0;;) {
        i = ascii_end(p, i, n);
        if (i >= n) return true;
        const std::size_t len = sequence(p, i, n);
        if (!len) return false;
        i += len;
    }
}

void utf8_fix(std::string_view s, std::string& out)
{
    const unsigned char* p = bytes_of(s);
    const std::size_t n = s.size();
    out.reserve(out.size() + n);
    std::size_t from = 0;  // the start of what is copied as it stands
    for (std::size_t i = 0;;) {
        i = ascii_end(p, i, n);
        if (i >= n) break;
        std::size_t taken = 1;
        if (const std::size_t len = sequence(p, i, n, &taken)) {
            i += len;
            continue;
        }
        out.append(s.substr(from, i - from));
        out += UTF8_REPLACEMENT;
        i += taken;
        from = i;
    }
    out.append(s.substr(from));
}

std::string utf8_fixed(std::string_view s)
{
    std::string out;
    utf8_fix(s, out);
    return out;
}

std::size_t utf8_cut(std::string_view s, std::size_t max)
{
    if (s.size() <= max) return s.size();
    std::size_t k = max;
    for (int back = 0; k > 0 && back < 3 && utf8_continues(s[k]); back++) k--;
    // A character begins at k: what is before it stays whole. Otherwise
    // the bytes are no UTF-8 there and may be cut anywhere.
    if (utf8_continues(s[k])) return max;
    const std::size_t len = sequence(bytes_of(s), k, s.size());
    return len && k + len > max ? k : max;
}

utf8_char utf8_next(std::string_view s)
{
    if (s.empty()) return {-1, 0};
    const unsigned char* p = bytes_of(s);
    const std::size_t len = sequence(p, 0, s.size());
    if (!len) return {-1, 1};
    if (len == 1) return {p[0], 1};
    long cp = p[0] & (0x7F >> len);
    for (std::size_t k = 1; k < len; k++) cp = cp << 6 | (p[k] & 0x3F);
    return {cp, len};
}

// ---------------------------------------------------------------------
// The decoder.

utf8_decoder::utf8_decoder(std::string_view label)
{
    label = nl_trim(label, " \t\r\n\"'");
    // An encoded word may carry a language after a "*" (RFC 2231).
    label = label.substr(0, label.find('*'));
    if (label.size() > UTF8_LABEL_MAX) {
        label_ = std::string(label.substr(0, UTF8_LABEL_MAX));
        kind_ = kind::unknown;
        return;
    }
    label_ = std::string(label);
    if (label.empty()) return;  // undeclared
    const std::string low = nl_lower(label);
    std::string_view name = low;
    for (const label_entry& e : LABELS) {
        if (e.name != low) continue;
        switch (e.kind) {
        case label_kind::undeclared: kind_ = kind::undeclared; return;
        case label_kind::utf8: kind_ = kind::utf8; return;
        case label_kind::cp1252: kind_ = kind::cp1252; return;
        case label_kind::latin9: kind_ = kind::latin9; return;
        case label_kind::refused: kind_ = kind::refused; return;
        case label_kind::other: name = e.iconv; break;
        }
        break;
    }
    const std::string lname = nl_lower(name);
    if (!iconv_name_ok(lname)) {
        kind_ = kind::unknown;
        return;
    }
    kind_ = kind::iconv;
    iconv_name_ = upper(name);
    for (std::string_view prefix : SEVEN_BIT_ASCII)
        if (iconv_name_.compare(0, prefix.size(), prefix) == 0) seven_bit_ok_ = true;
}

utf8_decoder::~utf8_decoder()
{
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

bool utf8_decoder::open()
{
    if (cd_) return true;
    if (open_failed_) return false;
    iconv_t cd = iconv_open("UTF-8", iconv_name_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        nl_msg(NL_INFO, "charset %s cannot be converted: %s", iconv_name_.c_str(), std::strerror(errno));
        open_failed_ = true;
        return false;
    }
    cd_ = cd;
    return true;
}

bool utf8_decoder::readable()
{
    switch (kind_) {
    case kind::refused:
    case kind::unknown: return false;
    case kind::iconv: return open();
    default: return true;
    }
}

bool utf8_decoder::unchanged(std::string_view b) const
{
    const unsigned char* p = bytes_of(b);
    const std::size_t n = b.size();
    const std::size_t first8 = ascii_end(p, 0, n);
    switch (kind_) {
    case kind::undeclared:
        if (first8 == n) return !looks_iso2022jp(b);
        return utf8_valid(b.substr(first8));
    case kind::utf8:
    case kind::refused:
    case kind::unknown:
        return first8 == n || utf8_valid(b.substr(first8));
    case kind::cp1252:
    case kind::latin9:
        return first8 == n;
    case kind::iconv:
        return seven_bit_ok_ && first8 == n && (iconv_name_.compare(0, 8, "ISO-2022") != 0 || !has_iso2022_controls(b));
    }
    return false;
}

std::string_view utf8_decoder::text(std::string_view bytes, std::string& holder)
{
    if ((kind_ == kind::refused || kind_ == kind::unknown) && !bytes.empty()) fell_back_ = true;
    if (unchanged(bytes)) return bytes;
    holder.clear();
    convert(bytes, holder);
    return holder;
}

void utf8_decoder::append(std::string_view bytes, std::string& out)
{
    if ((kind_ == kind::refused || kind_ == kind::unknown) && !bytes.empty()) fell_back_ = true;
    if (unchanged(bytes)) {
        out.append(bytes);
        return;
    }
    convert(bytes, out);
}

void utf8_decoder::convert(std::string_view in, std::string& out)
{
    switch (kind_) {
    case kind::undeclared:
        if (ascii_end(bytes_of(in), 0, in.size()) == in.size() && looks_iso2022jp(in)) {
            iconv_name_ = "ISO-2022-JP-2";
            if (open()) break;
            utf8_fix(in, out);
            return;
        }
        if (utf8_valid(in)) out.append(in);
        else single_byte(in, out, [](unsigned c) { return c < 0xA0 ? unsigned(CP1252_C1[c - 0x80]) : c; });
        return;
    case kind::cp1252:
        single_byte(in, out, [](unsigned c) { return c < 0xA0 ? unsigned(CP1252_C1[c - 0x80]) : c; });
        return;
    case kind::latin9:
        single_byte(in, out, latin9);
        return;
    case kind::iconv:
        if (open()) break;
        fell_back_ = true;
        utf8_fix(in, out);
        return;
    case kind::utf8:
    case kind::refused:
    case kind::unknown:
        utf8_fix(in, out);
        return;
    }

    // Through iconv, from the initial shift state; each invalid byte gives
    // U+FFFD and is passed over, a sequence cut at the end gives one.
    iconv_t cd = static_cast<iconv_t>(cd_);
    (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t bound = out.size() + in.size() * UTF8_GROWTH + 16;
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char buf[8192];
    while (il > 0 && out.size() < bound) {
        char* op = buf;
        std::size_t ol = sizeof buf;
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, static_cast<std::size_t>(op - buf));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        out += UTF8_REPLACEMENT;
        if (errno != EILSEQ) break;  // EINVAL: a sequence cut at the end
        ip++;
        il--;
    }
    char* op = buf;
    std::size_t ol = sizeof buf;
    (void)iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf, static_cast<std::size_t>(op - buf));
    if (out.size() > bound) out.resize(utf8_cut(out, bound));
}

std::string utf8_from(std::string_view bytes, std::string_view label)
{
    utf8_decoder d(label);
    std::string out;
    d.append(bytes, out);
    return out;
}

std::string utf8_html_charset(std::string_view html)
{
    const std::string head = nl_lower(html.substr(0, UTF8_SNIFF_MAX));
    for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const std::size_t end = head.find('>', at);
        const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t cs = tag.find("charset");
        if (cs == std::string_view::npos) continue;
        std::size_t i = cs + 7;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) i++;
        if (i >= tag.size() || tag[i] != '=') continue;
        i++;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\'')) i++;
        std::size_t e = i;
        while (e < tag.size() && std::string_view(" \t\"';/>").find(tag[e]) == std::string_view::npos) e++;
        std::string name(tag.substr(i, e - i));
        if (name.compare(0, 6, "utf-16") == 0 || name.compare(0, 6, "utf-32") == 0 || name.compare(0, 3, "ucs") == 0)
            return "utf-8";
        if (!name.empty()) return name;
    }
    return "";
}
