// Folder and list commands: choosing a folder and showing its message list
// (the list page with its paging), opening a message (the message page,
// one part, or the raw text), the view options of the message page,
// deleting one message from the list page, emptying the trash, the folder
// management page with deleting and renaming folders, adding a sender to
// the recent addresses or the automatic address book, and the folder pick
// lists every page offers (tplinit.h).
//
// Folder numbers from the request name a folder of the user (a named slot;
// the held folder -1 only where it can be shown) or the command stops with
// "Folder %s does not exist". Commands that change folders or settings
// need a request that may write (fld_change_allowed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t LIST_LINK_MAX = 511;     // each paging link

struct fldcmd_state {
    int stub = 0;         // this request shows the "stub" list page
    int forceupdate = 0;  // the list command fetches whatever the interval says
    int raw_item = 0;     // the message goes out as plain text
    int pgpbinary = 0;    // PGP sections are saved, not read
};
extern fldcmd_state g_fldcmd;

void fldcmd_reset();

// Handlers of the command tables.
int f_list();
int f_list_new();
int f_list_held();
int f_list_copy();
int f_list_waste();
int f_stub();
int f_switch();
int f_item();
int f_raw();
int r_setview();
int r_keyread();
int r_keysave();
// The numbered button "item_del_<id>": deletes that message and shows the
// list; 0 when no such button was pressed.
int fldcmd_item_del();
int f_empty();
int r_empty();
// The folder management page; 0 when the session check fails.
int f_fld_manage();
int r_fld_delete();
int r_fld_rename();
// The folder commands of the lists: creating a folder, and moving,
// deleting and copying the selection or one message (next: the message
// after it is shown in place of the list).
int r_fld_create();
int r_movesel();
int r_moveto(int next);
int r_delitem(int next);
int r_delsel(int reject);
int r_copysel();
// The command "rebuild_indexes": every folder rebuilt, disk use recounted.
int r_rebuild_indexes();

// The list command's body (list, switch, login and options handlers):
// an optional fetch, the fetch counters as template variables, then the
// folder list page. 0 when the command ended without a page.
int fldcmd_do_list();
// The message at 1-based position pos of the loaded index (after a move
// or delete); the list when there is none.
int f_nitem(int pos);
// The list page of folder n (the inbox's index is the one loaded by the
// list command): paging from the form's `upto`, `page_size` and
// `wml_page_size`, the sort of `sort_on`. 1, or 0 when the index cannot
// be loaded.
int fldcmd_show(int n);

// `fld` of the request, when given, becomes the current folder; false
// (with a page error) when it names no folder of the user.
bool fldcmd_from_request();
