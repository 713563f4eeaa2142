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
#include "spell.h"

namespace {

using namespace bench;

constexpr double SPELL_TARGET = 2.0;  // ratio to the session page
constexpr const char* WORD_LIST = "/usr/share/dict/american-english";

// 60 words of ordinary text with two misspellings; five of them make the
// message.
constexpr const char* PARAGRAPH =
    "Thank you for the report you sent last week. We have read it with great interest and would like "
    "to discuss the results with your team before the end of the month. Could you please let us know "
    "which days suit you best? We hope to recieve the figures for the second quarter and the notes "
    "from the comittee. Regards, Jonathan. ";

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 200);
    const char* program = argc > 2 ? argv[2] : TARVEL_CGI_PATH;
    if (!fs::exists(WORD_LIST)) {
        std::fprintf(stderr, "bench_spell: no word list at %s (apt-get install wamerican)\n", WORD_LIST);
        return 1;
    }
    site st;
    session joe;
    // The templates are copied, with the word list an install makes.
    const bool made = st.make("tarvel_bench_spell_");
    if (made) fs::copy(TARVEL_SOURCE_DIR "/templates", st.dir + "/templates", fs::copy_options::recursive);
    const std::string make_words = std::string("bash " TARVEL_SOURCE_DIR "/scripts/make_words.sh ") + WORD_LIST + " " +
                                   st.dir + "/templates/words.dat";
    if (!made || std::system(make_words.c_str()) != 0 || !st.settings("", 1, st.dir + "/templates") ||
        !st.add_user("joe", site::plain_user("joe")) || !st.login(joe, "joe", program)) {
        std::fprintf(stderr, "bench_spell: could not set up the site\n");
        return 1;
    }
    std::string message;
    for (int i = 0; i < 5; i++) message += PARAGRAPH;
    int nwords = 0;
    for (std::size_t i = 0; i < message.size(); i++)
        if (message[i] != ' ' && (i == 0 || message[i - 1] == ' ')) nwords++;

    const request login_page{"", "", ""};
    // The spell check of the compose form, posted with the token in its body.
    const request check =
        joe.post("must_lock=1&spell_check=Check&to=ann%40example.org&message=" + form_encode(message));

    std::string out;
    if (one_request(program, st.dir, check, &out) < 0 || out.find("id=\"spell_list\"") == std::string::npos) {
        std::fprintf(stderr, "bench_spell: the check gave no page:\n%s\n", out.c_str());
        return 1;
    }
    std::vector<timed> pages = {
        {"session page", joe.page("cmd=check"), holds("+OK")},
        {"spell check", check, holds("id=\"spell_list\""), true},
        {"suggestion page", joe.page("cmd=spell_fix&wordi=0"), holds("id=\"altword\""), true},
    };
    std::vector<double> hello;
    const int failed = time_beside_hello(program, st.dir, hello, pages, runs, failures::of_runs, login_page);
    reap(true);
    const double mh = median(hello), ms = median(pages[0].t), mc = median(pages[1].t), mf = median(pages[2].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output:\n", runs, failed);
    std::printf("  hello CGI (static C)      %8.1f us\n", mh);
    std::printf("  session page cmd=check    %8.1f us  ratio to hello %5.2f\n", ms, ratio(ms, mh));
    std::printf("  spell check, %3d words    %8.1f us  ratio to hello %5.2f, to the session page %5.2f "
                "(target <= %.1f)\n",
                nwords, mc, ratio(mc, mh), ratio(mc, ms), SPELL_TARGET);
    std::printf("  suggestion page           %8.1f us  ratio to hello %5.2f, to the session page %5.2f "
                "(target <= %.1f)\n",
                mf, ratio(mf, mh), ratio(mf, ms), SPELL_TARGET);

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
