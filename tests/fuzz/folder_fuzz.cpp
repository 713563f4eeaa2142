// Feeds outside text through the folder store's readers: every line as an
// index line (fields never hold a line break or TAB, a line written back
// reads back the same, a record viewing the line in place holds what a
// copied one holds, a sort leaves the index in order) and as a Date text
// (the quick path gives what the general reading gives), and the whole
// input through the message buffer's line reader.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fld.h"
#include "msgfile.h"
#include "nlib.h"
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
    // The input as a loaded index file holds it: records may view it.
    std::shared_ptr<char[]> copy(new char[size + 1]);
    std::memcpy(copy.get(), data, size);
    const std::shared_ptr<const char[]> file = copy;
    std::string_view in(file.get(), size);
    idx index;
    std::string_view rest = in;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

        idx_rec r;
        int pieces = fld_parse_line(line, r);
        const long tabs = std::count(line.begin(), line.end(), '\t');
        if (pieces != std::min<long>(tabs + 1, FLD_SPLIT_MAX - NL_TOKEN_MARGIN)) abort();
        check_record(r);
        // The same line viewed where a loaded file holds it.
        idx_rec viewed;
        if (viewed.parse(line, file) != pieces) abort();
        check_record(viewed);
        if (viewed.nfields() != r.nfields() || viewed.line() != r.line()) abort();
        for (int n = 0; n <= r.nfields(); n++)
            if (viewed.first_fields(n) != r.first_fields(n)) abort();
        for (int i = 0; i < NHEAD; i++)
            if (viewed.get(i) != r.get(i)) abort();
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

        if (parsedate(line) != parsedate_general(line)) abort();
        int h, m, s;
        (void)get_hour(line, h, m, s);
        (void)get_zone(line);
    }
    for (const char* key : {"datetime", "-subject:", "bytes:", "-date:"}) {
        idx_sort(index, key);
        if (!idx_sorted(index, key)) abort();
    }

    (void)fld_is_placeholder(in);
    msg_get_line_reset();
    msg_add(in);
    std::size_t total = 0, lines = 0;
    while (auto l = msg_get_line()) {
        if (l->find_first_of("\r\n") != std::string_view::npos) abort();
        total += l->size();
        if (++lines > size + 1) abort();
    }
    if (total > size) abort();
    return 0;
}
