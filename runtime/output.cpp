// Placeholder body of the output module (see output.h).
#include "output.h"

#include <cstdarg>
#include <cstdio>

output_state g_out;

void output_reset() { g_out = output_state{}; }

static std::string vformat(const char* format, va_list ap)
{
    char buf[5000];
    vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}

int do_content()
{
    if (g_out.contdone) return 1;
    g_out.contdone = true;
    fputs("Content-type: text/html\n\n", stdout);
    return 1;
}

std::string content_type() { return "text/html"; }
std::string charset() { return ""; }

void gputs(std::string_view text)
{
    fwrite(text.data(), 1, text.size(), stdout);
    g_out.gsent += static_cast<long>(text.size());
}

void gprintf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = vformat(format, ap);
    va_end(ap);
    gputs(s);
}

void emsg_do(int level, std::string_view text)
{
    fprintf(stderr, "%d: %.*s\n", level, static_cast<int>(text.size()), text.data());
}

#define MSG_BODY(level)                              \
    va_list ap;                                      \
    va_start(ap, format);                            \
    std::string s = vformat(format, ap);             \
    va_end(ap);                                      \
    emsg_do(level, s);                               \
    return 0;

int emsg(const char* format, ...) { MSG_BODY(MSG_ERROR) }
int filemsg(const char* format, ...) { MSG_BODY(MSG_ERROR) }
int imsg(const char* format, ...) { MSG_BODY(MSG_INFO) }

void emsg_reset() {}

void f_error(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_out.etext += vformat(format, ap);
    va_end(ap);
}

void f_error_set() {}
const std::string& f_error_text() { return g_out.etext; }
int f_error_do() { return 0; }
