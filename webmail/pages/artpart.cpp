// Part download (see artpart.h).
#include "artpart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cgilib.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"

#include "fsio.h"
#include "mime.h"
#include "msgfile.h"
#include "userdir.h"
#include "wpgp.h"

namespace {

constexpr std::size_t PGP_READ = 511;  // bytes of the decrypted file read at once

bool token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '_';
}

// A charset name safe in a header parameter, or "".
std::string clean_charset(std::string_view cs)
{
    if (cs.empty() || cs.size() > 40) return "";
    for (char c : cs)
        if (!token_char(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c))) return "";
    return std::string(cs);
}

// Where the bytes of the part come from.
struct part_source {
    bool found = false;
    std::string type = "text/plain";
    std::string charset;
    std::string name;
    std::size_t from = 0, to = 0;
    std::string encoding;
    const mime_uu_section* uu = nullptr;
};

std::string uu_type(std::string_view name)
{
    const std::string lower = nl_lower(name);
    if (lower.find(".gif") != std::string::npos) return "image/gif";
    if (lower.find(".tif") != std::string::npos) return "image/tiff";
    if (lower.find(".jpeg") != std::string::npos || lower.find(".jpg") != std::string::npos) return "image/jpeg";
    if (lower.find(".png") != std::string::npos) return "image/png";
    return "application/octet-stream";
}

part_source find_source(const mime_tree& t, int part)
{
    part_source s;
    const mime_part& top = t.parts[0];
    if (t.multi()) {
        const mime_part* p = t.find(part);
        if (!p) return s;
        s.found = true;
        s.type = p->type;
        s.charset = p->charset;
        s.name = std::string(mime_nopath(p->name));
        s.from = p->body_at;
        s.to = p->body_end;
        s.encoding = p->encoding;
        return s;
    }
    if (part == MIME_PART_BODY) {
        s.found = true;
        s.type = top.type;
        s.charset = top.charset;
        s.name = std::string(mime_nopath(top.name));
        s.from = top.body_at;
        s.to = top.body_end;
        s.encoding = top.encoding;
        return s;
    }
    for (auto& u : t.uu) {
        if (u.number != part) continue;
        s.found = true;
        s.uu = &u;
        s.name = std::string(mime_nopath(u.name));
        s.type = uu_type(s.name);
        return s;
    }
    return s;
}

void each_piece(std::string_view text, const part_source& s, const mime_sink& sink, const mime_progress* progress)
{
    if (s.uu) {
        mime_uu_decode_section(text, *s.uu, sink, progress);
        return;
    }
    mime_decode(
        text, s.from, s.to, s.encoding, sink,
        [](std::string_view line) {
            imsg("Base 64 encoding is corrupt {%.*s} \n", static_cast<int>(std::min<std::size_t>(line.size(), 200)),
                 line.data());
        },
        progress);
}

std::size_t decoded_size(std::string_view text, const part_source& s, const mime_progress* progress)
{
    if (!s.found) return 0;
    if (!s.uu) return mime_decoded_size(text, s.from, s.to, s.encoding, progress);
    std::size_t n = 0;
    mime_uu_decode_section(text, *s.uu, [&n](std::string_view b) { n += b.size(); }, progress);
    return n;
}

// Writes the response for part `part` of a message text: the part's bytes
// are counted in one pass and written in a second. With a map, the text is
// the map's, which gives back what each pass has passed.
void send_part(std::string_view text, int part, fd_pass_map* map)
{
    const mime_progress passed = [map](std::size_t pos) { map->passed(pos); };
    const mime_progress* progress = map ? &passed : nullptr;
    const mime_tree t = mime_parse(text, true, progress);
    const part_source s = find_source(t, part);

    if (map) map->rewind();
    const std::size_t length = decoded_size(text, s, progress);
    std::string type = artpart_type(s.type);
    const std::string cs = clean_charset(s.charset);
    if (!cs.empty() && type.compare(0, 5, "text/") == 0) type += "; charset=\"" + cs + "\"";
    imsg("Send content\n");
    std::string h = "Content-type: " + type + "\n";
    h += "Content-length: " + std::to_string(length) + "\n";
    h += "Content-Disposition: attachment; filename=\"" + mime_nice_fname(s.name) + "\"\n";
    h += "X-Content-Type-Options: nosniff\n";
    h += "Content-Security-Policy: default-src 'none'; sandbox\n";
    h += "\n";
    gputs(h);
    g_out.contdone = true;
    bool failed = false;
    if (map) map->rewind();
    if (s.found)
        each_piece(
            text, s,
            [&](std::string_view b) {
                if (failed) return;
                const long before = g_out.gsent;
                gputs(b);
                if (g_out.gsent - before != static_cast<long>(b.size())) {
                    imsg("write failed: %s", strerror(errno));
                    failed = true;
                }
            },
            progress);
    imsg("content length %zu\n", length);
}

