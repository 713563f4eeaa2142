// The message buffer: one stored message loaded for display, replying,
// forwarding and the rules (msg_get_item), and the flag word that marks it
// read, replied to or forwarded (msg_flags_add). The files themselves and
// the flag words of a record are fld.h's.
//
// The message buffer `msg_buf` holds one message at a time with CR LF line
// ends; msg_get_line hands it out line by line as views into the buffer, valid
// until the buffer is changed (msg_add, msg_get_item, msg_get_line_reset).
#pragma once

#include "fld.h"
#include "nlib.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t MSG_FILE_MAX = 256u << 20;  // larger message files are not loaded
constexpr std::size_t MSG_FIRST_ALLOC = 10000;

// Loads folder n's index, adds word at the end of message id's flags when
// they lack it and rewrites the index (not in a read-only request).
void msg_flags_add(int folder, int id, std::string_view word);

// The message buffer.
struct msg_buf_state {
    std::string text;     // the message, CR LF line ends
    std::size_t at = 0;   // read cursor
    bool atend = false;   // msg_get_line has handed out the last piece
};
extern msg_buf_state msg_buf;

// Appends text to the buffer.
void msg_add(std::string_view text);
// The next line without its line end (CR LF, LF, or CR alone), the whole
// line however long; nothing once the end has been handed out. The text
// after the last line end (empty when the buffer ends with one) comes once
// as the last line.
std::optional<std::string_view> msg_get_line();
// Frees the buffer.
void msg_get_line_reset();
// Back to the start of the buffer.
void msg_get_line_rewind();

// Opens message `id` of folder `folder` for reading (with its path), as
// msg_get_item does: the same checks and the same page error; an empty
// descriptor on failure.
nl_fd msg_open(int folder, int id, std::string& path);
// Loads message `id` of folder `folder` into the buffer (both request
// texts, read as numbers and range-checked before a path is made). Needs a
// proved session or login. 1, or 0 with a page error.
int msg_get_item(std::string_view folder, std::string_view id);
int msg_get_item(int folder, int id);

// What loading a message tells the module above that installs it: the mail
// connection drops any unread input of its socket then.
struct msg_hooks {
    void (*loaded)() = nullptr;
};
extern msg_hooks g_msg_hooks;
