// Common page variables: tpl_init runs before every page (through the
// template engine's hook) and sets what every template may use: the user's
// identity and settings, the session token, command links, request data,
// counters, the POP3 account list and the product texts. Values from the
// request or the user's files are HTML-escaped.
#pragma once

#include <cstddef>

inline constexpr std::size_t POPLIST_MAX = 511;   // `poplist`
inline constexpr std::size_t REFTO_MAX = 511;     // `refto`
inline constexpr std::size_t REPLY_MAX = 511;     // `from`

#include <string>

void tpl_init();
// The session token as links carry it (URL-encoded): "" when the request
// holds no valid session or the token travels in the cookie alone.
std::string page_token();
// Installs tpl_init as the template engine's hook.
void tpl_init_install();
// The shared placeholder of every page and command not built yet: records
// the page error "Command not available"; returns 0.
int wm_unavailable();
