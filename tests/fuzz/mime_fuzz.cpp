// The MIME walk over outside message text: the tree must be well formed
// (numbers in sequence, parents before children, every range inside the
// text and in order), every part and uuencoded section must decode within
// the size its encoding allows, and the boundary table must stay bounded
// and answer for its own delimiters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mime.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mime_boundary_reset();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const mime_tree t = mime_parse(text);
    require(!t.parts.empty() && t.parts.size() <= MIME_PARTS_MAX + 1);
    for (std::size_t i = 0; i < t.parts.size(); i++) {
        const mime_part& p = t.parts[i];
        require(p.number == static_cast<int>(i));
        require(i == 0 ? p.parent == -1 : p.parent >= 0 && p.parent < static_cast<int>(i));
        require(p.header_at <= p.body_at && p.body_at <= text.size() && p.body_end <= text.size());
        require(p.depth <= static_cast<int>(MIME_DEPTH_MAX));
        require(p.name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        std::size_t got = 0;
        const std::size_t span = p.body_end > p.body_at ? p.body_end - p.body_at : 0;
        mime_decode(text, p.body_at, p.body_end, p.encoding, [&](std::string_view b) { got += b.size(); });
        require(got <= span + span / 2 + 1);
    }
    int number = MIME_UU_FIRST;
    for (auto& s : t.uu) {
        require(s.number == number++);
        require(s.begin_at < s.data_at && s.data_at <= s.end && s.end <= text.size());
        std::size_t got = 0;
        mime_uu_decode_section(text, s, [&](std::string_view b) { got += b.size(); });
        require(got <= (s.end - s.data_at) * 63 + 63);
    }
    require(mime_boundary_table.nbound <= static_cast<int>(BOUNDARY_MAX));
    for (int i = 0; i < mime_boundary_table.nbound; i++) {
        const std::string& b = mime_get_boundary(i);
        require(b.size() <= 2 + BOUNDARY_VALUE_MAX);
        // (Which entry answers, and so whether it is a closing line, is open
        // when one value is another with "--" after it.)
        require(mime_boundary_check(b) == 1 && mime_boundary_check(b + "--") == 1);
    }
    return 0;
}
