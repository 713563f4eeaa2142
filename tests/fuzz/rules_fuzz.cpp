// Feeds outside text to the fast paths of the filter rules and the sender
// lists, each against the plain form it stands in for: the body search
// against a line reader of RULE_BODY_LINE characters, the compiled sender
// set against list_match of every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "addr.h"
#include "fld.h"
#include "litem.h"
#include "rules.h"
#include "send.h"
#include "senders.h"
#include "wild.h"

namespace {

// The search as a reader of lines of at most RULE_BODY_LINE characters
// would do it: each piece ends after an LF or at the size.
bool reference_find(std::string_view all, std::string_view text)
{
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        end = end == std::string_view::npos ? all.size() : end + 1;
        if (end - at > RULE_BODY_LINE) end = at + RULE_BODY_LINE;
        if (all.substr(at, end - at).find(text) != std::string_view::npos) return true;
        at = end;
    }
    return false;
}

bool reference_match(const litem_list& list, std::string_view address)
{
    const std::string a(address.substr(0, SENDER_ADDR_MAX));
    for (const litem* p = list.get(); p; p = p->next.get()) {
        auto bare = addr_only(p->text);
        if (bare && list_match(*bare, a)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = in.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::string_view text = in.substr(0, nl);
    std::string_view rest = in.substr(nl + 1);
    if (rules_body_text_find(rest, text) != reference_find(rest, text)) abort();

    // The rest as list entries, line by line, each tested as an address too.
    litem_list list;
    std::vector<std::string> lines;
    while (!rest.empty() && lines.size() < 64) {
        std::size_t e = rest.find('\n');
        lines.emplace_back(rest.substr(0, e));
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);
    }
    for (std::size_t i = 0; i < lines.size(); i += 2) add_litem(list, lines[i]);
    const sender_set set = sender_set_of(list);
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        idx_rec r;
        r.set(H_FROM, lines[i]);
        auto bare = addr_only(r.get(H_FROM));
        const bool want = bare && reference_match(list, *bare);
        if ((sender_match(set, r) == 1) != want) abort();
    }
    return 0;
}
