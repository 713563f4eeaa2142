// The folder index: lines as files hold them, appends with the duplicate
// test and the capacity, rewrites, sorting, totals, and which requests may
// write at all.
#include "fld.h"

#include "fld_site.h"
#include "ini.h"
#include "msgfile.h"
#include "mylock.h"
#include "output.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A line of n fields "f0".."f<n-1>", each followed by TAB.
std::string fields(int n, std::string_view tail = "")
{
    std::string s;
    for (int i = 0; i < n; i++) s += "f" + std::to_string(i) + "\t";
    return s + std::string(tail);
}

std::vector<std::string> temp_files(int folder)
{
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(fs::path(user_fld_file(folder, "index.dat")).parent_path()))
        if (e.path().filename().string().starts_with("index.dat.")) v.push_back(e.path());
    return v;
}

TEST(FldIndex, LinesAreTakenByTheirPieceCount)
{
    fld_site s;
    struct { std::string line; bool taken; std::string first, remote, status; } cases[] = {
        {fields(24), true, "f0", "f12", "f23"},
        {fields(23), true, "f0", "f12", ""},            // a rewrite without extended_index
        {fields(13), true, "f0", "f12", ""},            // 13 fields and the line end: 14 pieces
        {fields(12), false, "", "", ""},                // 13 pieces
        {fields(13, "last"), true, "f0", "f12", ""},    // text after the last TAB is a field
        {fields(30), true, "f0", "f12", "f23"},         // pieces past 24 are ignored
        {fields(24, "extra"), true, "f0", "f12", "f23"},
        {fields(23) + "\r", true, "f0", "f12", ""},     // a CR LF file
        {"a\rb\t" + fields(23), true, "a b", "f11", "f22"},
    };
    std::string file;
    for (auto& c : cases) file += c.line + "\n";
    file += "\n";
    ASSERT_TRUE(fld_readxov(0));
    ASSERT_TRUE(write_text(user_fld_file(0, "index.dat"), file));
    ASSERT_EQ(fld_readxov(0), 1) << g_out.etext;
    int pos = 0;
    for (auto& c : cases) {
        if (!c.taken) continue;
        const idx_rec* r = fld_getrec(pos++);
        ASSERT_NE(r, nullptr) << c.line;
        EXPECT_EQ(r->get(H_ID), c.first) << c.line;
        EXPECT_EQ(r->get(H_REMOTE), c.remote) << c.line;
        EXPECT_EQ(r->get(H_STATUS), c.status) << c.line;
        EXPECT_EQ(r->line().find_first_of("\r\n"), std::string::npos) << c.line;
    }
    EXPECT_EQ(mainidx.count(), pos);
    EXPECT_EQ(fld_getrec(3)->get(H_POPUSER), "last");
    EXPECT_EQ(fld_getrec(5)->line(), fields(24));
}

// Lines are scanned in blocks of bytes: fields and TABs of every length and
// place, across block edges and past the longest line, read back whole.
TEST(FldIndex, FieldsOfEveryLengthReadBack)
{
    fld_site s;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; n++) lengths.push_back(n);
    for (std::size_t n : {2000, 2031, 2032, 2033, 4064, 4065, 19900, 19924, 19925, 19926, 30000}) lengths.push_back(n);
    std::string file, before;  // the fields before the long one
    for (int i = 0; i < H_CHILD_TO; i++) before += "f" + std::to_string(i) + "\t";
    for (std::size_t n : lengths) file += before + std::string(n, 'c') + "\tf22\tf23\t\n";
    ASSERT_TRUE(fld_readxov(0));
    ASSERT_TRUE(write_text(user_fld_file(0, "index.dat"), file));
    ASSERT_EQ(fld_readxov(0), 1) << g_out.etext;
    ASSERT_EQ(mainidx.count(), static_cast<int>(lengths.size()));
    for (std::size_t k = 0; k < lengths.size(); k++) {
        const std::size_t n = lengths[k];
        const idx_rec& r = *fld_getrec(static_cast<int>(k));
        // A line is cut at FLD_LINE_MAX characters: what is left of it counts.
        const bool cut = before.size() + n + 9 > FLD_LINE_MAX;
        EXPECT_EQ(r.get(H_CHILD_TO), std::string(std::min(n, FLD_LINE_MAX - before.size()), 'c')) << n;
        EXPECT_EQ(r.get(H_POP_PORT), cut ? "" : "f22") << n;
        EXPECT_EQ(r.get(H_STATUS), cut ? "" : "f23") << n;
        EXPECT_EQ(r.get(H_FLAGS), "f2") << n;
        EXPECT_EQ(r.get(H_RESENT_FROM), "f20") << n;
        if (!cut) {
            EXPECT_EQ(r.nfields(), NHEAD) << n;
            EXPECT_EQ(r.first_fields(NHEAD - 1), before + std::string(n, 'c') + "\tf22\t") << n;
        }
    }
}

