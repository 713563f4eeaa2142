// CGI request variables and uploads (see cgilib.h).
#include "cgilib.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "linklist.h"
#include "litem.h"
#include "nhash.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "var.h"

extern char** environ;

cgi_state g_cgi;

namespace {

// The upload files of this request, for a removal that may run inside a
// signal handler: fixed buffers, no allocation.
char upload_paths[CGI_SLOTS][CGI_SLOT_TEXT_MAX + 1];

void upload_made(int slot, const std::string& path)
{
    char* p = upload_paths[slot];
    std::size_t n = std::min(path.size(), CGI_SLOT_TEXT_MAX);
    std::memcpy(p, path.data(), n);
    p[n] = '\0';
}

}  // namespace

void cgi_reset() { g_cgi = cgi_state{}; }

void cgi_remove_uploads()
{
    for (auto& p : upload_paths) {
        if (p[0]) ::unlink(p);
        p[0] = '\0';
    }
}

namespace {

const std::string empty;
using store = std::vector<std::pair<std::string, std::string>>;

std::FILE* body_stream() { return g_req.mystdin ? g_req.mystdin : stdin; }

// Fields whose values must never reach the log: every name holding "pass"
// (pass, newpass, keypass, old_pass, pass0, ...).
bool is_secret(std::string_view name) { return nl_find_nc(name, "pass") != std::string_view::npos; }

void cut_nul(std::string& s)
{
    if (auto p = s.find('\0'); p != std::string::npos) s.resize(p);
}

void cut_at(std::string& s, std::size_t max)
{
    if (s.size() > max) s.resize(max);
}

// Appends an entry to a store while it has room. A "set_" name is stored
// without the prefix and also sets the template variable of the shorter
// name, with the request mark.
// Both stores hold their full capacity from the first entry on, so a
// reference to a stored text is never moved by a later append.
bool store_room(store& st)
{
    if (st.size() >= static_cast<std::size_t>(CGI_STORE_MAX)) return false;
    if (st.capacity() < static_cast<std::size_t>(CGI_STORE_MAX)) st.reserve(CGI_STORE_MAX);
    return true;
}

bool store_add(store& st, std::string name, std::string value)
{
    if (!store_room(st)) return false;
    cut_nul(name);
    cut_nul(value);
    cut_at(name, CGI_NAME_MAX);
    if (name.starts_with("set_")) {
        name.erase(0, 4);
        if (!name.empty()) var_set_marked(name, value);
    }
    st.emplace_back(std::move(name), std::move(value));
    return true;
}

const std::string* store_find(const store& st, std::string_view name)
{
    for (auto& [n, v] : st)
        if (n == name) return &v;
    return nullptr;
}

// Replaces the first entry of the name or appends one; false when full.
bool store_put(store& st, std::string_view name, std::string_view value)
{
    for (auto& [n, v] : st)
        if (n == name) { v = value; return true; }
    if (!store_room(st)) return false;
    st.emplace_back(name, value);
    return true;
}

// Decodes one request word and splits it at its first '=' (no '=': the
// whole word is the name). A decoded NUL ends the word, as it would end a
// C string, so neither part carries one.
void split_word(std::string& word, std::string& name, std::string& value)
{
    plustospace(word);
    unescape_url(word);
    cut_nul(word);
    auto eq = word.find('=');
    name = word.substr(0, eq);
    value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    cut_at(name, CGI_NAME_MAX);
}

std::string name_with(std::string_view name, int i)
{
    std::string full(name);
    full += std::to_string(i);
    return full;
}

const upload_slot& slot_of(int i)
{
    if (i < 0 || i >= CGI_SLOTS) i = 0;
    return g_cgi.uploads[static_cast<std::size_t>(i)];
}

// Reads one word up to stop; false when not one byte could be read.
bool read_word(std::FILE* in, char stop, long long& remaining, std::string& out)
{
    out.clear();
    bool got = false;
    // Bytes gather in a block that is appended whole: a form of many
    // fields is read byte by byte, and one string append a byte cost more
    // than the reading. One thread: the stream needs no lock for each byte.
    char block[4096];
    std::size_t n = 0;
    auto flush = [&] {
        const std::size_t room = CGI_FORM_WORD_MAX - std::min(out.size(), CGI_FORM_WORD_MAX);
        out.append(block, std::min(n, room));
        n = 0;
    };
    while (remaining > 0) {
        int c = getc_unlocked(in);
        if (c == EOF) break;
        --remaining;
        got = true;
        if (c == static_cast<unsigned char>(stop)) break;
        block[n++] = static_cast<char>(c);
        if (n == sizeof block) flush();
    }
    flush();
    return got;
}

long long content_length()
{
    std::string cl = mygetenv("CONTENT_LENGTH");
    std::size_t b = cl.find_first_not_of(" \t");
    if (b == std::string::npos) return 0;
    long long n = 0;
    auto [p, ec] = std::from_chars(cl.data() + b, cl.data() + cl.size(), n);
    (void)p;
    if (ec != std::errc() || n < 0) return 0;
    return n;
}

// URL-encoded body: words up to '&'.
void form_get_url(const std::string& ctype, long long len)
{
    std::FILE* in = body_stream();
    bool log = ini_log("form");
    if (log) imsg("Form content (%s)\n", ctype.c_str());
    std::string word, name, value;
    while (len > 0 && !std::feof(in)) {
        if (g_cgi.form.size() >= static_cast<std::size_t>(CGI_STORE_MAX)) {
            imsg("Too many entries in form ignoring rest");
            break;
        }
        if (!read_word(in, '&', len, word)) break;
        if (log) {
            std::string raw_name = word.substr(0, word.find('='));
            std::string decoded = raw_name, dv;
            split_word(decoded, name, dv);
            if (is_secret(name))
                imsg("Form {%s ****}", raw_name.c_str());
            else
                imsg("Form {%s}", word.c_str());
        }
        split_word(word, name, value);
        convert_crlf(value);
        store_add(g_cgi.form, std::move(name), std::move(value));
    }
}

// Reads a multipart body in lines of at most CGI_MIME_LINE_MAX bytes,
// counted against the content length. A CR that falls on the end of a
// read is handed to the next one, so a CR LF line end is never split and
// the line-end rules below see it whole.
struct body_reader {
    std::FILE* in;
    long long remaining;
    std::string buf;
    std::size_t pos = 0;
    std::string back;  // bytes handed back to the next read

