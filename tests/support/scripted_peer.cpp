/*
 * Serves loopback TCP clients from one background thread: run() accepts a connection, lets the
 * handler finish with it, then takes the next. The constructor has the socket listening before the
 * thread starts, so a client can connect at once. mu_ guards the count, the current descriptor and
 * the recorded lines, which the test thread reads meanwhile.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

scripted_peer::scripted_peer(std::function<void(const conn&)> handler)
    : handler_(std::move(handler))
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is still 0 here, so the system picks a free one; getsockname() reads it back
    // for port().
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 8);
    socklen_t l = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

scripted_peer::~scripted_peer()
{
    {
        // A handler still waiting for the client is woken by the shutdown.
        std::lock_guard<std::mutex> g(mu_);
        if (current_fd_ >= 0) shutdown(current_fd_, SHUT_RDWR);
    }
    if (wake_[1] >= 0) {
        char c = 'x';
        ssize_t n = write(wake_[1], &c, 1);
        (void)n;
    }
    // Joined before the descriptors are closed, because run() polls them until it sees the wake
    // byte.
    thread_.join();
    close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

void scripted_peer::run()
{
    // Connections are served one after the other, as a client of this
    // system opens them.
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) return;
        if (p[1].revents) return;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        int index;
        {
            std::lock_guard<std::mutex> g(mu_);
            index = accepted_++;
            current_fd_ = fd;
        }
        handler_(conn{fd, index, this});
        {
            // Cleared before close(), so the destructor cannot shut down a number the system has
            // since given to another descriptor.
            std::lock_guard<std::mutex> g(mu_);
            current_fd_ = -1;
        }
        close(fd);
    }
}

int scripted_peer::connections() const
{
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
}

std::vector<std::string> scripted_peer::lines() const
{
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
}

void scripted_peer::conn::send(const std::string& text) const
{
    // With MSG_NOSIGNAL a client that has gone makes the send fail instead of raising SIGPIPE in
    // the test.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    (void)n;
}

std::string scripted_peer::conn::read_line() const
{
    // Reads byte by byte, so nothing behind the newline is lost to a later read_until(). An empty
    // line also returns "" and is not recorded.
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    if (!line.empty()) {
        std::lock_guard<std::mutex> g(peer->mu_);
        peer->lines_.push_back(line);
    }
    return line;
}

std::string scripted_peer::conn::read_all() const
{
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string scripted_peer::conn::read_until(const std::string& end) const
{
    std::string out;
    char c;
    while (!out.ends_with(end) && read(fd, &c, 1) == 1) out += c;
    return out;
}
