// The state of one request in this process, for the benchmarks that time
// the user's store without a whole request: the user ann@mail.example
// asking for the list page from 192.0.2.1, in a work area of their own
// with locks off (a lock is timed on its own where it is timed at all).
#pragma once

#include <cstdlib>
#include <string>

#include "cgi_bench.h"
#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "userio.h"
#include "var.h"

namespace bench {

// Makes the work area /tmp/<prefix>XXXXXX and names it in the settings;
// the directory, or "" when it could not be made.
inline std::string store_workarea(const char* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    ini_set(INI_WORKAREA, tmpl);
    ini_set(INI_NO_LOCKS, "true");
    lang_english();
    return tmpl;
}

// Clears what a request leaves behind and starts the next one, as after
// the settings file was read.
inline void store_request()
{
    userio_reset();
    user_reset();
    mylock_reset();
    var_reset();
    cgi_reset();
    output_reset();
    g_out.pre_ini = false;
    user_record.xuser = "ann@mail.example";
    mylock_command("list");
    g_req.remote_addr = "192.0.2.1";
}

}  // namespace bench
