// Feeds any text as an address book: it reads back as it was written;
// every nickname of its lines is found with the value of its first line,
// as a plain scan of the text finds it; a sorted book sorts to itself; and
// the recipients' pick list made of it holds no markup but its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "abook.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "pickpage.h"
#include "reqstate.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

namespace {

std::string g_book;  // the book's file

void setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/tarvel_abook_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_req.cmdline = true;
    output_reset();
    g_out.pre_ini = false;
    lang_english();
    ini_set(INI_WORKAREA, tmpl);
    user_record.xuser = "fuzz@mail";
    user_record.addr_books = "f";
    g_book = user_fname("f.abk");
    std::filesystem::create_directories(std::filesystem::path(g_book).parent_path());
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of the first line that begins with the nickname, then blanks
// or tabs and "=": the text after it without leading blanks, up to the
// line's end (a CR before it dropped), at most ABOOK_LINE_MAX.
std::optional<std::string> scan(std::string_view text, std::string_view nick)
{
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, nick.size()) != nick) continue;
        std::size_t q = nick.size();
        while (q < line.size() && blank(line[q])) q++;
        if (q >= line.size() || line[q] != '=') continue;
        q++;
        while (q < line.size() && blank(line[q])) q++;
        std::string_view v = line.substr(q);
        if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
        return std::string(v.substr(0, ABOOK_LINE_MAX));
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream f(g_book, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) abort();
    }
    abook_reset();
    if (abook_addr_book("f") != text) abort();

    // Every nickname a line begins with (the part before its first "=",
    // without trailing blanks, when it starts with no blank).
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        // Up to the first "=", and up to the last (a nickname holding "=").
        for (std::size_t eq : {line.find('='), line.rfind('=')}) {
            std::string_view nick = line.substr(0, eq);
            while (!nick.empty() && blank(nick.back())) nick.remove_suffix(1);
            if (nick.empty() || blank(nick.front()) || nick.size() > ABOOK_NICK_MAX || nick.find('\0') != nick.npos)
                continue;
            if (abook_find(nick) != scan(text, nick)) abort();
        }
    }

    const std::string sorted = abook_addr_book_sort(text);
    if (abook_addr_book_sort(sorted) != sorted || sorted.find('\r') != std::string::npos ||
        sorted.find("\n\n") != std::string::npos || (!sorted.empty() && sorted.front() == '\n'))
        abort();

    // The pick list's only markup is its own option tags: "(none)", then
    // entries of a value and a label, neither holding "<" or a double
    // quote (a ">" of an ISO-2022-JP run stays as it is, opening nothing).
    pickpage_user_picklist();
    std::string_view rest = var_find("tolist");
    const auto clean = [](std::string_view t) { return t.find_first_of("<\"") == std::string_view::npos; };
    constexpr std::string_view open = "</option>\n<option value=\"";
    if (!rest.starts_with("<option>")) abort();
    rest.remove_prefix(8);
    std::string_view none = rest.substr(0, rest.find("</option>"));
    if (!clean(none)) abort();
    rest.remove_prefix(none.size());
    while (!rest.empty()) {
        if (!rest.starts_with(open)) abort();
        rest.remove_prefix(open.size());
        const std::size_t q = rest.find("\">");
        if (q == std::string_view::npos || !clean(rest.substr(0, q))) abort();
        rest.remove_prefix(q + 2);
        const std::string_view label = rest.substr(0, rest.find("</option>"));
        if (!clean(label)) abort();
        rest.remove_prefix(label.size());
    }
    return 0;
}
