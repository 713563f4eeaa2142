// Response output, messages and log: the HTTP header (written once per
// process), the response writer, the error and information messages with
// the log file and the early log buffer, and the page error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#define TV_PRINTF(f, a) __attribute__((format(printf, f, a)))

enum msg_level : int { MSG_ERROR = 0, MSG_INFO = 1, MSG_DEBUG = 2 };

struct output_state {
    bool contdone = false;
    std::optional<std::string> gcookie, gutok, serve_utokc;  // queued header texts
    std::string g_charset;
    long gsent = 0;
    std::string etext;          // page error text, at most 511 characters
    bool template_shown = false;
    std::optional<std::string> xinfomsg;
    std::string log_file;
    std::string pbf;            // early log buffer
    bool pre_ini = true;
    bool error_do_done = false;
};
extern output_state g_out;

void output_reset();

int do_content();
std::string content_type();
std::string charset();

// Formats and writes response text.
void gprintf(const char* format, ...) TV_PRINTF(1, 2);
// Writes text as it stands (no formatting).
void gputs(std::string_view text);

int emsg(const char* format, ...) TV_PRINTF(1, 2);
int filemsg(const char* format, ...) TV_PRINTF(1, 2);
int imsg(const char* format, ...) TV_PRINTF(1, 2);
inline int dmsg(const char*, ...) { return 0; }
void emsg_do(int level, std::string_view text);
void emsg_reset();

void f_error(const char* format, ...) TV_PRINTF(1, 2);
void f_error_set();
const std::string& f_error_text();
int f_error_do();
