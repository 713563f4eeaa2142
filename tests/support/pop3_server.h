// A real POP3 server for request tests: Dovecot, started in a fresh
// directory of its own on a free port of 127.0.0.1 with a password file of
// the given users (each with an empty mailbox), and stopped when the object
// goes. Needs root and Debian's dovecot-pop3d; running() is false when it
// could not be started, and the test then skips.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tmpdir.h"

class pop3_server {
public:
    explicit pop3_server(const std::vector<std::pair<std::string, std::string>>& users);
    ~pop3_server();
    pop3_server(const pop3_server&) = delete;
    pop3_server& operator=(const pop3_server&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // Why it is not running (for the skip message).
    const std::string& why() const { return why_; }

private:
    temp_dir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string why_;
};
