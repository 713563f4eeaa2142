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
#include <vector>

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
    bool body_read = false;    // the POST body has been read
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
int f_show(wm_request& rq);  // the template named by the request variable `page`
int f_menubar(wm_request& rq);
int r_help(wm_request& rq);
int r_vhelp(wm_request& rq);

// What a command of the tables asks of the request before it runs, besides
// the session check. Every entry of the tables says which; the dispatch
// decides it in one place (dispatch_intent), never the handlers.
enum wm_intent : int {
    WM_READS,    // shows or reads: a link may run it
    WM_CHANGES,  // changes what the user has (folders, messages, flags,
                 // settings, books, rules, the session): a form of this
                 // site, posted with the session token in its body
    WM_MANAGER,  // a manager's action, proved by the manager's password and
                 // the form code of the manager's page in its body, posted
                 // from this site
};

// Whether the request proves the intent `need` asks for: for WM_CHANGES a
// POST, the session token in the body itself (not the query string, not
// only the cookie: another site's page can make a browser send the cookie,
// never the token; under require_cookies, whose pages carry no token, the
// cookie of a POST that no header calls foreign), and nothing saying it
// came from another site (session_from_this_site); for WM_MANAGER the same
// with the manager form's code in place of the token. 0 with a page error
// and a log line naming cmd otherwise.
int dispatch_intent(wm_intent need, std::string_view cmd);

// One command of the tables as the dispatch finds it (tests walk them).
struct wm_command {
    // How it is reached: "Q1", "Q2" the query's `cmd`; "P0" the form's `cmd`
    // before the session check; "PN" a numbered button, named by its prefix;
    // "PX" the form's `xcmd`; "PF" a form field; "P1" a button; "PR" a field
    // named by its prefix (fld_rename); "P2" the form's `cmd`.
    std::string_view table;
    std::string_view name;
    std::string_view handler;
    wm_intent intent;
};
// Every command of every table, in dispatch order.
std::vector<wm_command> dispatch_commands();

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
