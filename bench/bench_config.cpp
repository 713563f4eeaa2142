// Times the options page of tarvel.cgi and its save beside the session page
// (`cmd=check`) and the static C hello-world CGI program, interleaved so
// that all see the same machine load, each until the end of its standard
// output. The user has six POP3 accounts, 100 filter rules and accept and
// reject lists of 500 entries each; the save posts the whole form as the
// page sends it (the next page is the options page again), so its figure
// holds the checks of every field and the durable write of the settings.
//
//   bench_config [runs]
//
// A benchmark, not a test: it prints figures and fails only when a request
// does not work at all.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cgi_bench.h"
#include "hide.h"

namespace {

using namespace bench;

constexpr double PAGE_TARGET = 1.3;  // the page against cmd=check
constexpr double SAVE_TARGET = 1.6;  // the save (it writes the settings durably)
constexpr int ACCOUNTS = 6, RULES = 100, LIST = 500;

const char* const ID = "joe@127.0.0.1";

std::string sender(const char* kind, int i)
{
    return std::string(kind) + std::to_string(i) + "@domain" + std::to_string(i % 37) + ".example";
}

// The settings file and the form the options page posts for it.
void user_and_form(std::string& dat, std::string& form)
{
    dat = "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\n";
    for (int f = 3; f < 13; f++) dat += "folder " + std::to_string(f) + " Project " + std::to_string(f) + "\n";
    form = "saveconfig=Save&page=config&setcookie=&popall=on";
    auto field = [&](const std::string& name, const std::string& value) {
        form += "&" + name + "=" + form_encode(value);
    };
    for (int n = 0; n < ACCOUNTS; n++) {
        const std::string user = n == 0 ? "joe" : "user" + std::to_string(n);
        const std::string host = n == 0 ? "127.0.0.1" : "pop" + std::to_string(n) + ".example";
        dat += "pophost " + std::to_string(n) + " " + host + "\t" + user + "\t" +
               x_hide(ID, n == 0 ? std::string("pw") : "pw" + std::to_string(n), HIDE_PASSWORD_SEED) + "\t1\treply" + std::to_string(n) +
               "@example.net\t" + (n == 0 ? "1" : "995") + "\n";
        const std::string k = std::to_string(n);
        field("pop_name" + k, host);
        if (n > 0) {
            field("pop_port" + k, "995");
            field("pop_user" + k, user);
            field("pop_pass" + k, "********");
        }
        field("pop_reply" + k, "reply" + k + "@example.net");
        field("pop_del" + k, "on");
    }
    const char* headers[] = {"From", "Subject", "To", "Body", "Sender", "CC"};
    const char* actions[] = {"Move", "Copy", "Forward", "Delete"};
    for (int r = 0; r < RULES; r++) {
        const std::string hdr = headers[r % 6], act = actions[r % 4];
        const std::string text = "text of rule " + std::to_string(r);
        const std::string folder = act == "Move" || act == "Copy" ? "Project " + std::to_string(3 + r % 10) : "";
        const std::string addr = act == "Forward" ? "fwd" + std::to_string(r) + "@example.org" : "";
        dat += "rule " + std::to_string(r) + " " + hdr + "\t" + text + "\t" + act + "\t" + folder + "\t" + addr +
               "\t0\t\n";
        const std::string k = std::to_string(r);
        field("r_header" + k, hdr);
        field("r_contains" + k, text);
        field("r_action" + k, act);
        field("r_dstfld" + k, folder.empty() ? "(none)" : folder);
        field("r_addr" + k, addr);
    }
    for (int r = RULES; r < RULES + 4; r++) {
        const std::string k = std::to_string(r);
        field("r_header" + k, "(No Rule)");
        field("r_contains" + k, "");
        field("r_action" + k, "(No action)");
        field("r_dstfld" + k, "(none)");
        field("r_addr" + k, "");
    }
    std::string accept, reject;
    // The file keeps a list in the other order than the page shows it.
    for (int i = LIST - 1; i >= 0; i--) {
        dat += "af: " + sender("friend", i) + "\n";
        dat += "rf: " + sender("spam", i) + "\n";
    }
    for (int i = 0; i < LIST; i++) {
        accept += sender("friend", i) + "\r\n";
        reject += sender("spam", i) + "\r\n";
    }
    field("accept_from", accept);
    field("reject_from", reject);
    const std::string sig = "Joe Example\nExample Ltd, 1 Bench Street\nhttps://example.net/";
    dat += "sig " + std::string("Joe Example\\nExample Ltd, 1 Bench Street\\nhttps://example.net/") + "\n";
    field("sig", sig);
    dat += "real_name Joe Example\ndflt_reply joe@example.net\npage_size 25\nrefresh 600\n";
    field("real_name", "Joe Example");
    field("dflt_reply", "joe@example.net");
    field("page_size", "25");
    field("wml_page_size", "5");
    field("refresh", "600");
    field("max_download_kbytes", "4000");
    field("max_download_msgs", "100");
    field("sort_on", "arrival");
    field("pop_cur", "0");
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_arg(argc, argv, 200);

    site st;
    session s;
    std::string dat, form;
    user_and_form(dat, form);
    if (!st.make("tarvel_bench_config_") || !st.settings() || !st.add_user("joe", dat) ||
        !st.login(s, "joe", TARVEL_CGI_PATH)) {
        std::fprintf(stderr, "bench_config: could not set up the site\n");
        return 1;
    }
    // The whole options page: the last rule row and both lists of 500.
    auto whole_page = [](const std::string& out) {
        return out.find("id=\"rule103\"") != std::string::npos &&
               out.find(sender("spam", LIST - 1)) != std::string::npos;
    };
    auto saved = [](const std::string& out) {
        return out.find("Options saved") != std::string::npos && out.find("Not saved") == std::string::npos;
    };
    std::vector<timed> pages = {
        {"session page", s.page("cmd=check"), holds("+OK")},
        {"options page", s.page("cmd=config"), whole_page, true},
        {"options save", s.post(form), saved, true},
    };
    std::vector<double> hello;
    const int failed = time_beside_hello(TARVEL_CGI_PATH, st.dir, hello, pages, runs, failures::of_runs);
    const double mh = median(hello), mc = median(pages[0].t), mp = median(pages[1].t), ms = median(pages[2].t);
    std::printf("CGI runs %d (failed %d), median time until the end of standard output;\n"
                "6 accounts, %d rules, accept and reject lists of %d entries, form of %zu bytes:\n",
                runs, failed, RULES, LIST, form.size());
    std::printf("  hello CGI (static C)     %8.1f us\n", mh);
    std::printf("  session page cmd=check   %8.1f us  %5.2f x hello\n", mc, ratio(mc, mh));
    std::printf("  options page             %8.1f us  %5.2f x hello  %5.2f x session page (target <= %.1f)\n", mp,
                ratio(mp, mh), ratio(mp, mc), PAGE_TARGET);
    std::printf("  options save, then page  %8.1f us  %5.2f x hello  %5.2f x session page (target <= %.1f)\n", ms,
                ratio(ms, mh), ratio(ms, mc), SAVE_TARGET);
    fs::remove_all(st.dir);
    return failed == runs ? 1 : 0;
}
