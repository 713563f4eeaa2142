// Reads filtered HTML back as a browser would (the same HTML5 parser) and
// reports the first thing in it that the HTML filter must never let
// through: an element or attribute outside its lists, an address of a
// scheme it does not allow, a web link to another site without its
// referrer guard. "" when the
// text is clean. Header-only, so that fuzz targets can use it too.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

namespace html_check {

inline bool in(std::string_view x, std::initializer_list<std::string_view> names)
{
    for (auto n : names)
        if (n == x) return true;
    return false;
}

inline std::string scheme_of(std::string_view v)
{
    std::string u;
    for (char c : v)
        if (c != '\t' && c != '\n' && c != '\r') u += c;
    std::size_t a = 0;
    while (a < u.size() && static_cast<unsigned char>(u[a]) <= 0x20) a++;
    const std::size_t colon = u.find(':', a);
    std::string s = colon == std::string::npos ? "" : u.substr(a, colon - a);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// cid_prefix: how the part links that the filter's caller gave begin;
// remote_images: whether http(s) images were allowed.
inline std::string problem(std::string_view html, std::string_view cid_prefix, bool remote_images)
{
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::string found;
    std::vector<const GumboNode*> todo{out->root};
    while (!todo.empty() && found.empty()) {
        const GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type == GUMBO_NODE_COMMENT) found = "a comment";
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        const GumboElement& e = n->v.element;
        const std::string tag = gumbo_normalized_tagname(e.tag);
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML) found = "foreign element " + tag;
        else if (e.tag == GUMBO_TAG_UNKNOWN ||
                 in(tag, {"script", "style", "iframe", "frame", "frameset", "object", "embed", "applet",
                          "base", "meta", "link", "form", "input", "button", "select", "textarea",
                          "option", "svg", "math", "template", "noscript", "title", "xmp", "plaintext",
                          "noembed", "noframes", "video", "audio", "source", "isindex", "param"}))
            found = "element " + tag;
        for (unsigned k = 0; k < e.attributes.length && found.empty(); k++) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
            const std::string_view an = a->name, av = a->value;
            if (an.substr(0, 2) == "on" || in(an, {"style", "class", "id", "srcset", "formaction", "action",
                                                   "xlink:href", "poster", "dynsrc", "lowsrc", "usemap",
                                                   "longdesc", "cite", "http-equiv", "content", "name"}))
                found = "attribute " + std::string(an) + " on " + tag;
            else if (in(an, {"href", "src", "background"})) {
                const std::string s = scheme_of(av);
                const bool image = an != "href";
                const bool own = !cid_prefix.empty() && av.substr(0, cid_prefix.size()) == cid_prefix;
                if (!own && !(image ? (remote_images && (s == "http" || s == "https"))
                                    : (s == "http" || s == "https" || s == "mailto")))
                    found = std::string(an) + "=\"" + std::string(av) + "\" on " + tag;
            }
        }
        const GumboAttribute* href = gumbo_get_attribute(&e.attributes, "href");
        if (found.empty() && e.tag == GUMBO_TAG_A && href && scheme_of(href->value) != "mailto" &&
            (cid_prefix.empty() || std::string_view(href->value).substr(0, cid_prefix.size()) != cid_prefix)) {
            const GumboAttribute* rel = gumbo_get_attribute(&e.attributes, "rel");
            if (!rel || std::string_view(rel->value) != "noopener noreferrer") found = "link without rel";
        }
        for (unsigned k = 0; k < e.children.length; k++)
            todo.push_back(static_cast<const GumboNode*>(e.children.data[k]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return found;
}

}  // namespace html_check
