// HTML filter (see noscript.h).
#include "noscript.h"

#include <gumbo.h>

#include <array>
#include <cstdint>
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

std::string widen(std::string_view in)
{
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (unsigned char c : in) {
        if (c == 0) continue;
        if (!carried(c)) {
            out += static_cast<char>(c);
        } else {
            const std::uint32_t cp = RAW_BASE + c;
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Appends the parser's UTF-8 text escaped for page text (attr false) or a
// double-quoted attribute value (attr true).
void put_escaped(std::string& out, std::string_view s, bool attr)
{
    bool esc_seen = false;
    for (std::size_t i = 0; i < s.size();) {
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
// Nesting guard. The parser's work per tag grows with the depth of open
// elements and its work per attribute with the attributes of the tag, so a
// message of a million nested tags would take minutes. This pass follows
// the tags roughly as the parser will (raw-text elements, comments, quoted
// attribute values), keeps an estimate of the open elements, and leaves
// out start tags that would pass NOSCRIPT_DEPTH_MAX (with the end tags that
// match them) and attributes past NOSCRIPT_ATTR_MAX.

constexpr std::size_t NOSCRIPT_ATTR_MAX = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never stay open (void) or that the parser closes by itself
// when a sibling starts: they do not deepen the estimate.
bool uncounted(std::string_view name)
{
    static constexpr std::string_view names[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr", "keygen", "image", "isindex", "basefont", "bgsound", "frame",
        "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "tbody", "thead", "tfoot",
        "rb", "rt", "rp", "rtc", "colgroup", "caption", "html", "head", "body", "menuitem"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

bool raw_text(std::string_view name)
{
    static constexpr std::string_view names[] = {"script", "style", "textarea", "title", "xmp",
                                                 "iframe", "noembed", "noframes", "noscript"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

std::string guard_depth(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    std::vector<std::string> open;
    std::unordered_map<std::string, std::size_t> dropped;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t lt = in.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= n) {
            out.append(in.substr(i));
            break;
        }
        out.append(in.substr(i, lt - i));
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
        const std::string name = nl_lower(in.substr(name_at, p - name_at));
        // Attributes, each with its value; the text of the tag is rebuilt
        // without those past the limit.
        std::string tag(in.substr(i, p - i));
        std::size_t attrs = 0;
        bool closed = false;
        while (p < n) {
            const std::size_t ws = p;
            while (p < n && (is_space(in[p]) || in[p] == '/')) p++;
            if (p >= n) break;
            if (in[p] == '>') {
                tag.append(in.substr(ws, p + 1 - ws));
                p++;
                closed = true;
                break;
            }
            std::size_t a = p;
            if (in[p] == '=') p++;
            while (p < n && !is_space(in[p]) && in[p] != '/' && in[p] != '>' && in[p] != '=') p++;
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
            if (++attrs <= NOSCRIPT_ATTR_MAX) tag.append(in.substr(ws, p - ws));
            (void)a;
        }
        if (!closed) {  // the input ends inside the tag
            out.append(in.substr(i));
            break;
        }
        i = p;
        if (end_tag) {
            auto d = dropped.find(name);
            if (d != dropped.end() && d->second > 0) {
                d->second--;
                continue;
            }
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k] == name) {
                    open.resize(k);
                    break;
                }
            }
            out += tag;
            continue;
        }
        if (!uncounted(name)) {
            if (open.size() >= static_cast<std::size_t>(NOSCRIPT_DEPTH_MAX)) {
                dropped[name]++;
                continue;
            }
            open.push_back(name);
        }
        out += tag;
        if (name == "plaintext") {
            out.append(in.substr(i));
            break;
        }
        if (raw_text(name)) {
            // Up to the end tag of the element, which the next round reads.
            std::size_t e = i;
            for (;;) {
                e = nl_find_nc(in, "</" + name, e);
                if (e == std::string_view::npos) break;
                const std::size_t after = e + 2 + name.size();
                if (after >= n || is_space(in[after]) || in[after] == '/' || in[after] == '>') break;
                e = after;
            }
            if (e == std::string_view::npos) e = n;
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

// Layout attributes kept on any element; none of them takes an address.
bool plain_attribute(std::string_view name)
{
    static constexpr std::string_view names[] = {
        "abbr", "align", "alt", "axis", "bgcolor", "border", "cellpadding", "cellspacing",
        "char", "charoff", "clear", "color", "cols", "colspan", "compact", "datetime", "dir",
        "face", "frame", "headers", "height", "hspace", "lang", "nowrap", "noshade", "open",
        "reversed", "rows", "rowspan", "rules", "scope", "size", "span", "start", "summary",
        "title", "type", "valign", "value", "vspace", "width"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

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
    for (char c : v)
        if (c != '\t' && c != '\n' && c != '\r') u += c;
    std::size_t a = 0, b = u.size();
    while (a < b && static_cast<unsigned char>(u[a]) <= 0x20) a++;
    while (b > a && static_cast<unsigned char>(u[b - 1]) <= 0x20) b--;
    u = u.substr(a, b - a);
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
            if (an == "href" && e.tag == GUMBO_TAG_A) {
                std::string u = address(a->value, false);
                if (!u.empty()) {
                    put_attr(out, an, u);
                    link = true;
                }
            } else if ((an == "src" && e.tag == GUMBO_TAG_IMG) ||
                       (an == "background" && (e.tag == GUMBO_TAG_TABLE || e.tag == GUMBO_TAG_TD ||
                                               e.tag == GUMBO_TAG_TH || e.tag == GUMBO_TAG_TR))) {
                std::string u = address(a->value, true);
                if (!u.empty()) put_attr(out, an, u);
            } else if (plain_attribute(an)) {
                put_attr(out, an, a->value);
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
                put_escaped(out, child->v.text.text, false);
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

}  // namespace

noscript_result noscript(std::string_view html, const noscript_opts& opts)
{
    noscript_result res;
    if (html.empty()) return res;
    const std::string text = widen(guard_depth(html));
    GumboOptions go = kGumboDefaultOptions;
    go.max_errors = 0;  // the parser would copy its stack into every error
    // Parsed as the content of a body, so that what a document puts in its
    // head (a script, a style) stands where it was written.
    go.fragment_context = GUMBO_TAG_BODY;
    GumboOutput* tree = gumbo_parse_with_options(&go, text.data(), text.size());
    if (!tree) return res;
    res.html.reserve(html.size());
    writer w{opts, res};
    if (tree->root && tree->root->type == GUMBO_NODE_ELEMENT) w.children(res.html, tree->root);
    gumbo_destroy_output(&go, tree);
    return res;
}
