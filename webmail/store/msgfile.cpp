// The message buffer and the flag word of a stored message (see
// msgfile.h).
#include "msgfile.h"

#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

msg_buf_state msg_buf;
msg_hooks g_msg_hooks;

void msg_flags_add(int folder, int id, std::string_view word)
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

void msg_add(std::string_view text)
{
    if (msg_buf.text.capacity() == 0) msg_buf.text.reserve(MSG_FIRST_ALLOC);
    msg_buf.text.append(text);
}

std::optional<std::string_view> msg_get_line()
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

void msg_get_line_reset() { msg_buf = msg_buf_state{}; }

void msg_get_line_rewind()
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

int msg_get_item(int folder, int id)
{
    if (!g_fld.proved && !user_checkauth()) return 0;
    msg_get_line_reset();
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
    if (g_msg_hooks.loaded) g_msg_hooks.loaded();
    return 1;
}

int msg_get_item(std::string_view folder, std::string_view id)
{
    return msg_get_item(nl_atoi(folder), id.empty() ? -1 : nl_atoi(id));
}

