// Folder and list commands: the folder list page, the message by position
// and the folder management page (stubs until the module lands).
#pragma once

// The folder list of the current folder (form `fld` when present).
int f_list();
// The message at 1-based position pos of the loaded index.
int f_nitem(int pos);
// The folder management page; 0 when the session check fails.
int f_fld_manage();
