// HTML filter (see noscript.h).
#include "noscript.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lang.h"
#include "nlib.h"

namespace {

// ---------------------------------------------------------------------
// Bytes to the parser and back. The parser reads UTF-8 and replaces control
// characters; the part may be in any charset (ISO-2022 ones switch with ESC).
// Every byte from 0x80 up and every control byte but the white-space ones
// is carried as one private-use code point (U+F700 + byte) and written back
// as that byte, so the text reaches the page as the message holds it. A NUL
// is dropped, as the parser would drop it.

constexpr std::uint32_t RAW_BASE = 0xF700;

bool carried(unsigned char c)
{
    return c >= 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f');
}

// Where the bytes from i on that pass to the parser as they are end (the
// first byte that is carried, or a NUL).
std::size_t passed_end(const char* p, std::size_t i, std::size_t n)
{
    for (; i + NL_BLOCK <= n; i += NL_BLOCK) {
        // Signed lanes: bytes from 0x80 up are below 0x20 too.
        const nl_bytes16 x = nl_load16(p + i);
        const nl_bytes16 control = x < nl_bytes16{} + 0x20;
        const nl_bytes16 blank = (x == nl_bytes16{} + '\t') | (x == nl_bytes16{} + '\n') |
                                 (x == nl_bytes16{} + '\r') | (x == nl_bytes16{} + '\f');
        const nl_bytes16 stop = (control & ~blank) | (x == nl_bytes16{} + 0x7f);
        if (const std::size_t k = nl_first_lane(stop); k < NL_BLOCK) return i + k;
    }
    while (i < n && p[i] != 0 && !carried(static_cast<unsigned char>(p[i]))) i++;
    return i;
}

void put_code_point(std::string& out, std::uint32_t cp);
std::uint32_t run_code_point(std::size_t k);

// The marks of runs in the text that parser_input makes: a NUL and three
// bytes of the run's number (base 255, each digit plus 1). The text holds
// such marks only when the part holds no NUL.
constexpr std::size_t RUN_MARK = 4;

// The text as the parser is to read it; with marks, each NUL begins the
// mark of a run, else a NUL is dropped.
std::string widen(std::string_view in, bool marks)
{
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t e = passed_end(in.data(), i, n);
        out.append(in.substr(i, e - i));
        if (e >= n) break;
        const unsigned char c = static_cast<unsigned char>(in[e]);
        i = e + 1;
        if (c == 0) {
            if (marks && e + RUN_MARK <= n) {
                std::size_t k = 0;
                for (std::size_t d = 1; d < RUN_MARK; d++) k = k * 255 + (static_cast<unsigned char>(in[e + d]) - 1u);
                put_code_point(out, run_code_point(k));
                i = e + RUN_MARK;
            }
            continue;
        }
        const std::uint32_t cp = RAW_BASE + c;
        const char three[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(three, 3);
    }
    return out;
}

// ---------------------------------------------------------------------
// Runs of plain text. The parser's work per character of text is many
// times its work per byte of markup, and a run of text that holds no
// markup, no reference and nothing the parser changes reaches the tree as
// it stands: each such run (outside tags, comments and raw-text elements)
// is handed to the parser as one stand-in character, a code point of the
// supplementary private-use planes numbered by the run, and the writer puts
// the run back where the character landed. A run never begins with white
// space (which some places of a document treat apart from other text: the
// line break after <pre>, white space in a table) nor inside what may
// follow an '&' as a reference, and holds no '<', '&', CR, form feed,
// control or 8-bit byte. Nothing else can put such a code point into the
// tree (every 8-bit byte is carried lower down), unless a numeric reference
// names one: a text with a reference that could is parsed whole.

constexpr std::uint32_t RUN_PLANE_A = 0xF0000, RUN_PLANE_B = 0x100000;
constexpr std::size_t RUN_PLANE_SIZE = 0xFFFE;  // the last two of a plane are noncharacters
constexpr std::size_t RUNS_MAX = 2 * RUN_PLANE_SIZE;
constexpr std::size_t RUN_MIN = 8;              // shorter runs stay as they are

using text_runs = std::vector<std::string_view>;

bool run_char(unsigned char c)
{
    return (c >= 0x20 && c <= 0x7e && c != '<' && c != '&') || c == '\t' || c == '\n';
}
bool ref_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Whether a numeric reference of the text could name a code point at or
// above the stand-ins' (or pass every bound: the parser's own count of a
// long number is not to be relied on, nor where it then reads on).
bool refs_reach_runs(std::string_view in)
{
    for (std::size_t i = in.find("&#"); i != std::string_view::npos; i = in.find("&#", i + 2)) {
        std::size_t k = i + 2;
        const bool hex = k < in.size() && (in[k] == 'x' || in[k] == 'X');
        if (hex) k++;
        std::uint64_t v = 0;
        for (; k < in.size(); k++) {
            const int d = hex ? hex_digit(in[k]) : (in[k] >= '0' && in[k] <= '9' ? in[k] - '0' : -1);
            if (d < 0) break;
            v = std::min<std::uint64_t>(v * (hex ? 16 : 10) + static_cast<unsigned>(d), RUN_PLANE_A);
        }
        if (v >= RUN_PLANE_A) return true;
    }
    return false;
}

std::uint32_t run_code_point(std::size_t k)
{
    return k < RUN_PLANE_SIZE ? RUN_PLANE_A + static_cast<std::uint32_t>(k)
                              : RUN_PLANE_B + static_cast<std::uint32_t>(k - RUN_PLANE_SIZE);
}

void put_code_point(std::string& out, std::uint32_t cp)
{
    const char four[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(four, 4);
}

// The run a code point stands in for, or null.
const std::string_view* run_of(std::uint32_t cp, const text_runs* runs)
{
    if (!runs) return nullptr;
    std::size_t k;
    if (cp >= RUN_PLANE_A && cp < RUN_PLANE_A + RUN_PLANE_SIZE) k = cp - RUN_PLANE_A;
    else if (cp >= RUN_PLANE_B && cp < RUN_PLANE_B + RUN_PLANE_SIZE) k = RUN_PLANE_SIZE + (cp - RUN_PLANE_B);
    else return nullptr;
    return k < runs->size() ? &(*runs)[k] : nullptr;
}

// Appends text that lies between tags, each run in it (when runs is given)
// marked for its stand-in.
void put_text(std::string& out, std::string_view t, text_runs* runs)
{
    if (!runs) {
        out.append(t);
        return;
    }
    const std::size_t n = t.size();
    std::size_t i = 0, copied = 0;
    while (i < n) {
        const char c = t[i];
        if (c == '&') {
            // What may be read as a reference stays as it is.
            for (i++; i < n && ref_char(t[i]); i++) {
            }
            if (i < n && (t[i] == ';' || t[i] == '=')) i++;
            continue;
        }
        if (!run_char(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == '\n') {
            i++;
            continue;
        }
        std::size_t e = i + 1;
        while (e < n && run_char(static_cast<unsigned char>(t[e]))) e++;
        if (e - i >= RUN_MIN && runs->size() < RUNS_MAX) {
            out.append(t.substr(copied, i - copied));
            const std::size_t k = runs->size();
            const char mark[RUN_MARK] = {'\0', static_cast<char>(k / (255 * 255) + 1),
                                         static_cast<char>(k / 255 % 255 + 1), static_cast<char>(k % 255 + 1)};
            out.append(mark, RUN_MARK);
            runs->push_back(t.substr(i, e - i));
            copied = e;
        }
        i = e;
    }
    out.append(t.substr(copied));
}

// Appends the parser's UTF-8 text escaped for page text (attr false) or a
// double-quoted attribute value (attr true), the runs of text put back.
void put_escaped(std::string& out, std::string_view s, bool attr, const text_runs* runs = nullptr)
{
    bool esc_seen = false;
    const nl_bytes16 amp = nl_bytes16{} + '&', lt = nl_bytes16{} + '<', gt = nl_bytes16{} + '>',
                     quot = attr ? nl_bytes16{} + '"' : amp;
    for (std::size_t i = 0; i < s.size();) {
        // ASCII that needs no reference, in one piece (signed lanes: the
        // bytes of a longer character are negative).
        std::size_t e = i;
        for (; e + NL_BLOCK <= s.size(); e += NL_BLOCK) {
            const nl_bytes16 x = nl_load16(s.data() + e);
            const std::size_t k =
                nl_first_lane((x < nl_bytes16{}) | (x == amp) | (x == lt) | (x == gt) | (x == quot));
            if (k < NL_BLOCK) {
                e += k;
                break;
            }
        }
        if (e > i) {
            out.append(s.substr(i, e - i));
            i = e;
            if (i >= s.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attr) out += "&quot;";
                else out += '"';
                break;
            default: out += static_cast<char>(c);
            }
            i++;
            continue;
        }
        // The parser hands out valid UTF-8 only.
        std::uint32_t cp;
        std::size_t len;
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x1F;
            len = 2;
        }
        if (i + len > s.size()) break;
        for (std::size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= RAW_BASE && cp <= RAW_BASE + 0xFF) {
            out += static_cast<char>(cp - RAW_BASE);
            if (cp == RAW_BASE + 0x1B) esc_seen = true;
        } else if (const std::string_view* run = run_of(cp, runs)) {
            put_escaped(out, *run, attr);
        } else {
            out += "&#";
            out += std::to_string(cp);
            out += ';';
        }
    }
    // A text that switched an ISO-2022 page out of ASCII switches it back,
    // so that the markup after it is read as markup.
    if (esc_seen) out += "\x1b(B";
}

// ---------------------------------------------------------------------
// ---------------------------------------------------------------------
// What the filter keeps of attributes.

// Layout attributes kept on any element; none of them takes an address.
constexpr std::string_view plain_attributes[] = {
    "abbr", "align", "alt", "axis", "bgcolor", "border", "cellpadding", "cellspacing",
    "char", "charoff", "clear", "color", "cols", "colspan", "compact", "datetime", "dir",
    "face", "frame", "headers", "height", "hspace", "lang", "noshade", "nowrap", "open",
    "reversed", "rows", "rowspan", "rules", "scope", "size", "span", "start", "summary",
    "title", "type", "valign", "value", "vspace", "width"};
static_assert(std::is_sorted(std::begin(plain_attributes), std::end(plain_attributes)));

// Looked up for every attribute of every tag: the names of the list by
// first letter and length, each slot a few names at most.
bool plain_attribute(std::string_view name)
{
    constexpr std::size_t LONGEST = 11;
    using slot = std::array<std::uint8_t, 6>;  // positions in plain_attributes + 1, 0 ending
    static const std::array<slot, 26 * (LONGEST + 1)> slots = [] {
        std::array<slot, 26 * (LONGEST + 1)> t{};
        for (std::size_t i = 0; i < std::size(plain_attributes); i++) {
            const std::string_view n = plain_attributes[i];
            slot& sl = t[static_cast<std::size_t>(n[0] - 'a') * (LONGEST + 1) + n.size()];
            std::size_t k = 0;
            while (sl[k]) k++;  // (no slot holds more than three names)
            sl[k] = static_cast<std::uint8_t>(i + 1);
        }
        return t;
    }();
    if (name.size() < 2 || name.size() > LONGEST || name[0] < 'a' || name[0] > 'z') return false;
    for (std::uint8_t k : slots[static_cast<std::size_t>(name[0] - 'a') * (LONGEST + 1) + name.size()]) {
        if (!k) return false;
        if (plain_attributes[k - 1] == name) return true;
    }
    return false;
}

// Whether the filter keeps an attribute of that name (lower case) on some
// element: the layout ones and the three that take an address.
bool kept_attribute(std::string_view name)
{
    return plain_attribute(name) || name == "href" || name == "src" || name == "background";
}

// The parser's input, made in one pass over the part. The parser's work
// per tag grows with the depth of open elements and its work per attribute
// with the attributes of the tag, so a message of a million nested tags
// would take minutes. This pass follows the tags roughly as the parser will
// (raw-text elements, comments, quoted attribute values), keeps an estimate
// of the open elements, and leaves out start tags that would pass
// NOSCRIPT_DEPTH_MAX (with the end tags that match them) and attributes
// past NOSCRIPT_ATTR_MAX. Where its reading holds (shortcuts_hold), it also
// gives the parser less to read for the same page: runs of text as their
// stand-ins, and start tags without the attributes that the filter drops on
// every element, except where the tree construction reads them. The text
// it gives is the parser's after widen.

constexpr std::size_t NOSCRIPT_ATTR_MAX = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never stay open (void) or that the parser closes by itself
// when a sibling starts: they do not deepen the estimate.
constexpr std::string_view uncounted_names[] = {
    "area", "base", "basefont", "bgsound", "body", "br", "caption", "col", "colgroup", "dd", "dt", "embed",
    "frame", "head", "hr", "html", "image", "img", "input", "isindex", "keygen", "li", "link", "menuitem",
    "meta", "optgroup", "option", "p", "param", "rb", "rp", "rt", "rtc", "source", "tbody", "td",
    "tfoot", "th", "thead", "tr", "track", "wbr"};
// Elements whose content the parser reads as text up to their end tag.
constexpr std::string_view raw_text_names[] = {"iframe", "noembed", "noframes", "noscript", "script",
                                               "style", "textarea", "title", "xmp"};

// Elements whose start tag's attributes the tree construction reads (the
// formatting elements, whose attributes decide which of them are made
// again, and the index prompt, built from its own): theirs are passed on
// whole.
constexpr std::string_view reads_attributes_names[] = {"a",     "b",      "big",    "code",  "em", "font",
                                                       "i",     "isindex", "nobr",  "s",     "small",
                                                       "strike", "strong", "tt",    "u"};

enum tag_kind : std::uint8_t { TAG_UNCOUNTED = 1, TAG_RAW_TEXT = 2, TAG_READS_ATTRIBUTES = 4 };

// The kinds of a lower-case tag name, found through the parser's table of
// the tags it knows (every name of the lists is one of them).
std::uint8_t tag_kinds(std::string_view name)
{
    static const std::array<std::uint8_t, GUMBO_TAG_LAST + 1> kinds = [] {
        std::array<std::uint8_t, GUMBO_TAG_LAST + 1> k{};
        auto mark = [&k](std::string_view n, std::uint8_t kind) {
            const GumboTag t = gumbo_tagn_enum(n.data(), static_cast<unsigned>(n.size()));
            if (t != GUMBO_TAG_UNKNOWN) k[t] |= kind;
        };
        for (auto n : uncounted_names) mark(n, TAG_UNCOUNTED);
        for (auto n : raw_text_names) mark(n, TAG_RAW_TEXT);
        for (auto n : reads_attributes_names) mark(n, TAG_READS_ATTRIBUTES);
        k[GUMBO_TAG_UNKNOWN] = 0;
        return k;
    }();
    return kinds[gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()))];
}

