// The text of an outgoing message (see outmsg.h).
#include "outmsg.h"

#include "cgilib.h"
#include "decode.h"
#include "ini.h"
#include "lang.h"
#include "lib_spawn.h"
#include "mime.h"
#include "mime64.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "tcplib.h"
#include "user.h"
#include "userdir.h"
#include "diag.h"
#include "version.h"
#include "wpgp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

outmsg_state g_outmsg;

void outmsg_reset()
{
    if (!g_outmsg.work_file.empty()) unlink(g_outmsg.work_file.c_str());
    g_outmsg = outmsg_state{};
}

// ---- The writer -------------------------------------------------------------

msg_out::msg_out(sink_fn sink) : sink_(std::move(sink)) { buf_.reserve(OM_FLUSH_AT + 4096); }

void msg_out::put(std::string_view s, bool copy)
{
    std::FILE* c = copy ? copy_ : nullptr;
    std::size_t i = 0;
    while (i < s.size()) {
        if (cr_) {
            cr_ = false;
            if (s[i] == '\n') {  // the LF of a CR LF split across two texts
                i++;
                continue;
            }
        }
        if (at_start_ && s[i] == '.') buf_ += '.';
        at_start_ = false;
        const std::size_t j = s.find_first_of("\r\n", i);
        const std::string_view seg = s.substr(i, j == std::string_view::npos ? s.size() - i : j - i);
        buf_ += seg;
        if (c) std::fwrite(seg.data(), 1, seg.size(), c);
        if (j == std::string_view::npos) break;
        buf_ += "\r\n";
        if (c) std::fputc('\n', c);
        at_start_ = true;
        cr_ = s[j] == '\r';
        i = j + 1;
    }
}

void msg_out::text(std::string_view s, bool copy, bool log)
{
    if (log && g_tcp.glog_send) {
        std::string l = tcp_log_line(s, false);
        if (!l.empty()) imsg("%s", l.c_str());
    }
    put(s, copy);
    if (buf_.size() >= OM_FLUSH_AT) (void)flush();
}

void msg_out::line(std::string_view s, bool copy, bool log)
{
    text(s, copy, log);
    put("\r\n", copy);
}

void msg_out::raw(std::string_view s)
{
    if (s.empty()) return;
    cr_ = false;
    buf_ += s;
    at_start_ = s.back() == '\n';
    if (buf_.size() >= OM_FLUSH_AT) (void)flush();
}

bool msg_out::flush()
{
    if (!ok_) {
        buf_.clear();
        return false;
    }
    if (buf_.empty()) return true;
    ok_ = sink_(buf_);
    if (ok_) sent_ += buf_.size();
    buf_.clear();
    return ok_;
}

bool msg_out::finish()
{
    if (!at_start_) put("\r\n", true);
    buf_ += ".\r\n";
    at_start_ = true;
    return flush();
}

