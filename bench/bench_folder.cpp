// Times the folder store on a full folder (9998 messages), each figure also
// as a ratio to one request of the hello-world CGI program measured in the
// same run:
//   - load a full index, sort it by date, rewrite it;
//   - move 1000 of the 9998 messages to the trash (one selection);
//   - rebuild the index from the 9998 message files.
//
//   bench_folder [runs]
//
// Targets: load and sort within 3x the hello-world request, the 1000-message
// move within 20x.
//
// Each figure is one step_ function, so that an instruction count can be
// taken of it alone (bench/instructions.sh):
//   valgrind --tool=callgrind --toggle-collect='step_load*' bench_folder 1
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "msgfile.h"
#include "session.h"
#include "store_bench.h"
#include "userdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench;

double us_since(clock_type::time_point start) { return micros(start, clock_type::now()); }

void fresh_request()
{
    store_request();
    session_reset();
    fld_reset();
    fldops_reset();
    if (user_getinfo(1, 0) != 1) std::exit(2);
    user_record.xpop_name[0] = "pop.mail.example";
    user_record.xpop_user[0] = "ann";
    fld_proved();
    g_session.checked = 1;
}

std::string message(int i)
{
    std::string s = "Return-Path: <sender" + std::to_string(i % 97) + "@example.org>\n"
                    "Received: from mx.example.org by pop.mail.example; Tue, 15 Dec 2026 06:00:00 +0000\n"
                    "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) + "@example.org>\n"
                    "To: Ann <ann@mail.example>\n"
                    "Subject: Report number " + std::to_string(i) + " about the quarterly figures\n"
                    "Date: " + std::to_string(1 + i % 28) + " Nov 2026 " + std::to_string(i % 24) + ":" +
                    std::to_string(10 + i % 50) + ":00 +0100\n"
                    "Message-ID: <" + std::to_string(i) + ".bench@example.org>\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n";
    for (int l = 0; l < 20; l++) s += "Line " + std::to_string(l) + " of the message body, some seventy characters long.\n";
    return s;
}