// Where the end tag of raw-text element `name` (lower case) begins at or
// after from: "</" and the name in any letter case, then a blank, "/", ">"
// or the end of the text; npos when there is none.
std::size_t raw_text_end(std::string_view in, std::string_view name, std::size_t from)
{
    const std::size_t n = in.size();
    for (std::size_t e = from; e < n;) {
        const void* lt = std::memchr(in.data() + e, '<', n - e);
        if (!lt) return std::string_view::npos;
        e = static_cast<std::size_t>(static_cast<const char*>(lt) - in.data());
        if (e + 2 + name.size() > n) return std::string_view::npos;
        if (in[e + 1] == '/' && strncmpnc(in.substr(e + 2, name.size()), name, name.size()) == 0) {
            const std::size_t after = e + 2 + name.size();
            if (after >= n || is_space(in[after]) || in[after] == '/' || in[after] == '>') return e;
            e = after;
            continue;
        }
        e++;
    }
    return std::string_view::npos;
}

// An attribute name as the parser makes it: A-Z in lower case, NULs gone
// (the parser never sees them).
std::string_view attribute_name(std::string_view raw, std::string& out)
{
    out.clear();
    for (char c : raw)
        if (c) out += static_cast<char>(charmap[static_cast<unsigned char>(c)]);
    return out;
}

