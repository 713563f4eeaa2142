// The diagnostics pages: the settings listing (`showini`) and the test page
// (`test`: paths, files, and a connection to the POP3 server and to the SMTP
// relay), for an administrator checking an installation.
//
// They need no login, so they are off unless the `notest` setting is false
// (its default is true). The listing never shows a password or a key: a set
// one reads DIAG_MASK. Every value is HTML-escaped where it is written. The
// test page's connections take at most `pop_timeout` seconds each; its file
// checks make a new file with O_EXCL (never following a link) and remove it.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* DIAG_MASK = "*****";
constexpr std::size_t DIAG_HOST_HEADING_MAX = 99;  // the host text in the listing's heading

// Whether the listing masks setting n: the passwords, the string-hiding key
// and the auto-login paths.
bool diagpages_secret(int n);

// The settings listing: every setting in table order. 1, or 0 without
// writing anything when `notest` is true.
int f_showini();
// The test page for the program at program_path. 1, or 0 without writing
// anything when `notest` is true.
int f_test(const std::string& program_path);
