#include "nlib.h"

#include <gtest/gtest.h>

#include "rt_fixture.h"
#include "tmpdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

TEST(Nlib, BoundedCopyAndAppend)
{
    std::string d;
    EXPECT_EQ(ncpy(d, "abcdef", 3), 3u);
    EXPECT_EQ(d, "abc");
    ncpy(d, std::string_view("ab\0cd", 5), 9);
    EXPECT_EQ(d, "ab");

    d = "abcd";
    EXPECT_EQ(ncat(d, "xyz", 5), "abcdx");
    d = "abcdefg";
    EXPECT_EQ(ncat(d, "xyz", 5), "abcde");
}

TEST(Nlib, SsnprintfKeepsSizeMinusTwo)
{
    std::string b;
    EXPECT_EQ(ssnprintf(b, 8, "%s", "0123456789"), 10);
    EXPECT_EQ(b, "012345");
    EXPECT_EQ(ssnprintf(b, 1, "%s", "x"), 1);
    EXPECT_EQ(b, "");
    std::string big(3000, 'q');
    EXPECT_EQ(ssnprintf(b, 5000, "<%s>", big.c_str()), 3002);
    EXPECT_EQ(b, "<" + big + ">");
    EXPECT_EQ(format_max(b, 4, "%d", 123456), 6);
    EXPECT_EQ(b, "1234");
}

TEST(Nlib, Comparisons)
{
    EXPECT_EQ(strcmpnc("Folder", "fOLDER"), 0);
    EXPECT_NE(strcmpnc("\xC9t\xE9", "\xE9t\xE9"), 0);  // accented capitals are not folded
    EXPECT_LT(strcmpnc("abc", "abd"), 0);
    EXPECT_GT(strcmpnc("abcd", "ABC"), 0);
    EXPECT_EQ(strncmpnc("abcX", "ABCy", 3), 0);
    EXPECT_EQ(strncmpnc("a", "b", 0), 0);

    struct { const char *a, *b; std::size_t n; int want; } cases[] = {
        {"abc", "ABC", 5, 1},
        {"abcd", "ABCE", 4, 'D' - 'E'},
        {"abcd", "ABCD", 4, 0},
        {"abxd", "ABCD", 4, 1},
        {"abc", "xyz", 0, 0},
    };
    for (auto& c : cases) EXPECT_EQ(s_strnicmp(c.a, c.b, c.n), c.want) << c.a << " " << c.b << " " << c.n;

    EXPECT_EQ(lc_equal("Inbox", "INBOX"), 1);
    EXPECT_EQ(lc_equal("_", "\x7F"), 1);
    EXPECT_EQ(lc_equal("[", "{"), 1);
    EXPECT_EQ(lc_equal("\xC9", "\xE9"), 0);
    EXPECT_EQ(lc_equal("ab", "abc"), 0);
    EXPECT_EQ(s_strcmp(nullptr, "a"), 1);
    EXPECT_EQ(null_or_empty(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(null_or_empty(""), 1);
}

TEST(Nlib, EditsInPlace)
{
    std::string t = "MiXeD\xC9";
    EXPECT_EQ(strlwr(t), "mixed\xC9");
    t = "line \t\r\n";
    EXPECT_EQ(trim(t), "line");
    t = "x  ";
    EXPECT_EQ(s_strtrm(t), 1);
    EXPECT_EQ(t, "x");
    t = "a\\b\\c";
    EXPECT_EQ(ifix_slash(t), "a/b/c");
    std::string p = "ab";
    EXPECT_EQ(pcat(p, "cd"), 2u);
    EXPECT_EQ(pcat(p, ""), 0u);
    EXPECT_EQ(p, "abcd");
    EXPECT_EQ(remove_quote("x \"quoted\" y"), "quoted");
    EXPECT_EQ(remove_quote("none"), "");
    EXPECT_EQ(attach_path("f.txt", "/tmp"), "/tmp/f.txt");
    EXPECT_EQ(attach_path("f.txt", "/tmp/"), "/tmp/f.txt");
    EXPECT_EQ(attach_path("f.txt", ""), "f.txt");
    EXPECT_EQ(attach_path(std::string(600, 'n'), "/d").size(), NL_BUF - 1);
}

class NlibSplit : public RtTest {};

TEST_F(NlibSplit, KeepsInnerEmptyPiecesAndStopsNearMax)
{
    std::vector<std::string_view> a;
    EXPECT_EQ(token_split2("a,,b,", a, ",", 100), 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "a");
    EXPECT_EQ(a[1], "");
    EXPECT_EQ(a[2], "b");
    EXPECT_EQ(token_split2("", a, ",", 100), 0);

    lang_english();
    g_out.pre_ini = false;
    std::string out = out_of([&] { EXPECT_EQ(token_split2("1,2,3,4,5,6,7,8", a, ",", 8), 3); });
    EXPECT_NE(out.find("E40: Too many tokens in this header line"), std::string::npos);
    EXPECT_NE(log().find("E40: Too many tokens"), std::string::npos);
}

TEST_F(NlibSplit, GetlineIsBounded)
{
    write("f", std::string(700, 'x') + "\nshort\nlast");
    FILE* f = fopen(path("f").c_str(), "r");
    ASSERT_TRUE(f);
    std::string line;
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line.size(), 511u);
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, std::string(189, 'x') + "\n");
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, "short\n");
    ASSERT_TRUE(nl_getline(f, line, 511));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(nl_getline(f, line, 511));
    fclose(f);
}

