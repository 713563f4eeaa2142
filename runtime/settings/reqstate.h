// Process-wide request state that the runtime and the application read
// and the request driver sets: output mode, line-break text, command-line
// mode, the session-token text of the pages, the frames layout, and what
// the CGI environment says of the site and the client (bounded and
// lower-cased where the driver reads it). One request per process, so one
// instance.
#pragma once

#include <csignal>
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

    std::string g_server;       // SERVER_NAME
    int g_server_port = 0;      // SERVER_PORT
    std::string g_http = "http://";  // "https://" when HTTPS is on
    std::string g_dserver;      // the cookies' "domain=%s; ", or empty
    std::string remote_addr;    // REMOTE_ADDR, lower case
    std::string guser_agent;    // HTTP_USER_AGENT, lower case
};
extern req_state g_req;

void req_reset();

// The signals that end the process through the driver's handler, which
// releases the user's lock. SIGPIPE stays ignored: a client gone away must
// not cut the request short before it has saved its work, and the request
// then ends normally, lock released.
inline constexpr int REQ_EXIT_SIGNALS[] = {SIGTERM, SIGTRAP, SIGBUS, SIGQUIT, SIGHUP,
                                           SIGINT,  SIGUSR1, SIGUSR2, SIGALRM};

// The user's lock file while this process holds it ("" once released), and
// in the NFS scheme the unique file that is its second name, kept in fixed
// buffers for the signal handler, which may only unlink them.
void req_lock_held(std::string_view path, std::string_view unique = "");
// True for a virtual-host name made only of letters, digits, '.' and '-':
// one that may choose settings and go into a cookie or a link.
bool req_vhost_ok(std::string_view name);

// Async-signal-safe: the held lock's path, or nullptr.
const char* req_lock_path();
// Async-signal-safe: the held lock's unique file, or nullptr.
const char* req_lock_unique();