msg_out::sink_fn msg_out_socket(int sock, int seconds)
{
    timeval tv{};
    tv.tv_sec = seconds > 0 ? seconds : 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return [sock](std::string_view data) {
        while (!data.empty()) {
            ssize_t n = send(sock, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                tcp_lasterror();
                imsg("Socket write failed\n");
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
}

// ---- Header texts -----------------------------------------------------------

namespace {

bool is_8bit(unsigned char c) { return c >= 0x80; }

bool has_8bit(std::string_view s)
{
    for (unsigned char c : s)
        if (is_8bit(c)) return true;
    return false;
}

bool ieq(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncmpnc(a, b, a.size()) == 0;
}

// A character of a MIME token (RFC 2045: no control, blank or tspecial).
bool token_char(unsigned char c)
{
    return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
                                       std::string_view::npos;
}

bool is_token(std::string_view s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!token_char(c)) return false;
    return true;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(std::string_view ct)
{
    return nl_lower(nl_trim(ct.substr(0, ct.find(';')), " \t"));
}

bool header_byte_ok(unsigned char c) { return !(c < 0x20 && c != '\t' && c != 0x1b) && c != 0x7f; }

// Encoded words begin and end at blanks and at the characters that delimit
// addresses, so that a name never swallows the address after it.
bool word_end(char c)
{
    return c == ' ' || c == '\t' || c == '"' || c == '<' || c == '>' || c == ',' || c == '(' || c == ')';
}

// The header-word encoder's output, bounded and folded.
struct word_writer {
    std::string out;
    std::size_t col = 0;
    int fold = 0;
    bool full = false;

    void plain(std::string_view p)
    {
        if (full) return;
        if (out.size() + p.size() > OM_HEADER_MAX) {
            p = p.substr(0, OM_HEADER_MAX - out.size());
            full = true;
        }
        out += p;
        col += p.size();
    }
    // One encoded word; `after_word` when it follows another word of the
    // same run (a blank between them is not part of the text).
    bool word(std::string_view charset, std::string_view bytes, bool after_word)
    {
        if (full) return false;
        std::string b64;
        sencode_base64(bytes, b64);
        std::string w = "=?" + std::string(charset) + "?B?" + b64 + "?=";
        std::string piece;
        // A fold is made only of white space that is there: the blank
        // before the word, or the one between two words of a run.
        const bool blank_before = after_word || (!out.empty() && out.back() == ' ');
        const bool fold_here = fold > 0 && col > 0 && blank_before &&
                               col + w.size() + (after_word ? 1 : 0) > static_cast<std::size_t>(fold);
        if (fold_here) {
            // The blank before the word becomes the fold.
            if (!after_word && !out.empty() && out.back() == ' ') out.pop_back();
            piece = "\r\n " + w;
        } else {
            piece = (after_word ? " " : "") + w;
        }
        if (out.size() + piece.size() > OM_HEADER_MAX) {
            full = true;
            return false;
        }
        out += piece;
        col = fold_here ? 1 + w.size() : col + piece.size();
        return true;
    }
    // A run of bytes as encoded words of at most OM_WORD_MAX characters;
    // UTF-8 characters are kept whole; a stateful charset stays one word.
    void run(std::string_view charset, std::string_view bytes, bool split, bool after = false)
    {
        const std::size_t room = OM_WORD_MAX > 7 + charset.size() ? OM_WORD_MAX - 7 - charset.size() : 0;
        std::size_t per = room / 4 * 3;
        if (!split || per == 0) per = bytes.size();
        const bool utf8 = ieq(charset, "utf-8") || ieq(charset, "utf8");
        while (!bytes.empty()) {
            std::size_t n = std::min(per, bytes.size());
            if (utf8 && n < bytes.size()) {
                std::size_t k = n;
                while (k > 0 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) k--;
                if (k > 0) n = k;
            }
            if (!word(charset, bytes.substr(0, n), after)) return;
            after = true;
            bytes.remove_prefix(n);
        }
    }
};

// Start of the word that holds position j (words end at blanks and quotes).
std::size_t word_start(std::string_view t, std::size_t from, std::size_t j)
{
    while (j > from && !word_end(t[j - 1])) j--;
    return j;
}

std::size_t word_finish(std::string_view t, std::size_t j)
{
    while (j < t.size() && !word_end(t[j])) j++;
    return j;
}

// The end of a run that starts with the word at ws: the following words
// join it as long as each holds an 8-bit byte.
std::size_t run_end(std::string_view t, std::size_t ws)
{
    std::size_t e = word_finish(t, ws);
    for (;;) {
        std::size_t k = e;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) k++;
        if (k == e || k >= t.size()) return e;
        const std::size_t ne = word_finish(t, k);
        if (ne == k || !has_8bit(t.substr(k, ne - k))) return e;
        e = ne;
    }
}

// An ISO-2022-JP stretch at j: "ESC $", then "ESC (" and one more byte.
// The end of the stretch, or npos.
std::size_t jp_end(std::string_view t, std::size_t j)
{
    if (t.substr(j, 2) != "\x1b$") return std::string_view::npos;
    const std::size_t back = t.find("\x1b(", j + 2);
    if (back == std::string_view::npos || back + 2 >= t.size()) return std::string_view::npos;
    return back + 3;
}

}  // namespace

std::string out_charset(std::string_view content_type)
{
    std::string lower = nl_lower(content_type);
    std::size_t p = lower.find("charset=");
    if (p == std::string::npos) return std::string(OM_DEFAULT_CHARSET);
    std::string_view v = content_type.substr(p + 8);
    std::string cs;
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        cs = std::string(v.substr(0, v.find('"')));
    } else {
        std::size_t e = 0;
        while (e < v.size() && token_char(static_cast<unsigned char>(v[e]))) e++;
        cs = std::string(v.substr(0, e));
    }
    cs.resize(std::min(cs.size(), OM_CHARSET_MAX));
    return cs.empty() ? std::string(OM_DEFAULT_CHARSET) : cs;
}

int out_type_ok(std::string_view ct)
{
    const std::size_t semi = ct.find(';');
    const std::string media = media_type(ct);
    if (media != "text/plain" && media != "text/html") return 0;
    if (semi == std::string_view::npos) return 1;
    std::string_view p = nl_trim(ct.substr(semi + 1), " \t");
    if (p.size() < 8 || strncmpnc(p.substr(0, 8), "charset=", 8) != 0) return 0;
    std::string_view v = p.substr(8);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return is_token(v) ? 1 : 0;
}

int out_header_ok(std::string_view value)
{
    for (unsigned char c : value)
        if (!header_byte_ok(c)) return 0;
    if (value.find("=?") == std::string_view::npos) return 1;
    std::string decoded;
    decode_rfc1522(value, decoded, value.size() + 2);
    for (unsigned char c : decoded)
        if (!header_byte_ok(c)) return 0;
    return 1;
}

std::string out_rfc1522(std::string_view t, std::string_view charset, int fold)
{
    word_writer w;
    w.fold = fold;
    std::size_t i = 0;
    bool after_run = false;  // the text written last ends with an encoded word
    while (i < t.size() && !w.full) {
        // The next 8-bit byte, or the next ISO-2022-JP stretch.
        std::size_t j = i;
        std::size_t jp = std::string_view::npos;
        for (; j < t.size(); j++) {
            const unsigned char c = static_cast<unsigned char>(t[j]);
            if (is_8bit(c)) break;
            if (c == 0x1b && (jp = jp_end(t, j)) != std::string_view::npos) break;
        }
        if (j >= t.size()) {
            w.plain(t.substr(i));
            break;
        }
        std::size_t ws = word_start(t, i, j);
        // Blanks between two encoded words would be lost to a reader:
        // they travel inside the second word.
        const std::string_view between = t.substr(i, ws - i);
        const bool joined =
            after_run && !between.empty() && between.find_first_not_of(" \t") == std::string_view::npos;
        if (joined) ws = i;
        else w.plain(between);
        if (jp != std::string_view::npos) {
            const std::size_t e = word_finish(t, jp);
            w.run("ISO-2022-JP", t.substr(ws, e - ws), false, joined);
            i = e;
        } else {
            const std::size_t e = run_end(t, ws);
            w.run(charset, t.substr(ws, e - ws), true, joined);
            i = e;
        }
        after_run = true;
    }
    return w.out;
}

std::string out_rfc1522s(std::string_view text)
{
    return out_rfc1522(text, out_charset(form_find("content_type").substr(0, OM_CTYPE_MAX)),
                          out_send_wrap());
}

std::string out_display_name(std::string_view name)
{
    if (has_8bit(name)) {
        word_writer w;
        w.fold = out_send_wrap();
        w.col = 6;  // after "From: "
        w.run(out_charset(form_find("content_type").substr(0, OM_CTYPE_MAX)), name, true);
        return w.out;
    }
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    return q;
}

std::string out_msgid_list(std::string_view text, std::size_t max_ids)
{
    std::vector<std::string_view> ids;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::size_t e = text.find('>', i + 1);
        if (e == std::string_view::npos) break;
        const std::string_view id = text.substr(i, e - i + 1);
        bool ok = id.size() > 2 && id.size() <= OM_MID_MAX;
        // The characters of an id: atext, ".", "@" and the brackets of a
        // domain literal; quotes, parentheses and the like never.
        for (std::size_t k = 1; ok && k + 1 < id.size(); k++) {
            const unsigned char c = static_cast<unsigned char>(id[k]);
            ok = c > 0x20 && c < 0x7f && std::string_view("\"(),:;<\\").find(static_cast<char>(c)) == std::string_view::npos;
        }
        if (ok) ids.push_back(id);
        i = ok ? e + 1 : i + 1;
    }
    if (ids.size() > max_ids) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(max_ids));
    std::string out;
    std::size_t col = 0;
    for (std::string_view id : ids) {
        if (!out.empty()) {
            if (col + 1 + id.size() > OM_FOLD_AT) {
                out += "\r\n";
                col = 0;
            }
            out += ' ';
            col++;
        }
        out += id;
        col += id.size();
    }
    return out;
}

