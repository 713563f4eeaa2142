// Login statistics: each successful login appends one line to the day's
// file "frwen<Mmmdd>.stats" in the directory of the stats_path setting.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct stats_state {
    std::string sfile;  // path of the file last opened; "" after a failed open
};
extern stats_state g_stats;

void stats_reset();

// Appends "time user address messages disk_use extra\n"; nothing when
// stats_path is empty. A failed open is reported and the login goes on.
void log_stats(std::string_view user, std::string_view address, long messages,
               long disk_use, std::string_view extra);
// The day text of now in local time: month abbreviation and two-digit day ("Dec05").
std::string mmmdd();
// The day text of a given time.
std::string mmmdd_at(time_t when);
