// Page text encoders (see encode.h).
#include "encode.h"

#include "ini.h"
#include "nlib.h"
#include "reqstate.h"
#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

enc_state g_enc;

void enc_reset() { g_enc = enc_state{}; }

namespace {

constexpr unsigned char ESC = 0x1b;
constexpr std::size_t NO_LIMIT = static_cast<std::size_t>(-1);

enum class esc_mode { value, text3, text4 };

// Appends piece when the result stays within cap characters.
bool put(std::string& out, std::string_view piece, std::size_t cap)
{
    if (out.size() + piece.size() > cap) return false;
    out.append(piece);
    return true;
}

bool put(std::string& out, char c, std::size_t cap) { return put(out, std::string_view(&c, 1), cap); }

// The WML entity text of a byte that WML would read as markup, or empty.
std::string_view wml_entity(unsigned char c)
{
    switch (c) {
    case '$': return "&#36;&#36;";
    case '\'': return "&apos;";
    case '`': return "&#96;";
    case '{': return "&#123;";
    case '|': return "&#124;";
    case '}': return "&#125;";
    case 0x7f: return "&#127;";
    default: return {};
    }
}

std::string_view html_entity(unsigned char c)
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    default: return {};
    }
}

// Bytes that every mode copies as they are outside ISO-2022-JP runs, by
// output mode: a table, since the copy tests every byte of a page.
struct plain_bytes {
    std::array<bool, 256> html{}, wml{};
};

constexpr plain_bytes make_plain()
{
    plain_bytes t;
    for (int c = 0x20; c < 0x7f; c++) {
        const bool markup = c == '<' || c == '>' || c == '&' || c == '"';
        t.html[c] = !markup;
        t.wml[c] = !markup && c != '$' && c != '\'' && c != '`' && c != '{' && c != '|' && c != '}';
    }
    return t;
}
constexpr plain_bytes plain_table = make_plain();

// Where a stretch of bytes that HTML mode copies as they are, beginning at
// i, ends: the table's answer, sixteen bytes at a time.
std::size_t html_plain_end(const char* p, std::size_t i, std::size_t n)
{
    auto stops = [](nl_bytes16 x) {
        // Signed lanes: bytes from 0x80 up are below 0x20 too.
        return (x <= nl_bytes16{} + 0x1f) | (x == nl_bytes16{} + 0x7f) | (x == nl_bytes16{} + '<') |
               (x == nl_bytes16{} + '>') | (x == nl_bytes16{} + '&') | (x == nl_bytes16{} + '"');
    };
    for (; i + NL_BLOCK <= n; i += NL_BLOCK)
        if (const std::size_t k = nl_first_lane(stops(nl_load16(p + i))); k < NL_BLOCK) return i + k;
    if (i < n && n >= NL_BLOCK) {
        // The last block, read again from its end; lanes before i are not
        // looked at.
        const std::size_t base = n - NL_BLOCK;
        const nl_bytes16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const nl_bytes16 from = nl_bytes16{} + static_cast<signed char>(i - base);
        const std::size_t k = nl_first_lane(stops(nl_load16(p + base)) & (lane >= from));
        return k < NL_BLOCK ? base + k : n;
    }
    while (i < n && plain_table.html[static_cast<unsigned char>(p[i])]) i++;
    return i;
}

// The text an escaper appends to: the caller's text before `base` stays as
// it is, and the limits count only what comes after it.
struct tail {
    std::string& s;
    const std::size_t base;
    std::size_t size() const { return s.size() - base; }
    bool put(std::string_view piece, std::size_t cap)
    {
        if (size() + piece.size() > cap) return false;
        s.append(piece);
        return true;
    }
    bool put(char c, std::size_t cap) { return put(std::string_view(&c, 1), cap); }
};

