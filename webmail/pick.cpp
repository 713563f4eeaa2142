// The recent addresses and the automatic address book (see pick.h).
#include "pick.h"

#include "lang.h"
#include "nlib.h"
#include "output.h"

#include "abook.h"
#include "send.h"
#include "user.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace {

// The pieces of an address list, split at commas outside quotes and
// comments; a display name "Smith, J" stays with its address.
template <typename F>
void each_address(std::string_view list, F&& f)
{
    const std::string copy(list.substr(0, PICK_ENTRY_MAX));
    next_addr tok(copy, ",");
    while (std::optional<std::string_view> piece = tok()) f(*piece);
}

// The text as it may be kept: control characters (a line end would start
// another settings or book line) become blanks, then white space goes from
// both ends.
std::string entry_text(std::string_view text)
{
    std::string s(text.substr(0, PICK_ENTRY_MAX));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto b = std::find_if_not(s.begin(), s.end(), space);
    const auto e = std::find_if_not(s.rbegin(), s.rend(), space).base();
    return b < e ? std::string(b, e) : std::string();
}

std::optional<std::string> bare_lower(std::string_view text)
{
    std::optional<std::string> a = addr_only(text);
    if (!a || a->empty()) return std::nullopt;
    return nl_lower(*a);
}

// The bare address of each slot as last worked out, with the text it came
// from: adding the list read from the settings file compares every new
// entry with every stored one, and the stored ones rarely change.
struct bare_memo {
    std::string text;
    std::optional<std::string> bare;
};
std::array<bare_memo, UFROM_MAX> g_bare;

const std::optional<std::string>& slot_bare(std::size_t i)
{
    bare_memo& m = g_bare[i];
    if (m.text != g_user.ufrom[i]) {
        m.text = g_user.ufrom[i];
        m.bare = bare_lower(m.text);
    }
    return m.bare;
}

}  // namespace

void user_clear()
{
    for (std::string& f : g_user.ufrom) f.clear();
}

void user_addfrom(int changed, std::string_view list)
{
    each_address(list, [&](std::string_view piece) { user_addfrom1(changed, piece); });
}

void user_addfrom1(int changed, std::string_view text) { user_addfrom2(changed, entry_text(text)); }

void user_addfrom2(int changed, std::string_view text)
{
    if (text.find('@') == std::string_view::npos) return;
    const std::optional<std::string> bare = bare_lower(text);
    if (!bare) return;
    for (std::size_t i = 0; i < g_user.ufrom.size(); i++)
        if (!g_user.ufrom[i].empty() && slot_bare(i) == bare) return;
    if (g_user.atfrom > UFROM_MAX - 1 || g_user.atfrom < 0) g_user.atfrom = 0;
    g_user.ufrom[static_cast<std::size_t>(g_user.atfrom++)] = std::string(text);
    if (changed) g_user.ui_changed = 1;
}

int user_addfroma(int changed, std::string_view list)
{
    int n = 0;
    each_address(list, [&](std::string_view piece) { n += user_addfrom1a(changed, piece); });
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
    const std::string line = entry_text(text);
    const std::optional<std::string> bare = addr_only(line);
    if (!bare || bare->empty()) return 0;
    if (addr_book(name).find(*bare) != std::string::npos) return 0;
    // A line with "=" is a nickname line: "boss = <x@y>" from a sender's
    // display name would make "boss" stand for that address.
    if (line.find('=') == std::string::npos) return abook_append(name, line);
    if (bare->find('=') != std::string::npos) return 0;
    return abook_append(name, *bare);
}

void sort_tolist()
{
    if (g_user.xnosortpick) return;
    auto& f = g_user.ufrom;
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
