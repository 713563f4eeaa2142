// Command dispatch: which handler a request's command, fields and buttons
// select, in which order, and whether the HTTP header is written first.
//
// The command tables live in dispatch.cpp, one line per command. A handler
// whose module is not built yet is the shared placeholder `tpl_unavailable`
// (tplinit.h); its module replaces the line with its own handler.
#pragma once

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

// The request as the driver carries it from start-up through the dispatch
// to its end: one instance, made by wm_main and passed down to the command
// table's handlers. Texts are bounded where they enter (the WM_*_MAX
// limits).
struct wm_request {
    std::string gcmd;          // the command being dispatched
    std::string method;        // REQUEST_METHOD, lower case
    std::string program;       // the program's path: argv[0]
    std::string ini_path;      // settings path: argv[0] or "-ini"
    std::string xpage;         // the page of the command `show`
    int pid = 0;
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

// The query dispatch; `first` is false when a second command (`error_do`,
// `process`) is dispatched, which skips the frame-set test.
wm_end dispatch_query(wm_request& rq, bool first);
// The dispatch of a POST request whose query names no command.
wm_end dispatch_post(wm_request& rq);
// Makes cmd the command of the request: the modules below learn what they
// need of it (the lock it is loaded under, whether it continues a compose
// view: asked of rq, which lasts as long as the request).
void dispatch_set_command(wm_request& rq, std::string_view cmd);


// The handlers of the driver itself.
int r_url(wm_request& rq);  // refresh page to the request variable `url`
// A target the refresh of `url` may send the browser to: an http or https
// address, or a relative one (no other scheme, javascript: and data: least).
bool dispatch_url_ok(std::string_view url);
int f_show(wm_request& rq);  // the template named by the request variable `page`
int f_menubar(wm_request& rq);
int r_help(wm_request& rq);
int r_vhelp(wm_request& rq);

// Whether a command that changes the user's folders, files or settings may
// run: the session token must be in the request itself (not only in the
// cookie; a POST under require_cookies, whose pages carry no token, is
// proved by the cookie) and the browser must not say the request came from
// another site (Sec-Fetch-Site "cross-site", or an Origin other than this
// server). 0 with a page error otherwise; cmd names the command in the log.
int dispatch_query_guard(std::string_view cmd);

// The page is complete: sends it (out_page_done) and holds the signals of
// wm_sig_exit back to the end of the process. Web servers end a CGI program
// with SIGTERM as soon as they have its whole answer (lighttpd at once,
// Apache with SIGKILL 3 seconds later); what follows the page (the lock's
// release, the log of the end, the purge, the exit status) is short and
// must not be cut off. Every end calls it before its release; in
// command-line mode it only flushes.
void wm_page_sent();
// The end of the work for the user of the request, after its page: the mark
// of unfinished work goes when everything is saved (userwork.h), then the
// user's lock.
void wm_release_user();

// Looks a command up in a table (tests and the dispatch): the handler's
// name, or "" when the table has no such command. Tables: "Q1", "Q2", "P1"
// (button names), "P2".
std::string_view dispatch_lookup(std::string_view table, std::string_view cmd);
