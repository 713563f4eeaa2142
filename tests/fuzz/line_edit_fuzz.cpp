// Feeds the manager's line edit a key, a value, its two flags and any
// settings text: a key and value the page accepts never break the text
// into lines the count does not know, and a text that carries a line
// count carries the right one afterwards, as its last line when it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "purge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 1) return 0;
    const unsigned flags = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    const std::size_t a = in.find('\n');
    if (a == std::string_view::npos) return 0;
    const std::size_t b = in.find('\n', a + 1);
    if (b == std::string_view::npos) return 0;
    const std::string_view key = in.substr(0, a), value = in.substr(a + 1, b - a - 1), text = in.substr(b + 1);
    if (!user_update_key_ok(key) || !manager_text_ok(value)) return 0;

    line_edit e = user_edit_text(text, key, value, flags & 1, flags & 2);
    if (!e.text.empty() && e.text.back() != '\n') std::abort();
    const long lines = std::count(e.text.begin(), e.text.end(), '\n');
    // The last "checksum" line, if any, counts the lines.
    std::size_t at = std::string::npos;
    for (std::size_t p = 0; p < e.text.size();) {
        const std::size_t nl = e.text.find('\n', p);
        std::string_view line = std::string_view(e.text).substr(p, nl - p);
        if (line == "checksum" || line.starts_with("checksum ")) at = p;
        p = nl + 1;
    }
    const std::string want = "checksum " + std::to_string(lines) + "\n";
    if (at != std::string::npos && e.text.compare(at, want.size(), want) != 0) std::abort();
    if (e.modified < 0 || e.added > 1) std::abort();
    return 0;
}