// Whether the file's text reads as the message buffer holds it (every LF
// there made CR LF, every NUL left out): so for a file without CR or NUL,
// whose lines end in LF alone, which the readers of MIME take as they take
// CR LF.
bool reads_as_loaded(fd_pass_map& map)
{
    const std::string_view text = map.text();
    for (std::size_t at = 0; at < text.size(); at += MIME_PROGRESS_STEP) {
        const std::string_view piece = text.substr(at, MIME_PROGRESS_STEP);
        if (memchr(piece.data(), '\r', piece.size()) || memchr(piece.data(), '\0', piece.size())) return false;
        map.passed(at + piece.size());
    }
    return true;
}

void pgp_section(int sec)
{
    const std::string fin = user_fname("tmp.in");
    const std::string fout = user_fname("tmp.out");
    imsg("fin will be %s\n", fin.c_str());
    imsg("fout will be %s\n", fout.c_str());
    // The work files hold decrypted text: gone on every way out.
    nl_scope_exit drop([&] {
        unlink(fin.c_str());
        unlink(fout.c_str());
    });
    {
        nl_fd f(open(fin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!f) f_error("Could not write (%s) (%s) \n", fin.c_str(), strerror(errno));
        int n = 0;
        bool in_section = false;
        std::string out;
        std::string_view rest = msg_buf.text;
        while (!rest.empty()) {
            const std::size_t e = rest.find('\n');
            std::string_view line = rest.substr(0, e);
            rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find("--BEGIN PGP") != std::string_view::npos) {
                n++;
                imsg("Found pgp section %d=%d\n", n, sec);
                if (n == sec) in_section = true;
            }
            if (in_section) {
                out.append(line);
                out += '\n';
                if (line.find("-----END PGP") != std::string_view::npos) in_section = false;
            }
        }
        if (f && !nl_write_all(f.get(), out))
            f_error("Could not write (%s) (%s) \n", fin.c_str(), strerror(errno));
    }
    const std::string& pass = form_only("keypass");
    if (pass.empty()) {
        f_error("%s", lang_get("Password Phrase must be specified to read encrypted messages\n"));
        return;
    }
    std::string msg;
    if (!wpgp_decode(user_fname("pgp"), pass, fin, fout, msg)) {
        f_error(lang_get("Unable to decode message %s"), msg.c_str());
        return;
    }
    std::string plain;
    {
        nl_fd f(open(fout.c_str(), O_RDONLY | O_CLOEXEC));
        if (!f) {
            f_error("%s", lang_get("Unable to decode message, bad format or passphrase incorrect\n"));
            return;
        }
        char buf[PGP_READ];
        for (ssize_t got; (got = read(f.get(), buf, sizeof buf)) > 0;) plain.append(buf, static_cast<std::size_t>(got));
    }
    std::string h;
    if (form_true("pgpbinary")) {
        h = "Content-type: application/octet-stream\nContent-length: " + std::to_string(plain.size()) +
            "\nContent-Disposition: attachment\n";
    } else {
        h = "Content-type: text/plain\nContent-length: " + std::to_string(plain.size() + 2 + msg.size()) + "\n";
    }
    gputs(h + "X-Content-Type-Options: nosniff\n\n");
    g_out.contdone = true;
    gputs(plain);
    if (!form_true("pgpbinary")) gputs("\n\n" + msg);
}

}  // namespace

std::string artpart_type(std::string_view type)
{
    const std::string t = nl_lower(type);
    const std::size_t slash = t.find('/');
    bool plain = slash != std::string::npos && slash > 0 && slash + 1 < t.size() && t.find('/', slash + 1) == std::string::npos;
    for (char c : t)
        if (c != '/' && !token_char(c)) plain = false;
    if (!plain) return "application/octet-stream";
    for (std::string_view active : {"html", "xml", "svg", "script", "css", "wml", "xsl"})
        if (t.find(active) != std::string::npos) return "application/octet-stream";
    if (t.compare(0, 10, "multipart/") == 0 || t.compare(0, 8, "message/") == 0) return "application/octet-stream";
    return t;
}

void artpart_show(int part)
{
    imsg("show article part %d\n", part);
    if (const std::string& sec = form_find("sec"); !sec.empty()) {
        imsg("Show sec %d \n", nl_atoi(sec));
        pgp_section(nl_atoi(sec));
        return;
    }
    send_part(msg_buf.text, part, nullptr);
}

void artpart_show_message(int folder, int id, int part)
{
    std::string path;
    nl_fd fd;
    fd_pass_map map;
    if (form_find("sec").empty()) {
        fd = msg_open(folder, id, path);
        if (!fd) return;
    }
    if (!fd || !map.map(fd.get(), MSG_FILE_MAX) || !reads_as_loaded(map)) {
        // A PGP section, a file that cannot be mapped (msg_get_item tells why),
        // or one that the message buffer would read otherwise: from the
        // buffer.
        if (msg_get_item(folder, id)) artpart_show(part);
        return;
    }
    imsg("Read message %zu bytes from its file\n", map.text().size());
    if (g_msg_hooks.loaded) g_msg_hooks.loaded();
    imsg("show article part %d\n", part);
    send_part(map.text(), part, &map);
}
