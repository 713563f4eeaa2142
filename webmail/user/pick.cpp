// Stub body of the recent-address list.
#include "pick.h"


// No address books in this build: nothing is added.
int user_addfroma(int, std::string_view) { return 0; }
