// Times the message page and part download of tarvel.cgi against the static
// C hello-world CGI program, interleaved so that both see the same load:
// the session page cmd=check (what every session page costs at least),
// opening a 6 KB message and a 1 MB one in a single file, as plain text
// (target 6x) and as HTML (target 40x), a message of 10 MB with 100 parts
// against one of 20 MB with 200 parts, and the download of a 30 MB against
// a 100 MB base64 part (time should grow with the size, no faster), with
// the peak memory of the downloads as /usr/bin/time -v reports it (target:
// 16 MB at any size). Each figure: least, median and most time, and the
// ratio of the median to the hello-world program's.
//
//   bench_display [runs]
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all. With BENCH_KEEP set in the environment the work
// area stays, and each request is printed (directory, query, cookie) to be
// run again under a profiler.
#include <malloc.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cgi_bench.h"
#include "mime64.h"

namespace {

using namespace bench;

constexpr double PLAIN_TARGET = 6.0;     // 1 MB plain text message
constexpr double HTML_TARGET = 40.0;     // 1 MB HTML message
constexpr long MEMORY_TARGET_KB = 16 << 10;  // peak memory of a download, at any size

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string base64_lines(std::string_view data)
{
    std::string enc, out;
    sencode_base64(data, enc);
    out.reserve(enc.size() + enc.size() / 76 + 1);
    for (std::size_t i = 0; i < enc.size(); i += 76) {
        out.append(enc, i, 76);
        out += '\n';
    }
    return out;
}

std::string prose(std::size_t bytes)
{
    static const char* words[] = {"the", "quarterly", "figures", "show", "a", "steady", "rise", "in", "orders",
                                  "from", "northern", "customers,", "while", "costs", "stayed", "flat."};
    std::string out;
    std::size_t col = 0, k = 0;
    while (out.size() < bytes) {
        const std::string w = words[k++ % 16];
        if (col + w.size() > 72) {
            out += '\n';
            col = 0;
        } else if (col) {
            out += ' ';
            col++;
        }
        out += w;
        col += w.size();
    }
    return out + "\n";
}

const std::string HEAD = "From: Sender <sender@bench.example>\nTo: joe@127.0.0.1\nSubject: Benchmark\n"
                         "Date: Tue, 1 Dec 2026 10:00:00 +0000\nMessage-ID: <b@bench.example>\nMIME-Version: 1.0\n";

std::string plain_message(std::size_t bytes) { return HEAD + "Content-Type: text/plain\n\n" + prose(bytes); }

std::string html_message(std::size_t bytes)
{
    std::string body = "<html><body><table>";
    while (body.size() < bytes)
        body += "<tr><td class=x style='color:red'><a href=\"http://example.org/item?id=1&amp;x=2\">Item caf&eacute;</a> "
                "<span>some text about the item</span><img src=\"http://t.example/p.gif\"></td></tr>\n";
    return HEAD + "Content-Type: text/html\n\n" + body + "</table></body></html>\n";
}

std::string parts_message(int parts, std::size_t part_bytes)
{
    std::string m = HEAD + "Content-Type: multipart/mixed; boundary=\"bench\"\n\n--bench\nContent-Type: text/plain\n\n" +
                    prose(2000);
    for (int i = 1; i < parts; i++)
        m += "--bench\nContent-Type: application/octet-stream; name=\"file" + std::to_string(i) +
             ".bin\"\nContent-Transfer-Encoding: base64\n\n" + base64_lines(random_bytes(part_bytes, i));
    return m + "--bench--\n";
}

std::string download_message(std::size_t bytes)
{
    return HEAD + "Content-Type: application/octet-stream; name=\"big.bin\"\nContent-Transfer-Encoding: base64\n\n" +
           base64_lines(random_bytes(bytes, 99));
}

// The peak memory of one request in kilobytes, as /usr/bin/time -v gives it;
// -1 when it cannot be had.
long peak_kb(const std::string& dir, const request& r)
{
    if (!fs::exists("/usr/bin/time")) return -1;
    const std::string report = dir + "/time.txt";
    cgi_env env(r);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execle("/usr/bin/time", "time", "-v", "-o", report.c_str(), TARVEL_CGI_PATH, nullptr, env.envp.data());
        _exit(127);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        const auto p = line.find("Maximum resident set size (kbytes): ");
        if (p != std::string::npos) return std::strtol(line.c_str() + p + 36, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Big texts (the messages made here, the answers read back) are given
    // back to the system as soon as they are freed: a benchmark process
    // that keeps them makes every fork it times slow.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const int runs = runs_arg(argc, argv, 30);

    site st;
    if (!st.make("tarvel_bench_display_") || !st.settings() ||
        !st.add_user("joe", "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\nv_inline 0\n" +
                                site::account("joe")))
        return 1;
    const std::string& dir = st.dir;
    const std::string udir = st.user_dir("joe");
    fs::create_directories(udir + "/0");
    // Written one at a time and dropped.
    const std::size_t MB = 1 << 20;
    auto put = [&](int id, const std::string& text) {
        std::ofstream(udir + "/0/m_" + std::to_string(id) + ".dat") << text;
    };
    put(1, plain_message(6 * 1024));
    put(2, parts_message(2, 700 * 1024));
    put(3, plain_message(MB));
    put(4, html_message(MB));
    put(5, parts_message(100, 73 * 1024));
    put(6, parts_message(200, 73 * 1024));
    put(7, download_message(30 * MB));
    put(8, download_message(100 * MB));
    session joe;
    if (!st.login(joe, "joe", TARVEL_CGI_PATH)) return 1;

    const int big = std::max(1, runs / 10);
    std::vector<timed> pages = {
        {"session page cmd=check (floor) ", joe.page("cmd=check"), holds("+OK")},
        {"open a 6 KB message            ", joe.page("cmd=item&item=1&fld=0"), holds("</html>")},
        {"open a 1 MB message (1 file)   ", joe.page("cmd=item&item=2&fld=0"), holds("</html>")},
        {"open a 1 MB plain text message ", joe.page("cmd=item&item=3&fld=0"), holds("</html>")},
        {"open a 1 MB HTML message       ", joe.page("cmd=item&item=4&fld=0"), holds("</html>")},
        {"show 10 MB in 100 parts        ", joe.page("cmd=item&item=5&fld=0"), holds("</html>"), false, big},
        {"show 20 MB in 200 parts        ", joe.page("cmd=item&item=6&fld=0"), holds("</html>"), false, big},
        {"download a 30 MB base64 part   ", joe.page("cmd=item&item=7&fld=0&part=99"),
         holds("Content-length: 31457280"), false, big},
        {"download a 100 MB base64 part  ", joe.page("cmd=item&item=8&fld=0&part=99"),
         holds("Content-length: 104857600"), false, big},
    };
    // The first page of the folder builds its index.
    if (!first_requests("bench_display", TARVEL_CGI_PATH, dir, pages)) return 1;
    std::vector<double> hello;
    const int failed = time_beside_hello(TARVEL_CGI_PATH, dir, hello, pages, runs, failures::of_requests, {},
                                         [] { reap(true); });
    const spread h = spread_of(hello);
    std::printf("CGI runs %d (large ones %d; failed %d), time until the end of standard output, "
                "least / median / most, and the median's ratio to the hello-world program's:\n",
                runs, big, failed);
    std::printf("  hello CGI (static C)            %9.1f %9.1f %9.1f us\n", h.min, h.med, h.max);
    for (std::size_t i = 0; i < pages.size(); i++) {
        const spread t = spread_of(pages[i].t);
        std::printf("  %s %9.1f %9.1f %9.1f us  ratio %7.2f", pages[i].what, t.min, t.med, t.max, ratio(t.med, h.med));
        if (i == 3) std::printf(" (target <= %.0f)", PLAIN_TARGET);
        if (i == 4) std::printf(" (target <= %.0f)", HTML_TARGET);
        std::printf("\n");
    }
    const double parts_ratio = median(pages[6].t) / std::max(1.0, median(pages[5].t));
    const double dl_ratio = median(pages[8].t) / std::max(1.0, median(pages[7].t));
    std::printf("  time of 20 MB / 10 MB in parts: %.2f (linear: 2); of the 100 MB / 30 MB download: %.2f "
                "(linear: 3.33)\n",
                parts_ratio, dl_ratio);

    const long show_kb = peak_kb(dir, pages[6].r), small_kb = peak_kb(dir, pages[7].r),
               dl_kb = peak_kb(dir, pages[8].r);
    std::printf("peak memory (/usr/bin/time -v):\n");
    std::printf("  show 20 MB in 200 parts        %8ld KB\n", show_kb);
    std::printf("  download a 30 MB part          %8ld KB (target <= %ld)\n", small_kb, MEMORY_TARGET_KB);
    std::printf("  download a 100 MB part         %8ld KB (target <= %ld)\n", dl_kb, MEMORY_TARGET_KB);
    reap(true);
    const int status = failed == runs * static_cast<int>(pages.size() + 1) ? 1 : 0;
    std::vector<request> kept;
    for (const timed& p : pages) kept.push_back(p.r);
    st.finish(kept);
    return status;
}
