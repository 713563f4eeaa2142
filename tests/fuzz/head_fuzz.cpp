// Header display helpers on outside header texts: a cut subject stays
// within what it looks at, a plain text is cut as a prefix, runs are always
// closed again, and the date shortenings and display names never read
// past their text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "head.h"
#include "ini.h"
#include "output.h"
#include "rows.h"
#include "var.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

bool plain(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F || c == '&') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        output_reset();
        ini_reset();
        var_reset();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int n = data[0] % 80;
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string cut = h_trim(in, n);
    require(cut.size() <= HTRIM_LOOK_MAX + 6);
    if (plain(in)) {
        const std::size_t keep = std::min<std::size_t>(in.size(), static_cast<std::size_t>(n) + 1);
        require(cut.compare(0, keep, in, 0, keep) == 0);
        require(cut.size() == keep + (in.size() > static_cast<std::size_t>(n) ? 3 : 0));
    }
    // An ISO-2022-JP run opened in the result is closed in it (a shift-out
    // run is copied whole, escapes and all).
    const std::size_t open = cut.rfind("\x1B$");
    if (open != std::string::npos && in.find('\x0E') == std::string::npos)
        require(cut.find("\x1B(", open) != std::string::npos);

    require(h_date_trim(in).size() <= in.size());
    h_date_day(in);
    h_date_time(in);
    h_date_t24(in);
    require(rows_from_name(in).size() <= std::min<std::size_t>(in.size(), ITEM_HEAD_MAX));
    const std::string p = head_priority(in);
    require(p == "High" || p == "Low" || p == "Normal");
    require(rows_charset_token(in).size() <= ITEM_CHARSET_MAX);
    return 0;
}
