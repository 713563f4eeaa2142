// Message files, flags, the message buffer and the index rebuild (see
// msgfile.h).
#include "msgfile.h"

#include "cgilib.h"
#include "fetch.h"
#include "fldops.h"
#include "fsio.h"
#include "head.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "wild.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

msg_buf_state msg_buf;

namespace {

// Flag words a stored message may bring into its record at a rebuild: none
// that deletes it, fetches it again, hides it or sends it elsewhere.
constexpr std::string_view mail_flags[] = {"unseen,", "read,", "file,", "replied,", "forwarded,", "bad,", "xdel,"};

std::string flags_from_mail(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        std::size_t c = text.find(',');
        std::string_view word = text.substr(0, c == std::string_view::npos ? text.size() : c + 1);
        text.remove_prefix(word.size());
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
        for (std::string_view ok : mail_flags)
            if (word == ok && out.find(ok) == std::string::npos) out.append(ok);
    }
    return out;
}

// A decimal number that is all of text (no sign, no blanks), in int range.
bool whole_number(std::string_view text, int& out)
{
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long long v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// The header block of a message file: lines cut at their first CR or LF
// and at MSG_HEAD_LINE_MAX characters, up to the first empty line.
std::vector<std::string> read_head(int fd)
{
    std::vector<std::string> lines;
    std::string line;
    char chunk[8192];
    bool cut = false;  // past the first CR, or past the length limit
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            const char c = chunk[i];
            if (c == '\n') {
                if (line.empty()) return lines;
                lines.push_back(std::move(line));
                line.clear();
                cut = false;
            } else if (cut) {
            } else if (c == '\r' || line.size() >= MSG_HEAD_LINE_MAX) {
                cut = true;
            } else {
                line.push_back(c);
            }
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The fields a message's own headers may fill at a rebuild: never the
// system's "_" fields or the delivering account's port.
bool header_field(int i) { return i != H_ID && h_names[i][0] != '_' && i != H_POP_PORT; }

bool frames_page()
{
    return !form_find("newframe").empty() && g_req.xisframes;
}

}  // namespace

void flag_add(std::string& flags, std::string_view word)
{
    if (flags.find(word) != std::string::npos) return;
    std::string n(word);
    n.append(flags);
    if (n.size() > FLAGS_MAX) n.resize(FLAGS_MAX);
    flags = std::move(n);
}

int flag_remove(std::string& flags, std::string_view word)
{
    if (word.empty()) return 0;
    std::size_t p = flags.find(word);
    if (p == std::string::npos) return 0;
    flags.erase(p, word.size());
    return 1;
}

void flag_add(idx_rec& rec, std::string_view word)
{
    if (rec.get(H_FLAGS).find(word) != std::string_view::npos) return;
    std::string f = rec.str(H_FLAGS);
    flag_add(f, word);
    rec.set(H_FLAGS, f);
}

int flag_remove(idx_rec& rec, std::string_view word)
{
    std::string f = rec.str(H_FLAGS);
    if (!flag_remove(f, word)) return 0;
    rec.set(H_FLAGS, f);
    return 1;
}

bool flag_has(const idx_rec& rec, std::string_view word)
{
    return rec.get(H_FLAGS).find(word) != std::string_view::npos;
}

void flags_add(int folder, int id, std::string_view word)
{
    if (!fld_readxov(folder)) return;
    idx_rec* r = fld_getrec(fld_findid(id));
    if (!r || flag_has(*r, word)) return;
    std::string f = r->str(H_FLAGS);
    f.append(word);
    if (f.size() > FLAGS_MAX) f.resize(FLAGS_MAX);
    r->set(H_FLAGS, f);
    fld_write(folder);
}

std::string fld_item(int folder, int id) { return fld_file(folder, "m_" + std::to_string(id) + ".dat"); }

std::string placeholder_text(const idx_rec& rec, std::string_view explanation)
{
    std::string t;
    if (!rec.empty(H_SUBJECT)) t.append("Subject: ").append(rec.get(H_SUBJECT)).append("\n");
    if (!rec.empty(H_DATE)) t.append("Date: ").append(rec.get(H_DATE)).append("\n");
    if (!rec.empty(H_FROM)) t.append("From: ").append(rec.get(H_FROM)).append("\n");
    t.append(PLACEHOLDER_FLAGS).append("\n\n");
    std::string e(explanation);
    for (char& c : e)
        if (c == '\r' || c == '\n') c = ' ';
    t.append(e).append("\n");
    return t;
}

bool is_placeholder(std::string_view text)
{
    if (text.size() > PLACEHOLDER_MAX) return false;
    constexpr std::string_view heads[] = {"Subject: ", "Date: ", "From: "};
    std::size_t next = 0;  // the first of heads that may still come
    for (;;) {
        std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return false;
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == PLACEHOLDER_FLAGS) break;
        bool ok = false;
        for (std::size_t i = next; i < std::size(heads) && !ok; i++)
            if (line.starts_with(heads[i])) {
                ok = true;
                next = i + 1;
            }
        if (!ok) return false;
    }
    // The empty line, then one explanation line and the end of the file.
    if (!text.starts_with("\n")) return false;
    text.remove_prefix(1);
    std::size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl + 1 == text.size();
}

