// POP3 fetch and the list command (stub until the module lands).
#pragma once

// The list command's body: optional fetch, then the folder list page.
int do_list();
