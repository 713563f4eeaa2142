// Folder operations and trash: creating folders; moving, copying and
// deleting messages (one, or a selection); filing a sent message in the
// copies folder; emptying the trash; dropping the local copies of mail kept
// on a POP3 server; the disk-use count of the user's message files.
//
// Every command needs a proved session and a request that may write: a
// request that runs read-only because another one holds the user's lock
// changes no folder and says "Server busy, please try again.". Commands
// that change folders ask for the user's lock at the session check
// (fld_change_requested), so they wait for it as a login does.
//
// A selection is handled as one batch: the destination index gets one
// append, the source index one rewrite, and each message keeps its own
// result. Order of the steps: the message files are placed in the
// destination (renamed there for a move), its index gets the records, then
// the source index is rewritten and the source files of copies removed; a
// crash between two steps leaves a message in both indexes, or its file in
// the destination before its record (a rebuild of that folder lists it),
// never without its file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int SEL_MAX = 5000;                 // messages of one selection
constexpr std::size_t FLD_NAME_MAX = 200;     // `newname`
constexpr long DISKUSE_MAX = 2147483647L;     // `xdiskuse` is an int

struct fldops_state {
    std::vector<int> sel;  // the selection of this request (get_sel)
};
extern fldops_state g_fldops;

void fldops_reset();

// Commands.
int r_fld_create();
int r_movesel();
int r_moveto(int next);
int r_delitem(int next);
int r_delsel(int reject);
int r_copysel();
// The move of the request's `item` to *dst without a page (the send
// command files a replied-to message): 1 also when the copy failed, 0 when
// the session, the folder or the destination is wrong.
int r_moveto_stub(int* dst);

// The ids selected by the request ("sel_<id>" = "on"), in index order, at
// most SEL_MAX; the count. The folder's index must be loaded.
int get_sel();

// Copies message id of folder src (whose index is loaded) with its record
// into folder dst; 1 when it is there afterwards (also as a duplicate).
int fld_item_copy(int src, int id, int dst);
// Loads the folder's index and deletes message id (file and record): 1 / 0.
int fld_item_del(int folder, int id);
// Deletes the message at pos of the loaded index and rewrites the index.
int fld_item_del_i(int folder, int pos);

// Files the sent message in `file` (header lines, empty line, body) in the
// copies folder: 1 when filed (or already there), 0 otherwise.
int do_copyself(const std::string& file, int lines, int attach);

// Empties the trash folder; the number of files removed.
int empty_trash(int quiet);
// Removes "unseen," from every record of `mainidx`; 1 when any lost it.
int clear_unseen();
// Removes the local copies of inbox mail that is still kept on a server
// (all accounts, or the current one); the number of files removed.
int empty_remote_newmail(int all, int quiet);

// Copies a file, counting its size into the disk use; the target is made
// new (never replaced) and its directory when missing. 1 / 0.
int lib_copy_file(const std::string& src, const std::string& dst);
// Removes a file, taking its size off the disk use (recounted from the
// folders when it would go below 0). 0 when removed, as remove(3).
int myremove(const std::string& path);
// Disk use from the totals of every named folder.
void recalc_diskuse();

// A folder number from the request: the field's number when the field is
// there, else `fallback`. It must name a folder of the user (a named slot,
// or the held folder -1 when allow_held); else a page error and false.
bool req_folder(std::string_view field, int fallback, bool allow_held, int& out);
// Whether n names a folder of the user (or is the held folder, allowed).
bool fld_named(int n, bool allow_held);

// 1 when this request may change folders; otherwise a page error "Server
// busy, please try again." and 0.
int fld_change_allowed();
// 1 when the request names a command or presses a button that changes a
// folder or an address book (the lock decision makes such requests wait
// for the lock).
int fld_change_requested(std::string_view cmd);
