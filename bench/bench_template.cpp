// Times the template engine: a large generated page (5000 lines, 20000
// variable references, nested conditionals, an include) and every page the
// program ships, rendered with the output sent to /dev/null.
//
//   bench_template [runs]
//
// Prints bytes per second for the large page and microseconds per shipped
// page, to set beside the process start-up that bench_request measures.
#include "cgi_bench.h"
#include "cgilib.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::clock_type;

// Writes row.inc and large.tpl into dir. The loop cycles through five line shapes by i % 5, so
// plain references, nested conditionals and includes are spread evenly over the page.
void make_large_page(const std::string& dir)
{
    std::ofstream inc(dir + "/row.inc");
    inc << "<td>%%v3%%</td>\n";
    std::ofstream out(dir + "/large.tpl");
    out << "<html><head><title>%%v1%%</title></head><body><table>\n";
    for (int i = 0; i < 5000; i++) {
        switch (i % 5) {
        case 0: out << "<tr><td>%%v" << i % 40 << "%%</td><td>%%v" << (i + 1) % 40 << "%%</td>\n"; break;
        case 1: out << "%%ifdef%%v" << i % 40 << "%%<td>%%v2%%esc%%</td>%%ifequal%%v5%%five%%<b>%%v5%%</b>%%else%%-%%endif%%%%endif%%\n"; break;
        // Nothing in this program sets "unset", so the outer test fails and the nested block has
        // to be skipped to reach its else branch.
        case 2: out << "%%ifdef%%unset%%%%ifdef%%v1%%never %%v1%%%%endif%%%%else%%<td>%%v7%%left+%%12%%</td>%%endif%%\n"; break;
        case 3: out << "<td>%%v9%% and %%v10%% and %%v11%%</td>%%ifndef%%v12%%x%%endif%%\n"; break;
        // Numbers with i % 100 == 4 all land in this case, since 104 % 5 is 4 too; 50 of the 5000
        // lines therefore include row.inc.
        default: out << (i % 100 == 4 ? "%%include%%row.inc%%" : "<td>%%v13%%</td>") << "<td>%%v14%%</td></tr>\n"; break;
        }
    }
    out << "</table></body></html>\n";
}

// Renders a page n times; microseconds per rendering and bytes of one.
std::pair<double, long> time_page(const std::string& name, int n)
{
    // Text still buffered from earlier printf calls must leave before descriptor 1 is redirected,
    // or it would end up in /dev/null.
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    long bytes = 0;
    auto start = clock_type::now();
    for (int i = 0; i < n; i++) {
        long before = g_out.gsent;
        tpl_show(name);
        // Flushing inside the loop counts the write in the time, and leaves no page text buffered
        // when descriptor 1 is restored.
        fflush(stdout);
        bytes = g_out.gsent - before;
    }
    auto end = clock_type::now();
    dup2(saved, 1);
    close(saved);
    // Divides by n, so callers must pass at least 1; main clamps runs for this.
    return {std::chrono::duration<double, std::micro>(end - start).count() / n, bytes};
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = bench::runs_arg(argc, argv, 20);
    char tmpl[] = "/tmp/tarvel_tplbench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    make_large_page(dir);
    g_req.cmdline = true;
    ini_set(INI_TEMPLATES, dir);
    for (int i = 0; i < 40; i++) var_set("v" + std::to_string(i), "value number " + std::to_string(i));
    var_set("v5", "five");
    var_set_marked("v9", "<from the request>");

    auto [us, bytes] = time_page("large", runs);
    std::printf("large page: %ld bytes, %.0f us per page, %.1f MB/s\n", bytes, us, bytes / us);

    const std::string shipped = std::string(TARVEL_SOURCE_DIR) + "/templates";
    ini_set(INI_TEMPLATES, shipped);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(shipped))
        if (e.path().extension() == ".tpl") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    double worst = 0;
    for (auto& name : names) {
        auto [pus, pbytes] = time_page(name, runs * 50);
        worst = std::max(worst, pus);
        std::printf("%-20s %6ld bytes %8.1f us\n", name.c_str(), pbytes, pus);
    }
    std::printf("slowest shipped page: %.1f us (compare with bench_request's start-up)\n", worst);
    std::filesystem::remove_all(dir);
    return 0;
}
