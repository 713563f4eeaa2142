// Child accounts, the parent's side: a user (the parent) who proves a
// child's POP3 password writes into the child's settings file the parent's
// address and the child's lists of accepted and refused senders; the
// child's fetch then sends mail from a sender on neither list to the
// parent, who accepts that sender for the child (the message goes on to
// the child) or rejects it. Also the plain reject of a message's sender
// into the user's own reject list.
//
// Who is a child's parent is decided by the parent's proved login alone:
// the child is one of the user's own `children` (only a proved password
// puts it there) and the child's file names the user's login address
// (login_reply, never a form's reply address) on its last "parent" line,
// the one the child's own reader keeps. A message's X-Child-To line, which
// any sender can write, only names a child; it decides nothing.
//
// The child's password is tried only against the site's own POP3 hosts,
// at most CHILD_TRIES_PER_HOUR times per user and hour. A child's file is
// edited under the child's lock, taken with one attempt ("busy" when the
// child's own request holds it), and replaced whole: the new text goes to
// a temporary file of the child's directory, which a rename puts in place
// once it is on disk; the temporary file never outlives a failure. Every
// edit ends with "has_checksum 0", so the child's reader skips the line
// count of the edited file.
#pragma once

#include <string_view>

inline constexpr int CHILD_TRIES_PER_HOUR = 5;
inline constexpr const char* CHILD_TRIES_FILE = "child.dat";

// 1 when the form's "child_pass" is the child's POP3 password; a proved
// child joins `children` (the settings are marked changed).
int pop_check_parent(std::string_view child);
// 1 when the user is the child's parent: the child is one of `children`
// and its settings file names the user's login address as its parent.
int file_check_parent(std::string_view child);

// Registers (with "child_pass") or selects the child of the form's
// "child_edit" (save 0), or writes the form's lists into the child's file
// (save 1; with release, takes the parent's lines out instead and ends
// the parenthood); then the child page. 1 when it showed the page.
int r_childx(int save, int release);
int r_child(int save);
// The child page of `child_edit`: the child's lists when the user is its
// parent, the user's children and the form to add one.
int f_child_show();
// Accepts (1) or rejects (0) the sender of a message that the child's
// fetch sent to the user: the sender joins the child's accept or reject
// list, an accepted message goes on to the child, and the message leaves
// the folder. 1 when it showed the next message.
int r_child_ar(int accept);
// Puts the sender of a message on the user's own reject list and deletes
// the message (on the server too, when a copy is kept there).
int r_reject();
