// Stub body of the sending module.
#include "send.h"

std::optional<std::string> addr_only(std::string_view text)
{
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return std::nullopt;
    text.remove_prefix(b);
    if (text.find('@') == std::string_view::npos) return std::nullopt;
    std::size_t lt = text.rfind('<');
    if (lt != std::string_view::npos) {
        std::string_view a = text.substr(lt + 1, 999);
        return std::string(a.substr(0, a.find('>')));
    }
    return std::string(text);
}
