// Serves the same requests from two builds of tarvel.cgi and compares what
// they write, byte for byte: for every message given, the message page in
// several view modes (inline parts, fonts, headers shown, HTML as it is),
// paged by a body limit, the quoted reply, the raw message and the part
// downloads; then the list pages of a folder in each sort order, and the
// records of the index files that those leave behind. Each build runs in a work area of
// its own that starts as a copy of the other's, under three settings files
// (the defaults, WML, a narrow wrap with 8-bit bytes as references and
// links without the redirect). The style nonce, random in every page, is
// masked. For a change that must leave every page as it was.
//
//   same_pages OLD_CGI NEW_CGI [message files or directories ...]
//
// Without messages it takes the Python email corpus, the test bed's
// samples, and messages made here for the display's edge cases. Exits 1
// when any answer differs (the first differences are printed), 2 when the
// requests cannot be made at all.
#include <malloc.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cgi_bench.h"
#include "hide.h"
#include "mime64.h"

namespace {

using namespace bench;

const char* const CORPUS = "/usr/lib/python3.11/test/test_email/data";

std::string read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string base64_lines(std::string_view data, std::size_t width)
{
    std::string enc, out;
    sencode_base64(data, enc);
    for (std::size_t i = 0; i < enc.size(); i += width) out += enc.substr(i, width) + "\n";
    return out;
}

// Lines of every kind the body encoders tell apart: plain prose, markup,
// addresses, tabs, 8-bit and ISO-2022-JP text, entities, long and very
// long lines, line ends of every kind.
std::string mixed_text(unsigned seed, std::size_t lines)
{
    static const char* const pieces[] = {
        "plain words here", " ", "  ", "\t", "<b>", "&amp;", "&nbsp;", "\"q\"", "x > y", "a & b",
        "http://example.org/a?b=1&c=2", "https://x.example/p.", "ftp:x", "see:", "mail joe@example.org",
        "&lt;ann@example.org&gt;", "@", "a@@b", "\xe9t\xe9", "\xa0", "\x81\x40", "\x1b$B0lK\\\x1b(B", "\x0e<x\x0f",
        "caf\xc3\xa9", ".", ",", "-- ", "begin", "=3D", "\x7f", "\x01", "averyveryverylongwordwithoutanyblank",
    };
    std::mt19937 gen(seed);
    std::string out;
    for (std::size_t l = 0; l < lines; l++) {
        const std::size_t len = gen() % 8 == 0 ? 200 + gen() % 2500 : gen() % 90;
        std::string line;
        while (line.size() < len) line += pieces[gen() % (sizeof pieces / sizeof *pieces)];
        const unsigned e = gen() % 10;
        out += line + (e == 0 ? "\r\n" : e == 1 ? "\r" : "\n");
    }
    return out;
}

// Messages for the edges of the display, each a whole message file.
std::vector<std::string> made_messages()
{
    const std::string head = "From: Ann <ann@example.org>\nTo: joe@127.0.0.1\nSubject: same pages\n"
                             "Date: Tue, 1 Dec 2026 10:00:00 +0000\nMessage-ID: <s@example.org>\n";
    std::vector<std::string> m;
    m.push_back(head + "\n" + mixed_text(1, 400));
    m.push_back(head + "Content-Type: text/plain; charset=iso-8859-1\n\n" + mixed_text(2, 3000));
    m.push_back(head + "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nA soft=\n break, =E9t=\n"
                       "=E9 and =3D signs=20\n" + mixed_text(3, 50));
    m.push_back(head + "Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n" +
                base64_lines("<p>Hello <b>there</b> http://x.example/ joe@example.org</p>\n" + mixed_text(4, 30), 76));
    m.push_back(head + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" + base64_lines(mixed_text(5, 60), 76));
    m.push_back(head + "\nText before.\nbegin 644 one.txt\nM86)C\n`\nend\nbetween\nbegin 600 pic.gif\n#86)C\n`\nend\n"
                       "begin 777\nbegin 12 no.txt\nafter\n");
    m.push_back(head + "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\nContent-Type: text/plain\n\n" +
                mixed_text(6, 80) + "--b1\nContent-Type: multipart/alternative; boundary=b2\n\n--b2\n"
                "Content-Type: text/plain\n\nplain alternative\n--b2\nContent-Type: text/html\n\n<p>html <i>alt</i></p>\n"
                "--b2--\n--b1\nContent-Type: application/pdf; name=\"a b.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
                base64_lines(random_bytes(3000, 7), 76) + "--b1\nContent-Type: image/jpeg; name=p.jpg\n"
                "Content-Transfer-Encoding: base64\nContent-ID: <p1>\n\n" + base64_lines(random_bytes(900, 8), 60) +
                "--b1\nContent-Type: message/rfc822\n\nFrom: x@y\nSubject: inner\n\ninner body\n--b1\n"
                "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nq=\np =41\n--b1--\nepilogue\n");
    m.push_back(head + "Content-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n" +
                base64_lines(random_bytes(200000, 9), 76) + "!!bad line!!\n" + base64_lines(random_bytes(1000, 10), 1000));
    m.push_back(head + "Content-Type: application/octet-stream; name=one.bin\nContent-Transfer-Encoding: base64\n\n" +
                base64_lines(random_bytes(300000, 11), 1u << 30));
    std::string crlf = head + "Content-Type: text/plain\n\n" + mixed_text(12, 50);
    for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.insert(p, "\r");
    m.push_back(crlf);
    m.push_back(head + "\nnul\0byte and \0 more\n" + std::string("line\0\n", 6));
    m.push_back(head + "Subject: I9: This message was too large to cache (9 kbytes) so it has been left on the server.\n\n"
                       "I9: This message was too large to cache (9 kbytes) so it has been left on the server.\n");
    return m;
}

std::string user_dat(const std::string& user, const std::string& options)
{
    return "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\nfolder 3 Lists\n" + options +
           "pophost 0 127.0.0.1\t" + user + "\t" + x_hide(user + "@127.0.0.1", "pw", HIDE_PASSWORD_SEED) + "\t0\t\t1\n";
}

std::string index_line(int id, std::mt19937& gen)
{
    static const char* const names[] = {"\"Zed\" <z@x>", "ann <a@x>", "Bob <b@x>", "\xe9mile <e@x>", "", "carl@x"};
    static const char* const dates[] = {"Tue, 1 Dec 2026 10:00:00 +0000", "1 Dec 2026 09:00 -0500", "garbage", "",
                                        "Mon, 30 Nov 2026 23:59:59 +0100", "Wed, 02 Dec 2026 00:00:01 GMT"};
    const std::string n = std::to_string(id);
    const std::string f[24] = {n, "u" + n, gen() % 2 ? "read," : "unseen,", "<" + n + "@x>",
                               std::string(gen() % 3 ? "Re: " : "") + "subject " + std::to_string(gen() % 50),
                               names[gen() % 6], "1", "joe@127.0.0.1", dates[gen() % 6], "", std::to_string(gen() % 5),
                               "127.0.0.1", "0", "joe", std::to_string(gen() % 100000), "text/plain", "", "", "", "",
                               "", "", "110", ""};
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

// Logs a user in through the old build; the session's query and cookie.
bool log_in(session& s, const std::string& user, const char* program)
{
    std::string out;
    (void)one_request(program, s.dir, {"", "cmd=login&user=" + user + "&pass=pw", ""}, &out);
    std::smatch t, c;
    static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
    if (!std::regex_search(out, t, tok) || !std::regex_search(out, c, chk)) return false;
    s.token = t[1].str();
    for (std::size_t p; (p = s.token.find('@')) != std::string::npos;) s.token.replace(p, 1, "%40");
    s.utokc = c[1].str();
    return true;
}

std::string mask(std::string s)
{
    static const std::regex nonce("nonce-[A-Za-z0-9+/=]+|nonce=\"[^\"]*\"");
    return std::regex_replace(s, nonce, "nonce-*");
}

struct checker {
    const char* old_cgi;
    const char* new_cgi;
    int compared = 0, differ = 0;

    // A request ends its page before it saves and lets its lock go: the
    // next one waits for that, so that no request of either side runs
    // read-only for want of the lock.
    static void settled(const std::string& dir)
    {
        for (int i = 0; i < 5000; i++) {
            bool held = false;
            for (auto& e : fs::recursive_directory_iterator(dir + "/work"))
                if (e.path().filename() == "user_lock") held = true;
            if (!held) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void same(const std::string& a_dir, const std::string& b_dir, const request& r, const std::string& what)
    {
        std::string a, b;
        // (A WML page begins with its cache line, not with its type.)
        (void)one_request(old_cgi, a_dir, r, &a);
        settled(a_dir);
        (void)one_request(new_cgi, b_dir, r, &b);
        settled(b_dir);
        compared++;
        if (!a.empty() && mask(a) == mask(b)) return;
        if (++differ <= 10) {
            a = mask(a);
            b = mask(b);
            // Both answers whole, for a diff.
            const std::string base = fs::path(a_dir).parent_path().string() + "/differs_" + std::to_string(differ);
            std::ofstream(base + "_old.txt", std::ios::binary) << a;
            std::ofstream(base + "_new.txt", std::ios::binary) << b;
            std::size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
            const std::size_t from = at > 200 ? at - 200 : 0;
            std::printf("DIFFERS: %s (%s), sizes %zu / %zu, first at %zu (%s_*.txt)\n--- old:\n%s\n--- new:\n%s\n---\n",
                        what.c_str(), r.query.substr(0, r.query.find("&utoken=")).c_str(), a.size(), b.size(), at,
                        base.c_str(), a.substr(from, 400).c_str(), b.substr(from, 400).c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc < 3) {
        std::fprintf(stderr, "usage: same_pages OLD_CGI NEW_CGI [messages...]\n");
        return 2;
    }
    // The programs run in their work areas: their paths must hold there.
    const std::string old_cgi = fs::absolute(argv[1]).string(), new_cgi = fs::absolute(argv[2]).string();
    checker c{old_cgi.c_str(), new_cgi.c_str()};
    std::vector<std::string> messages;
    std::vector<fs::path> paths;
    for (int i = 3; i < argc; i++) paths.emplace_back(argv[i]);
    if (paths.empty()) {
        paths = {CORPUS, TARVEL_SOURCE_DIR "/tests/servers/samples"};
        messages = made_messages();
    }
    for (const fs::path& p : paths) {
        std::vector<fs::path> files;
        if (fs::is_directory(p))
            for (auto& e : fs::directory_iterator(p)) files.push_back(e.path());
        else if (fs::exists(p))
            files.push_back(p);
        std::sort(files.begin(), files.end());
        for (auto& f : files) messages.push_back(read_all(f));
    }

    char tmpl[] = "/tmp/tarvel_same_pages_XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string top = tmpl;
    struct view {
        const char* user;
        const char* options;
    };
    const std::vector<view> views = {
        {"joe", "v_inline 0\n"},
        {"ann", "v_inline 1\nv_headers 1\n"},
        {"bob", "v_inline 1\nv_font 1\n"},
        {"cat", "v_asis 1\nv_inline 1\n"},
    };
    const std::vector<std::string> sorts = {"datetime", "-datetime", "subject:", "-from:", "bytes:", "nonsense"};
    const char* const settings[] = {"", "wml true\n", "read_wrap 30\niso true\nno_cmd_url true\n"};
    int set_no = 0;
    for (const char* extra : settings) {
        const std::string a = top + "/" + std::to_string(set_no) + "a", b = top + "/" + std::to_string(set_no) + "b";
        set_no++;
        fs::create_directories(a);
        std::ofstream(a + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\nworkarea work\n"
                                         << "log_file tarvel.log\npophost 127.0.0.1\nport 1\n"
                                         << "hide_key samepagessamepagessamepagessa\n" << extra;
        std::vector<std::string> users;
        for (const view& v : views) users.push_back(v.user);
        for (std::size_t s = 0; s < sorts.size(); s++) users.push_back("srt" + std::to_string(s));
        for (std::size_t u = 0; u < users.size(); u++) {
            const std::string& name = users[u];
            const std::string udir = a + "/work/u_" + name.substr(0, 2) + "/" + name + "@127_0_0_1";
            fs::create_directories(udir + "/0");
            if (u < views.size()) {
                std::ofstream(udir + "/user.dat") << user_dat(name, views[u].options);
                for (std::size_t m = 0; m < messages.size(); m++)
                    std::ofstream(udir + "/0/m_" + std::to_string(m + 1) + ".dat", std::ios::binary) << messages[m];
            } else {
                std::ofstream(udir + "/user.dat")
                    << user_dat(name, "sort_on " + sorts[u - views.size()] + "\npage_size 7\n");
                fs::create_directories(udir + "/3");
                std::mt19937 gen(static_cast<unsigned>(u));
                std::ofstream idx(udir + "/3/index.dat");
                for (int i = 1; i <= 300; i++) idx << index_line(i, gen);
            }
        }
        std::vector<session> sessions;
        for (const std::string& name : users) {
            sessions.push_back({a, "", ""});
            if (!log_in(sessions.back(), name, c.old_cgi)) {
                std::fprintf(stderr, "same_pages: %s cannot log in (work area %s)\n", name.c_str(), a.c_str());
                return 2;
            }
        }
        checker::settled(a);
        fs::copy(a, b, fs::copy_options::recursive);
        for (std::size_t u = 0; u < views.size(); u++) {
            const session& s = sessions[u];
            for (std::size_t m = 1; m <= messages.size(); m++) {
                const std::string q = "item=" + std::to_string(m) + "&fld=0";
                const std::string what = "settings " + std::to_string(set_no - 1) + ", " + views[u].user +
                                         ", message " + std::to_string(m);
                c.same(a, b, s.page("cmd=item&" + q), what);
                c.same(a, b, s.page("cmd=reply&" + q), what);
                c.same(a, b, s.page("cmd=item&wbl=1500&" + q), what);
                c.same(a, b, s.page("cmd=item&wbl=1500&roffset=700&" + q), what);
                if (u != 0) continue;
                c.same(a, b, s.page("cmd=raw&" + q), what);
                for (int part : {1, 2, 3, 4, 5, 6, 7, 8, 99, 100, 101})
                    c.same(a, b, s.page("cmd=item&part=" + std::to_string(part) + "&" + q), what);
            }
        }
        for (std::size_t u = views.size(); u < users.size(); u++) {
            const session& s = sessions[u];
            const std::string what = "settings " + std::to_string(set_no - 1) + ", sort " + sorts[u - views.size()];
            c.same(a, b, s.page("cmd=list&fld=3"), what);
            c.same(a, b, s.page("cmd=list&fld=3&upto=6"), what);
            c.same(a, b, s.page("cmd=list&fld=3&upto=150"), what);
            const std::string rel = "/work/u_" + users[u].substr(0, 2) + "/" + users[u] + "@127_0_0_1/3/index.dat";
            // The same records in the same order (a sorted index may say so
            // in a first line of its own).
            auto records = [](std::string t) {
                if (t.starts_with("#sorted\t")) t.erase(0, t.find('\n') + 1);
                return t;
            };
            c.compared++;
            if (records(read_all(a + rel)) != records(read_all(b + rel))) {
                c.differ++;
                std::printf("DIFFERS: %s, the index file left behind\n", what.c_str());
            }
        }
    }
    reap(true);
    std::printf("%d answers compared, %d differ (%zu messages)\n", c.compared, c.differ, messages.size());
    if (c.differ == 0) fs::remove_all(top);
    else std::printf("work areas kept in %s\n", top.c_str());
    return c.differ ? 1 : 0;
}
