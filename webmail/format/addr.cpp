// Mail addresses (see addr.h).
#include "addr.h"

#include <algorithm>

#include "nlib.h"

std::optional<std::string> addr_only(std::string_view text)
{
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return std::nullopt;
    text.remove_prefix(b);
    if (text.find('@') == std::string_view::npos) return std::nullopt;
    if (const std::size_t lt = text.rfind('<'); lt != std::string_view::npos) {
        const std::string_view a = text.substr(lt + 1, ADDR_ONLY_MAX);
        return std::string(a.substr(0, a.find('>')));
    }
    const std::size_t open = text.find('('), close = text.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        std::string s(text.substr(0, open));
        s += text.substr(close + 1);
        s.resize(std::min(s.size(), ADDR_ONLY_MAX));
        if (!s.empty() && s.back() == ' ') s.pop_back();
        if (!s.empty()) return s;
    }
    return std::string(text);
}

std::string addr_brkt(const std::optional<std::string>& address)
{
    if (!address) return "";
    if (address->find('<') != std::string::npos) return *address;
    return "<" + address->substr(0, BRKT_MAX) + ">";
}

std::optional<std::string> addr_fix(std::string_view token)
{
    if (token.find('@') == std::string_view::npos) return std::nullopt;
    return std::string(token.substr(0, FIX_ADDR_MAX));
}

std::string addr_strnqcpy(std::string_view src, std::size_t n)
{
    std::string out;
    if (n == 0) return out;
    bool quoted = false;
    for (char c : src) {
        if (out.size() >= n - 1) break;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted) out += c;
    }
    return out;
}

std::optional<std::string_view> addr_next::operator()()
{
    if (delims_.empty()) return std::nullopt;
    while (pos_ < text_.size() && delims_.find(text_[pos_]) != std::string_view::npos) pos_++;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    bool quoted = false, comment = false;
    for (; pos_ < text_.size(); pos_++) {
        const char c = text_[pos_];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '(') comment = true;
        else if (!quoted && c == ')') comment = false;
        else if (!quoted && !comment && delims_.find(c) != std::string_view::npos) {
            const std::string_view token = text_.substr(start, pos_ - start);
            pos_++;
            return token;
        }
    }
    return text_.substr(start);
}

std::optional<std::string> addr_list_entry(std::string_view text)
{
    std::optional<std::string> a = addr_only(text);
    if (!a || nl_has_control(*a) || a->find_first_of("*?[]\\,! ") != std::string::npos) return std::nullopt;
    return a;
}
