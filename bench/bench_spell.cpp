// Times the spell check against the session page (`cmd=check`) and the
// static C hello-world program, in one interleaved run: the first check of
// a 300-word message against the English list an install makes (about 100k
// words, scripts/make_words.sh from /usr/share/dict/american-english) and a
// suggestion page. Each time runs from the fork until the end of the
// program's standard output. Then the load of the list alone, in this
// process: its time and the blocks it takes. Its instruction count comes
// from bench/instructions.sh (callgrind, which repeats on a loaded machine).
//
//   bench_spell [runs [program]]
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all or the word list is missing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cgi_bench.h"
#include "hide.h"
#include "spell.h"

namespace {

using namespace bench;
const char* g_program = TARVEL_CGI_PATH;

constexpr double SPELL_TARGET = 2.0;  // ratio to the session page
constexpr const char* WORD_LIST = "/usr/share/dict/american-english";

// 60 words of ordinary text with two misspellings; five of them make the
// message.
constexpr const char* PARAGRAPH =
    "Thank you for the report you sent last week. We have read it with great interest and would like "
    "to discuss the results with your team before the end of the month. Could you please let us know "
    "which days suit you best? We hope to recieve the figures for the second quarter and the notes "
    "from the comittee. Regards, Jonathan. ";

std::string url_escape(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

struct site {
    std::string dir;
    session s;
    bool make()
    {
        char tmpl[] = "/tmp/tarvel_bench_spell_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        fs::copy(TARVEL_SOURCE_DIR "/templates", dir + "/templates", fs::copy_options::recursive);
        const std::string make_words = std::string("bash " TARVEL_SOURCE_DIR "/scripts/make_words.sh ") + WORD_LIST +
                                       " " + dir + "/templates/words.dat";
        if (std::system(make_words.c_str()) != 0) return false;
        const std::string udir = dir + "/work/u_jo/joe@127_0_0_1";
        fs::create_directories(udir);
        std::ofstream(dir + "/tarvel.ini") << "templates " << dir << "/templates\n"
                                           << "workarea " << dir << "/work\n"
                                           << "log_file " << dir << "/tarvel.log\n"
                                           << "pophost 127.0.0.1\nport 1\n"
                                           << "hide_key benchmarkbenchmarkbenchmarkbe\n";
        std::ofstream(udir + "/user.dat") << "folder 0 New Mail\npophost 0 127.0.0.1\tjoe\t"
                                          << x_hide("joe@127.0.0.1", "pw", HIDE_PASSWORD_SEED) << "\t0\t\t1\n";
        s.dir = dir;
        return s.login("joe", g_program);
    }
    // The spell check of the compose form, posted with the token in its body.
    request check(const std::string& message) const
    {
        const std::string token = s.token;
        return {"", "utoken=" + token + "&must_lock=1&spell_check=Check&to=ann%40example.org&message=" +
                        url_escape(message),
                "utokc=" + s.utokc};
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_program = argv[2];
    if (!fs::exists(WORD_LIST)) {
        std::fprintf(stderr, "bench_spell: no word list at %s (apt-get install wamerican)\n", WORD_LIST);
        return 1;
    }
    site st;
    if (!st.make()) {
        std::fprintf(stderr, "bench_spell: could not set up the site\n");
        return 1;
    }
    std::string message;
    for (int i = 0; i < 5; i++) message += PARAGRAPH;
    int nwords = 0;
    for (std::size_t i = 0; i < message.size(); i++)
        if (message[i] != ' ' && (i == 0 || message[i - 1] == ' ')) nwords++;

    const request login_page{"", "", ""};
    const request session_page = st.s.page("cmd=check");
    const request check = st.check(message);
    const request fix = st.s.page("cmd=spell_fix&wordi=0");

    std::string out;
    if (one_request(g_program, st.dir, check, &out) < 0 || out.find("id=\"spell_list\"") == std::string::npos) {
        std::fprintf(stderr, "bench_spell: the check gave no page:\n%s\n", out.c_str());
        return 1;
    }
    std::vector<double> hello, sess, chk, sug;
    int failed = 0;
    for (int i = 0; i < runs; i++) {
        double h = one_request(HELLO_CGI_PATH, st.dir, login_page);
        double s = one_request(g_program, st.dir, session_page, &out);
        bool ok = out.find("+OK") != std::string::npos;
        double c = one_request(g_program, st.dir, check, &out);
        ok = ok && out.find("id=\"spell_list\"") != std::string::npos;
        reap(true);
        double f = one_request(g_program, st.dir, fix, &out);
        ok = ok && out.find("id=\"altword\"") != std::string::npos;
        reap(true);
        if (h < 0 || s < 0 || c < 0 || f < 0 || !ok) {
            failed++;
            continue;
        }
        hello.push_back(h);
        sess.push_back(s);
        chk.push_back(c);
        sug.push_back(f);
    }
    reap(true);
    const double mh = median(hello), ms = median(sess), mc = median(chk), mf = median(sug);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)      %8.1f us\n", mh);
    std::printf("  session page cmd=check    %8.1f us  ratio to hello %5.2f\n", ms, mh > 0 ? ms / mh : 0);
    std::printf("  spell check, %3d words    %8.1f us  ratio to hello %5.2f, to the session page %5.2f "
                "(target <= %.1f)\n",
                nwords, mc, mh > 0 ? mc / mh : 0, ms > 0 ? mc / ms : 0, SPELL_TARGET);
    std::printf("  suggestion page           %8.1f us  ratio to hello %5.2f, to the session page %5.2f "
                "(target <= %.1f)\n",
                mf, mh > 0 ? mf / mh : 0, ms > 0 ? mf / ms : 0, SPELL_TARGET);

    // The load alone.
    std::vector<double> load;
    std::string err;
    const std::string words = st.dir + "/templates/words.dat";
    for (int i = 0; i < 50; i++) {
        spell_reset();
        auto a = clock_type::now();
        if (!spell_init(words, "", err)) {
            std::fprintf(stderr, "bench_spell: %s", err.c_str());
            return 1;
        }
        load.push_back(micros(a, clock_type::now()));
    }
    std::printf("load of %s: %ld words, %zu + %zu blocks of %zu bytes, median %.1f us "
                "(instructions: bench/instructions.sh)\n",
                words.c_str(), g_spell.words, g_spell.mykeep.blocks(), g_spell.mykeep2.blocks(), SPELL_BLOCK,
                median(load));
    fs::remove_all(st.dir);
    return failed == runs ? 1 : 0;
}