namespace {
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
}  // namespace

// One owner at a time: a moved-from owner must not close what the new one
// holds, and release hands the descriptor over unclosed.
TEST(NlibFd, OwnershipMovesAndEndsInOneClose)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int raw = p[0];
    {
        nl_fd a(p[0]);
        nl_fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        nl_fd c;
        c = std::move(b);
        b.reset();  // holds nothing: closes nothing
        EXPECT_TRUE(fd_open(raw));
        c.reset(raw);  // taking the one it holds keeps it open
        EXPECT_TRUE(fd_open(raw));
    }
    EXPECT_FALSE(fd_open(raw));

    nl_fd w(p[1]);
    int kept = w.release();
    EXPECT_FALSE(w);
    EXPECT_TRUE(fd_open(kept));
    w.reset(kept);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w);
    EXPECT_FALSE(fd_open(kept));
    EXPECT_TRUE(w.close());  // nothing left to close is no failure
}

TEST(NlibFd, ScopeExitRunsOnceUnlessDismissed)
{
    int runs = 0;
    {
        nl_scope_exit e([&runs] { runs++; });
    }
    EXPECT_EQ(runs, 1);
    {
        nl_scope_exit e([&runs] { runs++; });
        e.dismiss();
    }
    EXPECT_EQ(runs, 1);
}

