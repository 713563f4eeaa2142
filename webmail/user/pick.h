// The automatic address book and the order of the recent addresses that
// the pick lists show. The recent addresses themselves are the user
// record's (user_addfrom, user.h).
//
// Recipients of a send and senders the user picks can go to the
// automatic address book (`xadd_book`), one line each, when its text does
// not hold the address yet.
#pragma once

#include <string_view>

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
void pick_sort_tolist();