void msg_add(std::string_view text)
{
    if (msg_buf.text.capacity() == 0) msg_buf.text.reserve(MSG_FIRST_ALLOC);
    msg_buf.text.append(text);
}

std::optional<std::string_view> get_line()
{
    if (msg_buf.atend || msg_buf.text.empty()) return std::nullopt;
    std::string_view t = msg_buf.text;
    std::size_t at = msg_buf.at;
    std::size_t e = t.find_first_of("\r\n", at);
    if (e == std::string_view::npos) {
        msg_buf.atend = true;
        msg_buf.at = t.size();
        return t.substr(at);
    }
    std::string_view line = t.substr(at, e - at);
    // CR LF ends a line; so does CR CR LF (a file that had CR LF itself),
    // a lone LF and a lone CR.
    std::size_t next = e + 1;
    if (t[e] == '\r') {
        if (next < t.size() && t[next] == '\n') next++;
        else if (next + 1 < t.size() && t[next] == '\r' && t[next + 1] == '\n') next += 2;
    }
    msg_buf.at = next;
    return line;
}

void get_line_reset() { msg_buf = msg_buf_state{}; }

void get_line_rewind()
{
    msg_buf.at = 0;
    msg_buf.atend = false;
}

namespace {

// Reads a whole message file into out with every LF as CR LF. The file is
// read twice in pieces, once to count its lines and once into a text of
// exactly the final size, so that a message is held once and never beside
// a copy of itself (nor in a text that grew by doubling). False with errno
// set when it cannot be read or is larger than MSG_FILE_MAX.
bool read_crlf(int fd, std::string& out)
{
    constexpr std::size_t PIECE = 1 << 16;
    char buf[PIECE];
    std::size_t size = 0, lfs = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > MSG_FILE_MAX) {
            errno = EFBIG;
            return false;
        }
        for (const char* p = buf; (p = static_cast<const char*>(memchr(p, '\n', static_cast<std::size_t>(buf + n - p))));
             p++)
            lfs++;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    std::string text;
    text.resize(size + lfs);
    std::size_t at = 0;
    for (std::size_t left = size; left > 0;) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank: what was read is kept
        left -= static_cast<std::size_t>(n);
        for (const char* p = buf; p < buf + n;) {
            const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<std::size_t>(buf + n - p)));
            const char* end = lf ? lf : buf + n;
            const std::size_t len = static_cast<std::size_t>(end - p);
            if (at + len + (lf ? 2 : 0) > text.size()) {  // the file grew: keep what fits
                left = 0;
                break;
            }
            std::memcpy(text.data() + at, p, len);
            at += len;
            if (!lf) break;
            text[at++] = '\r';
            text[at++] = '\n';
            p = lf + 1;
        }
    }
    text.resize(at);
    out = std::move(text);
    return true;
}

}  // namespace

