// Stub body of the recent-address list.
#include "pick.h"

#include "user.h"

void user_addfrom(int changed, std::string_view list)
{
    if (list.find('@') == std::string_view::npos) return;
    if (g_user.atfrom > UFROM_MAX - 1) g_user.atfrom = 0;
    g_user.ufrom[g_user.atfrom++] = std::string(list);
    if (changed) g_user.ui_changed = 1;
}

// No address books in this build: nothing is added.
int user_addfroma(int, std::string_view) { return 0; }
