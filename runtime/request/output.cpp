// Response output, messages and log (see output.h).
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "reqstate.h"

output_state g_out;

namespace {

// The leaf modules' messages: translated when asked, then reported as
// this module's own.
void sink(nl_level level, std::string_view text, bool translate)
{
    std::string t(text);
    if (translate) {
        const char* tr = lang_get(t.c_str());
        if (tr != t.c_str()) t = tr;
    }
    if (level == NL_PAGE) gputs(t);
    else emsg_do(level == NL_ERROR ? MSG_ERROR : MSG_INFO, t);
}

// The settings reader begins: messages go to the log file from now on.
void settings_read_begins() { g_out.pre_ini = false; }

// No settings file anywhere: the page names the places tried. The texts
// take the line-break markup as arguments, so the paths are escaped here.
void settings_not_found(const std::string (&tried)[3])
{
    do_content();
    emsg_raw(lang_get("E21: Unable to find ini file in {%s} %s\n"), value_encode(tried[1]).c_str(),
             g_req.gbr.c_str());
    emsg_raw(lang_get("E23: Also looked in {%s} %s and {%s} %s\n"), value_encode(tried[0]).c_str(),
             g_req.gbr.c_str(), value_encode(tried[2]).c_str(), g_req.gbr.c_str());
}

}  // namespace

void output_install_sink()
{
    nl_set_sink(sink);
    g_ini_hooks.read_begins = settings_read_begins;
    g_ini_hooks.not_found = settings_not_found;
}

void output_reset()
{
    g_out = output_state{};
    output_install_sink();
}

namespace {

// Appends one text to a file with a single write between open and close,
// so that lines of concurrent processes do not interleave.
bool append_file(const std::string& path, std::string_view text, mode_t mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    nl_fd f(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
    if (!f) return false;
    return nl_write_all(f.get(), text);
}

}  // namespace

std::string content_type()
{
    const std::string& ct = wm_ini_get(INI_CONTENT_TYPE);
    // The media type alone: charset() says the charset of every page.
    if (!ct.empty()) return std::string(nl_trim(std::string_view(ct).substr(0, OUT_CTYPE_MAX).substr(0, ct.find(';'))));
    return g_req.gwml ? "text/vnd.wap.wml" : "text/html";
}

std::string charset()
{
    // Every page is UTF-8: message text is converted before it is escaped
    // (utf8.h), whatever the message's own charset.
    return "; charset=\"utf-8\"";
}

std::string mask_cookies(std::string_view text)
{
    std::string r;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t hit = std::string_view::npos;
        for (std::size_t i = p; i + 11 <= text.size(); i++)
            if (strncmpnc(text.substr(i, 11), "set-cookie:", 11) == 0) {
                hit = i;
                break;
            }
        if (hit == std::string_view::npos) break;
        std::size_t eq = text.find('=', hit + 11);
        std::size_t stop = text.find_first_of(";\r\n", hit + 11);
        if (eq == std::string_view::npos || (stop != std::string_view::npos && stop < eq)) {
            r.append(text.substr(p, hit + 11 - p));
            p = hit + 11;
            continue;
        }
        std::size_t end = text.find_first_of(";\r\n", eq + 1);
        if (end == std::string_view::npos) end = text.size();
        // An expiry text may run straight into the next cookie line.
        std::size_t next = std::string_view::npos;
        for (std::size_t i = eq + 1; i + 11 <= end; i++)
            if (strncmpnc(text.substr(i, 11), "set-cookie:", 11) == 0) {
                next = i;
                break;
            }
        if (next != std::string_view::npos) end = next;
        r.append(text.substr(p, eq + 1 - p));
        if (end > eq + 1) r += "****";
        p = end;
    }
    r.append(text.substr(p < text.size() ? p : text.size()));
    return r;
}

std::string page_guard_lines()
{
    std::string h = "Referrer-Policy: no-referrer\nX-Frame-Options: SAMEORIGIN\nX-Content-Type-Options: nosniff\n";
    if (g_out.session_page || g_out.gutok || g_out.serve_utokc) h += "Cache-Control: no-store\n";
    if (!g_out.csp.empty()) h += "Content-Security-Policy: " + g_out.csp + "\n";
    return h;
}

