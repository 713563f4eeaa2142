// Outside text in the charsets mail names: whatever the bytes, each label's
// reader gives valid UTF-8 within its growth bound, the same text whether it
// is asked for as a view or appended, and a text needing no change back as
// the very bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utf8.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

// The labels of every kind of reader: undeclared, this module's tables,
// refused, iconv's single-byte, multi-byte and stateful charsets, unknown.
const char* const LABELS[] = {"",           "us-ascii",    "utf-8",      "iso-8859-1", "windows-1252",
                              "iso-8859-15", "utf-7",      "koi8-r",     "iso-8859-5", "shift_jis",
                              "euc-jp",      "iso-2022-jp", "gb2312",    "gb18030",    "big5",
                              "euc-kr",      "utf-16le",   "utf-32",     "x-martian",  "utf-8//ignore"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* label = LABELS[data[0] % (sizeof LABELS / sizeof *LABELS)];
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    utf8_decoder d(label);
    std::string holder;
    const std::string_view t = d.text(in, holder);
    require(utf8_valid(t));
    require(t.size() <= in.size() * UTF8_GROWTH + 16);
    if (t.data() != holder.data()) require(t.data() == in.data() && t.size() == in.size());

    std::string appended = "x";
    utf8_decoder(label).append(in, appended);
    require(appended.substr(1) == t);

    // A cut never leaves half a character.
    for (std::size_t max : {std::size_t{0}, t.size() / 2, t.size()}) require(utf8_valid(t.substr(0, utf8_cut(t, max))));
    return 0;
}
