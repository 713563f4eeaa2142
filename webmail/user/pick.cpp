// The automatic address book and the order of the recent addresses (see
// pick.h).
#include "pick.h"

#include "lang.h"
#include "output.h"

#include "abook.h"
#include "addr.h"
#include "user.h"

#include <algorithm>
#include <optional>
#include <string>

int user_addfroma(int changed, std::string_view list)
{
    int n = 0;
    for (const std::string& piece : user_from_list(list)) n += user_addfrom1a(changed, piece);
    return n;
}

int user_addfrom1a(int, std::string_view text)
{
    const std::string& name = g_user.xadd_book;
    if (text.empty() || name.empty()) return 0;
    if (!abook_loadable(name)) {
        f_error(lang_get("Invalid address book name %s"), name.c_str());
        return 0;
    }
    const std::string line = user_from_text(text);
    const std::optional<std::string> bare = addr_only(line);
    if (!bare || bare->empty()) return 0;
    if (abook_addr_book(name).find(*bare) != std::string::npos) return 0;
    // A line with "=" is a nickname line: "boss = <x@y>" from a sender's
    // display name would make "boss" stand for that address.
    if (line.find('=') == std::string::npos) return abook_append(name, line);
    if (bare->find('=') != std::string::npos) return 0;
    return abook_append(name, *bare);
}

void pick_sort_tolist()
{
    if (g_user.xnosortpick) return;
    auto& f = user_record.ufrom;
    for (auto b = f.begin(); b != f.end();) {
        if (b->empty()) {
            ++b;
            continue;
        }
        auto e = std::find_if(b, f.end(), [](const std::string& s) { return s.empty(); });
        std::stable_sort(b, e);
        b = e;
    }
}
