// Folder operations and trash: creating folders; moving, copying and
// deleting messages (one, or a selection); filing a sent message in the
// copies folder; emptying the trash; dropping the local copies of mail kept
// on a POP3 server; the disk-use count of the user's message files.
//
// The commands that use these operations (fldcmd.h) need a proved session
// and a request that may write: a request that runs read-only because
// another one holds the user's lock changes no folder and says "Server
// busy, please try again.". Commands that change folders ask for the
// user's lock at the session check (mylock_fld_change, mylock.h), so
// they wait for it as a login does. What a folder operation needs of a
// POP3 server (a body left there, a copy kept there) it asks through the
// hooks that the mail transport installs.
//
// A selection is handled as one batch: the destination index gets one
// append, the source index one rewrite, and each message keeps its own
// result. Order of the steps: the destination index gets the records
// (flushed to disk), the message files take their names there (renamed for
// a move, copied otherwise), then the source files that remain are removed
// and the source index is rewritten. A crash between two steps leaves a
// message listed in both folders with its file in one of them, never in no
// folder; the next request's repair (repair.h) drops the records without
// files. A deletion for good removes the files before the records too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int SEL_MAX = 5000;                 // messages of one selection
constexpr std::size_t FLD_NAME_MAX = 200;     // `newname`

struct fldops_state {
    std::vector<int> sel;  // the selection of this request (fld_get_sel)
};
extern fldops_state g_fldops;

void fldops_reset();

// What the folder operations ask of the mail transport above, which
// installs it (fetch_install): the body of inbox record pos left on its
// server (1 when it came; the index must then be rewritten), and the
// deletion on its server of the message of inbox record pos (1, also when
// nothing was to delete). Unset, no body comes and no server is asked.
struct fldops_hooks {
    int (*fetch_body)(int pos) = nullptr;
    int (*server_delete)(int pos) = nullptr;
};
extern fldops_hooks g_fldops_hooks;

// The source folder of a command: `fld` when the request names one (it
// becomes the current folder), else the current one; its index loaded.
// False when a page error was recorded.
bool fld_load_source(int& src);
// Moves the messages ids of folder src, whose index is loaded, into folder
// dst (logged as `what`); the number that reached dst.
int fld_move_ids(const std::vector<int>& ids, int src, int dst, const char* what);
// Deletes the messages ids of folder src (loaded): through the trash unless
// src is the trash or there is none to use; a message whose trash copy
// failed stays. With reject the sender of each goes on the reject list.
// The number of messages the trash received.
int fld_delete_ids(int src, const std::vector<int>& ids, bool reject);
// Copies the messages ids of folder src (loaded) into folder dst.
void fld_copy_ids(int src, const std::vector<int>& ids, int dst);
// Makes a folder of that name (CR, LF and TAB become blanks, at most
// FLD_NAME_MAX characters) in the first free slot: the slot, or -1 with a
// page error when there is no name, the folder exists or every slot is
// taken.
int fld_create(std::string_view name);
// The move of the request's `item` to *dst without a page (the send
// command files a replied-to message): 1 also when the copy failed, 0 when
// the session, the folder or the destination is wrong.
int r_moveto_stub(int* dst);

// The ids selected by the request ("sel_<id>" = "on"), in index order, at
// most SEL_MAX; the count. The folder's index must be loaded.
int fld_get_sel();

// Copies message id of folder src (whose index is loaded) with its record
// into folder dst; 1 when it is there afterwards (also as a duplicate).
int fld_item_copy(int src, int id, int dst);
// Loads the folder's index and deletes message id (file and record): 1 / 0.
int fld_item_del(int folder, int id);
// Deletes the message at pos of the loaded index and rewrites the index.
int fld_item_del_i(int folder, int pos);

// Files the sent message in `file` (header lines, empty line, body) in the
// copies folder: 1 when filed (or already there), 0 otherwise.
int fld_copyself(const std::string& file, int lines, int attach);

// Empties the trash folder; the number of files removed.
int fld_empty_trash(int quiet);
// Removes "unseen," from every record of `mainidx`; 1 when any lost it.
int fld_clear_unseen();
// Removes the local copies of inbox mail that is still kept on a server
// (all accounts, or the current one); the number of files removed.
int fld_empty_remote(int all, int quiet);

// Copies a file, counting its size into the disk use; the target is made
// new (never replaced) and its directory when missing, under a temporary
// name that becomes the target's only when the copy is whole (with
// `durable`, flushed to disk first and its name after). 1 / 0 with errno
// set.
int fld_copy_file(const std::string& src, const std::string& dst, bool durable = false);
// Gives the complete file `tmp` the name `path`, never over a file that
// has it: true, or false with errno set (EEXIST when the name is taken).
bool fld_place_new(const std::string& tmp, const std::string& path);
// A folder number from the request: the field's number when the field is
// there, else `fallback`. It must name a folder of the user (a named slot,
// or the held folder -1 when allow_held); else a page error and false.
bool fld_req_folder(std::string_view field, int fallback, bool allow_held, int& out);
// Whether n names a folder of the user (or is the held folder, allowed).
bool fld_named(int n, bool allow_held);

// 1 when this request may change folders; otherwise a page error "Server
// busy, please try again." and 0.
int fld_change_allowed();