// A full inbox: 9998 message files and their index, as a fetch leaves them.
void make_inbox()
{
    fresh_request();
    std::filesystem::remove_all(user_fld_file(0, ""));
    std::filesystem::remove_all(user_fld_file(g_user.xwaste, ""));
    if (!fld_readxov(0)) std::exit(3);
    std::string lines;
    for (int i = 0; i < FLD_MAX_RECORDS; i++) {
        const std::string text = message(i);
        idx_rec r;
        r.set(H_XUIDL, "uidl" + std::to_string(i));
        r.set(H_FLAGS, "read,");
        r.set(H_MSGID, "<" + std::to_string(i) + ".bench@example.org>");
        r.set(H_SUBJECT, "Report number " + std::to_string(i) + " about the quarterly figures");
        r.set(H_FROM, "Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) + "@example.org>");
        r.set(H_TO, "Ann <ann@mail.example>");
        r.set(H_DATE, std::to_string(1 + i % 28) + " Nov 2026 " + std::to_string(i % 24) + ":" +
                          std::to_string(10 + i % 50) + ":00 +0100");
        r.set(H_POPHOST, "pop.mail.example");
        r.set(H_REMOTE, "0");
        r.set(H_POPUSER, "ann");
        r.set(H_BYTES, std::to_string(text.size()));
        r.set(H_CTYPE, "text/plain; charset=us-ascii");
        r.set(H_POP_PORT, "110");
        int id = fld_addxov_mem(r);
        if (id < 0) std::exit(4);
        fld_format_line(mainidx.records.back(), NHEAD, lines);
        FILE* f = std::fopen(fld_item(0, id).c_str(), "w");
        if (!f) {
            userdir_create(fld_item(0, id));
            f = std::fopen(fld_item(0, id).c_str(), "w");
        }
        if (!f) std::exit(5);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (!fld_append_lines(0, lines)) std::exit(6);
    user_record.ui_changed = 1;
    user_write();
}

// The timed steps, kept out of line for the instruction counts.
[[gnu::noinline]] bool step_load() { return fld_readxov(0) && mainidx.count() == FLD_MAX_RECORDS; }
[[gnu::noinline]] void step_sort(const char* key) { idx_sort(mainidx, key); }
[[gnu::noinline]] bool step_write() { return fld_write(0) != 0; }
[[gnu::noinline]] bool step_rebuild() { return fld_idx_rebuild(0) > 0 && mainidx.count() == FLD_MAX_RECORDS; }

// The move request's own work: the command and the list page after it,
// which goes where a request's page goes (here to /dev/null).
[[gnu::noinline]] void step_move()
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    r_delsel(0);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}

void print(const char* what, double us, double hello, double target)
{
    std::printf("%-34s %10.1f us  %6.2fx hello", what, us, us / hello);
    if (target > 0) std::printf("  (target %.0fx: %s)", target, us / hello <= target ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 5);
    const std::string tmpl = store_workarea("bench_folder_");
    if (tmpl.empty()) return 1;
    ini_set(INI_TEMPLATES, TARVEL_SOURCE_DIR "/templates");

    std::vector<double> hello;
    for (int i = 0; i < 200; i++) {
        double h = one_request(HELLO_CGI_PATH, tmpl, {});
        if (h < 0) return 7;
        hello.push_back(h);
    }
    reap(true);
    const double mh = median(hello);

    make_inbox();
    std::vector<double> load, sort, write, rebuild, move;
    for (int r = 0; r < runs * 4; r++) {
        fresh_request();
        auto t = clock_type::now();
        if (!step_load()) return 8;
        load.push_back(us_since(t));
        t = clock_type::now();
        step_sort(r % 2 ? "datetime" : "-datetime");
        sort.push_back(us_since(t));
        t = clock_type::now();
        if (!step_write()) return 9;
        write.push_back(us_since(t));
    }
    for (int r = 0; r < runs; r++) {
        fresh_request();
        auto t = clock_type::now();
        if (!step_rebuild()) return 10;
        rebuild.push_back(us_since(t));
    }
    for (int r = 0; r < runs; r++) {
        make_inbox();
        fresh_request();
        if (!fld_readxov(0)) return 11;
        form_put("fld", "0");
        // Past the form store's entry limit, straight into the store.
        for (int i = 0; i < FLD_MAX_RECORDS; i += 10) g_cgi.form.emplace_back("sel_" + std::to_string(fld_get_id(i)), "on");
        auto t = clock_type::now();
        step_move();
        move.push_back(us_since(t));
        fld_readxov(g_user.xwaste);
        if (mainidx.count() != 1000) {
            std::fprintf(stderr, "%d in the trash: %s\n", mainidx.count(), g_out.etext.c_str());
            return 12;
        }
    }
    // The floor of a move on this filesystem: 1000 plain renames from a
    // 9998-file directory into another one.
    std::vector<double> floor_us;
    for (int r = 0; r < runs; r++) {
        const std::string a = tmpl + "/floor_a", b = tmpl + "/floor_b";
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
        std::filesystem::create_directories(a);
        std::filesystem::create_directories(b);
        for (int i = 0; i < FLD_MAX_RECORDS; i++) {
            FILE* f = std::fopen((a + "/m_" + std::to_string(i) + ".dat").c_str(), "w");
            if (f) std::fclose(f);
        }
        auto t = clock_type::now();
        for (int i = 0; i < FLD_MAX_RECORDS; i += 10)
            std::rename((a + "/m_" + std::to_string(i) + ".dat").c_str(), (b + "/m_" + std::to_string(i) + ".dat").c_str());
        floor_us.push_back(us_since(t));
    }
    std::filesystem::remove_all(tmpl);

    std::printf("hello-world CGI request           %10.1f us (median of %zu)\n", mh, hello.size());
    const double ml = median(load), ms = median(sort);
    print("load full index (9998)", ml, mh, 0);
    print("sort by date", ms, mh, 0);
    print("load + sort by date", ml + ms, mh, 3);
    print("rewrite full index", median(write), mh, 0);
    print("move 1000 of 9998 to the trash", median(move), mh, 20);
    print("rebuild from 9998 files", median(rebuild), mh, 0);
    print("(1000 plain renames, the floor)", median(floor_us), mh, 0);
    return 0;
}