// The date field, which the load finds for the date sort when it begins
// within the first 255 bytes of its line, reads back on every side of that
// bound, in copies, and once the record has texts of its own.
TEST(FldIndex, TheDateReadsBackWhereverItBegins)
{
    fld_site s;
    std::string file;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 200; n <= 260; n++) lengths.push_back(n);
    for (std::size_t n : lengths) {
        std::string line;
        for (int i = 0; i < NHEAD; i++) line += (i == H_SUBJECT ? std::string(n, 's') : "f" + std::to_string(i)) + "\t";
        file += line + "\n";
    }
    ASSERT_TRUE(fld_readxov(0));
    ASSERT_TRUE(write_text(user_fld_file(0, "index.dat"), file));
    ASSERT_EQ(fld_readxov(0), 1) << g_out.etext;
    ASSERT_EQ(mainidx.count(), static_cast<int>(lengths.size()));
    for (std::size_t k = 0; k < lengths.size(); k++) {
        idx_rec r = *fld_getrec(static_cast<int>(k));
        EXPECT_EQ(r.get(H_DATE), "f8") << lengths[k];
        EXPECT_EQ(r.get(H_TO), "f7") << lengths[k];
        EXPECT_EQ(r.get(H_CC), "f9") << lengths[k];
        idx_rec moved = std::move(r);
        EXPECT_EQ(moved.get(H_DATE), "f8") << lengths[k];
        moved.set(H_SUBJECT, "short");
        EXPECT_EQ(moved.get(H_DATE), "f8") << lengths[k];
        moved.set(H_DATE, "Tue, 1 Dec 2026 10:00:00 +0000");
        EXPECT_EQ(moved.get(H_DATE), "Tue, 1 Dec 2026 10:00:00 +0000") << lengths[k];
    }
}

TEST(FldIndex, AppendAndRewriteKeepTheFormat)
{
    fld_site s;
    ASSERT_EQ(fld_readxov(3), 1);
    idx_rec r;
    r.set(H_SUBJECT, "tab\there\r\nand\nlines");
    r.set(H_MSGID, "<1@x>");
    r.set(H_STATUS, "RO");
    const int first = g_user.xnextid;
    EXPECT_EQ(fld_addxov(r), first);
    EXPECT_EQ(r.get(H_ID), std::to_string(first));
    EXPECT_EQ(g_user.xnextid, first + 1);
    // An append carries all 24 fields.
    std::string text = s.index_text(3);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), NHEAD);
    EXPECT_NE(text.find("tab here  and lines\t"), std::string::npos) << text;

    r.set(H_MSGID, "<2@x>");
    ASSERT_GE(fld_addxov(r), 0);
    ASSERT_EQ(fld_delrec(0), 1);
    EXPECT_EQ(fld_delrec(5), 0);
    EXPECT_EQ(fld_delrec(-1), 0);
    ASSERT_EQ(fld_write(3), 1);
    EXPECT_EQ(mainidx.count(), 2) << "a record marked deleted stays in memory";
    text = s.index_text(3);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), NHEAD - 1) << "no status: without extended_index";
    EXPECT_TRUE(temp_files(3).empty());
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_EQ(fld_getrec(0)->get(H_STATUS), "");
    EXPECT_EQ(fld_getrec(0)->get(H_MSGID), "<2@x>");

    ini_set(INI_EXTENDED_INDEX, "true");
    fld_getrec(0)->set(H_STATUS, "R");
    ASSERT_EQ(fld_write(3), 1);
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_EQ(fld_getrec(0)->get(H_STATUS), "R");
    ASSERT_EQ(fld_killrec(0), 1);
    EXPECT_EQ(mainidx.count(), 0);
}

