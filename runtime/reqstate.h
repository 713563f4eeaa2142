// Process-wide request state that the runtime reads and the request
// driver sets: output mode, line-break text, command-line mode, the
// session-token text of the pages, the frames layout. One request per
// process, so one instance.
#pragma once

#include <string>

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
};
extern req_state g_req;

void req_reset();