std::string out_email_date_of(time_t when)
{
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm lt{};
    localtime_r(&when, &lt);
    std::string out;
    const std::string& zone = wm_ini_get(INI_TIMEZONE);
    const char* day = days[lt.tm_wday % 7];
    const char* mon = months[lt.tm_mon % 12];
    if (!zone.empty()) {
        format_max(out, OM_DATE_MAX, "%s, %d %s %d %02d:%02d:%02d %s", day, lt.tm_mday, mon,
                   lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, zone.c_str());
    } else if (lt.tm_gmtoff == 0) {
        format_max(out, OM_DATE_MAX, "%s, %d %s %d %02d:%02d:%02d GMT", day, lt.tm_mday, mon,
                   lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
    } else {
        const long mins = lt.tm_gmtoff / 60;
        const int off = static_cast<int>(mins / 60 * 100 + mins % 60);
        format_max(out, OM_DATE_MAX, "%s, %d %s %d %02d:%02d:%02d %+05d", day, lt.tm_mday, mon,
                   lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, off);
    }
    return out;
}

std::string out_email_date()
{
    const std::string& given = form_find("send_date");
    if (!given.empty()) return given.substr(0, OM_DATE_MAX);
    return out_email_date_of(time(nullptr));
}

std::string out_email_mid()
{
    std::string out;
    format_max(out, OM_MID_MAX, "<%lx.%x.%d@%s>", static_cast<unsigned long>(time(nullptr)),
               static_cast<unsigned>(getpid()), g_outmsg.mid_count++, user_domain().c_str());
    return out;
}

std::string out_boundary()
{
    std::string out;
    format_max(out, OM_BOUNDARY_MAX, "-=_%s%lx", tcp_hostname().c_str(),
               static_cast<unsigned long>(time(nullptr)));
    return out;
}

// ---- Body texts -------------------------------------------------------------

int out_send_wrap() { return ini_number(INI_SEND_WRAP); }

void out_wrap(std::string& text)
{
    const int wrap = out_send_wrap();
    if (wrap <= 0 || text.empty()) return;
    int count = 0;
    for (char& c : text) {
        if (c == 0x1b) return;
        if (count > wrap && (c == ' ' || c == '\t' || c == '\v' || c == '\f')) c = '\n';
        if (c == '\r' || c == '\n') count = 0;
        count++;
    }
}

int out_printable(std::string_view text)
{
    for (unsigned char c : text)
        if (!((c >= 0x20 && c <= 0x7F) || c == '\r' || c == '\n' || c == '\t' || c == 0x1b)) return 0;
    return 1;
}

std::string out_qprint(std::string_view line)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(line.size() + line.size() / 2 + 8);
    std::size_t col = 0;
    char piece[3];
    for (std::size_t i = 0; i < line.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        std::size_t n;
        if ((c >= 0x21 && c <= 0x7E && c != '=') || (c == ' ' && !last)) {
            piece[0] = static_cast<char>(c);
            n = 1;
        } else {
            piece[0] = '=';
            piece[1] = hex[c >> 4];
            piece[2] = hex[c & 15];
            n = 3;
        }
        // Room for the "=" of a soft break, except on the line's last piece.
        if (col + n > OM_QP_LINE - 1 && !(last && col + n <= OM_QP_LINE)) {
            out += "=\r\n";
            col = 0;
        }
        out.append(piece, n);
        col += n;
    }
    return out;
}