TEST(FldIndex, DuplicatesAreMarkedAndNotWritten)
{
    fld_site s;
    ASSERT_EQ(fld_readxov(0), 1);
    auto rec = [](std::string_view mid, std::string_view uidl, std::string_view host) {
        idx_rec r;
        r.set(H_MSGID, mid);
        r.set(H_XUIDL, uidl);
        r.set(H_POPHOST, host);
        r.set(H_POPUSER, "ann");
        return r;
    };
    idx_rec a = rec("<m@x>", "u1", "h"), b = rec("<m@x>", "u2", "h");
    ASSERT_GE(fld_addxov(a), 0);
    ASSERT_GE(fld_addxov(b), 0) << "another UIDL is another message";
    const std::string before = s.index_text(0);
    struct { idx_rec r; bool dup; } cases[] = {
        {rec("<m@x>", "u1", "h"), true},
        {rec("<m@x>", "", "h"), true},       // an absent field matches
        {rec("<m@x>", "u1", "other"), false},
        {rec("", "u1", "h"), false},         // no Message-ID: never a duplicate
        {rec("<n@x>", "u1", "h"), false},
    };
    for (auto& c : cases) {
        // The batch's test gives the same answer and the same marks, also
        // for a record that the batch itself appended.
        for (bool appended : {false, true}) {
            ASSERT_EQ(fld_readxov(0), 1);
            fld_dups dups;
            idx_rec probe = c.r;
            if (appended) {
                idx_rec first = rec("<p@x>", "u9", "h");
                ASSERT_EQ(dups.isdup(first), 0);
                ASSERT_GE(fld_addxov_mem(first), 0);
                dups.added();
                probe = rec("<p@x>", "u9", "h");
            }
            EXPECT_EQ(dups.isdup(probe), appended || c.dup) << c.r.line();
            const int marked = static_cast<int>(std::count_if(mainidx.records.begin(), mainidx.records.end(),
                                                              [](const idx_rec& r) { return flag_has(r, "rkeep,"); }));
            EXPECT_EQ(marked, appended ? 1 : c.dup ? 2 : 0) << c.r.line();
        }
        ASSERT_EQ(fld_readxov(0), 1);
        for (const idx_rec& r : mainidx.records) EXPECT_FALSE(flag_has(r, "rkeep,"));
        const std::string text = s.index_text(0);
        int id = fld_addxov(c.r);
        EXPECT_EQ(id == -1, c.dup) << c.r.line();
        if (c.dup) {
            EXPECT_EQ(s.index_text(0), text);
            EXPECT_TRUE(flag_has(*fld_getrec(0), "rkeep,"));
            EXPECT_TRUE(flag_has(*fld_getrec(1), "rkeep,")) << "every record with that Message-ID";
        } else {
            ASSERT_EQ(fld_readxov(0), 1);
            ASSERT_EQ(fld_killrec(mainidx.count() - 1), 1);
            ASSERT_EQ(fld_write(0), 1);
        }
    }
    ini_set(INI_EXTENDED_INDEX, "true");
    ASSERT_EQ(fld_readxov(0), 1);
    ASSERT_EQ(fld_write(0), 1);
    EXPECT_EQ(s.index_text(0), before);
}

TEST(FldIndex, AFullFolderRefusesBeforeWriting)
{
    fld_site s;
    idx full;
    idx_rec r;
    for (int i = 0; i < FLD_MAX_RECORDS; i++) ASSERT_EQ(idx_add(full, r), i);
    EXPECT_EQ(idx_add(full, r), -1);

    ASSERT_EQ(fld_readxov(0), 1);
    mainidx = std::move(full);
    ASSERT_EQ(fld_write(0), 1);
    ASSERT_EQ(fld_readxov(0), 1);
    EXPECT_EQ(mainidx.count(), FLD_MAX_RECORDS);
    const auto size = fs::file_size(user_fld_file(0, "index.dat"));
    const int next = g_user.xnextid;
    r.set(H_MSGID, "<new@x>");
    EXPECT_EQ(fld_addxov(r), -1);
    EXPECT_EQ(fs::file_size(user_fld_file(0, "index.dat")), size);
    EXPECT_EQ(g_user.xnextid, next);
}

