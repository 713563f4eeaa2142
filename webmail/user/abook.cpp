// Address books (see abook.h).
#include "abook.h"

#include "fsio.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"

#include "mylock.h"
#include "user.h"
#include "userdir.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// One loaded book. The nickname index is built at the first look-up, over
// views into `text`; it is dropped whenever the text changes.
struct book {
    std::string path, text;
    bool indexed = false;
    std::unordered_map<std::string_view, std::string_view> nicks;

    void set_text(std::string t)
    {
        text = std::move(t);
        indexed = false;
        nicks.clear();
    }
};

// Books are filled from the first free slot on and never replaced, so a
// reference to a text stays valid for the request.
struct book_cache {
    std::array<book, ABOOK_CACHE_MAX> slot;
    int used = 0;

    book* find(std::string_view path)
    {
        for (int i = 0; i < used; i++)
            if (slot[i].path == path) return &slot[i];
        return nullptr;
    }
};

struct abook_state {
    book_cache personal, group;
};
abook_state g_abook;

const std::string& empty_text()
{
    static const std::string none;
    return none;
}

// The messages of one kind of book.
struct book_msgs {
    const char* too_many;
    const char* cannot_open;
    const char* too_large;
    const char* read_failed;
};
constexpr book_msgs PERSONAL_MSGS{"Too many address books\n", "Can't open new address book %s\n",
                                  "Can't allocate memory for address book %s %d bytes\n",
                                  "Read failed on address book %d/%d\n"};
constexpr book_msgs GROUP_MSGS{"Too many group address books\n", "Can't open group address book %s\n",
                               "Can't allocate memory for group address book %s size = %d bytes\n",
                               "Read failed on group address book %d/%d\n"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The book of that path from the cache, or loaded into a free slot; null
// when it cannot be had (missing: silently for a personal book, whose file
// a write makes; with a message otherwise). Nothing is ever created here.
book* load(book_cache& cache, const std::string& path, const book_msgs& msgs, bool missing_is_silent)
{
    if (book* b = cache.find(path)) return b;
    if (cache.used >= ABOOK_CACHE_MAX) {
        emsg("%s", lang_get(msgs.too_many));
        return nullptr;
    }
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno != ENOENT || !missing_is_silent) emsg(lang_get(msgs.cannot_open), path.c_str());
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        emsg(lang_get(msgs.cannot_open), path.c_str());
        return nullptr;
    }
    // A book is bounded like every user file: one that has grown past any
    // book the pages write reads as empty rather than filling the memory.
    if (static_cast<unsigned long long>(st.st_size) > ABOOK_FILE_MAX) {
        emsg(lang_get(msgs.too_large), path.c_str(), static_cast<int>(std::min<long long>(st.st_size, INT32_MAX)));
        return nullptr;
    }
    std::string text;
    if (!fd_read_all(fd.get(), text, ABOOK_FILE_MAX)) {
        emsg(lang_get(msgs.read_failed), static_cast<int>(text.size()), static_cast<int>(st.st_size));
        return nullptr;
    }
    book& b = cache.slot[cache.used++];
    b.path = path;
    b.set_text(std::move(text));
    return &b;
}

std::string book_path(std::string_view name) { return user_fname(std::string(name) + ".abk"); }

book* load_personal(std::string_view name)
{
    if (name.empty()) return nullptr;
    if (!abook_loadable(name)) {
        f_error(lang_get("Invalid address book name %s"), std::string(name).c_str());
        return nullptr;
    }
    return load(g_abook.personal, book_path(name), PERSONAL_MSGS, true);
}

// The file of a group book reference, or none when the reference names
// none or is refused. The owner is a user id as a login makes one (no
// "..", no "\", no control character); its directory is found as every
// user's is. The part is a file-name piece: no "/", "\", ".." or control
// character.
std::optional<std::string> group_path(std::string_view ref)
{
    const std::size_t slash = ref.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view owner = ref.substr(0, slash);
    std::string_view part = ref.substr(slash + 1);
    if (part.starts_with("public_")) part.remove_prefix(7);
    if (owner.empty() || part.empty() || owner.size() > USER_ID_MAX) return std::nullopt;
    if (owner.find("..") != std::string_view::npos || owner.find('\\') != std::string_view::npos ||
        nl_has_control(owner))
        return std::nullopt;
    if (part.find_first_of("/\\") != std::string_view::npos || part.find("..") != std::string_view::npos ||
        nl_has_control(part))
        return std::nullopt;
    std::string path = user_dir(owner) + "/public_" + std::string(part) + ".abk";
    // A path cut to the limit would name another file.
    if (path.size() > USER_PATH_MAX) return std::nullopt;
    return path;
}

