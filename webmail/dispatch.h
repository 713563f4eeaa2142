// Command dispatch: which handler a request's command, fields and buttons
// select, in which order, and whether the HTTP header is written first.
//
// The command tables live in dispatch.cpp, one line per command. A handler
// whose module is not built yet is the shared placeholder `wm_unavailable`;
// its module replaces the line with its own handler.
#pragma once

#include <string_view>

#include "wm_main.h"

// The query dispatch; `first` is false when a second command (`error_do`,
// `process`) is dispatched, which skips the frame-set test.
wm_end dispatch_query(bool first);
// The dispatch of a POST request whose query names no command.
wm_end dispatch_post();

// 1 when the request variable `name`, or `name` followed by ".x" (an image
// button), is non-empty; logs "p=%s" with the name that matched.
int ispressed(std::string_view name);

// The shared placeholder of every handler not built yet: records the page
// error "Command not available"; returns 0.
int wm_unavailable();

// The handlers of the driver itself.
int r_url();      // refresh page to the request variable `url`
// A target the refresh of `url` may send the browser to: an http or https
// address, or a relative one (no other scheme, javascript: and data: least).
bool url_target_ok(std::string_view url);
int f_show();     // the template named by the request variable `page`
int f_menubar();
int r_help();
int r_vhelp();

// Looks a command up in a table (tests and the dispatch): the handler's
// name, or "" when the table has no such command. Tables: "Q1", "Q2", "P1"
// (button names), "P2".
std::string_view dispatch_lookup(std::string_view table, std::string_view cmd);