TEST(FldIndex, SortKeys)
{
    fld_site s;
    struct row { const char* subject; const char* date; const char* bytes; };
    const row rows[] = {
        {"\"beta", "Tue, 15 Dec 2026 06:00:00 +0000", "20"},
        {"Alpha", "Mon, 14 Dec 2026 23:00:00 -0800", "3"},   // latest of all
        {"alp", "Wed, 16 Dec 2026 01:00:00 +0300", "100"},
        {"\xc3\xa9t\xc3\xa9", "not a date", ""},
    };
    idx index;
    for (const row& r : rows) {
        idx_rec rec;
        rec.set(H_SUBJECT, r.subject);
        rec.set(H_DATE, r.date);
        rec.set(H_BYTES, r.bytes);
        idx_add(index, rec);
    }
    const std::vector<std::string> stored{"\"beta", "Alpha", "alp", "\xc3\xa9t\xc3\xa9"};
    struct { const char* key; std::vector<std::string> order; } cases[] = {
        {"subject:", {"\"beta", "Alpha", "alp", "\xc3\xa9t\xc3\xa9"}},
        {"-subject:", {"\xc3\xa9t\xc3\xa9", "alp", "Alpha", "\"beta"}},
        // Raw date texts, letters folded: "mon" < "not" < "tue" < "wed".
        {"-date:", {"Alpha", "\xc3\xa9t\xc3\xa9", "\"beta", "alp"}},
        {"datetime", {"alp", "Alpha", "\"beta", "\xc3\xa9t\xc3\xa9"}},
        {"-datetime", {"\xc3\xa9t\xc3\xa9", "\"beta", "Alpha", "alp"}},
        {"bytes:", {"alp", "\"beta", "Alpha", "\xc3\xa9t\xc3\xa9"}},
    };
    for (auto& c : cases) {
        idx copy = index;
        idx_sort(copy, c.key);
        std::vector<std::string> got;
        for (const idx_rec& r : copy.records) got.push_back(r.str(H_SUBJECT));
        EXPECT_EQ(got, c.order) << c.key;
        EXPECT_EQ(idx_sorted(copy, c.key), 1) << c.key;
        EXPECT_EQ(idx_sorted(index, c.key), c.order == stored ? 1 : 0) << c.key;
    }
    idx copy = index;
    for (const char* key : {"", "arrival", "nonsense:", "-"}) {
        idx_sort(copy, key);
        EXPECT_EQ(copy.records[0].get(H_SUBJECT), "\"beta") << key;
        EXPECT_EQ(idx_sorted(copy, key), 1) << key;
    }
}

// A rewrite in the order of the user's sort key says so in its first line;
// the next load trusts it only while no record came after it, and the
// sorted test then looks at what changed or came since, which can still
// put the index out of order.
TEST(FldIndex, ASortedIndexSaysSoAndIsTrustedOnlyAsFarAsItHolds)
{
    fld_site s;
    const char* dates[] = {"Tue, 15 Dec 2026 06:00:00 +0000", "Mon, 14 Dec 2026 23:00:00 -0800",
                           "Wed, 16 Dec 2026 01:00:00 +0300", "not a date"};
    for (int i = 0; i < 4; i++) s.add_message(3, "m" + std::to_string(i), "<" + std::to_string(i) + "@x>", "read,");
    ASSERT_EQ(fld_readxov(3), 1);
    for (int i = 0; i < 4; i++) fld_getrec(i)->set(H_DATE, dates[i]);
    user_set_sort_on("datetime");
    ASSERT_EQ(idx_sorted(mainidx, "datetime"), 0);
    idx_sort(mainidx, "datetime");
    ASSERT_EQ(fld_write(3), 1);
    const std::string path = user_fld_file(3, "index.dat");
    EXPECT_TRUE(read_text(path).starts_with("#sorted\tdatetime\t00004\t\n")) << read_text(path);

    // Read back: the same records, in order without a look at any key; a
    // key that changes is looked at.
    ASSERT_EQ(fld_readxov(3), 1);
    ASSERT_EQ(mainidx.count(), 4);
    EXPECT_EQ(mainidx.sorted_by, "datetime");
    EXPECT_EQ(idx_sorted(mainidx, "datetime"), 1);
    EXPECT_EQ(idx_sorted(mainidx, "-datetime"), 0);
    fld_getrec(3)->set(H_DATE, "Thu, 17 Dec 2026 00:00:00 +0000");
    EXPECT_EQ(idx_sorted(mainidx, "datetime"), 0);
    int st[4];
    ASSERT_EQ(fld_read_stats(3, st), 1);
    EXPECT_EQ(st[0], 4);

    // An append after the sorted records: no trust at the next load, and
    // the new record out of order is found.
    ASSERT_EQ(fld_readxov(3), 1);
    idx_rec late;
    late.set(H_MSGID, "<late@x>");
    late.set(H_DATE, "Fri, 1 Jan 2027 00:00:00 +0000");
    ASSERT_GE(fld_addxov(late), 0);
    EXPECT_EQ(idx_sorted(mainidx, "datetime"), 0);
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_EQ(mainidx.count(), 5);
    EXPECT_EQ(mainidx.sorted_by, "");
    EXPECT_EQ(idx_sorted(mainidx, "datetime"), 0);

    // A rewrite that is not in the key's order says nothing.
    user_set_sort_on("subject:");
    ASSERT_EQ(fld_write(3), 1);
    EXPECT_FALSE(read_text(path).starts_with("#sorted")) << read_text(path);
    // Known in order after a look: marked, and said by the next rewrite.
    user_set_sort_on("datetime");
    idx_sort(mainidx, "subject:");
    ASSERT_EQ(idx_sorted(mainidx, "subject:"), 1);
    user_set_sort_on("subject:");
    EXPECT_FALSE(idx_mark_sorted(mainidx, "subject:"));
    ASSERT_EQ(fld_write(3), 1);
    EXPECT_TRUE(read_text(path).starts_with("#sorted\tsubject:\t00005\t\n")) << read_text(path);
}

