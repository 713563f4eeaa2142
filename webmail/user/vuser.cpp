// The Varrow data file (see vuser.h).
#include "vuser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "fsio.h"
#include "hide.h"
#include "ini.h"
#include "nlib.h"
#include "output.h"
#include "userdir.h"

vuser_rec g_vuser;

void vuser_reset() { g_vuser = vuser_rec{}; }

namespace {

constexpr std::string_view CRLF = "\r\n";

struct number_field {
    std::string_view key;
    int vuser_rec::*field;
};
// The numbers, in the order a whole file lists them (the two ids come
// last, after the lists).
constexpr std::array<number_field, 8> numbers{{
    {"last_check", &vuser_rec::last_check},
    {"check_mins", &vuser_rec::check_mins},
    {"last_report", &vuser_rec::last_report},
    {"report_days", &vuser_rec::report_days},
    {"hold_days", &vuser_rec::hold_days},
    {"hostiles_removed", &vuser_rec::hostiles_removed},
    {"current_held", &vuser_rec::current_held},
    {"intros_sent", &vuser_rec::intros_sent},
}};
constexpr std::array<number_field, 2> ids{{
    {"report_id", &vuser_rec::report_id},
    {"offer_id", &vuser_rec::offer_id},
}};

struct list_field {
    std::string_view title;
    std::string_view key;
    std::vector<std::string> vuser_rec::*field;
};
constexpr std::array<list_field, 10> lists{{
    {"# Introduction Offer", "offer", &vuser_rec::offer},
    {"# Message Placed on Hold", "mpoh", &vuser_rec::mpoh},
    {"# Varrow Report", "report", &vuser_rec::report},
    {"# Notification of Introduction Received", "nir", &vuser_rec::nir},
    {"# Notification of Introduction Received (no Messages)", "nirm", &vuser_rec::nirm},
    {"# Inform Friend of Acceptance", "ifoa", &vuser_rec::ifoa},
    {"# List of Friends", "friend", &vuser_rec::friends},
    {"# List of Generic Friends", "gen_friend", &vuser_rec::gen_friend},
    {"# List of Hostiles", "hostile", &vuser_rec::hostile},
    {"# List of Generic Hostiles", "gen_hostile", &vuser_rec::gen_hostile},
}};
constexpr std::string_view INTRO_TITLE = "# Introduction Offers";
constexpr std::string_view INTRO_KEY = "intro_header";

// A line without its trailing CR and LF characters.
std::string_view body_of(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string_view eol_of(std::string_view line) { return line.substr(body_of(line).size()); }

// The key of a line and its value; false for a line without a blank.
bool split_line(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::string_view b = body_of(line);
    const std::size_t blank = b.find(' ');
    if (blank == std::string_view::npos) return false;
    key = b.substr(0, blank);
    value = b.substr(blank + 1);
    return true;
}

std::string_view key_of(std::string_view line)
{
    std::string_view key, value;
    return split_line(line, key, value) ? key : std::string_view();
}

// An intro_header value: a word and three numbers, separated by blanks.
bool parse_intro(std::string_view value, vuser_intro_hdr& out)
{
    std::array<std::string_view, 4> parts;
    std::size_t n = 0, p = 0;
    while (n < parts.size()) {
        p = value.find_first_not_of(' ', p);
        if (p == std::string_view::npos) break;
        const std::size_t e = std::min(value.find(' ', p), value.size());
        parts[n++] = value.substr(p, e - p);
        p = e;
    }
    if (n < parts.size()) return false;
    out.word = std::string(parts[0].substr(0, VUSER_TEXT_MAX));
    out.n1 = nl_atoi(parts[1]);
    out.n2 = nl_atoi(parts[2]);
    out.n3 = nl_atoi(parts[3]);
    return true;
}

void parse_line(std::string_view line, vuser_rec& rec)
{
    std::string_view key, value;
    if (!split_line(line, key, value)) return;
    if (key == "smtp_address") {
        rec.smtp_address = std::string(value.substr(0, VUSER_TEXT_MAX));
        return;
    }
    for (const number_field& f : numbers)
        if (key == f.key) {
            rec.*f.field = nl_atoi(value);
            return;
        }
    for (const number_field& f : ids)
        if (key == f.key) {
            rec.*f.field = nl_atoi(value);
            return;
        }
    for (const list_field& f : lists)
        if (key == f.key) {
            (rec.*f.field).emplace_back(value);
            return;
        }
    vuser_intro_hdr h;
    if (key == INTRO_KEY && parse_intro(value, h)) rec.intro_header.push_back(std::move(h));
}

// A value as one line holds it: no line end and no NUL inside.
std::string one_line(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

std::string entry(std::string_view key, std::string_view value)
{
    std::string out(key);
    out += ' ';
    out += one_line(value);
    return out;
}

std::string intro_value(const vuser_intro_hdr& h)
{
    return one_line(h.word) + " " + std::to_string(h.n1) + " " + std::to_string(h.n2) + " " + std::to_string(h.n3);
}

std::vector<std::string> intro_values(const vuser_rec& rec)
{
    std::vector<std::string> out;
    for (const vuser_intro_hdr& h : rec.intro_header) out.push_back(intro_value(h));
    return out;
}

std::string whole_file(const vuser_rec& rec, std::string_view writer)
{
    std::string t;
    auto line = [&t](std::string_view text) {
        t += text;
        t += CRLF;
    };
    line("# ini file written by " + one_line(writer));
    line(std::string("# library: ") + VUSER_LIBRARY);
    line("");
    line("# Lines starting with # are comments");
    line("");
    line(entry("smtp_address", rec.smtp_address));
    for (const number_field& f : numbers) line(entry(f.key, std::to_string(rec.*f.field)));
    for (const list_field& f : lists) {
        line("");
        line(f.title);
        for (const std::string& item : rec.*f.field) line(entry(f.key, item));
    }
    line("");
    line(INTRO_TITLE);
    for (const vuser_intro_hdr& h : rec.intro_header) line(entry(INTRO_KEY, intro_value(h)));
    for (const number_field& f : ids) line(entry(f.key, std::to_string(rec.*f.field)));
    return t;
}

// Appends one line at the end, first ending a last line that has no end.
void append_line(std::vector<std::string>& out, std::string_view text)
{
    // The file's last line may lack its LF (or end in a bare CR): it gets
    // one, or the new line would be read as part of it.
    if (!out.empty() && (out.back().empty() || out.back().back() != '\n'))
        out.back() += out.back().ends_with('\r') ? std::string_view("\n") : std::string_view(CRLF);
    out.push_back(std::string(text) + std::string(CRLF));
}

// The value of a scalar: the last line of its key, else a line at the end.
void set_scalar(std::vector<std::string>& out, std::string_view key, std::string_view value)
{
    for (std::size_t i = out.size(); i-- > 0;)
        if (key_of(out[i]) == key) {
            const std::string eol(eol_of(out[i]));
            out[i] = entry(key, value) + eol;
            return;
        }
    append_line(out, entry(key, value));
}

// The items of a list: its lines go, the new ones take the place of the
// first; a list the file did not have goes after its title line, or at the
// end under its title.
void set_list(std::vector<std::string>& out, std::string_view title, std::string_view key,
              const std::vector<std::string>& items)
{
    std::vector<std::string> kept;
    kept.reserve(out.size() + items.size());
    std::size_t at = std::string::npos;
    for (std::string& l : out) {
        if (key_of(l) == key) {
            if (at == std::string::npos) at = kept.size();
            continue;
        }
        kept.push_back(std::move(l));
    }
    out = std::move(kept);
    if (at == std::string::npos)
        for (std::size_t i = 0; i < out.size(); i++)
            if (body_of(out[i]) == title) {
                at = i + 1;
                break;
            }
    if (at == std::string::npos || at == out.size()) {
        if (at == std::string::npos) {
            if (items.empty()) return;
            append_line(out, "");
            append_line(out, title);
        }
        for (const std::string& item : items) append_line(out, entry(key, item));
        return;
    }
    std::vector<std::string> lines;
    for (const std::string& item : items) lines.push_back(entry(key, item) + std::string(CRLF));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
}

// The file's lines with the fields of rec that differ from them changed.
std::string edited_file(const vuser_rec& rec)
{
    vuser_rec was;
    vuser_init(&was);
    for (const std::string& l : rec.lines) parse_line(l, was);

    std::vector<std::string> out = rec.lines;
    for (const list_field& f : lists)
        if (rec.*f.field != was.*f.field) set_list(out, f.title, f.key, rec.*f.field);
    if (rec.intro_header != was.intro_header) set_list(out, INTRO_TITLE, INTRO_KEY, intro_values(rec));
    if (rec.smtp_address.substr(0, VUSER_TEXT_MAX) != was.smtp_address)
        set_scalar(out, "smtp_address", rec.smtp_address);
    for (const number_field& f : numbers)
        if (rec.*f.field != was.*f.field) set_scalar(out, f.key, std::to_string(rec.*f.field));
    for (const number_field& f : ids)
        if (rec.*f.field != was.*f.field) set_scalar(out, f.key, std::to_string(rec.*f.field));

    std::string t;
    for (const std::string& l : out) t += l;
    return t;
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t b = 0;
    while (b < text.size()) {
        const std::size_t nl = text.find('\n', b);
        const std::size_t e = nl == std::string_view::npos ? text.size() : nl + 1;
        out.emplace_back(text.substr(b, e - b));
        b = e;
    }
    return out;
}

int new_id() { return hide_random() % VUSER_ID_MAX + 1; }

}  // namespace

int vuser_init(vuser_rec* rec)
{
    if (!rec) return 0;
    *rec = vuser_rec{};
    rec->check_mins = VUSER_CHECK_MINS;
    rec->report_days = VUSER_REPORT_DAYS;
    rec->hold_days = VUSER_HOLD_DAYS;
    return 1;
}

void vuser_clear(vuser_rec& rec)
{
    for (const list_field& f : lists) (rec.*f.field).clear();
    rec.intro_header.clear();
}

int vuser_read(vuser_rec& rec, const std::string& path)
{
    vuser_init(&rec);
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        if (e == ENOENT) {
            dmsg("Couldn't open %s %s\n", path.c_str(), strerror(e));
            return -1;
        }
        imsg("Cannot read the Varrow data file %s (%s)", path.c_str(), strerror(e));
        return 0;
    }
    std::string text;
    if (!fd_read_all(fd.get(), text, VUSER_FILE_MAX)) {
        imsg("Cannot read the Varrow data file %s (%s)", path.c_str(), strerror(errno));
        return 0;
    }
    vuser_parse(rec, text);
    for (const number_field& f : ids)
        if (rec.*f.field == 0) {
            rec.*f.field = new_id();
            rec.dirty = 1;
        }
    return 1;
}

void vuser_parse(vuser_rec& rec, std::string_view text)
{
    vuser_init(&rec);
    rec.lines = split_lines(text);
    for (const std::string& l : rec.lines) parse_line(l, rec);
    // An empty file has nothing to keep: it is written whole.
    rec.from_file = !rec.lines.empty();
}

std::string vuser_text(const vuser_rec& rec, std::string_view writer)
{
    return rec.from_file ? edited_file(rec) : whole_file(rec, writer);
}

int vuser_write(vuser_rec& rec, const std::string& path, std::string_view writer)
{
    if (!rec.dirty) return 1;
    const std::string text = vuser_text(rec, writer);
    std::string tmp = path + ".XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) {
        emsg("Cannot write vuser data (%s) (%s)", path.c_str(), strerror(errno));
        return 0;
    }
    nl_scope_exit drop([&] { unlink(tmp.c_str()); });
    // The service may read the file under another identity: the new file
    // keeps the old one's mode.
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) (void)fchmod(fd.get(), st.st_mode & 07777);
    // On disk before its name replaces the old file: a crash leaves the old
    // file or the new one, never a part.
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0) {
        emsg("Unable to write user data file %s\n", strerror(errno));
        return 0;
    }
    if (!fd.close()) {
        emsg("Unable to close user data file %s\n", strerror(errno));
        return 0;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        emsg("Cannot write vuser data (%s) (%s)", path.c_str(), strerror(errno));
        return 0;
    }
    drop.dismiss();
    (void)dir_sync(path);
    rec.lines = split_lines(text);
    rec.from_file = true;
    return 1;
}

std::string vuser_file(std::string_view user)
{
    std::string p = user_dir(user) + "/vuser.dat";
    return ifix_slash(p).substr(0, VUSER_PATH_MAX);
}

std::string vuser_default()
{
    std::string p = file_work("vdefault.dat");
    return ifix_slash(p).substr(0, VUSER_PATH_MAX);
}
