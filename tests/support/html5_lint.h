// xmllint's HTML parser knows HTML 4 only: it calls every element that
// HTML5 added an invalid tag. This takes those complaints (three lines
// each: message, source line, caret) out of its output, so that what is
// left is a real fault of the page. Header-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline std::string without_html5_tags(const std::string& out)
{
    static constexpr std::string_view tags[] = {"nav", "main", "footer", "time"};
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < out.size()) {
        std::size_t e = out.find('\n', p);
        if (e == std::string::npos) e = out.size();
        lines.push_back(out.substr(p, e - p + 1));
        p = e + 1;
    }
    std::string kept;
    for (std::size_t i = 0; i < lines.size(); i++) {
        bool html5 = false;
        for (std::string_view tag : tags)
            html5 = html5 || lines[i].find("HTML parser error : Tag " + std::string(tag) + " invalid") !=
                                 std::string::npos;
        if (html5) {
            i += 2;
            continue;
        }
        kept += lines[i];
    }
    return kept;
}
