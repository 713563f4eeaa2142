// User directories and per-user paths: how a user id becomes its directory
// (two hash methods, `work` ranges, host substitution), the family of path
// functions that name every per-user file, and directory creation.
//
// Path functions return a new string, cut to USER_PATH_MAX characters with
// every "\" turned into "/"; they make no system call. The "current user"
// of user_fname, user_fld_file and user_fld_file_new is g_user.xuser at the call.
#pragma once

#include <string>
#include <string_view>

#include "nlib.h"

constexpr std::size_t USER_PATH_MAX = 509;
constexpr std::size_t CREATE_DIR_MAX = 503;

struct userdir_state {
    int hash_num = 0;  // 0 until first use
    int method = 0;    // 1 or 2; 0 until first use
};
extern userdir_state g_userdir;

// Forgets the held hash settings (tests, or after the settings changed).
void userdir_reset();

// 1 or 2, read once from `userdir_hash_method` ("nhash" in any letter case, or 2).
int userdir_hash_method();
// Leading characters of the first level in method 1 (`userdir_hash_num`; 2 when
// unset, 0 or out of 1..500).
int userdir_hash_num();

// Method 1 name cleaning. Letters, digits, "%" and "@" stay, "-" and "/"
// when `allow-` and `allow/` are true, "." when `allow.` is true; anything
// else becomes "_". A "." that would begin a path piece also becomes "_",
// so no id can name "." or ".." or a hidden directory.
std::string userdir_makenice3(std::string_view text);

// The id whose directory a user id uses: the id itself, or with a renamed
// POP3 host (`pophost`) put back to its old name (`original_pophost`).
std::string user_dir_name(std::string_view id);
// The user's directory, without a trailing "/".
std::string user_dir(std::string_view id);
// The same directory with its path below its base (the work area, or the
// directory of a `work` range): the hash levels and the name,
// "u_an/ann@mail".
struct user_dir_place {
    std::string path;  // user_dir(id)
    std::string rel;   // below the base directory
};
user_dir_place user_dir_parts(std::string_view id);
// "user.dat" in the user's directory.
std::string user_file(std::string_view id);
// The new settings file of this process: "user_<pid>.tmp", or
// "user_<pid>.dat" when `no_rename` is true.
std::string user_file_new(std::string_view id);
// A file of the current user's directory.
std::string user_fname(std::string_view name);
// A file of folder n of the current user (n = -1: the "held" folder).
std::string user_fld_file(int n, std::string_view name);
// The temporary index of folder n for this process.
std::string user_fld_file_new(int n);
// "default.dat" in the work area: the settings of new users.
std::string user_default();

// The directory that holds the user directories of id: the work area, or
// the directory of the `work` range that claims id.
std::string user_base(std::string_view id);
// True when user_base(id) is a directory. A work area shared by several
// web hosts is a directory inside a mounted volume: a host that has lost
// its mount finds no work area, and then reads and makes nothing.
bool user_store_present(std::string_view id);

// Makes every directory that is a prefix of `path` ending at a "/" or "\"
// (mode 0700), ignoring errors; the last piece is never made. Returns 1.
int userdir_create(std::string_view path);
// userdir_create for a file of the current user's store, only while the
// work area that holds it is there (user_store_present): a lost mount must
// not leave a new work area on the host's own disk. 1 when it made them.
int user_create_dir(std::string_view path);
// Opens `path` (mode 0600 when it is made); when its directory is missing,
// makes the directories (user_create_dir) and tries once more.
nl_fd userdir_open(const std::string& path, int flags);
// mkostemp(tmpl, O_CLOEXEC) with the same second try; tmpl ends in "XXXXXX"
// and holds the name made.
nl_fd userdir_mkstemp(std::string& tmpl);
// Makes one directory with mode 0700; the result of mkdir.
int userdir_mkdir(std::string_view path);
