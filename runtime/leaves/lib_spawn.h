// Child processes: runs an external program with pipes on its standard
// input and output, reads its output line by line with time-outs, and ends
// it. No shell: a command line is split at blanks and the first word is the
// program's full path (PATH is not searched). The child gets exactly the
// environment PATH and TIMEZONE, standard error on /dev/null, and none of
// the parent's other descriptors. The child leads a process group of its
// own: a child that has to be ended is ended with the programs it started.
//
// A handle lives from sp_do to sp_close; dropping it without sp_close still
// ends and reaps the child. One child at a time per process.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "nlib.h"

constexpr int SP_MAGIC = 12345;
constexpr std::size_t SP_MAX_ARGS = 94;        // words of a command line
constexpr std::size_t SP_MSG_MAX = 512;        // one message, with its line end
constexpr std::size_t SP_LINE_MAX = 1024;      // output held but not yet returned
constexpr std::size_t SP_ENV_MAX = 511;        // one environment entry
constexpr int SP_REAP_WAIT_MS = 1000;          // after output, before SIGTERM
constexpr int SP_TERM_WAIT_MS = 30000;         // after SIGTERM, before SIGKILL
constexpr const char* SP_VERSION = "2.1c";

// Message callbacks receive the finished text, never a format.
using sp_msg_cb = void (*)(std::string_view text);

struct sp_handle {
    int magic = 0;
    nl_fd rfd;           // the child's standard output
    nl_fd wfd;           // the child's standard input
    pid_t pid = 0;
    bool eof = false;    // the child closed its output
    std::string msg;     // last message about this handle
    std::string line;    // output read but not yet returned
    std::array<std::string, 2> env;
    sp_handle() = default;
    sp_handle(const sp_handle&) = delete;
    sp_handle& operator=(const sp_handle&) = delete;
    ~sp_handle();        // closes the pipes, ends and reaps a child still there
};

using sp_ptr = std::unique_ptr<sp_handle>;

struct sp_state {
    sp_msg_cb error_cb = nullptr;  // before sp_init: messages go to stderr
    sp_msg_cb info_cb = nullptr;
    sp_msg_cb debug_cb = nullptr;
    std::string msg;               // why the last sp_do failed
    int reap_wait_ms = SP_REAP_WAIT_MS;
    int term_wait_ms = SP_TERM_WAIT_MS;
};
extern sp_state g_sp;

void sp_reset();

// Sets the callbacks, ignores SIGPIPE; returns 1.
int sp_init(sp_msg_cb error_cb, sp_msg_cb info_cb, sp_msg_cb debug_cb);
// Cuts a command line into words at every blank (two blanks give an empty
// word, a trailing blank none); at most 94 words, the rest is dropped.
std::vector<std::string> sp_split(std::string_view command_line);
// Starts the program of a command line; null on failure (sp_msg(nullptr)).
// A program that cannot be executed is a failure too.
sp_ptr sp_do(std::string_view command_line);
// Starts args[0] (a full path) with exactly these arguments.
sp_ptr sp_do_args(const std::vector<std::string>& args);
// The next output line with its LF into buf (at most size - 1 characters;
// the rest of a longer line is dropped). A last line without a line end is
// returned as it is when the output ends. Result: the length, 0 at the end
// of the output, -1 on an error, -2 when no line came within wait seconds
// (wait < 0: block; 0: do not wait).
int sp_gets(sp_handle* h, std::string& buf, std::size_t size, int wait);
// The handle's last message, or with null the library's.
const std::string& sp_msg(const sp_handle* h);
// Ends the child and its process group (SIGTERM, then SIGKILL when the
// child ignores that) unless it has ended by itself, closes the
// pipes and releases the handle; 1 on success, 0 when the child had to be
// killed or a close failed.
int sp_close(sp_ptr& h);
