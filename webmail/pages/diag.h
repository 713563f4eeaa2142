// Diagnostics pages and branding texts. Until the diagnostics pages land,
// only the branding texts: the "key:value" lines of "res.dat" in the
// template directory, which the sent mail's X-Mailer line and the pages
// name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t RESELL_LINE_MAX = 99;  // a line of "res.dat", as read

// The value of key in "res.dat" (the key compared exactly, the value up to
// the line end); "noaddress" for a line of the key without a value; "" when
// the file has no line for it or there is no file.
std::string resell(std::string_view key);