std::string out_tocrlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::vector<std::string> out_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t j = text.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            lines.emplace_back(text.substr(i));
            return lines;
        }
        lines.emplace_back(text.substr(i, j - i));
        i = j + 1;
        if (text[j] == '\r' && i < text.size() && text[i] == '\n') i++;
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

namespace {

// A line cut at its first CR and its first LF.
std::string_view cut_eol(std::string_view l)
{
    return l.substr(0, l.find_first_of("\r\n"));
}

void info_log(std::string_view text) { imsg("%.*s", static_cast<int>(text.size()), text.data()); }

}  // namespace

std::vector<std::string> out_body_add_file(std::string_view name)
{
    std::vector<std::string> lines;
    if (name.find('\\') != std::string_view::npos) {
        imsg("body_add_file: \\ not allowed in body_add @");
        return lines;
    }
    if (name.find('/') != std::string_view::npos) {
        imsg("body_add_file: / not allowed in body_add @");
        return lines;
    }
    if (name.find("..") != std::string_view::npos) {
        imsg("body_add_file: .. not allowed in body_add @");
        return lines;
    }
    std::string path;
    format_max(path, 402, "%.200s/%.200s", get_tpl_dir().c_str(), std::string(name).c_str());
    file_ptr f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
        imsg("body_add_file: unable to open body_add file (%.200s) (%.200s)\n", path.c_str(),
             std::strerror(errno));
        return lines;
    }
    std::string l;
    std::size_t total = 0;
    while (nl_getline(f.get(), l, OM_ADD_FILE_LINE) && total < OM_ADD_MAX) {
        lines.emplace_back(cut_eol(l));
        total += l.size();
    }
    return lines;
}

std::vector<std::string> out_body_add_spawn(std::string_view command)
{
    std::vector<std::string> lines;
    sp_init(info_log, info_log, info_log);
    sp_ptr h = sp_do(command);
    if (!h) {
        emsg("body_add_spawn: spawn (%.200s) failed: %.200s", std::string(command).c_str(),
             sp_msg(nullptr).c_str());
        return lines;
    }
    std::string l;
    std::size_t total = 0;
    int r = sp_gets(h.get(), l, OM_ADD_SPAWN_LINE + 1, OM_ADD_FIRST_WAIT);
    // Each further line is waited for briefly: a command that writes its
    // lines one by one must not lose those that come a moment later.
    while (r > 0 && total < OM_ADD_MAX) {
        lines.emplace_back(cut_eol(l));
        total += l.size();
        r = sp_gets(h.get(), l, OM_ADD_SPAWN_LINE + 1, OM_ADD_LINE_WAIT);
    }
    if (r == -2)
        imsg("body_add_spawn: Timeout waiting for output from (%.200s)", std::string(command).c_str());
    else if (r <= 0)
        imsg("body_add_spawn: pipe closed=109/err %.200s reading from (%.200s)", sp_msg(h.get()).c_str(),
             std::string(command).c_str());
    sp_close(h);
    return lines;
}

// ---- Attachments ------------------------------------------------------------

namespace {

std::string upload_field(int i) { return i == 0 ? std::string("attach") : "attach" + std::to_string(i + 1); }

// A parameter value in double quotes, '"' and '\' escaped.
std::string quoted(std::string_view v)
{
    std::string q;
    for (char c : v) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q;
}

bool type_ok(std::string_view t)
{
    const std::size_t slash = t.find('/');
    return slash != std::string_view::npos && is_token(t.substr(0, slash)) && is_token(t.substr(slash + 1));
}

}  // namespace

