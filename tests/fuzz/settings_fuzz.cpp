// Feeds settings files and translation files through their readers. The
// first byte picks the reader; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    ini_reset();
    output_reset();
    lang_reset();
    req_reset();
    g_req.cmdline = true;       // no header
    g_out.pre_ini = false;
    g_out.log_file = "/dev/null";
    lang_english();
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
    if (!f) return 0;
    FILE* saved = stdout;
    FILE* sink = fopen("/dev/null", "w");
    if (sink) stdout = sink;
    if (data[0] & 1) {
        lang_load(f);
        g_lang.english = false;  // as lang_read leaves it: the file is in use
        g_lang.foreign = true;
        // Every translation in use is a format that gets the English
        // text's arguments: it must take exactly those, and format them
        // whenever the English text does.
        std::string out;
        auto fmt = [&out](const std::string& en, const char* f) {
            if (lang_formats_match(en, "%s")) return format_max(out, OUT_MSG_MAX, f, "text");
            if (lang_formats_match(en, "%d")) return format_max(out, OUT_MSG_MAX, f, 42);
            if (lang_formats_match(en, "%s%s")) return format_max(out, OUT_MSG_MAX, f, "a", "b");
            if (lang_formats_match(en, "%d%s")) return format_max(out, OUT_MSG_MAX, f, 7, "b");
            if (lang_formats_match(en, "%s%d")) return format_max(out, OUT_MSG_MAX, f, "a", 7);
            return 0;
        };
        for (std::size_t i = 0; i < g_lang.np; i++) {
            const std::string& en = g_lang.name[i];
            if (fmt(en, en.c_str()) >= 0 && fmt(en, lang_get(en.c_str())) < 0) __builtin_trap();
        }
    } else {
        std::string vhost = "www.example.org";
        ini_parse(f, vhost);
        g_ini.user_tpl_set = data[0] >> 3;
        (void)get_tpl_dir();
    }
    stdout = saved;
    if (sink) fclose(sink);
    fclose(f);
    return 0;
}
