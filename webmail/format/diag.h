// Branding texts and this host's name for headings and headers: the
// "key:value" lines of "res.dat" in the template directory, which the
// pages and the X-Mailer line of sent mail name, and the host text of the
// diagnostics pages (diagpages.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t RESELL_LINE_MAX = 99;    // a line of "res.dat" as kept; the rest is cut
constexpr std::size_t HOST_DETAILS_MAX = 511;  // the host text

// The value of key in "res.dat" (the key compared exactly, the value up to
// the line end); "noaddress" for a line of the key without a value; "" when
// the file has no line for it or there is no file. Each line counts whole,
// however long: its first RESELL_LINE_MAX characters are kept.
std::string diag_resell(std::string_view key);

// This host's name followed by ":" and the last of its IPv4 addresses in
// dotted decimal, or the bare name when it has none, or "NONAME" when the
// system gives no name. Computed once per process (a "NONAME" is tried
// again at the next call); the reference stays valid for the process.
const std::string& diag_host_details();
// Forgets the kept host text (tests).
void diag_reset();