int do_content()
{
    if (g_req.cmdline || g_out.contdone) return 1;
    g_out.contdone = true;
    std::string h;
    if (g_req.gwml) h += "Cache-Control: no-cache\n";
    if (g_req.is_post && !ini_true(INI_CACHE_POSTS)) h += "Pragma: no-cache\nCache-Control: no-cache\n";
    h += "Content-type: " + content_type() + charset() + "\n";
    if (g_req.gwml) h += "Cache-control: no-cache\n";
    bool log_cookies = ini_log("cookie");
    static const char* const labels[] = {"Serve cookie1: %s", "Serve Cookie2 %s", "Serve Cookie3 %s"};
    const std::optional<std::string>* queued[] = {&g_out.gcookie, &g_out.gutok, &g_out.serve_utokc};
    for (int i = 0; i < 3; i++) {
        if (!*queued[i]) continue;
        if (log_cookies) imsg(labels[i], mask_cookies(**queued[i]).c_str());
        h += **queued[i];
    }
    h += page_guard_lines();
    h += "\n";
    gputs(h);
    return 1;
}

void gputs(std::string_view text)
{
    std::size_t n = fwrite(text.data(), 1, text.size(), stdout);
    g_out.gsent += static_cast<long>(n);
    // The copy holds whole pages with their session tokens: owner only.
    if (g_req.xoutlog && !append_file(file_work("out.log"), text, 0600))
        imsg("Error: Can't open out.log");
}

void out_page_done()
{
    std::fflush(stdout);
    if (g_req.cmdline) return;
    nl_fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // A closed standard output would have been given /dev/null itself.
    if (!null || null.get() == STDOUT_FILENO) {
        (void)null.release();
        return;
    }
    dup2(null.get(), STDOUT_FILENO);
}

void gprintf(const char* format, ...)
{
    std::size_t size = OUT_BIGBUF;
    std::size_t expect = strlen(format);
    va_list ap;
    va_start(ap, format);
    if (strcmp(format, "%s\n") == 0) {
        va_list ap2;
        va_copy(ap2, ap);
        const char* arg = va_arg(ap2, const char*);
        va_end(ap2);
        expect = arg ? strlen(arg) : 0;
    }
    if (expect > OUT_BIGBUF / 2) {
        size = expect + OUT_BIGBUF;
        imsg("gprintf mallocing %zu", size);
    }
    std::string s;
    int full = vformat_max(s, size - 1, format, ap);
    va_end(ap);
    if (full > 0 && static_cast<std::size_t>(full) > size - 1) emsg("FATAL ERROR GPRINTF TOO LONG \n");
    auto z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    gputs(s);
}

std::string log_line(std::string_view text)
{
    time_t now = time(nullptr);
    char tbuf[32];
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(tbuf, sizeof tbuf, "%b %e %H:%M:%S", &tm_now);
    std::string line = tbuf;
    line += ' ';
    line += std::to_string(getpid());
    line += ": ";
    // Messages carry outside text (commands, field values, server replies):
    // a line break inside the text is followed by a tab unless a blank
    // already follows it, so no text can start a line that looks like a
    // message of its own.
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        line += c;
        if ((c == '\n' || c == '\r') && i + 1 < text.size() &&
            std::string_view("\r\n \t").find(text[i + 1]) == std::string_view::npos)
            line += '\t';
    }
    if (line.back() != '\n') line += '\n';
    return line;
}

namespace {

// A message as the page shows it and as the log keeps it.
struct two_texts {
    std::string page, plain;
    int full = 0;  // length the plain text would have had uncut
};

// One conversion formatted on its own; spec is a conversion that
// format_message has taken apart and put together again.
std::string format_spec(const char* spec, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, spec);
    vformat_max(out, OUT_MSG_MAX, spec, ap);
    va_end(ap);
    return out;
}

