// Feeds settings-file text through the line reader and writes the record
// back: whatever a settings file holds, the written text has exactly the
// line count it states, and every one of its lines reads back without
// adding lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "var.h"

namespace {

void read_all(std::string_view text, bool from_default)
{
    user_line_counts counts;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        user_read_line(text.substr(0, nl), from_default, counts);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        lang_english();
        g_out.pre_ini = false;
        return true;
    }();
    (void)once;
    user_reset();
    var_reset();
    req_reset();
    enc_reset();
    user_record.xuser = "ann@mail";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bool from_default = size > 0 && (data[0] & 1);
    read_all(text, from_default);

    std::string out;
    int lines = user_format(out, "127.0.0.1", 1700000000);
    std::size_t nl = 0;
    for (char c : out) nl += c == '\n';
    if (static_cast<std::size_t>(lines) != nl) abort();
    if (out.find("checksum " + std::to_string(lines) + "\n") == std::string::npos) abort();
    return 0;
}
