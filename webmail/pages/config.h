// The options page: the user's own settings as one form (the six POP3
// accounts, the filter rules, the accept and reject lists, reply address
// and real name, signature, page sizes, download limits, template set,
// display options and the remember-me cookie), and the save of that form.
//
// Every value the save takes is checked before it goes into the record:
// a value with a control character in it (line breaks only where a text
// may have several lines), a number out of its range, an account host the
// site's host rules do not allow, a choice the page does not offer (rule
// header or action, template set, sort field) is refused and named on the
// page, and the rest of the form is saved. Texts are cut at the length the
// settings file reads back (the limits of its key table), and the page
// says so. The page never sets what
// a user may not choose (the parent of a child account); a child account
// keeps its accept and reject lists, which its parent edits.
//
// Both handlers need a proved session; the save is a state change, so the
// command table lets only a form of this site posted with the session
// token reach it. A request keeps at most CGI_STORE_MAX fields: the page
// puts the rule rows, of which there may be many, after every other field,
// and a rule row that did not come changes nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "user.h"

constexpr int OPT_RULE_ROWS_MORE = 10;         // rule rows read past the rules there are
constexpr int OPT_PAGE_SIZE_MIN = 1;           // messages a list page: the list's range
constexpr int OPT_PAGE_SIZE_MAX = 9998;
constexpr std::size_t OPT_TEXT_MAX = 511;      // any other text of the form
constexpr std::size_t OPT_PASS_MAX = 230;      // an account's password: what a login takes
// A list longer than this is shown without its box (a page line holds at
// most TPL_PAGE_LINE_MAX characters): a box cut short would save the list
// cut short.
constexpr std::size_t OPT_LIST_SHOW_MAX = 60000;

// The options page (command `config`); 0 when the session check fails.
int f_config();
// Saves the options form (command or button `saveconfig`, and a login
// whose form carries it) and shows the next page: the frame set with
// `newframe`, the options page again for `page` "config", another page
// template named by `page`, else the message list. 0 when the session
// check fails.
int r_config();
// Sets "<sort field>selected" = "selected" for the user's sort field.
void sort_on_pick();

// A sender list as the text of a box of the page, one entry a line and
// escaped; none when it is longer than OPT_LIST_SHOW_MAX.
std::optional<std::string> config_list_text(const litem_list& list);
