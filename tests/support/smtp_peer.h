// A scripted SMTP relay, for what a real relay will not do on demand: a
// reply split over reads or over lines, a refusal at any step, a relay that
// falls silent. Serve it from a scripted_peer:
//   smtp_script s;  s.mail = "553 no\r\n";
//   scripted_peer relay([&s](const scripted_peer::conn& c) { s.serve(c); });
// It records every command line and the text of every DATA phase.
#pragma once

#include "scripted_peer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct smtp_script {
    // Replies; those given as a list are sent piece by piece with a pause
    // between them.
    std::vector<std::string> greeting{"220 mx.example ESMTP\r\n"};
    std::string ehlo = "250-mx.example\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";
    std::string auth_end = "235 2.7.0 accepted\r\n";  // after the user name and password
    std::vector<std::string> helo{"250 hello\r\n"};
    std::string mail = "250 ok\r\n";
    // The reply to one RCPT line; "silence" answers nothing and waits for
    // the client to close.
    std::function<std::string(const std::string&)> rcpt = [](const std::string&) { return "250 ok\r\n"; };
    std::string data = "354 end with .\r\n";
    std::string end = "250 2.0.0 queued as 1\r\n";

    // What it saw.
    mutable std::mutex mu;
    mutable std::vector<std::string> commands;
    mutable std::vector<std::string> texts;  // each DATA phase as it came
    mutable std::string text;                // the last of them
    mutable std::string user, pass;          // the AUTH LOGIN answers, decoded

    void serve(const scripted_peer::conn& c) const;
    std::vector<std::string> cmds() const;
};