// Whether the rough reading of this pass reads the text as the parser
// will, everywhere: the shortcuts below (runs of text as stand-ins,
// attributes the filter drops left out) count on it. It may not where a
// NUL (which the parser never sees) hides a name, in foreign content (SVG,
// MathML: no raw text there, and attributes steer the parse), in a select
// (raw text only for scripts), and in a noscript (read as markup by the
// parser, as raw text here). A script that holds "<!--" may end later for
// the parser than here: the shortcuts stop after it.
bool shortcuts_hold(std::string_view in)
{
    if (in.find('\0') != std::string_view::npos) return false;
    for (std::size_t i = in.find('<'); i != std::string_view::npos; i = in.find('<', i + 1)) {
        if (i + 1 >= in.size()) break;
        const char c = static_cast<char>(charmap[static_cast<unsigned char>(in[i + 1])]);
        if (c != 's' && c != 'm' && c != 'n') continue;
        const std::string_view rest = in.substr(i + 1);
        for (std::string_view tag : {"svg", "math", "select", "noscript"})
            if (strncmpnc(rest.substr(0, tag.size()), tag, tag.size()) == 0) return false;
    }
    return true;
}

// One attribute of a start tag as this pass reads it.
struct attr_span {
    std::size_t ws;        // where the blanks (and slashes) before it begin
    std::size_t at, name_end;
    std::size_t end;       // after its value
    bool keep;
};