// The escaping shared by value_encode, text_encode3 and text_encode4,
// appended to into. Counts input characters (a two-byte character counts
// once) up to in_max, writes at most cap characters and stops once what it
// wrote has passed stop.
void html_escape_to(std::string& into, std::string_view in, esc_mode mode, std::size_t in_max, std::size_t cap,
                    std::size_t stop)
{
    const bool wml = g_req.gwml;
    const std::array<bool, 256>& plain = wml ? plain_table.wml : plain_table.html;
    tail out{into, into.size()};
    into.reserve(into.size() + std::min(in.size(), in_max) + 16);
    bool run = false;
    int iso = -1;  // the `iso` setting, read at the first 8-bit byte
    std::size_t count = 0;
    const std::size_t n = in.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t i = 0;
    for (; i < n && count < in_max && out.size() <= stop; count++) {
        const unsigned char c = bytes[i];
        const bool opens = (c == ESC && i + 1 < n && in[i + 1] == '$') || c == 0x0e;
        const bool closes_before = c == ESC && i + 1 < n && in[i + 1] == '(';
        if (run && closes_before) run = false;
        if (run || opens) {
            // ISO-2022-JP run: bytes pass as they are, except the three that
            // could open markup; WML values show '#' for each byte.
            if (c == 0x0f) run = false;
            else run = true;
            bool ok;
            if (wml && mode != esc_mode::text3) ok = out.put('#', cap);
            else if (c == '<' || c == '&' || c == '"') ok = out.put(html_entity(c), cap);
            else ok = out.put(static_cast<char>(c), cap);
            if (!ok) break;
            i++;
            continue;
        }
        if (plain[c]) {
            // A stretch of bytes that pass as they are, in one piece, ended
            // where the byte-by-byte copy would end: the input count, the
            // stop (one byte past it) and the cap.
            std::size_t j = i + 1;
            if (wml)
                while (j < n && plain[bytes[j]]) j++;
            else
                j = html_plain_end(in.data(), j, n);
            std::size_t to_stop = stop - out.size();  // out.size() <= stop here
            if (to_stop != NO_LIMIT) to_stop++;
            std::size_t m = std::min({j - i, in_max - count, to_stop});
            if (out.size() + m > cap) m = cap > out.size() ? cap - out.size() : 0;
            if (m == 0) break;
            into.append(in.substr(i, m));
            i += m;
            count += m - 1;  // the loop counts the last one
            continue;
        }
        bool ok = true;
        if (c >= 0x80) {
            if (iso < 0) iso = ini_true(INI_ISO);
            if (g_enc.g_eight_bit) {
                ok = out.put(static_cast<char>(c), cap);
            } else if (iso) {
                // Page text is UTF-8: a character as the reference of its
                // code point (U+FFFD for a byte that begins none).
                const utf8_char ch = utf8_next(in.substr(i));
                char num[16];
                int len = snprintf(num, sizeof num, "&#%ld;", ch.cp < 0 ? 0xFFFDL : ch.cp);
                ok = out.put(std::string_view(num, static_cast<std::size_t>(len)), cap);
                if (!ok) break;
                i += ch.len;
                continue;
            } else if (i + 1 < n && bytes[i + 1] >= 0x40) {
                // A two-byte character; no multibyte encoding uses a byte
                // below 0x40 as its second byte, so quotes and '<' are
                // never swallowed here.
                ok = out.put(in.substr(i, 2), cap);
                if (!ok) break;
                i += 2;
                continue;
            } else {
                ok = out.put(static_cast<char>(c), cap);
            }
        } else if (c == '\n' && mode == esc_mode::text4) {
            ok = out.put("<br>", cap);
        } else if (c == '\r' && mode == esc_mode::text4) {
            // dropped
        } else if (c >= 0x01 && c <= 0x1f && wml && mode != esc_mode::text4) {
            if (mode == esc_mode::value) ok = out.put('#', cap);
        } else if (auto e = html_entity(c); !e.empty()) {
            ok = out.put(e, cap);
        } else if (auto w = wml ? wml_entity(c) : std::string_view{}; !w.empty()) {
            ok = out.put(w, cap);
        } else {
            ok = out.put(static_cast<char>(c), cap);
        }
        if (!ok) break;
        i++;
    }
    // A text cut by a limit inside a character loses the piece of it that
    // was written: a page never shows half a character.
    if (i < n && utf8_continues(in[i]) && !run) {
        std::size_t k = into.size();
        while (k > out.base && utf8_continues(into[k - 1])) k--;
        if (k > out.base && static_cast<unsigned char>(into[k - 1]) >= 0xC0) into.resize(k - 1);
    }
}

std::string html_escape(std::string_view in, esc_mode mode, std::size_t in_max, std::size_t cap, std::size_t stop)
{
    std::string out;
    html_escape_to(out, in, mode, in_max, cap, stop);
    return out;
}

bool is_url_stop(unsigned char c)
{
    return c == ESC || c == '<' || c == '>' || c == ',' || c == '(' || c == ')' || c == '\n' ||
           c == '\r' || c == ' ' || c == '\t';
}

bool is_mail_stop(unsigned char c) { return is_url_stop(c) || c == ':'; }

int hexdigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string value_encode(std::string_view text)
{
    return html_escape(text, esc_mode::value, ENC_INPUT_MAX, ENC_RESULT_MAX - 1, ENC_VALUE_STOP);
}

std::string value_encode_all(std::string_view text)
{
    return html_escape(text, esc_mode::value, NO_LIMIT, NO_LIMIT, NO_LIMIT);
}

std::string text_encode3(std::string_view line)
{
    if (g_enc.v_asis) return std::string(line.substr(0, ENC_RESULT_MAX - 1));
    std::string out =
        html_escape(line, esc_mode::text3, ENC_INPUT_MAX, ENC_RESULT_MAX - 1, ENC_RESULT_MAX - 1);
    if (g_enc.v_font) put(out, g_req.gwml ? "<br/>" : "<br>", ENC_RESULT_MAX - 1);
    return out;
}

namespace {

// A line this short stays within every limit of the three steps once
// escaped (an input byte gives at most six), so it can take the short way.
constexpr std::size_t BODY_FAST_MAX = 800;

// Whether a text holds a ':' (which every web address scheme ends with)
// or an '@' (which every mail address holds).
bool has_address_mark(const char* p, std::size_t n)
{
    const nl_bytes16 colon = nl_bytes16{} + ':', at = nl_bytes16{} + '@';
    std::size_t i = 0;
    for (; i + NL_BLOCK <= n; i += NL_BLOCK) {
        const nl_bytes16 x = nl_load16(p + i);
        if (nl_first_lane((x == colon) | (x == at)) < NL_BLOCK) return true;
    }
    for (; i < n; i++)
        if (p[i] == ':' || p[i] == '@') return true;
    return false;
}

}  // namespace

body_encoder::body_encoder()
    : asis_(g_enc.v_asis), font_(g_enc.v_font), wml_(g_req.gwml), no_ref_(ini_true(INI_NO_REF_ENCODE)),
      wrap_(get_read_wrap())
{
}

void body_encoder::text(std::string& out, std::string_view line) const
{
    if (asis_) {
        out.append(line);
        return;
    }
    if (wml_ || line.size() > BODY_FAST_MAX) {
        out += text_encode(line);
        return;
    }
    const std::size_t mark = out.size();
    html_escape_to(out, line, esc_mode::text3, ENC_INPUT_MAX, ENC_RESULT_MAX - 1, ENC_RESULT_MAX - 1);
    if (font_) out += "<br>";
    const std::size_t len = out.size() - mark;
    // Web addresses begin with a scheme and its ':', mail addresses hold an
    // '@': without either, and short enough not to be wrapped, the escaped
    // line is what the wrapping and the links would give back.
    const bool fits = (wrap_ < 0 || len <= static_cast<std::size_t>(wrap_)) && len <= WRAP_RESULT_MAX - 1;
    if (fits && (no_ref_ || !has_address_mark(out.data() + mark, len))) return;
    const std::string escaped = out.substr(mark);
    out.resize(mark);
    out += ref_encode(wrap_encode(escaped));
}

std::size_t body_encoder::verbatim_end(std::string_view text, std::size_t pos, bool text3) const
{
    constexpr std::size_t npos = std::string_view::npos;
    if (asis_ || wml_ || pos > text.size()) return npos;
    // Every byte that is not copied as it is stops the scan (CR and LF
    // among them), and so do ':' and '@' where links may be made: the line
    // is given back whole when the first stop is its end.
    const bool marks = !text3 && !no_ref_;
    const char* p = text.data();
    const std::size_t n = std::min(text.size(), pos + BODY_FAST_MAX + 1);
    auto stops = [marks](nl_bytes16 x) {
        nl_bytes16 s = (x <= nl_bytes16{} + 0x1f) | (x == nl_bytes16{} + 0x7f) | (x == nl_bytes16{} + '<') |
                       (x == nl_bytes16{} + '>') | (x == nl_bytes16{} + '&') | (x == nl_bytes16{} + '"');
        if (marks) s |= (x == nl_bytes16{} + ':') | (x == nl_bytes16{} + '@');
        return s;
    };
    std::size_t e = pos;
    for (;; e += NL_BLOCK) {
        if (e + NL_BLOCK > n) {
            for (; e < n; e++) {
                const char c = p[e];
                if (!plain_table.html[static_cast<unsigned char>(c)] || (marks && (c == ':' || c == '@'))) break;
            }
            break;
        }
        if (const std::size_t k = nl_first_lane(stops(nl_load16(p + e))); k < NL_BLOCK) {
            e += k;
            break;
        }
    }
    if (e < text.size() && p[e] != '\n' && p[e] != '\r') return npos;
    const std::size_t len = e - pos, shown = len + (font_ ? 4 : 0);
    if (len > BODY_FAST_MAX) return npos;
    if (!text3 && !((wrap_ < 0 || shown <= static_cast<std::size_t>(wrap_)) && shown <= WRAP_RESULT_MAX - 1))
        return npos;
    return e;
}

