// The request driver: start-up (switches, replay, CGI environment, the two
// settings reads), the per-request state every handler reads, the four ways
// a request ends and the signal handler.
//
// One process serves one request, so the state below is one instance for
// the process. Texts are bounded where they enter (the WM_*_MAX limits).
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

// Limits of the texts taken from the environment and the request.
inline constexpr std::size_t WM_CMD_MAX = 511;         // `gcmd`
inline constexpr std::size_t WM_VHOST_MAX = 255;       // `g_vhost`
inline constexpr std::size_t WM_DSERVER_MAX = 511;     // `g_dserver`
inline constexpr std::size_t WM_ENV_MAX = 511;         // user agent, client address, method
inline constexpr std::size_t WM_LOG_PATH_MAX = 511;    // the log path
inline constexpr std::size_t WM_UADDRESS_MAX = 511;    // the form field `uaddress`
inline constexpr std::size_t WM_REPLAY_LINE_MAX = 90000;  // a line of "dump.env"
inline constexpr std::size_t WM_DUMP_BODY_MAX = 100000;   // bytes saved to "dump.in"

// How a dispatch asks the request to end.
enum wm_end : int {
    WM_END_NORMAL,  // error page, save, close, second command, exit 0
    WM_END_LOGIN,   // as normal, then flush, release, periodic purge, exit 0
    WM_END_ERROR,   // error page, no save, exit 1
    WM_EXIT0,       // the command has ended the request itself: exit 0
};

struct wm_state {
    std::string gcmd;          // the command being dispatched
    std::string g_server;      // SERVER_NAME
    std::string g_dserver;     // "domain=%s; " or empty
    std::string guser_agent;   // lower case
    int g_server_port = 0;
    std::string remote_addr;   // lower case
    std::string g_http = "http://";
    std::string method;        // REQUEST_METHOD, lower case
    std::string program;       // the program path, argv[0]
    std::string ini_path;      // settings path: argv[0] or "-ini"
    std::string xpage;         // the page of the command `show`
    int xfetch_min = 0;
    int pid = 0;
    int isframe = 0;           // frames layout asked for by this login
    bool replay = false;       // "-test": the request comes from the dump files
    bool process_done = false; // the `process` command has run
    // Name of the handler the last dispatch chose (log and tests).
    std::string handler;
    // The session check; tests put their own in its place.
    int (*checkauth)() = nullptr;
    // Tests: called in place of every table handler, with its name; the
    // result stands for the handler's.
    int (*handler_hook)(std::string_view handler) = nullptr;
};
extern wm_state g_wm;

// Back to the state at process start (tests).
void wm_reset();

// The whole request; returns the exit status.
int wm_main(int argc, char** argv);

// Second settings read and per-request preparation; 0 when no settings
// file could be read.
[[nodiscard]] int doinit(const std::string& ini_path, std::string& vhost);

// The page is complete: sends it (out_page_done) and holds the signals of
// sig_exit back to the end of the process. Web servers end a CGI program
// with SIGTERM as soon as they have its whole answer (lighttpd at once,
// Apache with SIGKILL 3 seconds later); what follows the page (the lock's
// release, the log of the end, the purge, the exit status) is short and
// must not be cut off. Every end calls it before its release; in
// command-line mode it only flushes.
void wm_page_sent();

// Ends the request as `end` asks, running any second command on the way;
// returns the exit status. Nothing is written after it returns.
int wm_finish(wm_end end);

// SIGTERM, SIGTRAP, SIGBUS, SIGQUIT, SIGHUP, SIGINT, SIGUSR1, SIGUSR2,
// SIGALRM: releases the user's lock, removes the request's uploads and exits
// with status 0. Only async-signal-safe calls.
extern "C" void sig_exit(int sig);
// The signals sig_exit handles. SIGPIPE stays ignored: a client gone away
// must not cut the request short before it has saved its work, and the
// request then ends normally, lock released.
inline constexpr int WM_EXIT_SIGNALS[] = {SIGTERM, SIGTRAP, SIGBUS, SIGQUIT, SIGHUP,
                                          SIGINT,  SIGUSR1, SIGUSR2, SIGALRM};

// True for a virtual-host name made only of letters, digits, '.' and '-'.
bool wm_vhost_ok(std::string_view name);