// Marks the attributes (of those still kept) that the filter drops on
// every element; whether it marked any. None is marked when two share a
// name: the parser then joins the name after the second to it, so that
// leaving any out would change the names that follow.
bool strip_attributes(std::string_view in, std::vector<attr_span>& attrs, std::vector<std::string>& names)
{
    names.resize(attrs.size());
    bool any = false;
    for (std::size_t k = 0; k < attrs.size(); k++) {
        if (!attrs[k].keep) break;
        attribute_name(in.substr(attrs[k].at, attrs[k].name_end - attrs[k].at), names[k]);
        for (std::size_t j = 0; j < k; j++)
            if (names[j] == names[k]) return false;
        if (!kept_attribute(names[k])) any = true;
    }
    if (!any) return false;
    for (std::size_t k = 0; k < attrs.size() && attrs[k].keep; k++)
        if (!kept_attribute(names[k])) attrs[k].keep = false;
    return true;
}

// Foreign content (SVG, MathML) as this pass follows it, so that an
// element that a browser takes out of it is not left inside: the parser
// reads a fragment as the old rules did, under which an HTML element in an
// SVG or MathML element that is never closed stays inside it, and the
// filter drops the whole of it with the rest of the message. A browser
// breaks out of foreign content at such an element; this pass closes the
// foreign content there, so that the parser does the same.
class foreign_content {
public:
    bool inside() const { return !open_.empty(); }

    // The end tags that must come before a tag about to be written ("" for
    // none): a start tag of an HTML element, or the end tag "</p>" or
    // "</br>", breaks out of the foreign content it stands in. When there
    // are some, close_to is the nesting guard's depth once they are read.
    std::string before(std::string_view name, bool end_tag, bool font_breaks, std::size_t& close_to)
    {
        // Outside foreign content (nearly every tag of a message) nothing
        // more is looked at.
        if (!inside() || html_here()) return "";
        const bool html_name = end_tag ? (name == "p" || name == "br")
                                       : breaks_out(name) || (name == "font" && font_breaks);
        if (!html_name) return "";
        // Closed from the top down to the nearest HTML element or
        // integration point, by the end tag of the outermost element closed
        // (the parser pops to it).
        std::size_t k = open_.size();
        while (k > 0 && !open_[k - 1].html && !integration_point(open_[k - 1].name)) k--;
        const std::string closers = "</" + open_[k].name + ">";
        close_to = open_[k].open_depth;
        open_.resize(k);
        return closers;
    }
    // A start tag written, at the nesting guard's depth open_depth.
    void opened(std::string_view name, bool self_closing, std::size_t open_depth)
    {
        const bool html = inside() && html_here();
        if (name == "svg" || name == "math") {
            if (!self_closing) open_.push_back({std::string(name), false, open_depth});
        } else if (inside() && !(self_closing && !html)) {
            open_.push_back({std::string(name), html, open_depth});
        }
    }
    // An end tag written: it closes the innermost element of its name.
    void closed(std::string_view name)
    {
        for (std::size_t k = open_.size(); k-- > 0;)
            if (open_[k].name == name) {
                open_.resize(k);
                return;
            }
    }

private:
    struct element {
        std::string name;
        bool html;               // an HTML element inside an integration point
        std::size_t open_depth;  // the nesting guard's depth before it
    };
    std::vector<element> open_;

    // The current node is HTML, or an integration point (inside which HTML
    // is read as HTML).
    bool html_here() const { return open_.back().html || integration_point(open_.back().name); }
    static bool integration_point(std::string_view n)
    {
        return n == "foreignobject" || n == "desc" || n == "title" || n == "mi" || n == "mo" || n == "mn" ||
               n == "ms" || n == "mtext" || n == "annotation-xml";
    }
    static bool breaks_out(std::string_view n)
    {
        static constexpr std::string_view names[] = {
            "b",  "big", "blockquote", "body",  "br",      "center", "code",   "dd",  "div",   "dl",
            "dt", "em",  "embed",      "h1",    "h2",      "h3",     "h4",     "h5",  "h6",    "head",
            "hr", "i",   "img",        "li",    "listing", "menu",   "meta",   "nobr", "ol",   "p",
            "pre", "ruby", "s",        "small", "span",    "strong", "strike", "sub", "sup",   "table",
            "tt", "u",   "ul",         "var"};
        return std::find(std::begin(names), std::end(names), n) != std::end(names);
    }
};

