// Command dispatch: which handler a request's command, fields and buttons
// select, in which order, and whether the HTTP header is written first.
//
// The command tables live in dispatch.cpp, one line per command. A handler
// whose module is not built yet is the shared placeholder `wm_unavailable`
// (tplinit.h); its module replaces the line with its own handler.
#pragma once

#include <string_view>

#include "cgilib.h"
#include "tplinit.h"

#include "wm_main.h"

// The query dispatch; `first` is false when a second command (`error_do`,
// `process`) is dispatched, which skips the frame-set test.
wm_end dispatch_query(bool first);
// The dispatch of a POST request whose query names no command.
wm_end dispatch_post();
// Makes cmd the command of the request: the modules below learn what they
// need of it (the lock it is loaded under, whether it continues a compose
// view).
void dispatch_set_command(std::string_view cmd);

// Placeholder of a numbered-button scanner not built yet: acts on nothing.
int wm_no_action();

// The handlers of the driver itself.
int r_url();      // refresh page to the request variable `url`
// A target the refresh of `url` may send the browser to: an http or https
// address, or a relative one (no other scheme, javascript: and data: least).
bool url_target_ok(std::string_view url);
int f_show();     // the template named by the request variable `page`
int f_menubar();
int r_help();
int r_vhelp();

// Whether a query command that changes the user's folders or settings may
// run: the session token must be in the request itself (not only in the
// cookie) and the browser must not say the request came from another site
// (Sec-Fetch-Site "cross-site", or an Origin other than this server). 0
// with a page error otherwise.
int fld_query_guard();

// Looks a command up in a table (tests and the dispatch): the handler's
// name, or "" when the table has no such command. Tables: "Q1", "Q2", "P1"
// (button names), "P2".
std::string_view dispatch_lookup(std::string_view table, std::string_view cmd);