nl_fd msg_open(int folder, int id, std::string& path)
{
    // A login proves the user as a session check does: the rules and the
    // child routing of the fetch at login read the messages they forward.
    if (!g_fld.proved && !user_checkauth()) return nl_fd();
    if (!fld_num_ok(folder) || id < 0) {
        path = std::to_string(folder) + "/" + std::to_string(id);
        f_error(lang_get("Can't read item file (%s) (%s) \n"), path.c_str(), strerror(ENOENT));
        return nl_fd();
    }
    path = fld_item(folder, id);
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) f_error(lang_get("Can't read item file (%s) (%s) \n"), path.c_str(), strerror(errno));
    return fd;
}

int get_item(int folder, int id)
{
    if (!g_fld.proved && !user_checkauth()) return 0;
    get_line_reset();
    std::string path;
    nl_fd fd = msg_open(folder, id, path);
    if (!fd) return 0;
    if (!read_crlf(fd.get(), msg_buf.text)) {
        f_error(lang_get("Can't read item file (%s) (%s) \n"), path.c_str(), strerror(errno));
        msg_buf.text.clear();
        return 0;
    }
    std::string& out = msg_buf.text;
    // A NUL is no text: later C string users would stop at it.
    if (out.find('\0') != std::string::npos) std::erase(out, '\0');
    imsg("Read message %d bytes\n", static_cast<int>(out.size()));
    readln_clear();
    return 1;
}

int get_item(std::string_view folder, std::string_view id)
{
    return get_item(nl_atoi(folder), id.empty() ? -1 : nl_atoi(id));
}

void rec_header_line(idx_rec& rec, std::string_view line, int& last)
{
    if (line.empty()) return;
    std::string value;
    if (line[0] == ' ' || line[0] == '\t') {
        // A continuation belongs to the line before it, and only when that
        // line filled a field.
        if (last >= 0) {
            value = rec.str(last);
            if (head_catv(value, line)) rec.set(last, value);
        }
        return;
    }
    last = -1;
    // The first header of a name counts; a later one of the same name (and
    // its continuation) is passed over.
    int field = -1;
    for (int i = H_XUIDL; i < NHEAD && field < 0; i++)
        if (header_field(i) && head_getv(h_names[i], value, line)) field = i;
    if (field < 0 && head_getv("priority:", value, line)) field = H_PRIORITY;
    if (field >= 0 && rec.empty(field)) {
        rec.set(field, value);
        last = field;
    }
}

void rec_from_headers(int fd, idx_rec& rec, std::string& mail_flags)
{
    int last = -1;
    for (const std::string& line : read_head(fd)) {
        if (line.starts_with("Tarvel_flags:")) {
            last = -1;
            std::string_view rest = std::string_view(line).substr(std::min<std::size_t>(14, line.size()));
            imsg("rebuild_index: Using tarvel_flags found in msg = %.*s\n", static_cast<int>(rest.size()), rest.data());
            mail_flags = flags_from_mail(rest);
            continue;
        }
        rec_header_line(rec, line, last);
    }
}