std::string parser_input(std::string_view in, text_runs* runs, bool shortcuts)
{
    bool strip = shortcuts;
    if (!shortcuts) runs = nullptr;
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    std::vector<std::string> open;
    std::unordered_map<std::string, std::size_t> dropped;
    std::string name, rebuilt;
    std::vector<attr_span> attrs;
    std::vector<std::string> anames;
    foreign_content foreign;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t lt = in.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= n) {
            put_text(out, in.substr(i), runs);
            break;
        }
        put_text(out, in.substr(i, lt - i), runs);
        i = lt;
        const char c1 = in[i + 1];
        if (c1 == '!' || c1 == '?' || (c1 == '/' && !(i + 2 < n && is_alpha(in[i + 2])))) {
            // Comment, declaration or bogus comment: copied as it stands.
            std::size_t end;
            if (in.substr(i, 4) == "<!--") {
                if (in.substr(i + 4, 1) == ">") end = i + 5;
                else if (in.substr(i + 4, 2) == "->") end = i + 6;
                else {
                    const std::size_t a = in.find("-->", i + 4), b = in.find("--!>", i + 4);
                    end = std::min(a == std::string_view::npos ? n : a + 3, b == std::string_view::npos ? n : b + 4);
                }
            } else {
                const std::size_t gt = in.find('>', i);
                end = gt == std::string_view::npos ? n : gt + 1;
            }
            out.append(in.substr(i, end - i));
            i = end;
            continue;
        }
        const bool end_tag = c1 == '/';
        const std::size_t name_at = i + (end_tag ? 2 : 1);
        if (!is_alpha(in[name_at])) {  // "<" as text
            out += '<';
            i++;
            continue;
        }
        std::size_t p = name_at;
        while (p < n && !is_space(in[p]) && in[p] != '/' && in[p] != '>') p++;
        name.assign(in.substr(name_at, p - name_at));
        strlwr(name);
        const std::uint8_t kinds = tag_kinds(name);
        // Attributes, each with its value: where the blanks before it
        // begin, its name, and where it ends.
        const std::size_t tag_at = i;
        attrs.clear();
        bool closed = false;
        std::size_t close_at = 0;  // where the blanks before the closing '>' begin
        while (p < n) {
            const std::size_t ws = p;
            while (p < n && (is_space(in[p]) || in[p] == '/')) p++;
            if (p >= n) break;
            if (in[p] == '>') {
                close_at = ws;
                p++;
                closed = true;
                break;
            }
            const std::size_t attr_at = p;
            if (in[p] == '=') p++;
            while (p < n && !is_space(in[p]) && in[p] != '/' && in[p] != '>' && in[p] != '=') p++;
            const std::size_t attr_end = p;
            std::size_t q = p;
            while (q < n && is_space(in[q])) q++;
            if (q < n && in[q] == '=') {
                q++;
                while (q < n && is_space(in[q])) q++;
                if (q < n && (in[q] == '"' || in[q] == '\'')) {
                    const std::size_t close = in.find(in[q], q + 1);
                    q = close == std::string_view::npos ? n : close + 1;
                } else {
                    while (q < n && !is_space(in[q]) && in[q] != '>') q++;
                }
                p = q;
            }
            attrs.push_back({ws, attr_at, attr_end, p, true});
        }
        if (!closed) {  // the input ends inside the tag
            out.append(in.substr(i));
            break;
        }
        // The tag stands as written unless it has more attributes than the
        // limit, or attributes that the filter would drop anyway: then it is
        // rebuilt without them.
        bool rebuild = attrs.size() > NOSCRIPT_ATTR_MAX;
        for (std::size_t k = NOSCRIPT_ATTR_MAX; k < attrs.size(); k++) attrs[k].keep = false;
        if (strip && !end_tag && !(kinds & TAG_READS_ATTRIBUTES))
            rebuild |= strip_attributes(in, attrs, anames);
        if (rebuild) {
            rebuilt.assign(in.substr(tag_at, attrs[0].ws - tag_at));
            // After one left out, a blank keeps what follows apart from what
            // went before it (an unquoted value would run on).
            auto part = [&](bool after_cut, std::size_t from, std::size_t to) {
                if (after_cut && !is_space(in[from])) rebuilt += ' ';
                rebuilt.append(in.substr(from, to - from));
            };
            for (std::size_t k = 0; k < attrs.size(); k++)
                if (attrs[k].keep) part(k > 0 && !attrs[k - 1].keep, attrs[k].ws, attrs[k].end);
            part(!attrs.back().keep, close_at, p);
        }
        const std::string_view tag = rebuild ? std::string_view(rebuilt) : in.substr(tag_at, p - tag_at);
        i = p;
        // What foreign content makes of the tag: the end tags that close it
        // before the tag when the tag breaks out of it.
        bool font_breaks = false;
        if (name == "font" && !end_tag && foreign.inside()) {
            std::string an;
            for (const attr_span& a : attrs) {
                attribute_name(in.substr(a.at, a.name_end - a.at), an);
                font_breaks |= an == "color" || an == "face" || an == "size";
            }
        }
        auto break_out = [&] {
            std::size_t close_to = 0;
            const std::string closers = foreign.before(name, end_tag, font_breaks, close_to);
            if (closers.empty()) return;
            out.append(closers);
            if (close_to < open.size()) open.resize(close_to);
        };
        if (end_tag) {
            if (!dropped.empty()) {
                auto d = dropped.find(name);
                if (d != dropped.end() && d->second > 0) {
                    d->second--;
                    continue;
                }
            }
            break_out();
            foreign.closed(name);
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k] == name) {
                    open.resize(k);
                    break;
                }
            }
            out.append(tag);
            continue;
        }
        break_out();
        const bool in_foreign = foreign.inside();
        if (!(kinds & TAG_UNCOUNTED) || in_foreign) {
            if (open.size() >= static_cast<std::size_t>(NOSCRIPT_DEPTH_MAX)) {
                dropped[name]++;
                continue;
            }
            open.push_back(name);
        }
        // A slash before the end of the tag closes it in foreign content
        // (which only an svg or math element opens).
        if (in_foreign || name == "svg" || name == "math") {
            const bool self_closing = in.substr(close_at, p - 1 - close_at).find('/') != std::string_view::npos;
            foreign.opened(name, self_closing, open.size() - (!(kinds & TAG_UNCOUNTED) || in_foreign ? 1 : 0));
        }
        out.append(tag);
        // Inside foreign content no element holds raw text or the rest of
        // the text: the parser reads them as elements of that content.
        if (in_foreign) continue;
        if (name == "plaintext") {
            out.append(in.substr(i));
            break;
        }
        if (kinds & TAG_RAW_TEXT) {
            // Up to the end tag of the element, which the next round reads.
            std::size_t e = raw_text_end(in, name, i);
            if (e == std::string_view::npos) e = n;
            if (name == "script" && in.substr(i, e - i).find("<!--") != std::string_view::npos) {
                strip = false;
                runs = nullptr;
            }
            out.append(in.substr(i, e - i));
            i = e;
        }
    }
    return out;
}

