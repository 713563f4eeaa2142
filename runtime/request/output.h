// Response output, messages and log: the HTTP header (written once per
// process, before any page text), the response writer that counts what it
// sends and can copy it to "out.log", the error and information messages
// with the log file and the early log buffer, and the page error text a
// failing handler leaves for the error page. The module is the message
// sink of the leaf modules (nlib.h). The error page itself is rendered by
// the template engine (f_error_do, template.h).
//
// One escaping rule for messages: the format of emsg and f_error
// is the program's own text (or its translation) and may hold markup; every
// text argument (%s, %c) is escaped for the page where the message is written,
// and the log gets the arguments as they stand. A caller that passes markup
// it built itself says so with the raw forms (emsg_raw, f_error_raw). A
// finished text handed to emsg_do is plain text and escaped whole.
// Callers therefore never escape message arguments themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nlib.h"


// MSG_LOG: kept in the log whatever the debug setting, never shown on the
// page (what the administrator must learn of, not the user).
enum msg_level : int { MSG_ERROR = 0, MSG_INFO = 1, MSG_DEBUG = 2, MSG_LOG = 3 };

constexpr std::size_t OUT_BIGBUF = 25000;      // gprintf formatting buffer
constexpr std::size_t OUT_MSG_MAX = 4999;      // emsg/imsg/f_error text
constexpr std::size_t OUT_ETEXT_MAX = 511;     // accumulated page error text
constexpr std::size_t OUT_CTYPE_MAX = 511;     // content_type setting
constexpr std::size_t OUT_PBF_SIZE = 10000;    // early log buffer
constexpr std::size_t OUT_PBF_FILL = 9000;     // early log buffer fill limit

struct output_state {
    bool contdone = false;
    // Queued header texts, each complete lines with their line ends.
    std::optional<std::string> gcookie, gutok, serve_utokc;
    long gsent = 0;             // response bytes written
    std::string etext;          // page error text, at most OUT_ETEXT_MAX
    bool template_shown = false;
    std::optional<std::string> xinfomsg;
    std::string log_file;       // log path, set by the driver
    std::string pbf;            // early log buffer
    bool pre_ini = true;        // the settings file is not read yet
    bool error_do_done = false; // error_do dispatched once
    bool session_page = false;  // the page belongs to a session: never stored
    std::string csp;            // Content-Security-Policy of a page that shows message content
};
extern output_state g_out;

// Back to the state at process start, with the sink installed (tests).
void output_reset();
// Makes this module the message sink of the leaf modules and the reporter
// of the settings reader (ini_hooks); the driver does it first thing.
void output_install_sink();

// Writes the HTTP header unless in command-line mode or already written.
int do_content();
std::string content_type();
// The charset parameter of the content type: every page is UTF-8.
std::string charset();
// The header lines every page carries after its own: pages hold the session
// token in their links, so no referrer goes out with them, they are framed
// only by this site and never sniffed as another type; a page of a session
// (session_page, or a session cookie queued) is not stored at all.
std::string page_guard_lines();

// Formats and writes response text (cut at a NUL and at the buffer).
void gprintf(const char* format, ...) NL_PRINTF(1, 2);
// Writes text as it stands (no formatting, no cut).
void gputs(std::string_view text);
// The response is complete: flushes it and points standard output at
// /dev/null, so that the web server sees its end before the request's
// waits and clean-up. Response text written later goes nowhere (its copy
// to "out.log" and every log line are still written). In command-line mode
// the output is only flushed.
void out_page_done();

// Shows an error and logs it; on the page its text arguments are escaped
// and shortened as f_error's are.
int emsg(const char* format, ...) NL_PRINTF(1, 2);
// emsg with the arguments written into the page as they stand: only for
// markup the caller built from escaped parts itself.
int emsg_raw(const char* format, ...) NL_PRINTF(1, 2);
int imsg(const char* format, ...) NL_PRINTF(1, 2);
// A line for the log alone (MSG_LOG), written whatever debugging says.
int lmsg(const char* format, ...) NL_PRINTF(1, 2);
inline int dmsg(const char*, ...) { return 0; }
// Reports one finished message text at a level.
void emsg_do(int level, std::string_view text);
// The log line of a message: "Mon dd hh:mm:ss pid: text", ending in "\n".
std::string log_line(std::string_view text);
// A header text with every cookie value replaced by "****".
std::string mask_cookies(std::string_view text);

// What a page shows of a path of this installation: the part below the
// work area (or a `work` range), the template directory (or a template
// set) or the upload area; any other text as it is. The log keeps the
// whole path: a page tells no one where the server keeps its files.
std::string out_page_path(std::string_view text);

// Adds a formatted page error text (and the line-break text) to etext,
// its text arguments escaped (and, when they are paths of the
// installation, shortened by out_page_path).
void f_error(const char* format, ...) NL_PRINTF(1, 2);
// f_error with the arguments as they stand: only for markup the caller
// built from escaped parts itself.
void f_error_raw(const char* format, ...) NL_PRINTF(1, 2);
// The pending page error text.
const std::string& f_error_text();
// Sets the information message of the request (the page variable
// `info_msg`), replacing the one before; the format may hold markup, its
// text arguments are escaped for the page as f_error escapes them.
void info_msg(const char* format, ...) NL_PRINTF(1, 2);
