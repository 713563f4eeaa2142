// HTML filter for message text that is written into a page as HTML: the
// whole decoded HTML part is parsed by an HTML5 parser (gumbo) and written
// out again from the tree, keeping only an allow-list of elements,
// attributes and URL schemes. Nothing is passed through as the sender wrote
// it: every text is escaped anew, so comments, split or nested tags and
// entity tricks cannot reach the page as markup.
//
// Kept: text and the plain layout elements (paragraphs, lists, tables,
// fonts, links, images) with layout attributes; an image without alt gets an
// empty one. Links keep http, https and
// mailto addresses and open in a new window without a referrer. Images keep
// cid: references, turned into the page links of their parts by the
// caller's cid_link, and http(s) addresses only when remote images are
// allowed. Removed with their content: script, style, title, template,
// frames, object, embed, applet, svg, math, form controls; removed as
// elements (their content kept): form, label, fieldset, noscript and every
// element not on the list. Attributes not on the list (event handlers,
// style, class, id, srcset, ...) are dropped.
//
// The part's bytes are carried through unchanged whatever its charset (they
// never count as markup); characters that references name are written as
// numeric references. Nesting deeper than NOSCRIPT_DEPTH_MAX is flattened
// before parsing, so that hostile nesting cannot make the parse quadratic.
// SVG or MathML content that a message leaves open is closed where an HTML
// element breaks out of it, as a browser reads it, so that the rest of the
// message is shown.
// The parser's memory is one arena, dropped whole when the page text is
// made; where the text allows, the parser reads runs of plain text as one
// character each and no attribute that every element drops (the same page
// as the text as written gives: as_written turns that off).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr int NOSCRIPT_DEPTH_MAX = 256;

struct noscript_opts {
    bool remote_images = false;  // http and https images may load
    // The address of the part that a cid: reference names (the id as
    // written after "cid:"); "" when the message holds no such part.
    std::function<std::string(std::string_view cid)> cid_link;
    // The parser reads the text as written, without the shortcuts that
    // give it less to read for the same result (for tests that hold the
    // shortcuts to that).
    bool as_written = false;
};

struct noscript_result {
    std::string html;      // the filtered text
    int remote_blocked = 0; // remote images left out (remote_images off)
};

// Filters one whole HTML text (a decoded part).
noscript_result noscript(std::string_view html, const noscript_opts& opts);