book* load_group(std::string_view ref)
{
    const std::size_t slash = ref.find('/');
    if (slash == std::string_view::npos || slash + 1 == ref.size()) return nullptr;
    std::optional<std::string> path = group_path(ref);
    if (!path) {
        f_error(lang_get("Invalid group address book name: %s"), std::string(ref).c_str());
        return nullptr;
    }
    return load(g_abook.group, *path, GROUP_MSGS, false);
}

// The index of a book's nickname lines: a line that begins with its
// nickname, then blanks or tabs, "=", the value. The first line of a
// nickname wins.
void index_book(book& b)
{
    if (b.indexed) return;
    b.indexed = true;
    const std::string_view text = b.text;
    b.nicks.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || is_blank(line.front())) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
        if (key.empty()) continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
        // A book saved with CR LF line ends: the CR is no part of a value.
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        b.nicks.emplace(key, value.substr(0, ABOOK_LINE_MAX));
    }
}

// The value of a nickname in one book. A nickname that holds "=" cannot
// be a key of the index and is searched line by line.
std::optional<std::string> find_in(book& b, std::string_view nick)
{
    if (nick.find('=') == std::string_view::npos) {
        index_book(b);
        auto it = b.nicks.find(nick);
        if (it == b.nicks.end()) return std::nullopt;
        return std::string(it->second);
    }
    const std::string_view text = b.text;
    for (std::size_t p = text.find(nick); p != std::string_view::npos; p = text.find(nick, p + 1)) {
        if (p != 0 && text[p - 1] != '\n') continue;
        std::size_t q = p + nick.size();
        while (q < text.size() && is_blank(text[q])) q++;
        if (q >= text.size() || text[q] != '=') continue;
        q++;
        while (q < text.size() && is_blank(text[q])) q++;
        std::size_t e = text.find('\n', q);
        std::string_view value = text.substr(q, e == std::string_view::npos ? std::string_view::npos : e - q);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        return std::string(value.substr(0, ABOOK_LINE_MAX));
    }
    return std::nullopt;
}

// The lines of a text, CR dropped, empty lines left out.
std::vector<std::string_view> book_lines(std::string_view text, std::string& clean)
{
    clean.clear();
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean += c;
    std::vector<std::string_view> lines;
    std::string_view rest = clean;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

bool writes_allowed(std::string_view name)
{
    if (!g_mylock.g_read_only) return true;
    imsg("Address book %s not written: the request may not write", std::string(name).c_str());
    f_error("%s", lang_get("Server busy, please try again."));
    return false;
}

}  // namespace

void abook_reset() { g_abook = abook_state{}; }

std::vector<std::string> abook_list(std::string_view list)
{
    std::vector<std::string> out;
    std::string_view rest = list.substr(0, ABOOK_LIST_MAX);
    while (!rest.empty()) {
        const std::size_t e = rest.find_first_of(",\n");
        const std::string_view piece = nl_trim(rest.substr(0, e), " \t\r");
        if (!piece.empty()) out.emplace_back(piece);
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 1);
    }
    return out;
}