// Formats a message in one pass over its arguments: `plain` with every
// argument as it stands, `page` the same but with every text argument
// (%s, %c) escaped for the page when `escape` is set, a path of the
// installation shortened first (out_page_path). The format itself is the
// program's own (or its translation, which takes the same arguments) and
// may hold markup. A conversion whose argument cannot be known ends the
// formatting: the rest of the format is taken as text.
two_texts format_message(const char* format, va_list ap, bool escape)
{
    two_texts t;
    auto both = [&t](std::string_view piece, std::string_view page_piece) {
        t.plain.append(piece);
        t.page.append(page_piece);
    };
    const char* f = format ? format : "";
    while (*f) {
        const char* pct = std::strchr(f, '%');
        if (!pct) {
            both(f, f);
            break;
        }
        both(std::string_view(f, static_cast<std::size_t>(pct - f)), std::string_view(f, static_cast<std::size_t>(pct - f)));
        const char* p = pct + 1;
        if (*p == '%') {
            both("%", "%");
            f = p + 1;
            continue;
        }
        std::string flags, width, prec, len;
        while (*p && std::strchr("-+ #0'", *p)) flags += *p++;
        auto number = [&](std::string& into) {
            if (*p == '*') {
                into = std::to_string(va_arg(ap, int));
                p++;
            } else {
                while (*p >= '0' && *p <= '9') into += *p++;
            }
        };
        number(width);
        // A negative width from '*' is the '-' flag with its size.
        if (!width.empty() && width[0] == '-') {
            flags += '-';
            width.erase(0, 1);
        }
        bool has_prec = false;
        if (*p == '.') {
            has_prec = true;
            p++;
            number(prec);
            // A negative precision from '*' is no precision at all.
            if (!prec.empty() && prec[0] == '-') {
                has_prec = false;
                prec.clear();
            }
        }
        while (*p && std::strchr("hlLqjzt", *p)) len += *p++;
        const char conv = *p;
        if (!conv) {
            both(pct, pct);
            break;
        }
        const std::string spec = "%" + flags + width + (has_prec ? "." + prec : "") + len + conv;
        std::string piece;
        if (std::strchr("diouxXc", conv)) {
            const bool is_signed = conv == 'd' || conv == 'i' || conv == 'c';
            if (len == "l") piece = is_signed ? format_spec(spec.c_str(), va_arg(ap, long)) : format_spec(spec.c_str(), va_arg(ap, unsigned long));
            else if (len == "ll" || len == "q") piece = is_signed ? format_spec(spec.c_str(), va_arg(ap, long long)) : format_spec(spec.c_str(), va_arg(ap, unsigned long long));
            else if (len == "z") piece = is_signed ? format_spec(spec.c_str(), va_arg(ap, ssize_t)) : format_spec(spec.c_str(), va_arg(ap, size_t));
            else if (len == "j") piece = is_signed ? format_spec(spec.c_str(), va_arg(ap, intmax_t)) : format_spec(spec.c_str(), va_arg(ap, uintmax_t));
            else if (len == "t") piece = format_spec(spec.c_str(), va_arg(ap, ptrdiff_t));
            else if (len.empty() || len == "h" || len == "hh") piece = is_signed ? format_spec(spec.c_str(), va_arg(ap, int)) : format_spec(spec.c_str(), va_arg(ap, unsigned));
            else {
                both(pct, pct);
                break;
            }
            // A character is text like a string: escaped for the page.
            both(piece, escape && conv == 'c' ? value_encode_all(piece) : piece);
        } else if (std::strchr("eEfFgGaA", conv)) {
            piece = len == "L" ? format_spec(spec.c_str(), va_arg(ap, long double)) : format_spec(spec.c_str(), va_arg(ap, double));
            both(piece, piece);
        } else if (conv == 'p' && len.empty()) {
            piece = format_spec(spec.c_str(), va_arg(ap, void*));
            both(piece, piece);
        } else if (conv == 's' && len.empty()) {
            const char* arg = va_arg(ap, const char*);
            std::string text = arg ? arg : "(null)";
            if (has_prec) text = text.substr(0, static_cast<std::size_t>(std::max(0, atoi(prec.c_str()))));
            const std::string pad = "%" + flags + width + "s";
            piece = format_spec(pad.c_str(), text.c_str());
            if (!escape) {
                both(piece, piece);
            } else {
                // Padded as the text itself would be, so columns still line up.
                const std::string fill(piece.size() - std::min(piece.size(), text.size()), ' ');
                const std::string esc = value_encode_all(out_page_path(text));
                both(piece, flags.find('-') != std::string::npos ? esc + fill : fill + esc);
            }
        } else {
            both(pct, pct);
            break;
        }
        f = p + 1;
    }
    t.full = static_cast<int>(t.plain.size());
    if (t.plain.size() > OUT_MSG_MAX) t.plain.resize(OUT_MSG_MAX);
    if (t.page.size() > OUT_MSG_MAX) t.page.resize(OUT_MSG_MAX);
    return t;
}

