// Routing of fetched mail through the sender lists: ordinary, accept-only
// and child accounts, the exemptions, the wildcard entries, and the lists
// changing between two messages.
#include "senders.h"

#include "fld.h"
#include "fld_site.h"
#include "msgfile.h"
#include "user.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

struct head {
    const char* from = "";
    const char* to = "ann@pop.example";
    const char* sender = "";
    const char* reply_to = "";
};

idx_rec record(const head& h)
{
    idx_rec r;
    r.set(H_FROM, h.from);
    r.set(H_TO, h.to);
    r.set(H_SENDER, h.sender);
    r.set(H_REPLYTO, h.reply_to);
    return r;
}

void set_list(litem_list& list, std::initializer_list<const char*> entries)
{
    list.reset();
    for (const char* e : entries) add_litem(list, e);
}

const char* name(sender_route r)
{
    return r == sender_route::keep ? "keep" : r == sender_route::reject ? "reject" : "parent";
}

TEST(Senders, RoutingDecisions)
{
    using R = sender_route;
    struct {
        const char* what;
        const char* parent;
        std::initializer_list<const char*> accept, reject;
        head h;
        sender_route want;
    } cases[] = {
        {"ordinary account keeps every sender", "", {}, {}, {.from = "x@anywhere.example"}, R::keep},
        {"rejected sender", "", {}, {"spam@bad.example"}, {.from = "Spammer <spam@bad.example>"}, R::reject},
        {"reject compares without case", "", {}, {"Spam@Bad.Example"}, {.from = "spam@bad.example"}, R::reject},
        {"rejected Sender field", "", {}, {"list@bad.example"}, {.from = "a@ok.example", .sender = "list@bad.example"}, R::reject},
        {"rejected Reply-To field", "", {}, {"r@bad.example"}, {.from = "a@ok.example", .reply_to = "<r@bad.example>"}, R::reject},
        {"reject entry without an at sign never matches", "", {}, {"spam"}, {.from = "spam@bad.example"}, R::keep},
        {"domain pattern rejects", "", {}, {"*@bad.example"}, {.from = "anyone@bad.example"}, R::reject},
        {"accept-only keeps the accepted domain", "", {"*@good.example"}, {}, {.from = "a@good.example"}, R::keep},
        {"accept-only rejects another domain", "", {"*@good.example"}, {}, {.from = "a@other.example"}, R::reject},
        {"mail to oneself on an ordinary account", "", {}, {"me@pop.example"},
         {.from = "me@pop.example", .to = "me@pop.example"}, R::keep},
        {"no self exemption on an accept-only account", "", {"friend@good.example"}, {},
         {.from = "ann@pop.example", .to = "ann@pop.example"}, R::reject},
        {"an empty From is no exemption", "", {}, {"r@bad.example"},
         {.from = "undisclosed", .to = "", .reply_to = "r@bad.example"}, R::reject},
        {"an empty From on an accept-only account", "", {"friend@good.example"}, {}, {.from = "", .to = ""}, R::reject},
        {"child: mail from the parent", "Dad <dad@home.example>", {}, {}, {.from = "dad@home.example"}, R::keep},
        {"child: an unknown sender goes to the parent", "dad@home.example", {}, {}, {.from = "x@else.example"}, R::parent},
        {"child: accepted sender", "dad@home.example", {"pal@school.example"}, {}, {.from = "pal@school.example"}, R::keep},
        {"child: rejected sender", "dad@home.example", {}, {"bad@x.example"}, {.from = "bad@x.example"}, R::reject},
        {"child: no self exemption", "dad@home.example", {}, {},
         {.from = "kid@pop.example", .to = "kid@pop.example"}, R::parent},
        {"child: a From without address", "dad@home.example", {}, {}, {.from = "nobody", .to = ""}, R::parent},
    };
    fld_site s;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        user_record.parent = c.parent;
        set_list(user_record.accept_from, c.accept);
        set_list(user_record.reject_from, c.reject);
        EXPECT_STREQ(name(sender_route_message(record(c.h))), name(c.want));
        // The compiled lists agree with a match of the list itself.
        EXPECT_EQ(sender_match(g_user.reject_from, record(c.h)),
                  sender_match(sender_set_of(g_user.reject_from), record(c.h)));
    }
}

TEST(Senders, ListsChangedBetweenMessagesAreSeen)
{
    fld_site s;
    const idx_rec r = record({.from = "pest@x.example"});
    EXPECT_EQ(sender_route_message(r), sender_route::keep);
    add_litem(user_record.reject_from, "pest@x.example");
    EXPECT_EQ(sender_route_message(r), sender_route::reject);
    remove_litem(user_record.reject_from, "pest@x.example");
    add_litem(user_record.reject_from, "other@x.example");
    EXPECT_EQ(sender_route_message(r), sender_route::keep);
    add_litem(user_record.accept_from, "pal@x.example");
    EXPECT_EQ(sender_route_message(r), sender_route::reject);
}

TEST(Senders, LongListsOfPatternsAndAddresses)
{
    fld_site s;
    for (int i = 0; i < 500; i++) add_litem(user_record.reject_from, "user" + std::to_string(i) + "@spam.example");
    add_litem(user_record.reject_from, "*@*.bulk.example");
    EXPECT_EQ(sender_route_message(record({.from = "user499@spam.example"})), sender_route::reject);
    EXPECT_EQ(sender_route_message(record({.from = "a@mail.bulk.example"})), sender_route::reject);
    EXPECT_EQ(sender_route_message(record({.from = "user500@spam.example"})), sender_route::keep);
}

TEST(Senders, RoutingBits)
{
    struct { const char* field; int bits; int mask; const char* set; const char* cleared; } cases[] = {
        {"", 1, 1, "1", "0"},
        {"2", 1, 0, "3", "1"},
        {"3", 0, 0, "3", "1"},
        {"4", 2, 0, "6", "0"},
    };
    for (auto& c : cases) {
        std::string f = c.field;
        sender_set_zrflag(f, c.bits);
        EXPECT_EQ(f, c.set) << c.field;
        sender_clear_zrflag(f, c.mask);
        EXPECT_EQ(f, c.cleared) << c.field;
    }
    idx_rec r;
    r.set(H_FLAGS, "new,");
    r.set(H_ZRFLAGS, "4");
    sender_mark_for_parent(r);
    EXPECT_TRUE(flag_has(r, "fwd_to_parent,"));
    EXPECT_EQ(r.get(H_ZRFLAGS), "5");
}

TEST(Senders, NoParentAddressNoForward)
{
    fld_site s;
    const int id = s.add_message(0, "m", "<m@x>");
    ASSERT_EQ(fld_readxov(0), 1);
    user_record.parent = "no address here";
    EXPECT_EQ(sender_parent_fwd(fld_findid(id)), 0);
}

}  // namespace
