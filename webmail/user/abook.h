// Address books. Until the books land, only the completion of recipient
// lists that sending needs: a bare local name gets the mail domain, and a
// nickname look-up that finds none yet.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t FIX_LOCAL_WORK = 2048;  // work buffer of abook_fix_local

// The value of a nickname in the user's books; none while there are none.
std::optional<std::string> abook_find(std::string_view nickname);

// Completes a recipient list: each piece (ended by "," or ">" outside
// quotes and comments) that holds no "@" becomes its book value, or gets
// "@" and the mail domain. At most size - 1 characters.
std::string abook_fix_local(std::string_view list, std::size_t size);