    bool more()
    {
        if (pos < buf.size()) return true;
        if (remaining <= 0) return false;
        std::size_t want = static_cast<std::size_t>(std::min<long long>(remaining, 65536));
        buf.resize(want);
        std::size_t got = std::fread(buf.data(), 1, want, in);
        buf.resize(got);
        pos = 0;
        remaining -= static_cast<long long>(got);
        if (got == 0) remaining = 0;
        return got > 0;
    }

    bool line(std::string& out)
    {
        out.swap(back);
        back.clear();
        while (out.size() < CGI_MIME_LINE_MAX && (out.empty() || out.back() != '\n')) {
            if (!more()) break;
            const char* start = buf.data() + pos;
            std::size_t avail = std::min(buf.size() - pos, CGI_MIME_LINE_MAX - out.size());
            const void* lf = std::memchr(start, '\n', avail);
            std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
            out.append(start, n);
            pos += n;
        }
        if (out.size() >= CGI_MIME_LINE_MAX && out.back() != '\n') {
            // Up to two trailing CRs go to the next read (CR LF and CR CR LF
            // stay whole), keeping at least one byte so reading advances.
            std::size_t k = 0;
            while (k < 2 && k + 1 < out.size() && out[out.size() - 1 - k] == '\r') ++k;
            back.assign(out, out.size() - k, k);
            out.resize(out.size() - k);
        }
        return !out.empty();
    }
};

struct mime_state {
    bool text_stdin = false;
    bool log = false;
    std::string name, filename, value;
    int slot = 0;            // next upload slot; CGI_SLOTS once all are used
    file_ptr file;           // the open upload file
    int write_err = 0;       // first failed write of the upload file
    bool in_headers = true;
    bool held = false;       // a line end held back from the file
    bool dropping = false;   // a file part beyond the last slot
    std::size_t logged = 0;  // body text logged since the last marker
};

// Creates the slot's temporary file (mode 0600, close-on-exec) and opens
// it for writing. The name is made by mkstemp from "atXXXXXX" in the
// `temp_area` directory or the work area; there is no shared fallback name.
file_ptr attach_create(int slot)
{
    upload_slot& s = g_cgi.uploads[static_cast<std::size_t>(slot)];
    const std::string& area = wm_ini_get(INI_TEMP_AREA);
    std::string tmpl = area.empty() ? file_work("atXXXXXX") : area + '/' + "atXXXXXX";
    if (tmpl.size() > CGI_SLOT_TEXT_MAX || tmpl.find('\0') != std::string::npos ||
        !tmpl.ends_with("XXXXXX")) {
        emsg(lang_get("Can't open temp file for attachment %s (%s)"),
             tmpl.c_str(), std::strerror(ENAMETOOLONG));
        return nullptr;
    }
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    nl_fd fd(mkostemp(path.data(), O_CLOEXEC));
    if (!fd) {
        int err = errno;
        emsg(lang_get("Can't open temp file for attachment %s (%s)"),
             tmpl.c_str(), std::strerror(err));
        return nullptr;
    }
    nl_scope_exit drop([&path] { unlink(path.data()); });
    file_ptr f(fdopen(fd.get(), "wb"));
    if (!f) {
        int err = errno;
        fd.reset();
        emsg(lang_get("Can't open temp file for attachment %s (%s)"),
             path.data(), std::strerror(err));
        return nullptr;
    }
    fd.release();  // the stream owns it now
    drop.dismiss();
    s.fname = path.data();
    upload_made(slot, s.fname);
    return f;
}

// Stores a multipart text field: the line end before the marker goes, and
// one more CR or LF after it.
void cgi_addvar(mime_state& m)
{
    if (!m.name.empty()) {
        std::string v = m.value;
        if (m.text_stdin) {
            if (!v.empty() && v.back() == '\n') v.pop_back();
        } else if (v.size() > 1) {
            v.resize(v.size() - 2);
        }
        if (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
        store_add(g_cgi.form, m.name, std::move(v));
    }
    m.name.clear();
    m.value.clear();
}

void close_upload(mime_state& m)
{
    std::FILE* f = m.file.release();
    if (std::fclose(f) != 0 && !m.write_err) m.write_err = errno ? errno : EIO;
    const std::string& path = g_cgi.uploads[static_cast<std::size_t>(m.slot)].fname;
    if (m.write_err)
        emsg("Can't write temp file for attachment %s (%s)", path.c_str(),
             std::strerror(m.write_err));
    m.write_err = 0;
}

// A marker ends the current part.
void end_part(mime_state& m)
{
    if (m.dropping) {
        m.dropping = false;
        m.name.clear();
        m.value.clear();
        m.filename.clear();
    } else if (m.file) {
        close_upload(m);
        store_add(g_cgi.form, m.name, g_cgi.uploads[static_cast<std::size_t>(m.slot)].fname);
        m.name.clear();
        m.value.clear();
        m.filename.clear();
        ++m.slot;
    } else {
        cgi_addvar(m);
    }
    m.held = false;
    m.logged = 0;
}

// The parameters of a Content-Disposition line: the field name and, for a
// file part, the browser's file name and the slot's upload file.
void mime_params(mime_state& m, const std::string& line)
{
    auto p = line.find("name=");
    if (p == std::string::npos) return;
    m.name = get_quote(std::string_view(line).substr(p + 5));
    cut_nul(m.name);
    auto q = line.find("filename=");
    if (q == std::string::npos) return;
    std::string fn = get_quote(std::string_view(line).substr(q + 9));
    cut_nul(fn);
    if (fn.empty()) return;
    m.filename = fn;
    if (m.file) {
        g_cgi.uploads[static_cast<std::size_t>(m.slot)].a_name = fn;
        return;
    }
    if (m.slot >= CGI_SLOTS) {
        // Every slot holds an upload of this request already: a further
        // file part is dropped rather than written over an earlier one.
        imsg("Upload %s ignored: at most %d files per form", fn.c_str(), CGI_SLOTS);
        m.dropping = true;
        return;
    }
    g_cgi.uploads[static_cast<std::size_t>(m.slot)].a_name = fn;
    m.file = attach_create(m.slot);
}

void mime_header(mime_state& m, const std::string& line)
{
    if (line == "\r\n" || line.starts_with("\r\r") || (m.text_stdin && line == "\n")) {
        m.in_headers = false;
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        mime_params(m, line);
        return;
    }
    if (m.log) imsg("Mime Headers %s", cgi_mask_query(line).c_str());
    std::string lower = line;
    strlwr(lower);
    if (lower.find("content-type: ") != std::string::npos && m.slot < CGI_SLOTS) {
        std::string type = line.size() > 14 ? line.substr(14) : std::string();
        type.resize(std::min(type.find_first_of(std::string_view(";\r\n\0", 4)), type.size()));
        cut_at(type, CGI_SLOT_TEXT_MAX);
        g_cgi.uploads[static_cast<std::size_t>(m.slot)].a_type = std::move(type);
    }
    if (lower.find("content-disposition:") != std::string::npos) mime_params(m, line);
}

void mime_body(mime_state& m, std::string& line)
{
    if (m.dropping) return;
    if (m.file) {
        std::string_view eol = m.text_stdin ? "\n" : "\r\n";
        std::FILE* f = m.file.get();
        if (m.held && std::fwrite(eol.data(), 1, eol.size(), f) != eol.size() && !m.write_err)
            m.write_err = errno ? errno : EIO;
        m.held = false;
        std::size_t n = line.size();
        if (line.ends_with(eol)) {
            m.held = true;
            n -= eol.size();
        }
        if (n && std::fwrite(line.data(), 1, n, f) != n && !m.write_err)
            m.write_err = errno ? errno : EIO;
        return;
    }
    if (m.name.empty() || m.value.size() > CGI_VALUE_FULL) return;
    if (line.ends_with("\r\r\n")) line.erase(line.size() - 3, 1);
    m.value.append(line, 0, std::min(line.size(), CGI_VALUE_MAX - m.value.size()));
}


void log_environment()
{
    for (char** e = environ; e && *e; ++e) {
        std::string_view s(*e);
        // Cookies carry the session token and the remember-me signature; a
        // login by query carries the password.
        if (s.starts_with("HTTP_COOKIE=") || s.starts_with("HTTP_AUTHORIZATION=")) {
            std::string n(s.substr(0, s.find('=')));
            imsg("%s=****\n", n.c_str());
        } else if (s.starts_with("QUERY_STRING=")) {
            imsg("QUERY_STRING=%s\n", cgi_mask_query(s.substr(13)).c_str());
        } else {
            imsg("%s\n", *e);
        }
    }
}

// Multipart body: parts between the boundary markers; a part with a file
// name goes to its upload slot's file, any other into its field's value.
void form_get_mime(const std::string& ctype, long long len)
{
    mime_state m;
    m.text_stdin = ini_true(INI_TEXT_STDIN) != 0;
    m.log = ini_log("form");

    std::string boundary;
    if (auto b = ctype.find("boundary="); b != std::string::npos)
        boundary = get_quote(std::string_view(ctype).substr(b + 9));
    cut_nul(boundary);
    if (boundary.empty()) {
        emsg(lang_get("E9: Can't find boundary in mime contents %s"), ctype.c_str());
        log_environment();
        boundary = "none";
    }
    if (m.log) imsg("Got boundary (%s) \n", boundary.c_str());
    const std::string open_marker = "--" + boundary;
    const std::string close_marker = open_marker + "--";

    body_reader rd{body_stream(), len, {}, 0, {}};
    std::string line;
    bool at_line_start = true;
    while (rd.line(line)) {
        bool line_start = at_line_start;
        at_line_start = line.back() == '\n';
        if (m.text_stdin && line.ends_with("\r\n")) line.erase(line.size() - 2, 1);
        if (m.log && m.logged < CGI_LOG_LINES_MAX) {
            if (!m.in_headers && is_secret(m.name))
                imsg("Line length %d %s ****", static_cast<int>(line.size()), m.name.c_str());
            else
                // A body that does not parse into parts may still carry
                // "pass=..." words: masked as in a URL-encoded body.
                imsg("Line length %d %s", static_cast<int>(line.size()), cgi_mask_query(line).c_str());
            m.logged += line.size();
        }
        // Markers and headers count only at the start of a line, so text
        // in a long line that happens to follow a read boundary is content.
        if (line_start && line.starts_with(close_marker)) {
            end_part(m);
            break;
        }
        if (line_start && line.starts_with(open_marker)) {
            if (m.log) imsg("Found Boundary %s", line.c_str());
            end_part(m);
            m.in_headers = true;
            continue;
        }
        if (m.in_headers) {
            if (line_start) mime_header(m, line);
            continue;
        }
        mime_body(m, line);
    }
    if (m.file) close_upload(m);
    if (m.log) imsg("cl = %d\n", static_cast<int>(rd.remaining));
}

}  // namespace

std::string cgi_mask_query(std::string_view q)
{
    std::string out, word, name, value;
    std::size_t b = 0;
    while (b <= q.size()) {
        std::size_t e = std::min(q.find('&', b), q.size());
        std::string_view raw = q.substr(b, e - b);
        word = raw;
        split_word(word, name, value);
        if (is_secret(name))
            out.append(raw.substr(0, raw.find('='))).append("=****");
        else
            out.append(raw);
        if (e < q.size()) out += '&';
        b = e + 1;
    }
    return out;
}

std::string mygetenv(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

int query_get()
{
    std::string text = mygetenv("QUERY_STRING");
    if (text.empty()) text = g_req.cmdline_query;
    if (text.empty()) return 1;
    if (text.size() > CGI_QUERY_MAX) return 0;

    if (auto p = text.find("newframe="); p != std::string::npos) {
        std::string docmd = text;
        docmd.erase(p, std::min<std::size_t>(10, docmd.size() - p));
        var_set_marked("docmd", docmd);
    }

    std::string line = text.substr(0, CGI_QUERY_COPY);
    std::string name, value;
    while (!line.empty()) {
        if (g_cgi.query.size() >= static_cast<std::size_t>(CGI_STORE_MAX)) break;
        std::string word = getword(CGI_QWORD_MAX + 1, line, '&');
        if (word.starts_with("amp;")) word.erase(0, 4);
        split_word(word, name, value);
        if (auto q = name.find('?'); q != std::string::npos) name.erase(0, q + 1);
        store_add(g_cgi.query, std::move(name), std::move(value));
    }
    return 1;
}

int form_get()
{
    std::string ctype = mygetenv("CONTENT_TYPE");
    long long len = content_length();
    if (ctype.find("multipart/form-data") != std::string::npos)
        form_get_mime(ctype, len);
    else
        form_get_url(ctype, len);
    return 1;
}

const std::string* nquery_find(std::string_view name) { return store_find(g_cgi.query, name); }

const std::string& query_find(std::string_view name)
{
    auto* v = nquery_find(name);
    return v ? *v : empty;
}

const std::string* nform_find(std::string_view name)
{
    if (auto* v = store_find(g_cgi.form, name)) return v;
    return nquery_find(name);
}

const std::string& form_find(std::string_view name)
{
    auto* v = nform_find(name);
    return v ? *v : empty;
}

const std::string* nform_findi(std::string_view name, int i) { return nform_find(name_with(name, i)); }

const std::string& form_findi(std::string_view name, int i)
{
    auto* v = nform_findi(name, i);
    return v ? *v : empty;
}

const std::string& form_find_i(std::string_view name, int i)
{
    auto* v = store_find(g_cgi.form, name_with(name, i));
    return v ? *v : empty;
}

const std::string& form_only(std::string_view name)
{
    auto* v = store_find(g_cgi.form, name);
    return v ? *v : empty;
}

const std::string* form_findn(std::string_view prefix)
{
    for (auto& [n, v] : g_cgi.form)
        if (n.starts_with(prefix)) return &n;
    return nullptr;
}

bool cgi_on(std::string_view value)
{
    return value.find("on") != std::string_view::npos || value.find("ON") != std::string_view::npos;
}

bool form_true(std::string_view name) { return cgi_on(form_find(name)); }

bool form_truei(std::string_view name, int i)
{
    return form_findi(name, i).find("on") != std::string::npos;
}

// Calls fn for each non-empty piece of text between CR and LF characters.
template <class Fn>
static void each_line(std::string_view text, Fn fn)
{
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find_first_of("\r\n", b);
        if (e == std::string_view::npos) e = text.size();
        if (e > b) fn(text.substr(b, e - b));
        b = e + 1;
    }
}

int form_get_list(std::string_view name, std::unique_ptr<litem>& list)
{
    const std::string* v = nform_find(name);
    if (!v) return 0;
    std::string copy = *v;
    list.reset();
    each_line(copy, [&](std::string_view piece) { add_litem(list, piece); });
    return 1;
}

void form_find_list(std::string_view name, link_list* list)
{
    list_clear_dealloc(list);
    const std::string* v = nullptr;
    for (auto& [n, val] : g_cgi.form)
        if (n == name) v = &val;
    if (!v) v = nquery_find(name);
    if (!v) return;
    each_line(*v, [&](std::string_view piece) {
        auto item = std::make_unique<std::string>(piece);
        if (list_add(list, item.get())) item.release();
    });
}

void form_put(std::string_view name, std::string_view value)
{
    if (!store_put(g_cgi.form, name, value)) imsg("Too many entries in form_put ignoring rest");
}

void query_put(std::string_view name, std::string_view value) { store_put(g_cgi.query, name, value); }

int form_n() { return static_cast<int>(g_cgi.form.size()); }

const std::string* form_get_pair(int i, std::string& name, std::string& value)
{
    if (i < 0 || i >= form_n()) return nullptr;
    auto& [n, v] = g_cgi.form[static_cast<std::size_t>(i)];
    name = n.substr(0, CGI_PAIR_MAX);
    value = v.substr(0, CGI_PAIR_MAX);
    return &name;
}

void query_log()
{
    int i = 0;
    for (auto& [n, v] : g_cgi.query) {
        imsg("query_log: %d %s =  %s", i++, n.c_str(), is_secret(n) ? "****" : v.c_str());
    }
}

int clear_vars()
{
    const std::string& prefix = wm_ini_get(INI_USER_PREFIX);
    std::string list = form_find("clear_uvars");
    int count = 0;
    std::size_t b = 0;
    while (b < list.size()) {
        std::size_t e = list.find_first_of(", ", b);
        if (e == std::string::npos) e = list.size();
        std::string piece = list.substr(b, e - b);
        if (!piece.empty() && piece.starts_with(prefix)) {
            var_set(piece, "");
            ++count;
        }
        b = e + 1;
    }
    return count;
}

static int copy_user_vars(const store& st)
{
    const std::string& prefix = wm_ini_get(INI_USER_PREFIX);
    int count = 0;
    for (auto& [n, v] : st) {
        if (!n.empty() && n.starts_with(prefix)) {
            var_set_marked(n, v);
            ++count;
        }
    }
    return count;
}

int form_user_prefix() { return copy_user_vars(g_cgi.form); }
int query_user_prefix() { return copy_user_vars(g_cgi.query); }

const std::string& attach_fname(int i) { return slot_of(i).fname; }
const std::string& attach_type(int i) { return slot_of(i).a_type; }
const std::string& attach_name(int i) { return slot_of(i).a_name; }

void plustospace(std::string& text) { std::replace(text.begin(), text.end(), '+', ' '); }

void unescape_url(std::string& text)
{
    // The two characters after "%" are taken as hex digits unchecked.
    if (text.find('%') != std::string::npos) text = nl_percent_decode(text, NL_PCT_LOOSE);
}

void convert_crlf(std::string& text) { std::erase(text, '\r'); }

std::string getword(std::size_t max, std::string& line, char stop)
{
    std::size_t e = line.find(stop);
    std::string word = line.substr(0, std::min(e, line.size()));
    if (max == 0)
        word.clear();
    else
        cut_at(word, max - 1);
    if (e == std::string::npos)
        line.clear();
    else
        line.erase(0, e + 1);
    return word;
}

std::string makeword(std::string& line, char stop)
{
    return getword(std::string::npos, line, stop);
}

std::string get_quote(std::string_view text)
{
    std::string_view v;
    if (!text.empty() && text[0] == '"') {
        text.remove_prefix(1);
        v = text.substr(0, text.find('"'));
    } else {
        v = text.substr(0, text.find_first_of(" ;,\n"));
    }
    return std::string(v.substr(0, CGI_QUOTE_MAX));
}

std::string get_cookie(std::string_view name)
{
    std::string want = (std::string(name) + "=").substr(0, COOKIE_NAME_MAX);
    std::string all = mygetenv("HTTP_COOKIE");
    std::size_t pos = 0;
    for (;;) {
        pos = all.find(want, pos);
        if (pos == std::string::npos) break;
        // Only at the start of a cookie: "xutok=" is not "utok=".
        if (pos == 0 || all[pos - 1] == ';' || all[pos - 1] == ' ' || all[pos - 1] == '\t') break;
        pos++;
    }
    if (pos == std::string::npos) {
        if (all.size() > 8) imsg("Can't find cookie %s in the request", want.c_str());
        return "";
    }
    std::size_t start = pos + want.size();
    std::size_t semi = all.find(';', start);
    std::string value;
    if (semi != std::string::npos) {
        if (semi - start > COOKIE_VALUE_MAX) {
            imsg("Cookie %s in the request too long", want.c_str());
            return "";
        }
        value = all.substr(start, semi - start);
    } else {
        value = all.substr(start, COOKIE_VALUE_MAX);
    }
    if (ini_log("cookie"))
        imsg("get_cookie: %s = %zu characters", std::string(name).c_str(), value.size());
    return value;
}

int ispressed(std::string_view name)
{
    std::string n(name);
    if (form_find(n).empty()) {
        n += ".x";
        if (form_find(n).empty()) return 0;
    }
    imsg("p=%s", n.c_str());
    return 1;
}
