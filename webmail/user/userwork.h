// The mark of unfinished work: a request makes an empty-ish file
// "unfinished.dat" in the user's directory before its first change of the
// user's folders or settings, and removes it when it ends with everything
// saved. A request can die at any instruction (the web server's time-out,
// the kernel, the power): a mark that another process left tells the next
// request of that user that the folders may hold what a change between two
// steps leaves, and the store's repair (repair.h) then settles it.
//
// The mark is made before the first change reaches the disk: the flushes
// that make a change last (an index flushed and renamed, its directory
// flushed) carry the mark's creation with them on a journaling file system,
// so no extra flush is spent on it.
//
// A mark that is there already is never taken over by a later change: only
// the repair adopts it (user_work_adopt), so that a request that cannot
// repair (read-only, another user's lock) leaves the evidence in place.
#pragma once

#include <string>
#include <string_view>

constexpr const char* USER_WORK_MARK = "unfinished.dat";
constexpr std::size_t USER_WORK_TEXT_MAX = 200;  // what a mark says, read back

struct userwork_state {
    std::string path;   // the mark of this process's user ("" before the first change)
    bool mine = false;  // this process made or adopted it: it may remove it
    bool kept = false;  // a change was left unfinished: the mark stays
};
extern userwork_state g_userwork;

// Back to the state at process start (tests).
void userwork_reset();

// Before a change of the current user's files (g_user.xuser): makes the
// mark once, with the process id, the lock identity and the command.
void user_work_begin();
// A change could not be finished (an index or settings file that did not
// reach the disk): the mark stays for the next request's repair.
void user_work_keep();
// The end of the work for the current user: removes the mark this process
// made, unless a change was left unfinished or the settings are still
// unsaved (`saved` false: the message ids handed out live in them).
void user_work_end(bool saved);
// Whether the current user's directory holds a mark that this process did
// not make; `what` gets its text (at most USER_WORK_TEXT_MAX characters).
bool user_work_left(std::string* what = nullptr);
// The repair has begun: the mark found becomes this process's own, removed
// at the end of the request like a mark it made.
void user_work_adopt();

// A change of another user's files (a parent's edit of a child's settings,
// under that user's lock): the mark in the directory of user `id`, made
// unless one is there. True when this call made it; the caller removes it
// (user_work_end_in) once the change is whole or undone.
bool user_work_begin_in(std::string_view id);
void user_work_end_in(std::string_view id);
