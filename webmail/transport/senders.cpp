// Sender lists and child-account routing (see senders.h).
#include "senders.h"

#include "addr.h"
#include "fetch.h"
#include "fld.h"
#include "forward.h"
#include "lang.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "user.h"
#include "wild.h"

#include <charconv>

senders_state g_senders;

void senders_reset() { g_senders = senders_state{}; }

namespace {

// Characters that make an entry a pattern (or a list of them) rather than
// one address.
constexpr std::string_view PATTERN_CHARS = "*?[\\,!";

bool same_source(const sender_set& set, const litem_list& list)
{
    std::size_t i = 0;
    for (const litem* p = list.get(); p; p = p->next.get(), i++)
        if (i >= set.source.size() || set.source[i] != p->text) return false;
    return i == set.source.size();
}

// The compiled form of a user list, rebuilt when the list changed.
const sender_set& compiled(sender_set& cache, const litem_list& list)
{
    if (!same_source(cache, list)) cache = sender_set_of(list);
    return cache;
}

std::optional<std::string> bare(std::string_view value)
{
    if (value.empty()) return std::nullopt;
    return addr_only(value);
}

constexpr std::string_view WILD_CHARS = "*?[\\";

// The pieces of a pattern entry, read as list_match reads them.
std::vector<sender_piece> pieces_of(std::string_view list)
{
    std::vector<sender_piece> out;
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t comma = list.find(',', pos);
        std::string_view piece = list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos);
        pos = comma == std::string_view::npos ? list.size() : comma + 1;
        sender_piece p;
        std::string pat = nl_lower(nl_trim(piece, " \t").substr(0, WILD_PIECE_MAX));
        std::string_view pv = pat;
        p.negative = !pv.empty() && pv[0] == '!';
        if (p.negative) pv = nl_trim(pv.substr(1), " \t");
        p.pattern = std::string(pv);
        // Sets and escapes can make a wildcard stand for itself: only plain
        // wildcards give a literal start and end to test first.
        if (p.pattern != "*" && pv.find_first_of("[\\") == std::string_view::npos) {
            const std::size_t first = pv.find_first_of(WILD_CHARS);
            p.prefix = std::string(pv.substr(0, first));
            const std::size_t last = pv.find_last_of(WILD_CHARS);
            if (last != std::string_view::npos && last + 1 < pv.size() && pv[last] == '*')
                p.suffix = std::string(pv.substr(last + 1));
        }
        out.push_back(std::move(p));
    }
    return out;
}

// An entry's pieces against a lower-case address: the last matching piece
// decides.
bool pieces_match(const std::vector<sender_piece>& pieces, std::string_view a)
{
    bool result = false;
    for (const sender_piece& p : pieces) {
        if (!a.starts_with(p.prefix) || !a.ends_with(p.suffix)) continue;
        if (match_wild(p.pattern, a)) result = !p.negative;
    }
    return result;
}

bool set_matches(const sender_set& set, std::string_view address)
{
    if (set.exact.empty() && set.patterns.empty()) return false;
    const std::string a = nl_lower(address.substr(0, SENDER_ADDR_MAX));
    if (set.exact.count(a)) return true;
    for (const auto& pieces : set.patterns)
        if (pieces_match(pieces, a)) return true;
    return false;
}

}  // namespace

sender_set sender_set_of(const litem_list& list)
{
    sender_set s;
    for (const litem* p = list.get(); p; p = p->next.get()) {
        s.source.push_back(p->text);
        std::optional<std::string> b = addr_only(p->text);
        if (!b || b->empty()) continue;
        if (b->find_first_of(PATTERN_CHARS) == std::string::npos)
            // list_match trims and lower-cases a piece and compares it
            // whole: for a plain address that is equality.
            s.exact.insert(nl_lower(nl_trim(*b, " \t").substr(0, WILD_PIECE_MAX)));
        else
            s.patterns.push_back(pieces_of(*b));
    }
    return s;
}

int sender_match(const sender_set& set, const idx_rec& rec)
{
    for (int f : {H_SENDER, H_FROM, H_REPLYTO}) {
        std::optional<std::string> a = bare(rec.get(f));
        if (a && set_matches(set, *a)) return 1;
    }
    return 0;
}

int sender_match(const litem_list& list, const idx_rec& rec) { return sender_match(sender_set_of(list), rec); }

int sender_isparent(const idx_rec& rec)
{
    std::optional<std::string> from = bare(rec.get(H_FROM));
    if (!from || from->empty()) return 0;
    std::optional<std::string> parent = bare(g_user.parent);
    if (parent && *parent == *from) return 1;
    // Mail to oneself: only where no list guards the inbox.
    if (!g_user.parent.empty() || g_user.accept_from) return 0;
    std::optional<std::string> to = bare(rec.get(H_TO));
    return to && *to == *from ? 1 : 0;
}

sender_route sender_route_message(const idx_rec& rec)
{
    if (sender_isparent(rec)) return sender_route::keep;
    if (sender_match(compiled(g_senders.reject, g_user.reject_from), rec)) return sender_route::reject;
    if (sender_match(compiled(g_senders.accept, g_user.accept_from), rec)) return sender_route::keep;
    if (!g_user.parent.empty()) return sender_route::parent;
    if (g_user.accept_from) return sender_route::reject;
    return sender_route::keep;
}

void sender_set_zrflag(std::string& field, int bits) { field = std::to_string(nl_atoi(field) | bits); }

void sender_clear_zrflag(std::string& field, int mask)
{
    field = std::to_string(mask != 0 ? 0 : nl_atoi(field) & 1);
}

void sender_mark_for_parent(idx_rec& rec)
{
    flag_add(rec, "fwd_to_parent,");
    std::string z = rec.str(H_ZRFLAGS);
    sender_set_zrflag(z, 1);
    rec.set(H_ZRFLAGS, z);
}

int sender_parent_fwd(int pos)
{
    std::optional<std::string> parent = bare(g_user.parent);
    const idx_rec* r = fld_getrec(pos);
    if (!parent || !r) return 0;
    const int id = rec_id(*r);
    if (flag_has(*r, "rbody,")) {
        // Without its body the parent would get the placeholder, and the
        // caller would then delete the real message on the server.
        if (!fetch_rbody(pos)) {
            f_error("%s", lang_get("pop read of remote msg failed\n"));
            return 0;
        }
        fld_write(0);
        r = fld_getrec(fld_findid(id));
        if (!r || flag_has(*r, "rbody,")) return 0;
    }
    const std::string zrflags = r->str(H_ZRFLAGS);
    if (!msg_get_item(0, id)) return 0;
    imsg("Forwarding message to parent %s", parent->c_str());
    return forward_msg(*parent, "", g_user.xdflt_reply, g_user.xuser, "", "", zrflags);
}
