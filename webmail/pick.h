// The recent addresses and the automatic address book.
//
// The user record keeps up to UFROM_MAX recent addresses (`ufrom`, saved
// as "from" lines in slot order) and the slot the next new one takes
// (`atfrom`: it starts after the entries read, wraps to slot 0 past the
// last and then replaces the oldest). An entry is the address text as
// added, display name and all; two entries are one address when their
// bare addresses agree without letter case, and the list never holds one
// address twice. Empty slots may lie between entries; readers skip them.
//
// Recipients of a send and senders the user picks can also go to the
// automatic address book (`xadd_book`), one line each, when its text does
// not hold the address yet.
#pragma once

#include <cstddef>
#include <string_view>

constexpr std::size_t PICK_ENTRY_MAX = 511;  // an address text added; the list added at once

// Empties every slot; `atfrom` stays where it is.
void user_clear();
// Adds every address of a comma-separated list (commas inside double
// quotes or a comment in parentheses separate nothing). `changed` non-zero
// marks the user settings changed when an address is stored.
void user_addfrom(int changed, std::string_view list);
// Adds one address text, control characters made blanks and surrounding
// white space removed.
void user_addfrom1(int changed, std::string_view text);
// Stores the text unless it holds no "@", has no bare address, or the
// list already holds that address.
void user_addfrom2(int changed, std::string_view text);

// Appends every address of a comma-separated list (split as user_addfrom)
// to the automatic address book; the number appended.
int user_addfroma(int changed, std::string_view list);
// Appends one address to the automatic address book unless its bare
// address is already in the book's text; 1 when a line was appended. A
// text that holds "=" (which would read as a nickname line) goes in as its
// bare address; a bare address that holds "=" is not appended.
int user_addfrom1a(int changed, std::string_view text);

// Sorts the recent addresses by byte order, each run of filled slots in
// place (empty slots stay where they are), unless the user keeps the
// order (`xnosortpick`).
void sort_tolist();