// A pipe takes only so much at a time: the writer goes on until all is
// written, and reports a reader that has gone.
TEST(NlibFd, WriteAllWritesEverythingOrFails)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    nl_fd r(p[0]), w(p[1]);
    const std::string text(300000, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(r.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(nl_write_all(w.get(), text));
    w.reset();
    reader.join();
    EXPECT_EQ(got.size(), text.size());

    ASSERT_EQ(pipe(p), 0);
    nl_fd r2(p[0]), w2(p[1]);
    r2.reset();
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(nl_write_all(w2.get(), "gone"));
    EXPECT_EQ(errno, EPIPE);
}

TEST(Nlib, AtoiReadsTheLeadingNumber)
{
    struct { const char* text; int want; } cases[] = {
        {"42", 42},          {" \t+12x", 12},      {"-7", -7},           {"+-5", -5},
        {"", 0},             {"x1", 0},            {"- 5", 0},           {"2147483647", 2147483647},
        {"2147483648", 0},   {"-2147483648", -2147483647 - 1},           {"99999999999999999999", 0},
    };
    for (auto& c : cases) EXPECT_EQ(nl_atoi(c.text), c.want) << '"' << c.text << '"';
}

TEST(Nlib, LowerCopyAndFileExists)
{
    EXPECT_EQ(nl_lower("MiXed@Host.ORG"), "mixed@host.org");
    EXPECT_EQ(nl_lower("ABCDEF", 3), "abc");
    EXPECT_EQ(nl_lower("\xC9T\xC9"), "\xC9t\xC9");  // bytes above 127 stay as they are
    temp_dir t;
    EXPECT_TRUE(nl_file_exists(t.path()));
    EXPECT_FALSE(nl_file_exists(t / "none"));
}

TEST(Nlib, TrimBothEnds)
{
    struct tc {
        std::string text, blanks, want;
    };
    for (const tc& c : std::vector<tc>{{" \t a b \r\n", std::string(NL_BLANKS), "a b"},
                                       {"\r\n x \r\n", " \t", "\r\n x \r\n"},
                                       {"\t\tx y\t", " \t", "x y"},
                                       {" \v x \f", " \t\r\n\v\f", "x"},
                                       {" \t\r\n", std::string(NL_BLANKS), ""},
                                       {"", std::string(NL_BLANKS), ""}})
        EXPECT_EQ(nl_trim(c.text, c.blanks), c.want) << '"' << c.text << '"';
}

TEST(Nlib, ControlCharacters)
{
    struct tc {
        std::string text, allowed;
        bool want;
    };
    using namespace std::string_literals;
    for (const tc& c : std::vector<tc>{{"plain text, \xC3\xA9 and ~", "", false},
                                       {"", "", false},
                                       {"a\tb", "", true},
                                       {"a\tb", "\t", false},
                                       {"line\r\nnext", "\t", true},
                                       {"line\r\nnext\tx", "\n\r\t", false},
                                       {"nul\0here"s, "\n\r\t", true},
                                       {"del\x7f", "\n\r\t", true},
                                       {"esc\x1b[0m", "", true}})
        EXPECT_EQ(nl_has_control(c.text, c.allowed), c.want) << '"' << c.text << '"';
}

TEST(Nlib, CaseInsensitiveSearch)
{
    struct tc {
        std::string text, what;
        std::size_t from, want;
    };
    const std::size_t none = std::string_view::npos;
    for (const tc& c : std::vector<tc>{{"Content-Type: Multipart/Mixed", "multipart/mixed", 0, 14},
                                       {"newPASS=1", "pass", 0, 3},
                                       {"pas", "pass", 0, none},
                                       {"</SCRIPT> </script>", "</script>", 1, 10},
                                       {"abc", "", 1, 1},
                                       {"abc", "x", 5, none},
                                       // Only A-Z fold: no accented letter, no '[' onto '{'.
                                       {"\xC9T\xC9", "\xE9t\xE9", 0, none},
                                       {"a[b", "A{B", 0, none}})
        EXPECT_EQ(nl_find_nc(c.text, c.what, c.from), c.want) << c.text << " / " << c.what;
    EXPECT_TRUE(nl_starts_nc("Subject: hi", "SUBJECT:"));
    EXPECT_FALSE(nl_starts_nc("Subj", "subject:"));
}

TEST(Nlib, PercentDecoding)
{
    struct tc {
        std::string text;
        unsigned how;
        std::string want;
    };
    for (const tc& c : std::vector<tc>{{"a%41%62c", NL_PCT_STRICT, "aAbc"},
                                       {"100%zz%4", NL_PCT_STRICT, "100%zz%4"},
                                       {"a+b%2B", NL_PCT_STRICT, "a+b+"},
                                       {"a+b%2B%20", NL_PCT_PLUS, "a b+ "},
                                       // Unchecked digits: 'z' counts as 'Z' less 'A' plus 10.
                                       {"%zz", NL_PCT_LOOSE, std::string(1, static_cast<char>((35 * 16 + 35) & 0xff))},
                                       {"%4", NL_PCT_LOOSE, "%4"},
                                       {"%", NL_PCT_STRICT, "%"}})
        EXPECT_EQ(nl_percent_decode(c.text, c.how), c.want) << c.text;
}

TEST(NlibSink, WithoutASinkMessagesGoToStandardError)
{
    nl_set_sink(nullptr);
    ::testing::internal::CaptureStderr();
    nl_msg(NL_ERROR, "lost %d", 1);
    nl_msg_text(NL_INFO, "kept\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost 1\nkept\n");
}

TEST(Nlib, LazyArrayReadsDefaultsUntilWrittenAndResets)
{
    nl_lazy_array<std::string, 1000> t;
    const auto& ct = t;
    EXPECT_EQ(ct[999], "");  // a read makes nothing
    t[3] = "three";
    EXPECT_EQ(ct[3], "three");
    EXPECT_EQ(ct[4], "");
    nl_lazy_array<std::string, 1000> moved = std::move(t);
    EXPECT_EQ(moved[3], "three");
    moved.reset();
    EXPECT_EQ(std::as_const(moved)[3], "");
    EXPECT_EQ(moved.size(), 1000u);
}

TEST(NlibFd, MkstempMakesPrivateFilesWithTheSuffixKept)
{
    temp_dir d;
    std::string a = d / "teXXXXXX.tmp", b = a;
    nl_fd fa = nl_mkstemp(a, 4), fb = nl_mkstemp(b, 4);
    ASSERT_TRUE(fa && fb);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.ends_with(".tmp") && a.find("XXXXXX") == std::string::npos) << a;
    struct stat st {};
    ASSERT_EQ(fstat(fa.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(fcntl(fa.get(), F_GETFD) & FD_CLOEXEC, 0);
    std::string bad = d / "no-such-dir/xXXXXXX";
    const std::string before = bad;
    EXPECT_FALSE(nl_mkstemp(bad));
    EXPECT_EQ(bad, before);
}

TEST(Nlib, LineEndsAreFoundAsFindFirstOfWould)
{
    const std::string texts[] = {"", "abc", "a\nb", "a\rb", "a\r\nb", "ab\n\rc", "\n", "\r", "x\ry\nz", "xy\nz\r"};
    for (const std::string& t : texts)
        for (std::size_t from = 0; from <= t.size() + 1; from++)
            EXPECT_EQ(nl_find_eol(t, from), t.find_first_of("\r\n", from)) << t << " from " << from;
}

// The lines that begin with a prefix are those a reading line by line finds,
// over texts long enough for the blocks, with every kind of line end.
TEST(Nlib, LineStartsAreThoseALineByLineReadingFinds)
{
    auto by_lines = [](std::string_view t, std::size_t pos, std::size_t end, std::string_view prefix) {
        end = std::min(end, t.size());
        while (pos < end) {
            if (t.substr(pos, std::min(end - pos, prefix.size())) == prefix) return pos;
            const std::size_t e = nl_find_eol(t, pos);
            if (e == std::string_view::npos || e >= end) return end;
            pos = e + 1;
            if (t[e] == '\r' && pos < t.size() && t[pos] == '\n') pos++;
        }
        return end;
    };
    const char* const pieces[] = {"--", "-", "--b", "x", "abc", "\n", "\r", "\r\n", "\n--", "\r--", "begin ", "b"};
    unsigned seed = 3;
    for (int i = 0; i < 3000; i++) {
        std::string t;
        const int n = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 40;
        for (int k = 0; k < n; k++) t += pieces[((seed = seed * 1103515245u + 12345u) >> 16) % 12];
        for (std::string_view prefix : {"--", "begin ", "b"}) {
            for (std::size_t end : {t.size(), t.size() / 2, t.size() + 5}) {
                std::size_t pos = 0;
                while (true) {
                    const std::size_t got = nl_line_starting(t, pos, end, prefix);
                    ASSERT_EQ(got, by_lines(t, pos, end, prefix)) << t << " from " << pos << " to " << end;
                    if (got >= std::min(end, t.size())) break;
                    const std::size_t e = nl_find_eol(t, got);
                    if (e == std::string::npos) break;
                    pos = e + 1;
                    if (t[e] == '\r' && pos < t.size() && t[pos] == '\n') pos++;
                }
            }
        }
    }
}

// Lane k of a comparison is bit k of its mask, and the first lane is the
// lowest bit.
TEST(Nlib, LaneMasksFollowTheBlocksBytes)
{
    for (unsigned want : {0u, 1u, 0x8000u, 0x8001u, 0x00ffu, 0xff00u, 0xa5a5u, 0xffffu, 0x0120u}) {
        char block[16];
        for (int k = 0; k < 16; k++) block[k] = (want >> k) & 1 ? 'x' : '.';
        const nl_bytes16 hits = nl_load16(block) == nl_bytes16{} + 'x';
        EXPECT_EQ(nl_lane_mask(hits), want);
        EXPECT_EQ(nl_first_lane(hits), want ? static_cast<std::size_t>(__builtin_ctz(want)) : NL_BLOCK);
    }
}
