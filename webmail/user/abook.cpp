// Completion of recipient lists (see abook.h).
#include "abook.h"

#include "user.h"

std::optional<std::string> abook_find(std::string_view) { return std::nullopt; }

std::string abook_fix_local(std::string_view list, std::size_t size)
{
    const std::size_t room = FIX_LOCAL_WORK - 1;
    std::string work;
    std::size_t start = 0;
    const std::string domain = user_domain();
    auto finish_piece = [&] {
        const std::string_view piece = std::string_view(work).substr(start);
        if (piece.find_first_not_of(" \t") == std::string_view::npos) return;
        if (piece.find('@') != std::string_view::npos) return;
        if (std::optional<std::string> value = abook_find(piece)) {
            work.resize(start);
            work.append(*value, 0, room - work.size());
        } else {
            work.append(("@" + domain).substr(0, room - std::min(room, work.size())));
        }
    };
    bool quote = false, comment = false;
    for (char c : list) {
        if (work.size() >= room) break;
        if (c == '"') quote = !quote;
        else if (!quote && c == '(') comment = true;
        else if (!quote && c == ')') comment = false;
        if (!quote && !comment && (c == ',' || c == '>')) {
            finish_piece();
            if (work.size() >= room) break;
            work += c;
            start = work.size();
            continue;
        }
        work += c;
    }
    finish_piece();
    if (size > 0 && work.size() > size - 1) work.resize(size - 1);
    return work;
}
