// uudecoding of outside lines: every line gives exactly the count its first
// character announces, however short it is; lines made by a plain encoder
// here decode back to their data, with and without their trailing blanks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

char uu_char(unsigned v) { return static_cast<char>(v ? v + 32 : ' '); }

std::string uu_line(std::string_view bytes)
{
    std::string line(1, uu_char(static_cast<unsigned>(bytes.size())));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; k++)
            v = (v << 8) | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (int shift = 18; shift >= 0; shift -= 6) line += uu_char((v >> shift) & 63);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = "x";
    const std::size_t n = decode_uu(in, out);
    require(n <= 63 && out.size() == 1 + n);
    require(n == (size ? static_cast<std::size_t>((data[0] - 32) & 63) : 0));

    for (std::size_t i = 0; i < size; i += 45) {
        const std::string_view bytes = std::string_view(in).substr(i, 45);
        std::string line = uu_line(bytes), got;
        require(decode_uu(line, got) == bytes.size() && got == bytes);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        got.clear();
        if (!line.empty()) require(decode_uu(line + "\r\n", got) == bytes.size() && got == bytes);
    }
    return 0;
}
