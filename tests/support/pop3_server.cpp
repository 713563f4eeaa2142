/*
 * Writes a Dovecot configuration, password file and Maildir mailboxes into a temporary directory,
 * forks the server and polls its port until it accepts a connection. An early return leaves pid_
 * at -1 and the reason in why_, so running() is false and the destructor has nothing to stop.
 * Otherwise the destructor waits for the server to exit, and only then does dir_ go.
 */
#include "pop3_server.h"

#include "loopback.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr const char* DOVECOT = "/usr/sbin/dovecot";
constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr uid_t MAIL_UID = 65534;  // the mailboxes belong to nobody

}  // namespace

pop3_server::pop3_server(const std::vector<std::pair<std::string, std::string>>& users)
{
    namespace fs = std::filesystem;
    if (geteuid() != 0) {
        why_ = "Dovecot is started as root";
        return;
    }
    if (access(DOVECOT, X_OK) != 0) {
        why_ = "no Dovecot installed";
        return;
    }
    const std::string d = dir_.path();
    // The login processes run as other users and must find their way in.
    chmod(d.c_str(), 0755);
    std::string passwd;
    for (auto& [user, pass] : users) {
        // User "ann" with password "pw" gives "ann:{PLAIN}pw::::::". The empty fields can stay so
        // because the static userdb below supplies uid, gid and home.
        passwd += user + ":{PLAIN}" + pass + "::::::\n";
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(d + "/mail/" + user + "/" + sub);
    }
    // The iterator yields what lies below "mail" but not that directory itself, hence the separate
    // chown after it.
    for (auto& e : fs::recursive_directory_iterator(d + "/mail")) (void)!chown(e.path().c_str(), MAIL_UID, MAIL_UID);
    (void)!chown((d + "/mail").c_str(), MAIL_UID, MAIL_UID);
    write_text(d + "/users", passwd);
    chmod((d + "/users").c_str(), 0644);
    // Chosen before the configuration is put together, since the number is written into it.
    port_ = loopback_free_port();
    const std::string conf =
        "base_dir = " + d + "/run\nstate_dir = " + d + "/state\nlog_path = " + d + "/dovecot.log\n"
        "protocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
        "auth_failure_delay = 0\nmail_location = maildir:" + d + "/mail/%n\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " + d + "/users\n}\n"
        "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" + d + "/mail/%n\n}\n"
        "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
        std::to_string(port_) + "\n  }\n}\n"
        // Refused logins of the tests must not slow the next ones down.
        "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    write_text(d + "/dovecot.conf", conf);

    pid_t pid = fork();
    if (pid < 0) {
        why_ = "fork failed";
        return;
    }
    if (pid == 0) {
        int out = open((d + "/dovecot.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        // Status 127 stands for a server that never ran, here and when execl() returns.
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // -F keeps Dovecot in the foreground, so the forked pid stays the server's and the
        // destructor's signal reaches it.
        execl(DOVECOT, DOVECOT, "-F", "-c", (d + "/dovecot.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (!loopback_port_open(port_)) {
        int ws = 0;
        // WNOHANG notices a server that has already exited at once, instead of polling on until
        // the 10 seconds are over.
        if (waitpid(pid_, &ws, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
            why_ = "Dovecot did not start: " + read_text(d + "/dovecot.out") + read_text(d + "/dovecot.log");
            // A child reaped by the waitpid() above no longer exists and is skipped; after a
            // timeout it still runs and must be killed and reaped.
            if (kill(pid_, 0) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &ws, 0);
            }
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

pop3_server::~pop3_server()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int ws = 0;
    waitpid(pid_, &ws, 0);
}
