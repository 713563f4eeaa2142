// Pick lists of recipients and the automatic address book (stub until the
// module lands). The recent addresses themselves are the user record's
// (user_addfrom, user.h).
#pragma once

#include <string_view>

// Adds the address of a From text to the automatic address book (the
// `xadd_book` setting); 1 when it was added.
int user_addfroma(int changed, std::string_view from);