void body_encoder::verbatim(std::string& out, std::string_view line) const
{
    out.append(line);
    if (font_) out += "<br>";
}

void body_encoder::text3(std::string& out, std::string_view line) const
{
    if (asis_) {
        out.append(line.substr(0, ENC_RESULT_MAX - 1));
        return;
    }
    const std::size_t mark = out.size();
    html_escape_to(out, line, esc_mode::text3, ENC_INPUT_MAX, ENC_RESULT_MAX - 1, ENC_RESULT_MAX - 1);
    if (font_) tail{out, mark}.put(wml_ ? "<br/>" : "<br>", ENC_RESULT_MAX - 1);
}

std::string text_encode4(std::string_view line)
{
    return html_escape(line, esc_mode::text4, ENC_INPUT_MAX, ENC_RESULT_MAX - 1,
                       ENC_RESULT_MAX - 1);
}

std::string text_encode2(std::string_view text, std::size_t max)
{
    const std::size_t n = std::min({text.size(), max, TEXT2_INPUT_MAX});
    std::string out;
    out.reserve(n + 16);
    for (std::size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view e = html_entity(c);
        if (e.empty() && c == '\'' && g_req.gwml) e = "&apos;";
        bool ok = e.empty() ? put(out, static_cast<char>(c), TEXT2_RESULT_MAX - 1)
                            : put(out, e, TEXT2_RESULT_MAX - 1);
        if (!ok) break;
    }
    return out;
}

std::string quote_encode(std::string_view text)
{
    const std::size_t n = std::min(text.size(), ENC_INPUT_MAX);
    std::string out;
    out.reserve(n + 16);
    for (std::size_t i = 0; i < n; i++) {
        bool ok = text[i] == '"' ? put(out, "&quot;", ENC_RESULT_MAX - 1)
                                 : put(out, text[i], ENC_RESULT_MAX - 1);
        if (!ok) break;
    }
    return out;
}

bool url_target_ok(std::string_view url)
{
    std::string scheme;
    for (char c : url) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f) continue;
        if (c == ':') {
            scheme = nl_lower(scheme);
            return scheme == "http" || scheme == "https";
        }
        if (c == '/' || c == '?' || c == '#' || c == '\\') return true;  // relative
        scheme += c;
    }
    return true;
}

std::string url_encode(std::string_view text)
{
    const std::size_t n = std::min(text.size(), ENC_INPUT_MAX);
    std::string out;
    out.reserve(n + 16);
    for (std::size_t i = 0; i < n; i++) {
        std::string_view e;
        switch (text[i]) {
        case '#': e = "%23"; break;
        case ' ': e = "%20"; break;
        case '"': e = "%22"; break;
        case '%': e = "%25"; break;
        case '\'': e = "%27"; break;
        case '+': e = "%2B"; break;
        case '&': e = "%26"; break;
        // These would end an attribute, open markup or a header line.
        case '<': e = "%3C"; break;
        case '>': e = "%3E"; break;
        case '\r': e = "%0D"; break;
        case '\n': e = "%0A"; break;
        default: break;
        }
        bool ok = e.empty() ? put(out, text[i], ENC_RESULT_MAX - 1) : put(out, e, ENC_RESULT_MAX - 1);
        if (!ok) break;
    }
    return out;
}