// ---------------------------------------------------------------------
// The allow-list.

enum action : std::uint8_t { UNWRAP = 0, KEEP, DROP };

struct tag_rule {
    GumboTag tag;
    action what;
};

constexpr tag_rule tag_rules[] = {
    {GUMBO_TAG_A, KEEP}, {GUMBO_TAG_ABBR, KEEP}, {GUMBO_TAG_ACRONYM, KEEP},
    {GUMBO_TAG_ADDRESS, KEEP}, {GUMBO_TAG_ARTICLE, KEEP}, {GUMBO_TAG_ASIDE, KEEP},
    {GUMBO_TAG_B, KEEP}, {GUMBO_TAG_BDI, KEEP}, {GUMBO_TAG_BDO, KEEP}, {GUMBO_TAG_BIG, KEEP},
    {GUMBO_TAG_BLOCKQUOTE, KEEP}, {GUMBO_TAG_BR, KEEP}, {GUMBO_TAG_CAPTION, KEEP},
    {GUMBO_TAG_CENTER, KEEP}, {GUMBO_TAG_CITE, KEEP}, {GUMBO_TAG_CODE, KEEP},
    {GUMBO_TAG_COL, KEEP}, {GUMBO_TAG_COLGROUP, KEEP}, {GUMBO_TAG_DATA, KEEP},
    {GUMBO_TAG_DD, KEEP}, {GUMBO_TAG_DEL, KEEP}, {GUMBO_TAG_DETAILS, KEEP},
    {GUMBO_TAG_DFN, KEEP}, {GUMBO_TAG_DIR, KEEP}, {GUMBO_TAG_DIV, KEEP}, {GUMBO_TAG_DL, KEEP},
    {GUMBO_TAG_DT, KEEP}, {GUMBO_TAG_EM, KEEP}, {GUMBO_TAG_FIGCAPTION, KEEP},
    {GUMBO_TAG_FIGURE, KEEP}, {GUMBO_TAG_FONT, KEEP}, {GUMBO_TAG_FOOTER, KEEP},
    {GUMBO_TAG_H1, KEEP}, {GUMBO_TAG_H2, KEEP}, {GUMBO_TAG_H3, KEEP}, {GUMBO_TAG_H4, KEEP},
    {GUMBO_TAG_H5, KEEP}, {GUMBO_TAG_H6, KEEP}, {GUMBO_TAG_HEADER, KEEP},
    {GUMBO_TAG_HGROUP, KEEP}, {GUMBO_TAG_HR, KEEP}, {GUMBO_TAG_I, KEEP}, {GUMBO_TAG_IMG, KEEP},
    {GUMBO_TAG_INS, KEEP}, {GUMBO_TAG_KBD, KEEP}, {GUMBO_TAG_LI, KEEP}, {GUMBO_TAG_MAIN, KEEP},
    {GUMBO_TAG_MARK, KEEP}, {GUMBO_TAG_MENU, KEEP}, {GUMBO_TAG_NAV, KEEP}, {GUMBO_TAG_NOBR, KEEP},
    {GUMBO_TAG_OL, KEEP}, {GUMBO_TAG_P, KEEP}, {GUMBO_TAG_PRE, KEEP}, {GUMBO_TAG_Q, KEEP},
    {GUMBO_TAG_RB, KEEP}, {GUMBO_TAG_RP, KEEP}, {GUMBO_TAG_RT, KEEP}, {GUMBO_TAG_RTC, KEEP},
    {GUMBO_TAG_RUBY, KEEP}, {GUMBO_TAG_S, KEEP}, {GUMBO_TAG_SAMP, KEEP},
    {GUMBO_TAG_SECTION, KEEP}, {GUMBO_TAG_SMALL, KEEP}, {GUMBO_TAG_SPAN, KEEP},
    {GUMBO_TAG_STRIKE, KEEP}, {GUMBO_TAG_STRONG, KEEP}, {GUMBO_TAG_SUB, KEEP},
    {GUMBO_TAG_SUMMARY, KEEP}, {GUMBO_TAG_SUP, KEEP}, {GUMBO_TAG_TABLE, KEEP},
    {GUMBO_TAG_TBODY, KEEP}, {GUMBO_TAG_TD, KEEP}, {GUMBO_TAG_TFOOT, KEEP},
    {GUMBO_TAG_TH, KEEP}, {GUMBO_TAG_THEAD, KEEP}, {GUMBO_TAG_TIME, KEEP}, {GUMBO_TAG_TR, KEEP},
    {GUMBO_TAG_TT, KEEP}, {GUMBO_TAG_U, KEEP}, {GUMBO_TAG_UL, KEEP}, {GUMBO_TAG_VAR, KEEP},
    {GUMBO_TAG_WBR, KEEP},
    // Removed with everything inside them.
    {GUMBO_TAG_HEAD, DROP}, {GUMBO_TAG_TITLE, DROP}, {GUMBO_TAG_BASE, DROP},
    {GUMBO_TAG_LINK, DROP}, {GUMBO_TAG_META, DROP}, {GUMBO_TAG_STYLE, DROP},
    {GUMBO_TAG_SCRIPT, DROP}, {GUMBO_TAG_TEMPLATE, DROP}, {GUMBO_TAG_IFRAME, DROP},
    {GUMBO_TAG_FRAME, DROP}, {GUMBO_TAG_FRAMESET, DROP}, {GUMBO_TAG_NOFRAMES, DROP},
    {GUMBO_TAG_NOEMBED, DROP}, {GUMBO_TAG_OBJECT, DROP}, {GUMBO_TAG_EMBED, DROP},
    {GUMBO_TAG_APPLET, DROP}, {GUMBO_TAG_PARAM, DROP}, {GUMBO_TAG_SVG, DROP},
    {GUMBO_TAG_MATH, DROP}, {GUMBO_TAG_INPUT, DROP}, {GUMBO_TAG_BUTTON, DROP},
    {GUMBO_TAG_SELECT, DROP}, {GUMBO_TAG_TEXTAREA, DROP}, {GUMBO_TAG_OPTION, DROP},
    {GUMBO_TAG_OPTGROUP, DROP}, {GUMBO_TAG_DATALIST, DROP}, {GUMBO_TAG_KEYGEN, DROP},
    {GUMBO_TAG_OUTPUT, DROP}, {GUMBO_TAG_PROGRESS, DROP}, {GUMBO_TAG_METER, DROP},
    {GUMBO_TAG_AUDIO, DROP}, {GUMBO_TAG_VIDEO, DROP}, {GUMBO_TAG_SOURCE, DROP},
    {GUMBO_TAG_TRACK, DROP}, {GUMBO_TAG_CANVAS, DROP}, {GUMBO_TAG_MAP, DROP},
    {GUMBO_TAG_AREA, DROP}, {GUMBO_TAG_BGSOUND, DROP}, {GUMBO_TAG_ISINDEX, DROP},
    {GUMBO_TAG_MENUITEM, DROP}, {GUMBO_TAG_BASEFONT, DROP}, {GUMBO_TAG_NEXTID, DROP},
    {GUMBO_TAG_SPACER, DROP},
};

