// A scripted TCP peer on loopback, for protocol cases a real server will
// not produce on demand (a busy reply, silence, a dropped connection, an
// over-long line). Each accepted connection runs the handler in a thread;
// every line the client sends is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class scripted_peer {
public:
    struct conn {
        int fd;
        int index;  // 0 for the first connection
        scripted_peer* peer;
        void send(const std::string& text) const;
        // One line without its CR LF; "" when the client closed.
        std::string read_line() const;
        // Everything until the client closes (not recorded as lines).
        std::string read_all() const;
        // The raw bytes up to and including `end` (the text of an SMTP DATA
        // phase with end "\r\n.\r\n"), or what came before the client
        // closed. Not recorded as lines.
        std::string read_until(const std::string& end) const;
    };
    explicit scripted_peer(std::function<void(const conn&)> handler);
    ~scripted_peer();
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    int port() const { return port_; }
    int connections() const;
    std::vector<std::string> lines() const;

private:
    void run();
    std::function<void(const conn&)> handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    int accepted_ = 0;
    int current_fd_ = -1;  // connection being served
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::thread thread_;
};
