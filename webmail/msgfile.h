// Message files, flags, the message buffer and the index rebuild.
//
// A message is one file "m_<id>.dat" in its folder's directory: header
// lines, an empty line, the body, every line ending with LF, as the POP3
// server delivered it (dot-unstuffed). A body left on the server is stood
// in for by a placeholder file (placeholder_text). Files are never edited
// in place; a placeholder is replaced whole by the real message.
//
// Flags are comma-terminated words in a record's "_flags" ("new,",
// "unseen,", "rkeep,", "rbody,", "read,", "file,", "replied,",
// "forwarded,", "bad,", "xdel,", "deleted,", "fwd_to_parent,"), tested by
// substring search.
//
// The message buffer `msg_buf` holds one message at a time with CR LF line
// ends; get_line hands it out line by line as views into the buffer, valid
// until the buffer is changed (msg_add, get_item, get_line_reset).
#pragma once

#include "fld.h"
#include "nlib.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t FLAGS_MAX = 510;            // "_flags" text
constexpr std::size_t MSG_HEAD_LINE_MAX = 510;    // header line read by the rebuild
constexpr std::size_t MSG_FILE_MAX = 256u << 20;  // larger message files are not loaded
constexpr std::size_t MSG_FIRST_ALLOC = 10000;
constexpr std::size_t PLACEHOLDER_MAX = 8192;     // a larger file is never a placeholder
constexpr int REBUILD_LIST_MAX = 100000;          // names listed by the rebuild
inline constexpr std::string_view PLACEHOLDER_FLAGS = "Tarvel_flags: rbody,";

// Flag words. flag_add puts a missing word in front (at most FLAGS_MAX
// characters in all); flag_remove cuts the first occurrence out and
// returns 1, or 0 when absent.
void flag_add(std::string& flags, std::string_view word);
int flag_remove(std::string& flags, std::string_view word);
// The same on a record's "_flags".
void flag_add(idx_rec& rec, std::string_view word);
int flag_remove(idx_rec& rec, std::string_view word);
bool flag_has(const idx_rec& rec, std::string_view word);
// Loads folder n's index, adds word at the end of message id's flags when
// they lack it and rewrites the index (not in a read-only request).
void flags_add(int folder, int id, std::string_view word);

// Path of message id's file in folder n.
std::string fld_item(int folder, int id);

// The text of a placeholder file for rec with one explanation line.
std::string placeholder_text(const idx_rec& rec, std::string_view explanation);
// 1 when a file's whole text is a placeholder as placeholder_text writes
// it: its header block is exactly Subject, Date and From lines (each
// optional), the placeholder flag line, then one explanation line.
bool is_placeholder(std::string_view text);

// The message buffer.
struct msg_buf_state {
    std::string text;     // the message, CR LF line ends
    std::size_t at = 0;   // read cursor
    bool atend = false;   // get_line has handed out the last piece
};
extern msg_buf_state msg_buf;

// Appends text to the buffer.
void msg_add(std::string_view text);
// The next line without its line end (CR LF, LF, or CR alone), the whole
// line however long; nothing once the end has been handed out. The text
// after the last line end (empty when the buffer ends with one) comes once
// as the last line.
std::optional<std::string_view> get_line();
// Frees the buffer.
void get_line_reset();
// Back to the start of the buffer.
void get_line_rewind();

// Opens message `id` of folder `folder` for reading (with its path), as
// get_item does: the same checks and the same page error; an empty
// descriptor on failure.
nl_fd msg_open(int folder, int id, std::string& path);
// Loads message `id` of folder `folder` into the buffer (both request
// texts, read as numbers and range-checked before a path is made). Needs a
// proved session or login. 1, or 0 with a page error.
int get_item(std::string_view folder, std::string_view id);
int get_item(int folder, int id);

// Takes one header line of a message into rec: matched against the
// h_names entries from "x-uidl" on (never a "_" field or "pop_port"),
// "priority:" into "x-priority:", the first header of a name counting; a
// continuation line is appended to the field the line before it filled.
// `last` carries that field from line to line (-1 at the start).
void rec_header_line(idx_rec& rec, std::string_view line, int& last);
// Fills rec from the header lines of an open message file: each line
// matched against the h_names entries from "x-uidl" on (never a "_" field
// or "pop_port"), "priority:" into "x-priority:", the first header of a
// name counting, continuation lines appended to the header they follow. The flag words of a "Tarvel_flags:"
// line that a message may carry (never "rbody," "new," "deleted," "rkeep,"
// or "fwd_to_parent,") go into mail_flags.
void rec_from_headers(int fd, idx_rec& rec, std::string& mail_flags);

// Builds folder n's index from its message files into `mainidx` and writes
// it (when the request may write); the total bytes of the files indexed.
long fld_idx_rebuild(int n);
// The command "rebuild_indexes": every folder rebuilt, disk use recounted.
int r_rebuild_indexes();
