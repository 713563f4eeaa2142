// Process-wide request state that the runtime reads and the request
// driver sets: output mode, line-break text, command-line mode, the
// session-token text of the pages, the frames layout. One request per
// process, so one instance.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

struct req_state {
    bool cmdline = false;      // run from a shell, not by a web server
    std::string cmdline_query; // the "-query" text
    bool gwml = false;         // WML output
    std::string gbr = "<br>";  // line-break text of the output mode
    bool is_post = false;      // REQUEST_METHOD is POST
    bool dodebug = false;      // `debug` is exactly "true"
    bool xoutlog = false;      // copy response text to "out.log"
    bool xisframes = false;    // the user's frames layout
    std::string utoken;        // session token text for pages
    std::string g_vhost;       // virtual-host name, lower case
    std::FILE* mystdin = stdin; // the request body: stdin, or "dump.in" in replay
};
extern req_state g_req;

void req_reset();

// The user's lock file while this process holds it ("" once released), and
// in the NFS scheme the unique file that is its second name, kept in fixed
// buffers for the signal handler, which may only unlink them.
void req_lock_held(std::string_view path, std::string_view unique = "");
// Async-signal-safe: the held lock's path, or nullptr.
const char* req_lock_path();
// Async-signal-safe: the held lock's unique file, or nullptr.
const char* req_lock_unique();
