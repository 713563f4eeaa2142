#include "ini.h"
#include "scripted_peer.h"
#include "tcplib.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>

namespace {

// A loopback peer that keeps what each connection sent.
struct recording_peer {
    std::mutex mu;
    std::vector<std::string> got;
    scripted_peer peer{[this](const scripted_peer::conn& c) {
        std::string all = c.read_all();
        std::lock_guard<std::mutex> g(mu);
        got.push_back(all);
    }};
    std::string received(std::size_t i)
    {
        for (int tries = 0; tries < 200; tries++) {
            {
                std::lock_guard<std::mutex> g(mu);
                if (got.size() > i) return got[i];
            }
            usleep(10000);
        }
        return "<nothing>";
    }
};

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(TcpOpen, NameIsLowerCasedAndResolved)
{
    tcp_reset();
    recording_peer l;
    std::string host = "LocalHost";
    int dns = 0;
    int s = tcp_openx(host, l.peer.port(), &dns);
    ASSERT_GE(s, 0) << tcperror();
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(dns, 0);
    close(s);
}

TEST(TcpOpen, DottedAddressAndFailures)
{
    recording_peer l;
    std::string host = "127.0.0.1";
    int dns = 0;
    int s = tcp_openx(host, l.peer.port(), &dns);
    ASSERT_GE(s, 0);
    tcp_send(s, "hello\r\n", false);
    close(s);
    EXPECT_EQ(l.received(0), "hello\r\n");

    // A name that does not resolve sets the DNS flag. The look-up runs in a
    // child inside a network namespace of its own, so the query cannot
    // leave the machine.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        std::string bad = "no-such-host.invalid";
        int flag = 0;
        int rc = tcp_openx(bad, 110, &flag);
        _exit(rc == -1 && flag == 1 ? 0 : 1);
    }
    int wst = 0;
    ASSERT_EQ(waitpid(child, &wst, 0), child);
    ASSERT_TRUE(WIFEXITED(wst));
    if (WEXITSTATUS(wst) != 77) {
        EXPECT_EQ(WEXITSTATUS(wst), 0) << "DNS flag not set";
    }

    // Nothing listens on a port just closed: the error is saved, no DNS flag.
    int port;
    { scripted_peer gone([](const scripted_peer::conn&) {}); port = gone.port(); }
    dns = 0;
    std::string lo = "127.0.0.1";
    EXPECT_EQ(tcp_openx(lo, port, &dns), -1);
    EXPECT_EQ(dns, 0);
    EXPECT_FALSE(tcperror().empty());
}

TEST(TcpIsIpAddrs, Table)
{
    struct { const char* text; int want; } cases[] = {
        {"127.0.0.1", 1}, {"", 1}, {"10.1", 1}, {"mail.example", 0}, {"1.2.3.a", 0},
        {nullptr, 0},
    };
    for (auto& c : cases) EXPECT_EQ(isipaddrs(c.text), c.want) << (c.text ? c.text : "NULL");
}

TEST(TcpLog, CredentialsAreMasked)
{
    struct { std::string text; bool secret; std::string want; } cases[] = {
        {"user joe\r\n", false, "-> user joe\r\n"},
        {"pass hunter2\r\n", false, "-> pass ****\n"},
        {"PASS hunter2\r\n", false, "-> pass ****\n"},
        {"aHVudGVyMg==\r\n", true, "-> pass ****\n"},
        {std::string(199, 'x'), false, "-> " + std::string(199, 'x')},
        {std::string(200, 'x'), false, ""},
    };
    for (auto& c : cases) EXPECT_EQ(tcp_log_line(c.text, c.secret), c.want) << c.text;
}

TEST(TcpCapture, LinesEndWithLfAlone)
{
    tcp_reset();
    char path[] = "/tmp/tcpcapXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    tcp_logfile(path);
    ASSERT_TRUE(g_tcp.tlog);
    tcp_send(-1, "Subject: hi\r\n\r\nbody line\r\n", false);
    tcp_send(-1, "no cr here", false);
    tcp_send(-1, "a\rb\r", false);
    tcp_logfile(nullptr);
    EXPECT_EQ(slurp(path), "Subject: hi\n\nbody line\nno cr here\na\nb\n");
    unlink(path);

    tcp_logfile("/nonexistent-dir/x/y");
    EXPECT_FALSE(g_tcp.tlog);
}

TEST(TcpSend, LongTextIsCutAndDeadPeerDoesNotKill)
{
    recording_peer l;
    std::string host = "127.0.0.1";
    int s = tcp_openx(host, l.peer.port(), nullptr);
    ASSERT_GE(s, 0);
    tcp_printf(s, "%s", std::string(9000, 'y').c_str());
    shutdown(s, SHUT_WR);
    EXPECT_EQ(l.received(0).size(), TCP_SEND_MAX - 1);
    // Writing to a peer that closed must fail quietly, not raise SIGPIPE.
    // tcp_send closes the socket itself once a write fails.
    for (int i = 0; i < 3; i++) tcp_send(s, "more\r\n", false);
}

TEST(TcpHostname, Cached)
{
    tcp_reset();
    const std::string& h = tcp_hostname();
    EXPECT_FALSE(h.empty());
    EXPECT_EQ(&h, &tcp_hostname());
}

// A loopback listener whose accept queue is full drops new connection
// requests, as a host that never answers would: the connect gives up after
// the time-out set (from `pop_timeout`) instead of waiting for the
// kernel's retries.
TEST(TcpOpen, ConnectGivesUpAfterTheTimeOut)
{
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 0), 0);
    socklen_t alen = sizeof a;
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    const int port = ntohs(a.sin_port);

    // Fill the queue: connect until one attempt stays pending.
    std::vector<int> held;
    bool full = false;
    for (int i = 0; i < 16 && !full; i++) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(c, 0);
        held.push_back(c);
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
        pollfd p{c, POLLOUT, 0};
        full = poll(&p, 1, 300) == 0;
    }
    ASSERT_TRUE(full) << "the accept queue never filled";

    tcp_set_connect_timeout(1);
    EXPECT_EQ(tcp_connect_timeout(), 1);
    std::string host = "127.0.0.1";
    time_t start = time(nullptr);
    EXPECT_EQ(tcp_openx(host, port, nullptr), -1);
    EXPECT_LE(time(nullptr) - start, 3);
    EXPECT_EQ(g_tcp.werrno, ETIMEDOUT);
    tcp_set_connect_timeout(0);
    EXPECT_EQ(tcp_connect_timeout(), TCP_CONNECT_TIMEOUT_DEFAULT);

    for (int c : held) close(c);
    close(l);
}
