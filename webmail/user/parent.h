// A parent's side of child accounts in the user layer: the edits of a
// child's settings file, and the parent's own list of its children and the
// child it is editing.
//
// A child's file is another user's: it is read whole and replaced whole,
// under the child's lock taken with one attempt (a child's own request may
// hold it for long: the edit then says the child is busy and changes
// nothing). The new text goes to a temporary file of the child's directory,
// under a name the child's reader never takes, and is on disk before a
// rename puts it in place of "user.dat"; no failure leaves it behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "litem.h"

// The temporary of an edit in the child's directory: this prefix and six
// characters of mkstemp.
constexpr const char* PARENT_TMP_PREFIX = "parent_";

// The child's settings file, whole; false (errno set) when it cannot be
// read.
bool parent_read_child(std::string_view id, std::string& text);
// The parent a child's file records: its last "parent" line with a value,
// as the child's own reader takes it; "" without one.
std::string parent_recorded(std::string_view text);
// The accept and reject lists of a child's file, as the settings reader
// takes them (an entry without an address, or one whose address is there
// already, is passed over).
void parent_child_lists(std::string_view text, litem_list& accept, litem_list& reject);
// The child's file without the lines a parent writes ("af:", "rf:",
// "parent").
std::string parent_without_lines(std::string_view text);

// Replaces the child's file by what `edit` makes of it, under the child's
// lock. 1, or 0 with a page error; `unreadable` is the page error of a file
// that cannot be read, a format of the path and the system's error text.
using parent_edit_fn = std::function<std::string(std::string_view old)>;
int parent_edit_child(std::string_view id, const char* unreadable, const parent_edit_fn& edit);
// Adds lines at the end of the child's file, and "has_checksum 0", which
// turns the line count of the edited file off for the child's reader.
int parent_append_child(std::string_view id, std::string_view lines, const char* unreadable);

// The children of the user, by bare address.
bool parent_is_child(std::string_view id);
// A proved child joins the list (once); marked when it did.
void parent_add_child(std::string_view id);
// The child leaves the list; the child being edited becomes the first one
// left, or none. Marked.
void parent_drop_child(std::string_view id);
// The child being edited. Marked.
void parent_set_child_edit(std::string_view text);