long fld_idx_rebuild(int n)
{
    idx_free(g_fld.mainidx);
    g_fld.curfld = n;
    if (!fld_num_ok(n)) return 0;
    const std::string index_path = fld_file(n, "index.dat");
    const std::string dir = index_path.substr(0, index_path.rfind('/'));
    std::vector<std::string> names;
    struct stat dst{};
    if (stat(dir.c_str(), &dst) == 0) wild_find2(dir, "m_*.dat", names, REBUILD_LIST_MAX);
    imsg("Create new index for folder %d %d files\n", n, static_cast<int>(names.size()));

    // Arrival order: by id, so that the rebuilt folder lists as it did.
    std::vector<std::pair<int, std::string>> files;
    for (std::string& name : names) {
        strlwr(name);
        int id = 0;
        if (!name.starts_with("m_") || !name.ends_with(".dat") ||
            !whole_number(std::string_view(name).substr(2, name.size() - 6), id))
            continue;
        files.emplace_back(id, std::move(name));
    }
    std::sort(files.begin(), files.end());
    if (files.size() > static_cast<std::size_t>(FLD_MAX_RECORDS)) files.resize(FLD_MAX_RECORDS);

    const bool writable = fld_writable();
    const int slot = g_user.xpop_cur >= 0 && g_user.xpop_cur < POP_MAX ? g_user.xpop_cur : 0;
    const std::string pophost = g_user.xpop_name[slot].value_or("");
    const std::string& popuser = g_user.xpop_user[slot];
    const std::string port = pop_sport(slot);
    idx& index = g_fld.mainidx;
    index.capacity = IDX_CAPACITY;
    index.records.reserve(IDX_CAPACITY);
    long total = 0;
    for (const auto& [id, name] : files) {
        const std::string path = dir + "/" + name;
        nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st{};
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            imsg("Can't open %s\n", path.c_str());
            continue;
        }
        imsg("Processing file %s\n", path.c_str());
        if (st.st_size <= static_cast<off_t>(PLACEHOLDER_MAX)) {
            std::string whole;
            if (fd_read_all(fd.get(), whole, PLACEHOLDER_MAX) && is_placeholder(whole)) {
                // Its body is still on the server: the next fetch lists it
                // again as new mail.
                imsg("rebuild_index: rbody msg delete and skip\n");
                if (writable) myremove(path);
                continue;
            }
            lseek(fd.get(), 0, SEEK_SET);
        }
        idx_rec rec;
        std::string flags;
        rec_from_headers(fd.get(), rec, flags);
        rec.set(H_FLAGS, flags);
        rec.set(H_ID, std::to_string(id));
        if (id >= g_user.xnextid) {
            g_user.xnextid = id == INT32_MAX ? id : id + 1;
            g_user.ui_changed = 1;
        }
        rec.set(H_BYTES, std::to_string(st.st_size));
        if (rec.empty(H_XUIDL))
            rec.set(H_XUIDL, !rec.empty(H_MSGID) ? rec.get(H_MSGID) : !rec.empty(H_DATE) ? rec.get(H_DATE) : std::string_view(std::to_string(id)));
        if (rec.empty(H_SUBJECT)) rec.set(H_SUBJECT, lang_get("(no subject)"));
        if (rec.empty(H_MSGID)) rec.set(H_MSGID, rec.get(H_XUIDL));
        rec.set(H_REMOTE, "0");
        rec.set(H_POPHOST, pophost);
        rec.set(H_POPUSER, popuser);
        rec.set(H_POP_PORT, port);
        index.records.push_back(std::move(rec));
        total += static_cast<long>(st.st_size);
    }
    fld_write(n);
    return total;
}

int r_rebuild_indexes()
{
    if (!user_checkauth()) return 0;
    if (!fld_change_allowed()) return 0;
    empty_remote_newmail(1, 0);
    for (int i = 1; i < FLD_MAX; i++) {
        struct stat st{};
        if (stat(fld_file(i, "index.dat").c_str(), &st) != 0) break;
        if (i == g_user.nxfld && !add_folder(std::to_string(i) + " folder " + std::to_string(i + 1))) break;
    }
    long total = 0;
    for (int i = 0; i < g_user.nxfld; i++)
        if (g_user.xfld_name[i]) total += fld_idx_rebuild(i);
    g_user.xdiskuse = static_cast<int>(std::min<long>(total, INT32_MAX));
    g_user.ui_changed = 1;
    user_write();
    if (frames_page()) tpl_show("frame");
    else do_list();
    return 1;
}