std::string url_encode_all(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t n = std::min(text.size(), ENC_INPUT_MAX);
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int get_read_wrap()
{
    static_assert(ini_param_of(INI_READ_WRAP)->dflt == READ_WRAP_DEFAULT);
    return ini_number(INI_READ_WRAP);
}

std::string wrap_encode(std::string_view line)
{
    const int w = get_read_wrap();
    auto whole = [&] { return std::string(line.substr(0, WRAP_RESULT_MAX - 1)); };
    if (w < 0 || line.size() <= static_cast<std::size_t>(w)) return whole();
    if (w == 1) {
        if (!line.empty() && line.back() == '.') {
            std::string r(line.substr(0, WRAP_DOT_MAX));
            r += "<p>";
            return r;
        }
        return whole();
    }
    if (line.find(static_cast<char>(ESC)) != std::string_view::npos) return whole();

    const std::string_view brk = g_enc.v_font ? "<br>" : "\n";
    const std::size_t n = utf8_cut(line, WRAP_INPUT_MAX);
    std::string out;
    out.reserve(n + n / 8 + 8);
    std::size_t line_start = 0;
    long col = 0;
    bool entity = false;
    for (std::size_t i = 0; i < n && out.size() < WRAP_RESULT_MAX - 1; i++) {
        const char c = line[i];
        if (!g_enc.v_font && (c == '\n' || c == '\r')) {
            out += c;
            col = 0;
            line_start = out.size();
            continue;
        }
        if (g_enc.v_font && line.compare(i, 4, "<br>") == 0) {
            col = 0;
            line_start = out.size();
        }
        if (!entity && col >= w && !utf8_continues(c)) {
            // The line is full: break before its last white space (which
            // then starts the next line), or before this character when
            // there is none (never inside one: a UTF-8 sequence stays
            // whole). White space at the very start of a line does not
            // count: breaking there again and again adds empty lines.
            std::size_t ws = std::string::npos;
            for (std::size_t k = out.size(); k-- > line_start + 1;) {
                if (out[k] == ' ' || out[k] == '\t') {
                    ws = k;
                    break;
                }
            }
            const std::size_t at = ws != std::string::npos ? ws : out.size();
            out.insert(at, brk);
            line_start = at + brk.size();
            col = static_cast<long>(out.size() - line_start);
        }
        if (c == '&') entity = true;
        else if (entity && c == ';' && (i == 0 || line[i - 1] != 'p')) entity = false;
        out += c;
        col++;
    }
    if (out.size() > WRAP_RESULT_MAX - 1) out.resize(utf8_cut(out, WRAP_RESULT_MAX - 1));
    return out;
}

void ref_encode_http(std::string& text)
{
    static constexpr std::string_view schemes[] = {"https:", "http:", "ftp:"};
    const bool no_cmd = ini_true(INI_NO_CMD_URL);
    const bool newpage = ini_true(INI_URL_NEWPAGE);
    const std::string& opts = wm_ini_get(INI_INLINE_OPTIONS);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = std::string::npos;
        for (auto s : schemes) start = std::min(start, text.find(s, pos));
        if (start == std::string::npos) return;
        if (start > 0 && static_cast<unsigned char>(text[start - 1]) >= 0x80) {
            pos = start + 1;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !is_url_stop(static_cast<unsigned char>(text[end])) &&
               (text[end] != '&' || (text.compare(end, 5, "&#34;") != 0 && text.compare(end, 4, "&gt;") != 0)))
            end++;
        if (end > start && text[end - 1] == '.') end--;
        const std::string addr = text.substr(start, end - start);
        std::string link;
        if (no_cmd) {
            link = newpage ? "<a target=\"newpage\" " : "<a ";
            link += opts + " href=\"" + addr + "\">" + addr + "</a>";
        } else {
            link = newpage ? "<a target=\"newpage\" " : "<a ";
            link += opts + " href=\"" + g_ini.path_script + "?cmd=url&url=" + addr + "\">" + addr +
                    "</a>";
        }
        // A link that would be cut, or would not fit, is not made: a cut
        // link would leave its tag open.
        if (link.size() > REF_HTTP_LINK_MAX ||
            text.size() - addr.size() + link.size() > REF_COPY_MAX) {
            pos = end > start ? end : start + 1;
            continue;
        }
        text.replace(start, addr.size(), link);
        pos = start + link.size();
    }
}

