// Recent addresses and pick lists (stub until the module lands).
#pragma once

#include <string_view>

// Adds every address of a comma-separated list to the recent addresses;
// `changed` non-zero marks the user settings changed when one is stored.
void user_addfrom(int changed, std::string_view list);
// Adds the address of a From text to the automatic address book (the
// `xadd_book` setting); 1 when it was added.
int user_addfroma(int changed, std::string_view from);
