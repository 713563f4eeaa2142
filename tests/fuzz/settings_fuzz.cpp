// Feeds settings files and translation files through their readers. The
// first byte picks the reader; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ini.h"
#include "lang.h"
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
        for (std::size_t i = 0; i < g_lang.np; i++) (void)lang_get(g_lang.name[i].c_str());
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