void ref_encode_mail(std::string& text)
{
    std::size_t pos = 0;
    const std::size_t npos = std::string::npos;
    // Most lines hold no address at all.
    if (text.find('@') == npos) return;
    while (pos < text.size()) {
        const std::size_t n = text.size();
        // Find the next '@' outside ISO-2022-JP runs and outside links.
        std::size_t at = npos;
        bool run = false;
        for (std::size_t i = pos; i < n;) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (run) {
                if ((c == ESC && i + 1 < n && text[i + 1] == '(') || c == 0x0f) run = false;
                i++;
                continue;
            }
            if ((c == ESC && i + 1 < n && text[i + 1] == '$') || c == 0x0e) {
                run = true;
                i++;
                continue;
            }
            if (c == 'h' && text.compare(i, 5, "href=") == 0) {
                bool quoted = false;
                std::size_t j = i + 5;
                for (; j < n; j++) {
                    if (text[j] == '"') quoted = !quoted;
                    else if (!quoted && text[j] == '<' && text.compare(j, 4, "</a>") == 0) break;
                }
                i = j < n ? j + 4 : n;
                continue;
            }
            if (c == '@' && !(i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80)) {
                at = i;
                break;
            }
            i++;
        }
        if (at == npos) return;

        // Start of the address.
        std::size_t start = 0;
        bool quote_only = false;
        for (std::size_t j = at; j-- > 0;) {
            const auto c = static_cast<unsigned char>(text[j]);
            if (quote_only) {
                if (c == '"') {
                    start = j;
                    break;
                }
                continue;
            }
            if (c == '&' && j + 1 < n && text[j + 1] == 'l') {
                if (j > 0 && text[j - 1] == '"') {
                    quote_only = true;
                    j--;  // go on two characters further back
                    continue;
                }
                start = j;
                break;
            }
            if (is_mail_stop(c)) {
                if (c == '<') start = j;
                else if (j > 0 && static_cast<unsigned char>(text[j - 1]) == ESC) start = j + 2;
                else start = j + 1;
                break;
            }
        }
        // End of the address.
        std::size_t end = at + 1;
        while (end < n) {
            if (is_mail_stop(static_cast<unsigned char>(text[end]))) break;
            if (text[end] == '&' && text.compare(end, 3, "&gt") == 0) {
                end = std::min(end + 4, n);
                break;
            }
            end++;
        }
        if (start >= at || end <= at + 1 || text[at + 1] == '@' || text[at - 1] == '@') {
            pos = at + 1;
            continue;
        }
        const std::string addr = text.substr(start, end - start);
        std::string link;
        if (!g_enc.refto.empty())
            link = "<a href=\"" + g_enc.refto + quote_encode(addr) + "\">" + addr + "</a>";
        else
            link = "<a href=\"mailto:" + addr + "\">" + addr + "</a>";
        if (addr.size() > REF_MAIL_MAX || link.size() > REF_MAIL_MAX ||
            n - addr.size() + link.size() > REF_COPY_MAX) {
            pos = at + 1;
            continue;
        }
        text.replace(start, addr.size(), link);
        pos = start + link.size();
    }
}

std::string ref_encode(std::string_view text)
{
    std::string copy(text.substr(0, REF_COPY_MAX));
    if (ini_true(INI_NO_REF_ENCODE)) return copy;
    ref_encode_http(copy);
    ref_encode_mail(copy);
    return copy;
}

std::string text_encode(std::string_view line)
{
    if (g_enc.v_asis) return std::string(line);
    return ref_encode(wrap_encode(text_encode3(line)));
}

int hexbyte(std::string_view two)
{
    int v = 0;
    for (std::size_t i = 0; i < two.size() && i < 2; i++) {
        int d = hexdigit(two[i]);
        if (d < 0) break;
        v = v * 16 + d;
    }
    return v;
}

std::string decode_quote(std::string_view line)
{
    const std::size_t n = std::min(line.size(), QP_INPUT_MAX);
    auto is_eol = [](char c) { return c == '\n' || c == '\r'; };
    std::string out;
    out.reserve(n);
    bool soft = false;
    for (std::size_t i = 0; i < n && out.size() < QP_RESULT_MAX - 1;) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += c;
            if (i + 1 < n && static_cast<unsigned char>(line[i + 1]) >= 0x40 &&
                out.size() < QP_RESULT_MAX - 1) {
                out += line[i + 1];
                i += 2;
            } else {
                i++;
            }
            continue;
        }
        if (c != '=') {
            out += c;
            i++;
            continue;
        }
        if (i + 1 >= n) {  // "=" ends the line: soft line break
            soft = true;
            break;
        }
        if (is_eol(line[i + 1])) {
            const bool ends = i + 2 == n ||
                              (line[i + 1] == '\r' && line[i + 2] == '\n' && i + 3 == n);
            if (ends) soft = true;
            i++;  // the "=" is dropped; a line end after it stays
            continue;
        }
        if (i + 2 >= n || is_eol(line[i + 2])) {
            out += static_cast<char>(hexbyte(line.substr(i + 1, 1)));
            break;
        }
        out += static_cast<char>(hexbyte(line.substr(i + 1, 2)));
        i += 3;
    }
    g_enc.qeol = soft ? "" : "\n";
    return out;
}

const std::string& decode_quote_eol() { return g_enc.qeol; }