std::vector<out_upload> out_check_attachments()
{
    std::vector<out_upload> accepted;
    std::array<bool, CGI_SLOTS> used{};
    long long total = 0;
    for (int i = 0; i < OM_UPLOADS; i++) {
        const std::string& value = form_find(upload_field(i));
        if (value.empty()) continue;
        // Only a file this request uploaded is ever read: a field value is
        // never taken as a path.
        int slot = -1;
        for (int k = 0; k < CGI_SLOTS; k++)
            if (!used[static_cast<std::size_t>(k)] && !attach_fname(k).empty() && attach_fname(k) == value) slot = k;
        if (slot < 0) {
            imsg("attach field %d names no upload of this request", i);
            continue;
        }
        used[static_cast<std::size_t>(slot)] = true;
        struct stat st{};
        if (stat(value.c_str(), &st) != 0 || st.st_size < OM_UPLOAD_MIN) continue;
        total += st.st_size;
        if (g_user.umax_attach != 0 && total / 1024 > g_user.umax_attach) {
            emsg(lang_get("E19: Attach file %d (%s) %d kbytes too large to send\n"), i,
                 std::string(mime_nopath(attach_name(slot))).c_str(), static_cast<int>(st.st_size / 1024));
            imsg("Removing %s %d\n", value.c_str(), unlink(value.c_str()));
            continue;
        }
        imsg("attach file %d (%s) %d bytes\n", i, value.c_str(), static_cast<int>(st.st_size));
        accepted.push_back({i, slot, static_cast<long long>(st.st_size)});
    }
    return accepted;
}

const std::string& out_temp_fname()
{
    if (!g_outmsg.work_file.empty()) return g_outmsg.work_file;
    std::string area = wm_ini_get(INI_TEMP_AREA);
    ifix_slash(area);
    std::string path = area.empty() ? file_work("teXXXXXX.tmp") : area + "/teXXXXXX.tmp";
    if (!nl_mkstemp(path, 4)) {
        imsg("temp file problem %s %s\n", path.c_str(), std::strerror(errno));
        return g_outmsg.work_file;
    }
    g_outmsg.work_file = path;
    return g_outmsg.work_file;
}

std::string out_upload_type(int slot)
{
    const std::string name = quoted(out_rfc1522s(mime_nopath(attach_name(slot))));
    const std::string& t = attach_type(slot);
    if (t.empty()) return "text/plain; name=\"" + name + "\"";
    if (!type_ok(t)) return "application/octet-stream; name=\"" + name + "\"";
    return t + "; name=\"" + name + "\"";
}

// ---- Preparing the message ----------------------------------------------------

namespace {

// Refuses a value that would break its header line.
bool checked(std::string_view label, std::string_view value)
{
    if (out_header_ok(value)) return true;
    f_error(lang_get("Send failed: a control character in %s\n"), std::string(label).c_str());
    return false;
}

bool needs_qp(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (!out_printable(l) || l.size() > OM_7BIT_LINE) return true;
    return false;
}

bool any_8bit(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (has_8bit(l)) return true;
    return false;
}

std::string login_address()
{
    return user_only_ns(g_user.xuser) + "@" + user_domain();
}

std::vector<std::string> added_text()
{
    const std::string& add = wm_ini_get(INI_BODY_ADD);
    if (add.empty()) return {};
    if (g_tcp.glog_send) imsg("r_send: body_add");
    if (add[0] == '@') return out_body_add_file(std::string_view(add).substr(1));
    if (add[0] == '~') return out_body_add_spawn(std::string_view(add).substr(1));
    if (add == "from_template") return out_lines(form_find("body_add"));
    return out_lines(add);
}

}  // namespace

