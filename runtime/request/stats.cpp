// Login statistics file (see stats.h).
#include "stats.h"

#include "ini.h"
#include "nlib.h"
#include "output.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

stats_state g_stats;

void stats_reset() { g_stats = stats_state{}; }

std::string mmmdd_at(time_t when)
{
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    localtime_r(&when, &t);
    char buf[16];
    snprintf(buf, sizeof buf, "%s%02d", months[t.tm_mon % 12], t.tm_mday);
    return buf;
}

std::string mmmdd() { return mmmdd_at(time(nullptr)); }

void log_stats(std::string_view user, std::string_view address, long messages,
               long disk_use, std::string_view extra)
{
    const std::string& dir = wm_ini_get(INI_STATS_PATH);
    if (dir.empty()) return;
    g_stats.sfile = dir + "/frwen" + mmmdd() + ".stats";
    nl_fd fd(open(g_stats.sfile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        emsg("log_stats: Open failed for stats file %s", g_stats.sfile.c_str());
        g_stats.sfile.clear();
        return;
    }
    // One write per line, so concurrent logins do not interleave.
    std::string line = std::to_string(static_cast<long long>(time(nullptr))) + " ";
    line.append(user).append(" ").append(address);
    line += " " + std::to_string(messages) + " " + std::to_string(disk_use) + " ";
    line.append(extra).append("\n");
    (void)nl_write_all(fd.get(), line);
}
