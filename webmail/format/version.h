// Program identity texts ("-version", "-build", the start-up log line and
// the product texts of the pages) and the branding texts of an
// installation: the "key:value" lines of "res.dat" in the template
// directory, which the sent mail's X-Mailer line and the pages name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t RESELL_LINE_MAX = 99;  // a line of "res.dat", as read

extern const char* const tarvel_product;
extern const char* const tarvel_version;
extern const char* const tarvel_build;

// The value of key in "res.dat" (the key compared exactly, the value up to
// the line end); "noaddress" for a line of the key without a value; "" when
// the file has no line for it or there is no file.
std::string version_resell(std::string_view key);
