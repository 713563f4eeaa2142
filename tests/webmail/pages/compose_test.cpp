// The address lists of the reply pages and the message ids a reply names.
#include "compose.h"

#include "cgilib.h"
#include "fld_site.h"
#include "outmsg.h"
#include "pop.h"
#include "user.h"

#include <gtest/gtest.h>

namespace {

TEST(ComposeLists, TidiedAddressLists)
{
    fld_site s;
    user_set_domain("pop.example");
    user_record.xdflt_reply = "Ann <ann@pop.example>";
    struct { const char* list; const char* replyall; const char* all; } cases[] = {
        {"Carol <carol@x.org>, Ann <ann@pop.example>, dan@y.org", "carol@x.org,dan@y.org",
         "carol@x.org,ann@pop.example,dan@y.org"},
        // Another letter case is another text: it stays.
        {"ANN@pop.example, carol@x.org", "ANN@pop.example,carol@x.org", "ANN@pop.example,carol@x.org"},
        {"two words", "", "two words"},
        {"\"Smith, J\" <j@x.org>", "j@x.org", "j@x.org"},
        {"", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(compose_replyall_tidy(c.list), c.replyall) << c.list;
        EXPECT_EQ(compose_addr_list_tidy(c.list), c.all) << c.list;
    }
    std::string many;
    for (int i = 0; i < 100; i++) many += "someone" + std::to_string(i) + "@example.org, ";
    EXPECT_LE(compose_replyall_tidy(many).size(), TIDY_MAX);
    EXPECT_NE(compose_replyall_tidy(many).back(), ',');
}

TEST(ComposeLists, MessageIdsOfAReply)
{
    struct { const char* text; std::size_t max; const char* want; } cases[] = {
        {"<a@x>", 1, "<a@x>"},
        {"  <a@x> <b@y>\t<c@z>", 2, "<b@y> <c@z>"},
        {"<a@x> junk <b@[10.0.0.1]>", 5, "<a@x> <b@[10.0.0.1]>"},
        {"<a\"onclick=\"x@y>", 5, ""},
        {"<a b@x>", 5, ""},
        {"<a@x>\r\nBcc: evil@z <b@y>", 5, "<a@x> <b@y>"},
        {"<>", 5, ""},
        {"no ids", 5, ""},
    };
    for (auto& c : cases) EXPECT_EQ(out_msgid_list(c.text, c.max), c.want) << c.text;
    std::string long_refs;
    for (int i = 0; i < 30; i++) long_refs += "<message-number-" + std::to_string(i) + "@example.org> ";
    const std::string folded = out_msgid_list(long_refs, OM_REFS_MAX);
    EXPECT_EQ(folded.substr(0, 30), "<message-number-10@example.org");
    std::size_t start = 0;
    for (std::size_t e; (e = folded.find("\r\n", start)) != std::string::npos; start = e + 2)
        EXPECT_LE(e - start, OM_FOLD_AT);
    EXPECT_EQ(folded.find('\n', 0) == std::string::npos, false);
}

}  // namespace