constexpr std::array<action, GUMBO_TAG_LAST + 1> make_actions()
{
    std::array<action, GUMBO_TAG_LAST + 1> a{};
    for (auto& x : a) x = UNWRAP;
    for (auto& r : tag_rules) a[r.tag] = r.what;
    return a;
}
constexpr std::array<action, GUMBO_TAG_LAST + 1> tag_action = make_actions();

// The note written where an element was removed, as this filter has always
// said it (translated); "" for none.
const char* removal_note(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT: return "script tag removed\n";
    case GUMBO_TAG_FORM: return "form tag removed\n";
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED: return "app tag removed\n";
    default: return "";
    }
}

// An address as a browser reads it: tabs and line ends inside are dropped,
// blanks and control characters around it trimmed. Gives its scheme in
// lower case ("" for a relative address).
std::string clean_url(std::string_view v, std::string& scheme)
{
    std::string u;
    u.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); i++) {
        std::size_t j = i;
        while (j < v.size() && v[j] != '\t' && v[j] != '\n' && v[j] != '\r') j++;
        u.append(v.substr(i, j - i));
        i = j;
    }
    std::size_t a = 0, b = u.size();
    while (a < b && static_cast<unsigned char>(u[a]) <= 0x20) a++;
    while (b > a && static_cast<unsigned char>(u[b - 1]) <= 0x20) b--;
    u.erase(b);
    u.erase(0, a);
    scheme.clear();
    const std::size_t colon = u.find(':');
    if (colon != std::string::npos && colon > 0 && is_alpha(u[0])) {
        bool ok = true;
        for (std::size_t k = 0; k < colon && ok; k++) {
            const char c = u[k];
            ok = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        }
        if (ok) {
            scheme = nl_lower(std::string_view(u).substr(0, colon));
        }
    }
    return u;
}

struct writer {
    const noscript_opts& opts;
    noscript_result& res;
    const text_runs* runs;