// Reports one message: the page text (level 0 only) and the log text.
void report(int level, std::string_view page_text, std::string_view log_text)
{
    if (level != MSG_ERROR && level != MSG_LOG && !g_req.dodebug && !g_out.pre_ini) return;
    std::string line = log_line(log_text);
    if (level == MSG_ERROR) {
        do_content();
        std::string t(page_text);
        std::string page;
        if (g_req.gwml)
            page = "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                   "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                   "<wml><p>Error: " + t + " </p></wml>\n";
        else
            page = g_req.gbr + " Error: " + t + " " + g_req.gbr;
        gputs(page);
    }
    if (g_out.pre_ini && g_out.pbf.size() < OUT_PBF_FILL) {
        std::size_t room = OUT_PBF_SIZE - 1 - g_out.pbf.size();
        g_out.pbf.append(line.substr(0, room));
        return;
    }
    std::string all = g_out.pbf + line;
    // The log holds what users did and sent: the owner's alone.
    if (!append_file(g_out.log_file, all, 0600)) {
        fprintf(stderr, "%s: %s\n", g_out.log_file.c_str(), strerror(errno));
        return;
    }
    g_out.pbf.clear();
}

void vreport(int level, bool escape, const char* format, va_list ap)
{
    two_texts t = format_message(format, ap, escape);
    report(level, t.page, t.plain);
}

void add_error(bool escape, const char* format, va_list ap)
{
    two_texts t = format_message(format, ap, escape);
    if (t.full > static_cast<int>(OUT_MSG_MAX)) emsg("FATAL, F_ERROR TOO LONG\n");
    imsg("%s", t.plain.c_str());
    ncat(g_out.etext, t.page, OUT_ETEXT_MAX);
    ncat(g_out.etext, g_req.gbr, OUT_ETEXT_MAX);
}

}  // namespace

std::string out_page_path(std::string_view text)
{
    if (text.size() < 2 || text[0] != '/') return std::string(text);
    auto trim = [](std::string dir) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    };
    const std::string templates = trim(wm_ini_get(INI_TEMPLATES));
    std::vector<std::string> roots{trim(wm_ini_get(INI_WORKAREA)), templates, trim(wm_ini_get(INI_TEMP_AREA))};
    for (const work_range& w : g_ini.work) roots.push_back(trim(w.dir));
    for (const std::string& t : g_ini.tpls)
        roots.push_back(trim(t.starts_with("$templates") ? templates + t.substr(10) : t));
    // The longest root first: a template set may lie inside the template
    // directory.
    std::sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& r : roots)
        if (r.size() > 1 && text.size() > r.size() + 1 && text.starts_with(r) && text[r.size()] == '/')
            return std::string(text.substr(r.size() + 1));
    return std::string(text);
}

void emsg_do(int level, std::string_view text)
{
    if (text.data() == nullptr) text = "emsg_do was passed a NULL\n";
    // A finished text is plain text: the page gets it escaped.
    if (level == MSG_ERROR)
        report(level, value_encode_all(text), text);
    else
        report(level, text, text);
}

int emsg(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport(MSG_ERROR, true, format, ap);
    va_end(ap);
    return 0;
}

int emsg_raw(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport(MSG_ERROR, false, format, ap);
    va_end(ap);
    return 0;
}

int lmsg(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport(MSG_LOG, true, format, ap);
    va_end(ap);
    return 0;
}

int imsg(const char* format, ...)
{
    // Formatting costs time on every request: skip it when nothing is kept.
    if (!g_req.dodebug && !g_out.pre_ini) return 0;
    va_list ap;
    va_start(ap, format);
    std::string s;
    vformat_max(s, OUT_MSG_MAX, format, ap);
    va_end(ap);
    report(MSG_INFO, s, s);
    return 0;
}

void f_error(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    add_error(true, format, ap);
    va_end(ap);
}

void f_error_raw(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    add_error(false, format, ap);
    va_end(ap);
}

const std::string& f_error_text() { return g_out.etext; }

void info_msg(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_out.xinfomsg = format_message(format, ap, true).page;
    va_end(ap);
}
