// Addresses as the program reads them from header values.
#include "addr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Addr, AListEntryIsAPlainBareAddress)
{
    struct tc {
        std::string value;
        std::optional<std::string> want;
    };
    for (const tc& c : std::vector<tc>{
             {"Jo Smith <jo@example.org>", "jo@example.org"},
             {"jo@example.org (Jo)", "jo@example.org"},
             {"\"Smith, Jo\" <jo@example.org>", "jo@example.org"},
             {"no address here", std::nullopt},
             {"", std::nullopt},
             // Characters that make a pattern, or a list, of the entry.
             {"Everyone <*@*>", std::nullopt},
             {"a?c@example.org", std::nullopt},
             {"x@[127.0.0.1]", std::nullopt},
             {"a\\b@example.org", std::nullopt},
             {"<a,b@example.org>", std::nullopt},
             {"<!a@example.org>", std::nullopt},
             {"<a b@example.org>", std::nullopt},
             {"<a\tb@example.org>", std::nullopt},
         })
        EXPECT_EQ(addr_list_entry(c.value), c.want) << c.value;
}

}  // namespace
