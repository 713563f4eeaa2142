// Wildcard patterns and directory listing (see wild.h).
#include "wild.h"

#include "nlib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>

int domatch(std::string_view text, std::string_view pat)
{
    std::size_t t = 0, p = 0;
    for (; p < pat.size(); t++, p++) {
        if (t >= text.size() && pat[p] != '*') return -1;
        switch (pat[p]) {
        case '\\':
            // A trailing backslash stands for itself.
            if (p + 1 < pat.size()) p++;
            if (text[t] != pat[p]) return 0;
            break;
        case '?':
            break;
        case '*': {
            while (p + 1 < pat.size() && pat[p + 1] == '*') p++;
            if (p + 1 == pat.size()) return 1;
            std::string_view rest = pat.substr(p + 1);
            for (; t < text.size(); t++) {
                int m = domatch(text.substr(t), rest);
                if (m != 0) return m;
            }
            return -1;
        }
        case '[': {
            signed char c = static_cast<signed char>(text[t]);
            bool reverse = p + 1 < pat.size() && pat[p + 1] == '^';
            if (reverse) p++;
            bool matched = false;
            if (p + 1 < pat.size() && (pat[p + 1] == ']' || pat[p + 1] == '-')) {
                p++;
                if (pat[p] == text[t]) matched = true;
            }
            signed char last = static_cast<signed char>(pat[p]);
            for (p++; p < pat.size() && pat[p] != ']'; p++) {
                if (pat[p] == '-' && p + 1 < pat.size() && pat[p + 1] != ']') {
                    signed char hi = static_cast<signed char>(pat[++p]);
                    if (c <= hi && c >= last) matched = true;
                } else if (pat[p] == text[t]) {
                    matched = true;
                }
                last = static_cast<signed char>(pat[p]);
            }
            if (matched == reverse) return 0;
            // An unclosed set ends with the pattern.
            if (p >= pat.size()) return t + 1 == text.size() ? 1 : 0;
            break;
        }
        default:
            if (text[t] != pat[p]) return 0;
            break;
        }
    }
    return t == text.size() ? 1 : 0;
}

int match_wild(std::string_view pattern, std::string_view text)
{
    if (pattern == "*") return 1;
    return domatch(text, pattern) == 1;
}

int list_match(std::string_view list, std::string_view value)
{
    std::string v(value.substr(0, WILD_VALUE_MAX));
    strlwr(v);
    int result = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos);
        std::string_view piece = list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos);
        pos = comma == std::string_view::npos ? list.size() : comma + 1;
        std::string pat(nl_trim(piece, " \t").substr(0, WILD_PIECE_MAX));
        strlwr(pat);
        bool negative = !pat.empty() && pat[0] == '!';
        std::string_view pv = pat;
        if (negative) pv = nl_trim(pv.substr(1), " \t");
        if (match_wild(pv, v)) result = negative ? 0 : 1;
    }
    return result;
}

namespace {
struct dir_closer {
    void operator()(DIR* d) const { if (d) closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

dir_ptr open_dir(const std::string& dir)
{
    dir_ptr d(opendir(dir.c_str()));
    if (!d) fprintf(stderr, "Could not read directory file %s %s\n", dir.c_str(), strerror(errno));
    return d;
}

bool is_dot(const char* n) { return strcmp(n, ".") == 0 || strcmp(n, "..") == 0; }
}  // namespace

int wild_find2(const std::string& dir, std::string_view pattern,
               std::vector<std::string>& names, int max)
{
    dir_ptr d = open_dir(dir);
    if (!d) return 0;
    int count = 0;
    while (dirent* e = readdir(d.get())) {
        if (is_dot(e->d_name)) continue;
        if (count >= max) {
            nl_msg(NL_ERROR, "maxwild exceeded %d>%d", count, max);
            break;
        }
        if (match_wild(pattern, e->d_name)) {
            names.emplace_back(e->d_name);
            count++;
        }
    }
    return count;
}

int wild_find_any(const std::string& dir, std::string_view pattern)
{
    dir_ptr d = open_dir(dir);
    if (!d) return 0;
    while (dirent* e = readdir(d.get()))
        if (!is_dot(e->d_name) && match_wild(pattern, e->d_name)) return 1;
    return 0;
}
