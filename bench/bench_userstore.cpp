// Times the user store on the path that nearly every request takes: load
// plus save of a full settings file (six POP3 accounts, 200 filter rules,
// 500 sender-list entries, 50 folders), and taking plus releasing a lock
// file.
//
//   bench_userstore [runs]
//
// Prints microseconds per load+save and per lock+unlock.
#include "filelock.h"
#include "store_bench.h"
#include "userdir.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using bench::clock_type;

void fill_record()
{
    user_settings& u = user_record;
    for (int i = 0; i < POP_MAX; i++) {
        u.xpop_name[i] = "pop" + std::to_string(i) + ".mail.example";
        u.xpop_user[i] = "ann" + std::to_string(i);
        u.xpop_pass[i] = "password" + std::to_string(i);
        u.xpop_reply[i] = "Ann <ann" + std::to_string(i) + "@mail.example>";
        u.xpop_port[i] = "110";
    }
    for (int i = 0; i < 50; i++) user_add_folder(std::to_string(i) + " Folder number " + std::to_string(i));
    for (int i = 0; i < 200; i++) {
        u.xrule_hdr[i] = i % 2 ? "Subject" : "From";
        u.xrule_contains[i] = "text to look for " + std::to_string(i);
        u.xrule_action[i] = "move";
        u.xrule_folder[i] = std::to_string(i % 50);
    }
    u.nxrules = 200;
    for (int i = 0; i < 250; i++) {
        add_litem(u.accept_from, "Friend " + std::to_string(i) + " <friend" + std::to_string(i) + "@ok.example>");
        add_litem(u.reject_from, "spammer" + std::to_string(i) + "@spam.example");
    }
    u.xsig = "Regards,\nAnn Example\nhttp://www.example/";
    u.ui_changed = 1;
}

double per_run_us(clock_type::time_point start, int runs)
{
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = bench::runs_arg(argc, argv, 2000);
    const std::string work = bench::store_workarea("bench_userstore_");
    if (work.empty()) return 1;

    // A new user (no "default.dat": empty defaults), then the full record.
    bench::store_request();
    if (user_getinfo(1, 0) != 1) return 2;
    fill_record();
    if (user_write() != 1) return 2;
    const auto size = std::filesystem::file_size(user_file(g_user.xuser));

    auto start = clock_type::now();
    for (int i = 0; i < runs; i++) {
        bench::store_request();
        if (user_getinfo(0, 0) != 1) return 3;
        user_record.ui_changed = 1;
        if (user_write() != 1) return 4;
    }
    double load_save = per_run_us(start, runs);

    filelock_reset();
    mylock_init("bench", 0, 0, nullptr, nullptr);
    const std::string res = user_fname("user");
    int lock_runs = runs / 4 + 1;
    start = clock_type::now();
    for (int i = 0; i < lock_runs; i++) {
        if (mylock_get(res, "list", 0, 300, 0) != 1) return 5;
        mylock_free(res);
    }
    double lock_unlock = per_run_us(start, lock_runs);

    std::printf("user.dat of %zu bytes\n", static_cast<std::size_t>(size));
    std::printf("load+save:   %8.1f us per request (%d runs)\n", load_save, runs);
    std::printf("lock+unlock: %8.1f us per request (%d runs)\n", lock_unlock, lock_runs);
    std::filesystem::remove_all(work);
    return 0;
}