int out_prepare(const out_request& rq, out_msg& m)
{
    m = out_msg{};
    const std::string& ct = rq.content_type;
    if (!ct.empty() && !out_type_ok(ct)) {
        f_error(lang_get("Send failed: content type not allowed %s\n"), ct.c_str());
        return 0;
    }
    const std::string& subject = form_find("subject");
    const std::string& priority = form_find("h_priority");
    const std::string& send_date = form_find("send_date");
    if (!checked("subject", subject) || !checked("send_date", send_date) ||
        !checked("h_priority", priority) || !checked("reply", rq.reply) || !checked("to", rq.to) ||
        !checked("cc", rq.cc) || !checked("real name", g_user.xreal_name) ||
        !checked("content_type", ct))
        return 0;
    for (const out_upload& u : rq.uploads)
        if (!checked("attachment name", attach_name(u.slot)) || !checked("attachment type", attach_type(u.slot)))
            return 0;

    m.text_type = ct.empty() ? std::string(OM_DEFAULT_TYPE) : ct;
    m.type_html = media_type(m.text_type) == "text/html";
    m.charset = out_charset(ct);
    m.html_charset = ct.empty() ? "iso-8859-1" : m.charset;
    m.suffix = rq.suffix;
    m.encrypt = rq.encrypt;

    std::string text = form_find("message");
    out_wrap(text);
    if (rq.encrypt) {
        std::optional<std::string> e = out_encrypt(text, form_find("pgpto"), form_find("send_sign"));
        if (!e) return 0;
        text = std::move(*e);
    }
    m.text_lines = out_lines(text);
    if (const std::string* html = nform_find("message_html")) {
        m.has_html = true;
        m.html_lines = out_lines(*html);
    }
    if (g_user.xaddsig) {
        std::string sig = out_tocrlf(g_user.xsig);
        sig.resize(std::min(sig.size(), OM_SIG_MAX));
        m.sig_lines = out_lines(sig + "\r\n");
    }
    m.add_lines = added_text();

    // The signature and the added text travel in the parts, so they count
    // in the choice of the encoding.
    const bool no_qp = ini_true(INI_NO_QUOTED_PRINTABLE);
    const bool extras = needs_qp(m.sig_lines) || needs_qp(m.add_lines);
    const bool text_qp = needs_qp(m.text_lines) || extras;
    m.qp = !no_qp && text_qp;
    m.qp_html = !no_qp && (text_qp || needs_qp(m.html_lines));
    m.eight_bit = no_qp && (any_8bit(m.text_lines) || any_8bit(m.html_lines) || any_8bit(m.sig_lines) ||
                            any_8bit(m.add_lines));

    m.uploads = rq.uploads;
    m.fwd_attachments = !form_find("fwdedit_attachments").empty();
    m.fwd_folder = form_find("fld");
    m.fwd_item = form_find("item");
    m.mixed = !m.uploads.empty() || m.fwd_attachments;
    m.boundary = out_boundary();
    m.alt_boundary = "-=+" + m.boundary.substr(3);
    m.add_pgp = form_true("send_addpgp");
    m.date = out_email_date();

    const int fold = out_send_wrap();
    auto enc = [&](std::string_view v) { return out_rfc1522(v, m.charset, fold); };
    auto& h = m.headers;
    const std::string login = login_address();
    if (ini_true(INI_FIX_FROM))
        h.emplace_back("From", login);
    else if (!g_user.xreal_name.empty() && rq.reply.find('<') == std::string::npos)
        h.emplace_back("From", out_display_name(g_user.xreal_name) + " <" + enc(rq.reply) + ">");
    else
        h.emplace_back("From", enc(rq.reply));
    if (!ini_true(INI_NO_SENDER)) h.emplace_back("Sender", login);
    h.emplace_back("Reply-to", enc(rq.reply));
    h.emplace_back("To", enc(rq.to));
    int lines = 1 + 4;
    if (!rq.cc.empty()) {
        h.emplace_back("Cc", enc(rq.cc));
        lines++;
    }
    if (rq.copy_to_self) {
        h.emplace_back("X-CC-Sender", rq.reply);
        lines++;
    }
    h.emplace_back("Date", m.date);
    h.emplace_back("Subject", enc(subject));
    lines += 2;
    if (!ini_true(INI_HIDE_X_MAILER)) {
        std::string advert = diag_resell("advert");
        h.emplace_back("X-Mailer", std::string(tarvel_product) + " Web to Mail Gateway " + tarvel_version +
                                       ", " + std::string(cut_eol(advert)));
        lines++;
    }
    if (!priority.empty()) h.emplace_back("Priority", priority);
    lines++;
    h.emplace_back("Message-id", out_email_mid());
    lines++;
    // A reply names the message it answers and the thread before it.
    const std::string answers = out_msgid_list(form_find("in_reply_to"), 1);
    if (!answers.empty()) {
        const std::string refs = out_msgid_list(form_find("references"), OM_REFS_MAX);
        h.emplace_back("In-Reply-To", answers);
        h.emplace_back("References", refs.empty() ? answers : refs);
        lines += 1 + static_cast<int>(std::count(refs.begin(), refs.end(), '\n')) + 1;
    }
    if (!ini_true(INI_HIDE_IP)) {
        h.emplace_back("X-User-Info", g_req.remote_addr);
        lines++;
    }
    if (!checked("X-Mailer", cut_eol(diag_resell("advert"))) || !checked("Sender", login) ||
        !checked("X-User-Info", g_req.remote_addr))
        return 0;
    lines += 1 + static_cast<int>(m.text_lines.size() + (m.has_html ? m.html_lines.size() : 0));
    m.lines = lines;
    return 1;
}

// ---- Writing the message --------------------------------------------------------

