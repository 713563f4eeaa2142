// The body encoders on outside text. The first byte sets the output mode,
// the view flags and the settings that steer them; the rest is message
// text, taken line by line. The body encoder must give what the steps it
// stands for give (escape, wrap, links), and a line it takes as it stands
// must be one that those give back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encode.h"
#include "ini.h"
#include "reqstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned mode = data[0];
    g_req.gwml = mode & 1;
    g_enc.v_font = mode & 2;
    g_enc.v_asis = mode & 4;
    g_enc.g_eight_bit = mode & 8;
    ini_set(INI_ISO, mode & 16 ? "true" : "");
    ini_set(INI_NO_REF_ENCODE, mode & 32 ? "true" : "");
    static const char* const wraps[] = {"", "12", "1", "-1"};
    ini_set(INI_READ_WRAP, wraps[(mode >> 6) & 3]);
    g_enc.refto = mode & 0x80 ? "/cgi?cmd=send&amp;to=" : "";
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const body_encoder e;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        std::string a, b;
        e.text(a, line);
        e.text3(b, line);
        if (a != text_encode(line) || b != text_encode3(line)) {
            fprintf(stderr, "the body encoder differs from the steps\n");
            abort();
        }
        for (bool three : {false, true}) {
            const std::size_t v = e.verbatim_end(text, pos, three);
            if (v == std::string::npos) continue;
            std::string w;
            e.verbatim(w, line);
            if (v != end || w != (three ? b : a)) {
                fprintf(stderr, "a line taken as it stands is not one\n");
                abort();
            }
        }
        pos = end + 1;
    }
    return 0;
}
