// Feeds outside text through the page encoders and the template engine.
// The first byte picks the output mode and view flags; the rest is the
// text. The encoders must never let markup through and never pass their
// result limits; the engine must cut and substitute any line without
// fault. Commands of the `do` directive are never run here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encode.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool has_any(const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; }

std::string without(std::string s, std::string_view what)
{
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    ini_reset();
    output_reset();
    req_reset();
    enc_reset();
    var_reset();
    tpl_reset();
    g_req.cmdline = true;
    g_out.pre_ini = false;
    g_out.log_file = "/dev/null";
    const uint8_t flags = data[0];
    g_req.gwml = flags & 1;
    g_enc.g_eight_bit = flags & 2;
    g_enc.v_font = flags & 4;
    if (flags & 8) ini_set(INI_ISO, "true");
    if (flags & 16) ini_set(INI_SEPARATOR, "||");
    ini_set(INI_READ_WRAP, std::to_string(flags >> 5));
    ini_set(INI_TEMPLATES, "/nonexistent");
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string v = value_encode(text);
    require(v.size() < ENC_RESULT_MAX && !has_any(v, "<\""));
    std::string u = url_encode(text);
    require(u.size() < ENC_RESULT_MAX && !has_any(u, " \"'<>\r\n#+"));
    std::string t4 = text_encode4(text);
    require(t4.size() < ENC_RESULT_MAX && !has_any(without(t4, "<br>"), "<\""));
    require(text_encode2(text, size).size() < TEXT2_RESULT_MAX);
    require(wrap_encode(v).size() < WRAP_RESULT_MAX);
    require(ref_encode(v).size() <= REF_COPY_MAX);
    require(decode_quote(text).size() < QP_RESULT_MAX);
    (void)text_encode(text);

    // The text as a request value in page text, and as template lines.
    var_set_marked("m", text);
    var_set("plain", "p");
    std::string ref = "<p>%%m%%</p>%%m%%left+%%5%%%%m%%esc%%";
    require(!has_any(without(without(tpl_replace_vars(ref), "<p>"), "</p>"), "<\""));

    FILE* saved = stdout;
    FILE* sink = fopen("/dev/null", "w");
    if (sink) stdout = sink;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, std::min<std::size_t>(end - start, TPL_READ_MAX));
        start = end + 1;
        for (auto p = line.find("%%do("); p != std::string::npos; p = line.find("%%do(", p)) line[p + 2] = 'x';
        fix_bars(line);
        std::string piece;
        while (ifish(line, piece)) {
            if (piece.find("%%do(") != std::string::npos || piece.find("||do(") != std::string::npos) continue;
            std::string out = tpl_replace(piece);
            require(out.size() < TPL_PAGE_LINE_MAX);
        }
    }
    stdout = saved;
    if (sink) fclose(sink);
    return 0;
}
