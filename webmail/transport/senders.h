// Sender lists and child-account routing of fetched mail: the decision the
// header pass of a fetch takes for every message before it is listed (keep
// it, delete it on the server as rejected, or hand it to the parent
// account), and the forward of a marked message to the parent.
//
// A sender is named by the bare addresses of a message's Sender, From and
// Reply-To fields; each list entry is a bare address or a wildcard pattern
// list (wild.h). An account with a parent is a child account: mail from a
// sender on neither of its lists goes to the parent, who decides. An
// ordinary account with a non-empty accept list takes mail only from the
// senders on it.
//
// Exemptions are earned, never given for an empty field: mail whose From is
// the parent's address is kept, and mail whose From equals its To is kept
// only on an ordinary account that is not accept-only (elsewhere anyone
// could pass the lists by writing the recipient's address as the sender).
//
// The lists are compiled once and reused while they stay as they are, so a
// fetch through long lists tests each message in constant time per address.
// Process-wide state in g_senders, reset by senders_reset (tests).
#pragma once

#include "litem.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class idx_rec;

constexpr std::size_t SENDER_ADDR_MAX = 99;  // a sender address as compared

enum class sender_route { keep, reject, parent };

// One piece of a pattern entry, as list_match reads it: trimmed, lower
// case, its negation taken off; with the literal text it must begin and end
// with, which rules most addresses out before the wildcard match.
struct sender_piece {
    bool negative = false;
    std::string pattern;
    std::string prefix, suffix;
};

// One list made ready for matching: entries that are plain addresses in a
// set (lower case, as the wildcard match compares them), the others as
// their pieces (each entry decided by its last matching piece, as
// list_match decides it).
struct sender_set {
    std::vector<std::string> source;          // the list's texts, in order
    std::unordered_set<std::string> exact;
    std::vector<std::vector<sender_piece>> patterns;
};

struct senders_state {
    sender_set reject, accept;  // compiled from g_user's lists
};
extern senders_state g_senders;

void senders_reset();

// The set of a list's entries (entries without an "@" never match).
sender_set sender_set_of(const litem_list& list);
// 1 when the message's Sender, From or Reply-To address matches an entry.
int sender_match(const sender_set& set, const idx_rec& rec);
int sender_match(const litem_list& list, const idx_rec& rec);

// 1 when the message is exempt from the lists: its From is the parent's
// address, or (ordinary accounts that are not accept-only) its From equals
// its To. An empty From is never exempt.
int sender_isparent(const idx_rec& rec);

// Where the completed header record of a fetched message goes. The
// decision reads only fields of the record and the user's lists, so a
// message the inbox already holds is routed from its stored record.
sender_route sender_route_message(const idx_rec& rec);

// The routing bits of a "zrflags:" field: the decimal value (0 when
// absent) OR bits. sender_clear_zrflag: a non-zero mask clears everything ("0");
// mask 0 keeps only bit 1.
void sender_set_zrflag(std::string& field, int bits);
void sender_clear_zrflag(std::string& field, int mask);
// Marks rec as a message to forward to the parent account: the flag word
// "fwd_to_parent," and bit 1 of "zrflags:".
void sender_mark_for_parent(idx_rec& rec);

// Forwards inbox record pos of the loaded index to the parent account: 1
// when the relay accepted it. A body left on the server is fetched first;
// when that fails nothing is forwarded (the caller must not delete the
// server's copy).
int sender_parent_fwd(int pos);
