// Encoded words of outside header texts: the result stays within its size,
// is valid UTF-8, never counts more words than the text opens, the one-line
// form holds no CR, LF or NUL, and a UTF-8 text with no "=?" (and no
// escape, which may begin ISO-2022-JP) comes back as it was (cut where no
// character is).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode.h"
#include "utf8.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

std::size_t count_opens(std::string_view s)
{
    std::size_t n = 0;
    for (auto p = s.find("=?"); p != std::string_view::npos; p = s.find("=?", p + 1)) n++;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::size_t bound = data[0];
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string out;
    const int words = decode_rfc1522(in, out, bound);
    require(words >= 0 && static_cast<std::size_t>(words) <= count_opens(in));
    require(bound < 2 ? out.empty() : out.size() <= bound - 1);
    require(utf8_valid(out));

    const std::string s = rfc1522s(in);
    require(s.size() < RFC1522S_MAX);
    require(utf8_valid(s));
    if (in.find("=?") == std::string::npos && in.find('\x1b') == std::string::npos && utf8_valid(in))
        require(s == in.substr(0, utf8_cut(in, RFC1522S_MAX - 1)));
    const std::string line = rfc1522s_line(in);
    require(line.size() == s.size() && line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    return 0;
}
