#include "smtp_peer.h"

#include "mime64.h"

#include <chrono>
#include <thread>

namespace {

void pieces(const scripted_peer::conn& c, const std::vector<std::string>& p)
{
    for (std::size_t i = 0; i < p.size(); i++) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.send(p[i]);
    }
}

}  // namespace

void smtp_script::serve(const scripted_peer::conn& c) const
{
    pieces(c, greeting);
    for (std::string l; !(l = c.read_line()).empty();) {
        {
            std::lock_guard<std::mutex> g(mu);
            commands.push_back(l);
        }
        if (l.starts_with("ehlo ")) {
            c.send(ehlo);
        } else if (l == "auth login") {
            c.send("334 VXNlcm5hbWU6\r\n");
            const std::string u = c.read_line();
            c.send("334 UGFzc3dvcmQ6\r\n");
            const std::string p = c.read_line();
            {
                std::lock_guard<std::mutex> g(mu);
                (void)decode_base64(u, user);
                (void)decode_base64(p, pass);
            }
            c.send(auth_end);
        } else if (l.starts_with("helo ")) {
            pieces(c, helo);
        } else if (l.starts_with("mail from:")) {
            c.send(mail);
        } else if (l.starts_with("rcpt to:")) {
            const std::string r = rcpt(l);
            if (r == "silence") {
                c.read_all();
                return;
            }
            c.send(r);
        } else if (l == "data") {
            c.send(data);
            if (!data.starts_with("354")) continue;
            const std::string t = c.read_until("\r\n.\r\n");
            {
                std::lock_guard<std::mutex> g(mu);
                texts.push_back(t);
                text = t;
            }
            c.send(end);
        } else if (l == "quit") {
            c.send("221 bye\r\n");
            return;
        } else {
            c.send("500 what\r\n");
        }
    }
}

std::vector<std::string> smtp_script::cmds() const
{
    std::lock_guard<std::mutex> g(mu);
    return commands;
}