bool abook_loadable(std::string_view name)
{
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool abook_name_ok(std::string_view name)
{
    return name.size() <= ABOOK_NAME_MAX && name.find_first_of(ABOOK_NAME_REFUSED) == std::string_view::npos;
}

const std::string& abook_addr_book(std::string_view name)
{
    const book* b = load_personal(name);
    return b ? b->text : empty_text();
}

const std::string& abook_gaddr_book(std::string_view ref)
{
    const book* b = load_group(ref);
    return b ? b->text : empty_text();
}

std::optional<std::string> abook_gaddr_book_check(std::string_view list)
{
    for (const std::string& piece : abook_list(list)) {
        const std::size_t slash = piece.find('/');
        if (slash == std::string::npos) {
            std::string out;
            format_max(out, OUT_MSG_MAX, lang_get("No / in %s"), piece.c_str());
            return out;
        }
        std::optional<std::string> path = group_path(piece);
        if (!path) {
            std::string out;
            format_max(out, OUT_MSG_MAX, lang_get("Invalid group address book name: %s"),
                       slash + 1 == piece.size() ? piece.substr(0, slash).c_str() : piece.c_str());
            return out;
        }
        nl_fd fd(open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            imsg("Can't open group address book %s\n", path->c_str());
            return *path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> abook_find(std::string_view nickname)
{
    const std::string_view nick = nl_trim(nl_trim(nickname, " \t").substr(0, ABOOK_NICK_MAX), " \t");
    if (nick.empty()) return std::nullopt;
    for (const std::string& name : abook_list(g_user.addr_books))
        if (book* b = load_personal(name))
            if (std::optional<std::string> v = find_in(*b, nick)) return v;
    for (const std::string& ref : abook_list(g_user.gaddr_books))
        if (book* b = load_group(ref))
            if (std::optional<std::string> v = find_in(*b, nick)) return v;
    return std::nullopt;
}

std::optional<std::string_view> abook_nline::operator()()
{
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t e = text_.find('\n', pos_);
    if (e == std::string_view::npos) e = text_.size();
    const std::string_view line = text_.substr(pos_, e - pos_);
    pos_ = e + 1;
    return line.substr(0, ABOOK_LINE_MAX);
}

std::string abook_addr_book_sort(std::string_view text, bool* cut)
{
    std::string clean;
    std::vector<std::string_view> lines = book_lines(text, clean);
    if (cut) *cut = lines.size() > ABOOK_LINES_MAX;
    if (lines.size() > ABOOK_LINES_MAX) lines.resize(ABOOK_LINES_MAX);
    if (!g_user.xnosortaddr)
        std::stable_sort(lines.begin(), lines.end(),
                         [](std::string_view a, std::string_view b) { return strcmpnc(a, b) < 0; });
    std::string out;
    out.reserve(clean.size() + 1);
    for (std::string_view l : lines) {
        out.append(l);
        out += '\n';
    }
    return out;
}

int abook_addr_book_write(std::string_view name, std::string_view text)
{
    if (name.empty()) return 1;
    const std::string n(name);
    if (!abook_loadable(name)) {
        f_error(lang_get("Invalid address book name %s"), n.c_str());
        return 0;
    }
    bool cut = false;
    std::string sorted = abook_addr_book_sort(text, &cut);
    if (cut)
        f_error(lang_get("Address book %s holds more than %d lines: only the first %d are kept"), n.c_str(),
                static_cast<int>(ABOOK_LINES_MAX), static_cast<int>(ABOOK_LINES_MAX));
    const std::string path = book_path(name);
    book* cached = g_abook.personal.find(path);
    if (cached && cached->text == sorted) return 1;
    if (!writes_allowed(name)) return 0;

    // The new book is on disk before its name replaces the old one: a
    // crash or a full disk leaves the old book or the new, never a part.
    if (!file_replace(path, sorted)) {
        emsg(lang_get("Write failed on address book %d\n"), errno);
        return 0;
    }
    if (cached) cached->set_text(std::move(sorted));
    return 1;
}

int abook_append(std::string_view name, std::string_view line)
{
    if (!abook_loadable(name)) {
        f_error(lang_get("Invalid address book name %s"), std::string(name).c_str());
        return 0;
    }
    if (!writes_allowed(name)) return 0;
    const std::string path = book_path(name);
    // The line starts a line of its own: after the book's last line end,
    // or after one written first when the book ends without one.
    book* b = load_personal(name);
    const bool at_line_start = !b || b->text.empty() || b->text.back() == '\n';
    nl_fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const std::string text = (at_line_start ? "" : "\n") + std::string(line);
    if (!fd || !nl_write_all(fd.get(), text) || !fd.close()) {
        emsg(lang_get("Can't open address book %s for append"), path.c_str());
        return 0;
    }
    // Later checks of this request see the line (a second address added
    // in the same request is compared against it too).
    if (b) b->set_text(b->text + text);
    return 1;
}

int abook_del(std::string_view name)
{
    const std::string path = book_path(name);
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return 1;
    emsg(lang_get("Cant delete %s\n"), path.c_str());
    return 0;
}

std::string abook_fix_local(std::string_view list, std::size_t size)
{
    const std::size_t room = FIX_LOCAL_WORK - 1;
    std::string work;
    std::size_t start = 0;
    std::string domain;  // looked up at the first local name
    auto finish_piece = [&] {
        const std::string_view piece = std::string_view(work).substr(start);
        if (piece.find_first_not_of(" \t") == std::string_view::npos) return;
        if (piece.find('@') != std::string_view::npos) return;
        if (std::optional<std::string> value = abook_find(piece)) {
            work.resize(start);
            work.append(*value, 0, room - work.size());
        } else {
            if (domain.empty()) domain = "@" + user_domain();
            work.append(domain.substr(0, room - std::min(room, work.size())));
        }
    };
    bool quote = false, comment = false;
    for (char c : list) {
        if (work.size() >= room) break;
        if (c == '"') quote = !quote;
        else if (!quote && c == '(') comment = true;
        else if (!quote && c == ')') comment = false;
        if (!quote && !comment && (c == ',' || c == '>')) {
            finish_piece();
            if (work.size() >= room) break;
            work += c;
            start = work.size();
            continue;
        }
        work += c;
    }
    finish_piece();
    if (size > 0 && work.size() > size - 1) work.resize(size - 1);
    return work;
}
