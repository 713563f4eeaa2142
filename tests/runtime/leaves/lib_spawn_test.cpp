#include "lib_spawn.h"
#include "process.h"
#include "reset_all.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> messages;
void collect(std::string_view text) { messages.emplace_back(text); }

bool any_message(std::string_view part)
{
    for (auto& m : messages)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

struct SpawnTest : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        reset_all_state();
        sp_init(collect, collect, nullptr);
        messages.clear();
        char tmpl[] = "/tmp/tarvel_spawn_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        reset_all_state();
    }
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }
    // Every line the child writes, read as the callers do.
    static std::vector<std::string> read_all(sp_handle* h, int first_wait, int* last = nullptr)
    {
        std::vector<std::string> lines;
        std::string buf;
        int r = sp_gets(h, buf, 512, first_wait);
        while (r > 0) {
            lines.push_back(buf);
            r = sp_gets(h, buf, 512, -1);
        }
        if (last) *last = r;
        return lines;
    }
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST_F(SpawnTest, EchoArgumentsSplitAtEveryBlank)
{
    sp_ptr h = sp_do("/bin/echo a  b");
    ASSERT_TRUE(h);
    int last = 0;
    EXPECT_EQ(read_all(h.get(), 10, &last), std::vector<std::string>{"a  b\n"});
    EXPECT_EQ(last, 0);
    EXPECT_EQ(sp_close(h), 1);
    EXPECT_EQ(h, nullptr);

    struct split_case {
        std::string in;
        std::vector<std::string> want;
    };
    for (auto& c : std::vector<split_case>{
             {"/p a  b", {"/p", "a", "", "b"}},
             {"/p a ", {"/p", "a"}},
             {"/p\ta\nb", {"/p\ta\nb"}},
             {"", {}},
         })
        EXPECT_EQ(sp_split(c.in), c.want) << c.in;
}

TEST_F(SpawnTest, TooManyWordsKeepsTheFirst94)
{
    std::string line = "/bin/echo";
    for (int i = 1; i < 120; i++) line += " w" + std::to_string(i);
    sp_ptr h = sp_do(line);
    ASSERT_TRUE(h);
    auto lines = read_all(h.get(), 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" w93\n"), std::string::npos);
    EXPECT_EQ(lines[0].find("w94"), std::string::npos);
    EXPECT_TRUE(any_message("E40: Too many tokens in this cmd"));
    sp_close(h);
}

TEST_F(SpawnTest, ExecFailureIsAFailureNotOutput)
{
    sp_ptr h = sp_do("echo hello");
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(sp_msg(nullptr).find("sp_do: Error on exec echo"), std::string::npos);
    EXPECT_EQ(sp_do(""), nullptr);
}

TEST_F(SpawnTest, OnlyPathAndTimezoneReachTheChild)
{
    setenv("TARVEL_SECRET", "x", 1);
    setenv("TIMEZONE", "UTC", 1);
    sp_ptr h = sp_do_args({"/usr/bin/env"});
    ASSERT_TRUE(h);
    auto lines = read_all(h.get(), 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("PATH=", 0), 0u);
    EXPECT_EQ(lines[1], "TIMEZONE=UTC\n");
    sp_close(h);
    unsetenv("TARVEL_SECRET");
    unsetenv("TIMEZONE");
}

TEST_F(SpawnTest, LongLinesAndALastLineWithoutLineEnd)
{
    std::string path = script("long", "printf '%0600d\\nrest\\n' 0 >&1; echo err >&2; printf 'tail'\n");
    sp_ptr h = sp_do(path);
    ASSERT_TRUE(h);
    auto lines = read_all(h.get(), 10);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(511, '0'));
    EXPECT_EQ(lines[1], "rest\n");
    EXPECT_EQ(lines[2], "tail");
    EXPECT_EQ(sp_close(h), 1);
}

TEST_F(SpawnTest, SilentChildTimesOutAndIsTerminated)
{
    std::string path = script("slow", "exec sleep 30\n");
    sp_ptr h = sp_do(path);
    ASSERT_TRUE(h);
    std::string buf;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(sp_gets(h.get(), buf, 512, 0), -2);
    EXPECT_EQ(sp_gets(h.get(), buf, 512, 1), -2);
    EXPECT_GE(seconds_since(t), 0.9);
    t = std::chrono::steady_clock::now();
    EXPECT_EQ(sp_close(h), 1);  // ends on SIGTERM
    EXPECT_LT(seconds_since(t), 5.0);
    EXPECT_TRUE(any_message("killing process"));
}

TEST_F(SpawnTest, ChildIgnoringTermIsKilled)
{
    g_sp.term_wait_ms = 1000;
    std::string path = script("stubborn", "trap '' TERM\necho started\nexec sleep 60\n");
    sp_ptr h = sp_do(path);
    ASSERT_TRUE(h);
    std::string buf;
    EXPECT_EQ(sp_gets(h.get(), buf, 512, 10), 8);
    pid_t pid = h->pid;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(sp_close(h), 0);
    EXPECT_LT(seconds_since(t), 5.0);
    EXPECT_NE(kill(pid, 0), 0);  // gone and reaped
}

TEST_F(SpawnTest, EndingAChildEndsWhatItStarted)
{
    // A script that is not exec'd: the shell waits for its own child.
    std::string path = script("helper", "sleep 30 &\necho $!\nsleep 30\n");
    sp_ptr h = sp_do(path);
    ASSERT_TRUE(h);
    std::string buf;
    ASSERT_GT(sp_gets(h.get(), buf, 512, 10), 0);
    int helper = 0;
    std::from_chars(buf.data(), buf.data() + buf.size(), helper);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(process_running(helper));
    EXPECT_EQ(sp_close(h), 1);
    for (int i = 0; i < 50 && process_running(helper); i++) usleep(20000);
    EXPECT_FALSE(process_running(helper));
    if (process_running(helper)) kill(helper, SIGKILL);
}

TEST_F(SpawnTest, InvalidHandles)
{
    std::string buf;
    EXPECT_EQ(sp_gets(nullptr, buf, 512, 0), -1);
    sp_ptr none;
    EXPECT_EQ(sp_close(none), 0);
    EXPECT_TRUE(any_message("sp_gets: Invalid sp pointer"));
}

TEST_F(SpawnTest, ChildDoesNotRewriteBufferedOutput)
{
    // Text buffered before the start reaches the output once, from the
    // parent, also when the exec fails.
    std::string out = dir + "/out";
    fflush(stdout);
    int saved = dup(1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    fputs("page so far\n", stdout);
    sp_ptr h = sp_do("/nonexistent/prog");
    sp_ptr ok = sp_do("/bin/echo child");
    ASSERT_TRUE(ok);
    read_all(ok.get(), 10);
    sp_close(ok);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(h, nullptr);
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "page so far\n");
}
