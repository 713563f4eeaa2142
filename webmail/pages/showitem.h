// The body of the message in the message buffer, written into the message
// page ("%%show_item%%") and quoted into the reply and forward pages
// ("%%quote_body%%", "%%quote_sbody%%"); the attachment list of the header
// variables; the links of inline parts.
//
// The body is walked as a part tree (mime.h). Text parts are decoded whole
// and written line by line, escaped, with the body-limit paging; HTML parts
// are decoded whole and written through the HTML filter (noscript.h), whose
// cid: references become links of the parts they name, which are then not
// shown again; of a multipart/alternative the HTML form is shown, or the
// plain one on WML pages and when quoting. Attachments become links, or,
// with the user's inline option, images, sounds and HTML shown in place.
// Text from the message (names, header lines, body text) reaches the page
// only escaped or through the filter; names appear in links only as
// mime_nice_fname gives them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime.h"

inline constexpr std::size_t SHOW_LINE_CHUNK = 1900;  // a text line is encoded in pieces of this
inline constexpr int SHOW_PAGE_BACK = 16;             // a page starts this far before its offset

struct showitem_state {
    bool done = false;          // a body was written: a later render reloads the message
    bool dont_quote = false;    // the compose page shows the body unquoted
    bool spell_done = false;    // the spell-checked text stands in for the message
    std::string s_msg;          // that text
    std::vector<char> ishide;   // by part number: shown through a cid: reference
    int remote_blocked = 0;     // remote images the filter left out on this page
};
extern showitem_state g_show;

void showitem_reset();
// Joins the renderer to the template engine's body directives.
void showitem_install();

// Gives the page about to show message content (before its header is
// written) its Content-Security-Policy: no script, no plugin, no base, forms
// only to this site, framed only by it, styles only this site's and those
// carrying the page's nonce (the template variable `csp_nonce`), images
// only this site's unless the request lets remote images load.
void show_csp();

// Renders the body: quote 0 for the message page, 1 for a quoted reply;
// eol is the line end of quoted lines.
void showitem_show(int quote, std::string_view eol);

// The texts that open and close a block of message text.
std::string showitem_pre(int html);
std::string showitem_post(int html);

// The number of the part of the loaded message whose Content-ID is cid
// (angle brackets ignored on both sides), or -1.
int showitem_part_find(std::string_view cid);
// From part n of the loaded message (0 starts a listing), the number of the
// next part that the attachment list shows, with its name: a part with a
// file name, or a message part ("message 1", "message 2", ...); -1 at the
// end.
int showitem_part_next(std::string& name, int n);
// The attachment list of the loaded message (links separated by ", ") and,
// in names, the clean name of each part followed by a blank.
std::string showitem_part_list(std::string& names);

// The address of part `part` of the message the request names (its `item`
// read as a number, the current folder, the session token), unescaped:
// with the clean file name in the path unless the no_slash_filename
// setting is on, and after the fields when tail is set. Every character
// of it but '&' and those of the script path is safe in an attribute.
std::string showitem_part_link(int part, std::string_view clean_name, bool tail);