TEST(FldIndex, TotalsAndTheSavedSlot)
{
    fld_site s;
    s.add_message(3, "one", "<1@x>", "read,");
    s.add_message(3, "two", "<2@x>", "unseen,");
    s.add_message(3, "three", "<3@x>", "new,unseen,");
    ASSERT_EQ(fld_readxov(3), 1);
    fld_getrec(0)->set(H_BYTES, "2048");
    fld_getrec(1)->set(H_BYTES, "1000");
    fld_getrec(2)->set(H_BYTES, "100");
    ASSERT_EQ(fld_write(3), 1);
    int st[4];
    ASSERT_EQ(fld_read_stats(3, st), 1);
    EXPECT_EQ(st[0], 3);
    EXPECT_EQ(st[1], 3);  // 3148 bytes
    EXPECT_EQ(st[2], 2);
    EXPECT_EQ(st[3], 2);
    ASSERT_EQ(fld_read_stats(2, st), 1);
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(fld_read_stats(200, st), 0);

    fld_push();
    EXPECT_EQ(mainidx.count(), 0);
    ASSERT_EQ(fld_readxov(0), 1);
    EXPECT_EQ(g_fld.curfld, 0);
    fld_pop();
    EXPECT_EQ(mainidx.count(), 3);
    EXPECT_EQ(g_fld.curfld, 3);
    EXPECT_EQ(fld_findid(fld_get_id(2)), 2);
    EXPECT_EQ(fld_findid(99999), -1);
    EXPECT_EQ(fld_getrec(3), nullptr);
    EXPECT_EQ(fld_get_uidl(1), "u-<2@x>");
    EXPECT_FALSE(fld_get_remote(1));
}

TEST(FldIndex, RequestsThatProvedNothingOrRunReadOnlyWriteNothing)
{
    fld_site s;
    s.add_message(3, "one", "<1@x>");
    const std::string before = s.index_text(3);
    for (int mode = 0; mode < 2; mode++) {
        s.next_request("list", mode == 0);
        if (mode == 0) g_mylock.g_read_only = 1;
        EXPECT_FALSE(fld_writable()) << mode;
        ASSERT_EQ(fld_readxov(3), 1);
        idx_sort(mainidx, "-subject:");
        fld_getrec(0)->set(H_FLAGS, "read,");
        EXPECT_EQ(fld_write(3), 0) << mode;
        idx_rec r;
        r.set(H_MSGID, "<2@x>");
        EXPECT_EQ(fld_addxov(r), -1) << mode;
        EXPECT_EQ(s.index_text(3), before) << mode;
        // A folder seen for the first time is empty, and nothing is made.
        ASSERT_EQ(fld_readxov(4), 1) << mode;
        EXPECT_EQ(mainidx.count(), 0);
        EXPECT_FALSE(fs::exists(user_fld_file(4, ""))) << mode;
        EXPECT_EQ(fld_readxov(FLD_NUM_MAX + 1), 0);
        EXPECT_EQ(fld_readxov(-2), 0);
    }
}

TEST(FldIndex, AFailedRewriteKeepsTheOldIndex)
{
    fld_site s;
    for (int i = 0; i < 20; i++) s.add_message(3, "message " + std::to_string(i), "<" + std::to_string(i) + "@x>");
    const std::string before = s.index_text(3);
    ASSERT_EQ(fld_readxov(3), 1);
    for (idx_rec& r : mainidx.records) r.set(H_SUBJECT, std::string(200, 'x'));
    // A child whose files may not grow past 1000 bytes: the disk is full.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(fld_write(3) == 0 && g_out.etext.find("Could not write index") != std::string::npos ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(s.index_text(3), before);
    EXPECT_TRUE(temp_files(3).empty());
}

}  // namespace
