// Sending over SMTP and the mail-address functions (stub until the module
// lands).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bare e-mail address of a header value; none without an "@".
std::optional<std::string> addr_only(std::string_view text);