namespace {

std::string cte(bool qp, bool eight_bit)
{
    return qp ? "Content-Transfer-Encoding: quoted-printable"
              : eight_bit ? "Content-Transfer-Encoding: 8bit" : "Content-Transfer-Encoding: 7bit";
}

void part_line(msg_out& w, std::string_view l, std::string_view suffix, bool qp, bool copy = true)
{
    if (!qp) {
        w.text(l, copy);
        w.line(suffix, copy, false);
        return;
    }
    std::string t(l);
    t += suffix;
    w.line(out_qprint(t), copy);
}

// The signature and the added text after a part's own lines.
void extras(msg_out& w, const out_msg& m, bool qp, bool gbr_first)
{
    const std::string& gbr = g_req.gbr;
    if (g_user.xaddsig) {
        if (gbr_first) w.line(gbr);
        if (g_tcp.glog_send) imsg("r_send: add signature");
        for (const std::string& s : m.sig_lines) part_line(w, s, "", qp, false);
    }
    if (!wm_ini_get(INI_BODY_ADD).empty()) {
        if (gbr_first) w.line(gbr);
        for (const std::string& a : m.add_lines) part_line(w, a, "", qp);
    }
}

// The HTML part.
void do_msg_html(msg_out& w, const out_msg& m, std::string_view boundary)
{
    if (g_tcp.glog_send) imsg("r_send: msg_html");
    w.text("\r\n--" + std::string(boundary) + "\r\n");
    w.line("Content-Type: text/html; charset=\"" + m.html_charset + "\"");
    w.line(cte(m.qp_html, m.eight_bit));
    w.line("");
    for (const std::string& l : m.html_lines) part_line(w, l, m.suffix, m.qp_html);
    extras(w, m, m.qp_html, true);
    w.text("\r\n--" + std::string(boundary) + "--\r\n");
}

// One upload as base64 lines, read and encoded a block at a time.
// 0 done, 1 the file could not be opened, 2 reading or sending stopped.
int send_base64(msg_out& w, const std::string& path, std::string_view name)
{
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        f_error("temp attach file problem %s %s\n", std::string(name).c_str(), std::strerror(errno));
        return 1;
    }
    std::string block(OM_B64_BLOCK, '\0');
    std::string b64, lines;
    for (;;) {
        std::size_t got = 0;
        while (got < block.size()) {
            ssize_t n = read(fd.get(), block.data() + got, block.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                imsg("temp attach file problem %s %s\n", path.c_str(), std::strerror(errno));
                return 2;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        sencode_base64(std::string_view(block).substr(0, got), b64);
        lines.clear();
        for (std::size_t p = 0; p < b64.size(); p += B64_LINE) {
            lines.append(b64, p, B64_LINE);
            lines += "\r\n";
        }
        w.raw(lines);
        if (!w.ok()) return 2;
        if (got < block.size()) break;
    }
    return 0;
}

// The uploaded attachments: 0 done, 1 an upload or the work file could not
// be opened, 2 the attachments stopped early.
int send_attachments(msg_out& w, const out_msg& m, std::string_view boundary)
{
    if (m.uploads.empty()) return 0;
    for (const out_upload& u : m.uploads) {
        const std::string& path = attach_fname(u.slot);
        const std::string name = std::string(mime_nopath(attach_name(u.slot)));
        w.text("\r\n--" + std::string(boundary) + "\r\n");
        if (m.encrypt) {
            w.line("Content-Type: application/octet-stream; name=\"" + quoted(out_rfc1522s(name)) + "\"");
            w.line("Content-Transfer-Encoding: 7bit");
            w.line("");
            const std::string& work = out_temp_fname();
            if (work.empty()) {
                f_error("temp file problem %s %s\n", "", std::strerror(errno));
                return 1;
            }
            std::string msg;
            if (!wpgp_encrypt(user_fname("pgp"), form_find("pgpto"), form_find("send_sign"), path, work,
                              g_user.xdflt_key, msg)) {
                f_error(lang_get("Unable to encrypt data %s\n"), msg.c_str());
                return 1;
            }
            file_ptr f(std::fopen(work.c_str(), "rbe"));
            if (!f) return 2;
            std::string l;
            while (nl_getline(f.get(), l, 508)) w.line(cut_eol(l), false, false);
        } else {
            w.line("Content-Type: " + out_upload_type(u.slot));
            w.line("Content-Transfer-Encoding: base64");
            w.line("");
            if (int r = send_base64(w, path, name)) return r;
        }
        imsg("Removing %s %d\n", path.c_str(), unlink(path.c_str()));
    }
    w.text("\r\n--" + std::string(boundary) + "--\r\n");
    return w.ok() ? 0 : 2;
}

void pgp_signature(msg_out& w)
{
    file_ptr f(std::fopen(user_fname("pgp.sig").c_str(), "rbe"));
    if (!f) return;
    std::string l;
    while (nl_getline(f.get(), l, OM_PGP_LINE)) {
        if (!l.empty() && l.back() == '\n') l.pop_back();
        w.line(l, false);
    }
}

}  // namespace

int out_write(msg_out& w, const out_msg& m)
{
    for (const auto& [name, value] : m.headers) w.line(name + ": " + value);
    w.line("MIME-Version: 1.0");
    const std::string& outer = m.boundary;
    if (m.has_html || m.mixed) {
        const char* kind = m.has_html && !m.mixed ? "alternative" : "mixed";
        w.line(std::string("Content-Type: multipart/") + kind + ";\r\n\tboundary=\"" + outer + "\"");
        w.line("");
        w.line("This is a multi-part message in MIME format.");
        w.line("");
        w.line("--" + outer);
        if (m.has_html && m.mixed) {
            // Text and HTML are alternatives inside the mixed message.
            w.line("Content-Type: multipart/alternative;\r\n\tboundary=\"" + m.alt_boundary + "\"");
            w.line("");
            w.line("--" + m.alt_boundary);
        }
    }
    w.line("Content-Type: " + m.text_type);
    w.line(cte(m.qp, m.eight_bit));
    w.line("");

    for (const std::string& l : m.text_lines) part_line(w, l, m.suffix, m.qp);
    extras(w, m, m.qp, m.type_html);
    if (m.has_html) do_msg_html(w, m, m.mixed ? m.alt_boundary : outer);

    if (m.fwd_attachments) out_forward_attachments(w, outer, m.fwd_folder, m.fwd_item);
    if (m.mixed && m.uploads.empty()) w.text("\r\n--" + outer + "--\r\n");
    if (send_attachments(w, m, outer) != 0) return 0;
    if (m.add_pgp) pgp_signature(w);
    return w.ok() ? 1 : 0;
}

// ---- Forwarded attachments ----------------------------------------------------------

int out_forward_attachments(msg_out& w, std::string_view boundary, std::string_view folder, std::string_view item)
{
    if (!msg_get_item(folder, item)) {
        imsg("forward_attachments: get_item failed for original item (fld=%.200s,item=%.200s)\n",
             std::string(folder).c_str(), std::string(item).c_str());
        return 0;
    }
    constexpr std::size_t HEADER_LINES_MAX = 30;
    const std::string delimiter = "\r\n--" + std::string(boundary) + "\r\n";
    mime_boundary_clear();
    bool in_message_header = true, in_part_header = false, copying = false;
    std::vector<std::string_view> collected;
    msg_get_line_rewind();
    // Lines are taken whole, however long: a part travels as it was stored.
    while (std::optional<std::string_view> l = msg_get_line()) {
        const std::string_view line = *l;
        if (in_message_header) {
            mime_boundary_add(line);
            if (line.empty()) in_message_header = false;
            continue;
        }
        if (mime_boundary_check(line)) {
            copying = false;
            collected.clear();
            in_part_header = !mime_boundary_table.endbound;
            continue;
        }
        if (in_part_header) {
            mime_boundary_add(line);
            if (line.empty()) in_part_header = false;
            if (copying) {
                w.line(line);
                continue;
            }
            if (line.empty()) continue;  // a part that names no file is dropped
            if (collected.size() >= HEADER_LINES_MAX) {
                imsg("forward_attachments: too many headers, filename not found, skipping attachment (%.300s)\n",
                     std::string(line).c_str());
                continue;
            }
            collected.push_back(line);
            if (line.find("name=") != std::string_view::npos) {
                copying = true;
                w.text(delimiter);
                for (std::string_view c : collected) w.line(c);
            }
            continue;
        }
        if (copying) w.line(line);
    }
    return 1;
}

// ---- Encryption ------------------------------------------------------------------

std::optional<std::string> out_encrypt(std::string_view text, std::string_view recipients, std::string_view sign)
{
    std::string in = user_fname("tmpXXXXXX");
    nl_fd fd = nl_mkstemp(in);
    if (!fd) {
        f_error("Cannot write temp file %s", std::strerror(errno));
        return std::nullopt;
    }
    nl_scope_exit drop([&in] { unlink(in.c_str()); });
    std::string body;
    for (const std::string& l : out_lines(text)) {
        body += l;
        body += '\n';
    }
    if (!nl_write_all(fd.get(), body)) {
        f_error("Cannot write temp file %s", std::strerror(errno));
        return std::nullopt;
    }
    fd.reset();
    const std::string& work = out_temp_fname();
    std::string msg;
    if (work.empty() || !wpgp_encrypt(user_fname("pgp"), recipients, sign, in, work, g_user.xdflt_key, msg)) {
        f_error(lang_get("Unable to encrypt message %s\n"), msg.c_str());
        return std::nullopt;
    }
    file_ptr f(std::fopen(work.c_str(), "rbe"));
    if (!f) {
        f_error("Encrypted message was blank?\n");
        imsg("Could not read encrypted file %s\n", std::strerror(errno));
        return std::nullopt;
    }
    std::string out, l;
    while (nl_getline(f.get(), l, 1 << 16)) out += l;
    f.reset();
    unlink(work.c_str());
    if (out.empty()) {
        f_error("Encrypted message was blank?\n");
        return std::nullopt;
    }
    return out;
}
