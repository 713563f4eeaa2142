// Feeds outside text through the folder store's readers: every line as an
// index line (fields never hold a line break or TAB, a line written back
// reads back the same, a sort leaves the index in order) and as a Date
// text, and the whole input through the message buffer's line reader.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fld.h"
#include "msgfile.h"
#include "parsedate.h"

namespace {

// The record's line holds exactly its fields, each followed by TAB, and
// no field holds a line break or TAB.
void check_record(const idx_rec& r)
{
    std::string_view l = r.line();
    if (static_cast<int>(std::count(l.begin(), l.end(), '\t')) != r.nfields()) abort();
    if (!l.empty() && l.back() != '\t') abort();
    std::size_t total = 0;
    for (int i = 0; i < NHEAD; i++) {
        std::string_view v = r.get(i);
        if (v.find_first_of("\t\r\n") != std::string_view::npos) abort();
        if (i < r.nfields()) total += v.size() + 1;
        else if (!v.empty()) abort();
    }
    if (total != l.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    idx index;
    std::string_view rest = in;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

        idx_rec r;
        int pieces = fld_parse_line(line, r);
        if (pieces < 1) abort();
        check_record(r);
        std::string text;
        fld_format_line(r, NHEAD, text);
        idx_rec back;
        fld_parse_line(std::string_view(text).substr(0, text.size() - 1), back);
        for (int i = 0; i < NHEAD; i++)
            if (back.get(i) != r.get(i)) abort();
        // A field set from outside text keeps the record whole.
        r.set(static_cast<int>(line.size() % NHEAD), line);
        check_record(r);
        if (index.count() < 200) idx_add(index, r);

        (void)parsedate(line);
        int h, m, s;
        (void)get_hour(line, h, m, s);
        (void)get_zone(line);
    }
    for (const char* key : {"datetime", "-subject:", "bytes:", "-date:"}) {
        idx_sort(index, key);
        if (!idx_sorted(index, key)) abort();
    }

    (void)is_placeholder(in);
    get_line_reset();
    msg_add(in);
    std::size_t total = 0, lines = 0;
    while (auto l = get_line()) {
        if (l->find_first_of("\r\n") != std::string_view::npos) abort();
        total += l->size();
        if (++lines > size + 1) abort();
    }
    if (total > size) abort();
    return 0;
}