    // An attribute value with any stand-in put back (none is meant to be
    // there: a run lies between tags, but the value is read as the parser
    // read it).
    std::string_view value_of(const GumboAttribute& a, std::string& held) const
    {
        std::string_view v = a.value;
        if (!runs || runs->empty()) return v;
        // A stand-in is four bytes long; nothing else in the parser's text is.
        if (std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })) return v;
        held.clear();
        for (std::size_t i = 0; i < v.size();) {
            const unsigned char c = static_cast<unsigned char>(v[i]);
            const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (len == 4 && i + 4 <= v.size()) {
                std::uint32_t cp = c & 0x07;
                for (std::size_t k = 1; k < 4; k++) cp = (cp << 6) | (static_cast<unsigned char>(v[i + k]) & 0x3F);
                if (const std::string_view* run = run_of(cp, runs)) {
                    held.append(*run);
                    i += 4;
                    continue;
                }
            }
            held.append(v.substr(i, len));
            i += len;
        }
        return held;
    }

    void put_attr(std::string& out, std::string_view name, std::string_view value)
    {
        out += ' ';
        out += name;
        out += "=\"";
        put_escaped(out, value, true);
        out += '"';
    }

    // An address attribute: the address to write, or "" to leave it out.
    std::string address(std::string_view value, bool image)
    {
        std::string scheme;
        std::string u = clean_url(value, scheme);
        if (scheme == "cid") return opts.cid_link ? opts.cid_link(std::string_view(u).substr(4)) : "";
        if (scheme == "http" || scheme == "https") {
            if (!image || opts.remote_images) return u;
            res.remote_blocked++;
            return "";
        }
        if (scheme == "mailto" && !image) return u;
        return "";
    }

    void start_tag(std::string& out, const GumboElement& e)
    {
        const char* name = gumbo_normalized_tagname(e.tag);
        out += '<';
        out += name;
        bool link = false;
        bool alt = false;
        for (unsigned k = 0; k < e.attributes.length; k++) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
            if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            const std::string_view an = a->name;
            std::string held;
            const std::string_view value = value_of(*a, held);
            if (an == "href" && e.tag == GUMBO_TAG_A) {
                std::string u = address(value, false);
                if (!u.empty()) {
                    put_attr(out, an, u);
                    link = true;
                }
            } else if ((an == "src" && e.tag == GUMBO_TAG_IMG) ||
                       (an == "background" && (e.tag == GUMBO_TAG_TABLE || e.tag == GUMBO_TAG_TD ||
                                               e.tag == GUMBO_TAG_TH || e.tag == GUMBO_TAG_TR))) {
                std::string u = address(value, true);
                if (!u.empty()) put_attr(out, an, u);
            } else if (plain_attribute(an)) {
                put_attr(out, an, value);
                alt = alt || an == "alt";
            }
        }
        // An image without a text is taken as decoration: a screen reader
        // passes over it instead of reading out its address.
        if (e.tag == GUMBO_TAG_IMG && !alt) out += " alt=\"\"";
        if (link) out += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out += '>';
    }

    static bool is_void(GumboTag t)
    {
        return t == GUMBO_TAG_BR || t == GUMBO_TAG_HR || t == GUMBO_TAG_IMG || t == GUMBO_TAG_WBR ||
               t == GUMBO_TAG_COL;
    }

    // Writes the children of node (iteratively: depth has no bound here).
    void children(std::string& out, const GumboNode* root)
    {
        struct frame {
            const GumboNode* node;
            unsigned next;
            bool close;  // an end tag is owed when the children are done
        };
        std::vector<frame> stack{{root, 0, false}};
        while (!stack.empty()) {
            frame& f = stack.back();
            const GumboVector& kids = f.node->type == GUMBO_NODE_DOCUMENT ? f.node->v.document.children
                                                                           : f.node->v.element.children;
            if (f.next >= kids.length) {
                if (f.close) {
                    out += "</";
                    out += gumbo_normalized_tagname(f.node->v.element.tag);
                    out += '>';
                }
                stack.pop_back();
                continue;
            }
            const auto* child = static_cast<const GumboNode*>(kids.data[f.next++]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
                put_escaped(out, child->v.text.text, false, runs);
                break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& e = child->v.element;
                action what = e.tag_namespace == GUMBO_NAMESPACE_HTML ? tag_action[e.tag] : DROP;
                if (e.tag_namespace == GUMBO_NAMESPACE_HTML && (e.tag == GUMBO_TAG_SVG || e.tag == GUMBO_TAG_MATH))
                    what = DROP;
                const char* note = removal_note(e.tag);
                if (*note) put_escaped(out, lang_get(note), false);
                if (what == DROP) break;
                if (what == UNWRAP) {
                    stack.push_back({child, 0, false});
                    break;
                }
                start_tag(out, e);
                if (is_void(e.tag)) break;
                if (e.tag == GUMBO_TAG_PRE && e.children.length > 0) {
                    const auto* first = static_cast<const GumboNode*>(e.children.data[0]);
                    if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                        first->v.text.text[0] == '\n')
                        out += '\n';
                }
                stack.push_back({child, 0, true});
                break;
            }
            default:  // comments, CDATA, templates, the document type
                break;
            }
        }
    }
};

// The parser's memory for one parse, taken from large blocks and never
// given back piece by piece: a parse allocates hundreds of thousands of
// small pieces, about as many as the tree holds at its largest, and
// freeing the tree node by node would cost as much again. The blocks go
// all at once when the output has been written.
class parse_arena {
public:
    parse_arena() = default;
    parse_arena(const parse_arena&) = delete;
    parse_arena& operator=(const parse_arena&) = delete;
    ~parse_arena()
    {
        for (void* b : blocks_) std::free(b);
    }
    static void* allocate(void* self, std::size_t n) { return static_cast<parse_arena*>(self)->take(n); }
    static void release(void*, void*) {}

private:
    static constexpr std::size_t BLOCK = 1 << 20;
    // The parser's pieces hold pointers and integers, nothing more aligned.
    static constexpr std::size_t ALIGN = alignof(void*);
    std::vector<void*> blocks_;
    char* at_ = nullptr;
    std::size_t left_ = 0;

    void* take(std::size_t n)
    {
        n = (n + ALIGN - 1) & ~(ALIGN - 1);
        if (n > left_) {
            const std::size_t size = std::max(n, BLOCK);
            void* b = std::malloc(size);
            if (!b) return nullptr;  // as the parser's own allocator would
            blocks_.push_back(b);
            at_ = static_cast<char*>(b);
            left_ = size;
        }
        void* p = at_;
        at_ += n;
        left_ -= n;
        return p;
    }
};

}  // namespace

noscript_result noscript(std::string_view html, const noscript_opts& opts)
{
    noscript_result res;
    if (html.empty()) return res;
    text_runs runs;
    // A numeric reference that could name a stand-in is no place for one;
    // one past every code point the parser may read on into what follows.
    const bool shortcuts = !opts.as_written && shortcuts_hold(html) && !refs_reach_runs(html);
    const std::string text = widen(parser_input(html, &runs, shortcuts), shortcuts);
    GumboOptions go = kGumboDefaultOptions;
    parse_arena arena;
    go.allocator = parse_arena::allocate;
    go.deallocator = parse_arena::release;
    go.userdata = &arena;
    go.max_errors = 0;  // the parser would copy its stack into every error
    // Parsed as the content of a body, so that what a document puts in its
    // head (a script, a style) stands where it was written.
    go.fragment_context = GUMBO_TAG_BODY;
    GumboOutput* tree = gumbo_parse_with_options(&go, text.data(), text.size());
    if (!tree) return res;
    res.html.reserve(html.size());
    writer w{opts, res, &runs};
    if (tree->root && tree->root->type == GUMBO_NODE_ELEMENT) w.children(res.html, tree->root);
    return res;  // the tree goes with the arena
}
