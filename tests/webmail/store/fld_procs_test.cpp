// Real processes on one folder: a writer rewrites an index again and again
// while 16 readers load it; no reader may ever find it missing or partial.
#include "fld.h"

#include "fld_site.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int BIG = 2000, SMALL = 1500;

// The index in one of its two shapes: every record names its shape and
// position, so that a reader can tell a whole index from a torn one.
void fill(int n)
{
    mainidx.records.clear();
    for (int i = 0; i < n; i++) {
        idx_rec r;
        r.set(H_ID, std::to_string(i));
        r.set(H_SUBJECT, std::to_string(n) + ":" + std::to_string(i) + " " + std::string(60, 's'));
        r.set(H_POP_PORT, "end");
        idx_add(mainidx, r);
    }
}

// 0 when the loaded index is one whole shape.
int check_loaded()
{
    const int n = mainidx.count();
    if (n != BIG && n != SMALL) return 10;
    for (int i = 0; i < n; i++) {
        const idx_rec& r = mainidx.records[static_cast<std::size_t>(i)];
        if (r.get(H_SUBJECT) != std::to_string(n) + ":" + std::to_string(i) + " " + std::string(60, 's')) return 11;
        if (r.get(H_POP_PORT) != "end") return 12;
    }
    return 0;
}

bool exists(const std::string& p)
{
    struct stat st{};
    return stat(p.c_str(), &st) == 0;
}

TEST(FldProcesses, ReadersNeverSeeAMissingOrPartialIndex)
{
    fld_site s;
    ASSERT_EQ(fld_readxov(3), 1);
    fill(BIG);
    ASSERT_EQ(fld_write(3), 1);
    const std::string done = s.path("writer.done");

    pid_t writer = fork();
    if (writer == 0) {
        int status = 0;
        for (int i = 0; i < 150 && status == 0; i++) {
            fill(i % 2 ? BIG : SMALL);
            if (fld_write(3) != 1) status = 2;
        }
        // The readers stop once this is there, whatever became of the writes.
        if (!write_text(done, "done")) status = 3;
        _exit(status);
    }
    std::vector<pid_t> readers;
    for (int k = 0; k < 16; k++) {
        pid_t pid = fork();
        if (pid == 0) {
            int reads = 0;
            while (!exists(done) || reads < 20) {
                if (fld_readxov(3) != 1) _exit(20);
                if (int bad = check_loaded()) _exit(bad);
                reads++;
            }
            _exit(0);
        }
        readers.push_back(pid);
    }
    int st = 0;
    waitpid(writer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer " << st;
    for (pid_t p : readers) {
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reader " << p << " status " << WEXITSTATUS(st);
    }
}

}  // namespace
