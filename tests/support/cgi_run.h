// Runs the built tarvel.cgi as a web server would: a fresh site directory
// per test (settings file, work area, an empty template directory, log
// file), a
// CGI environment, a request body on standard input. Parallel-safe: each
// site lives in its own directory below /tmp and is removed afterwards, and
// runs of one site may go side by side (they share its log file).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpdir.h"

struct cgi_result {
    int status = -1;   // exit status; -1 when killed or not run
    std::string out;   // standard output: header and page
    std::string err;   // standard error
    std::string log;   // the log file written by this run
    long max_rss_kb = -1;  // the program's peak memory (resident set), as wait4 reports it
};

using cgi_env = std::vector<std::pair<std::string, std::string>>;

// A run in progress whose standard output is a pipe, read as a web server
// reads it: what arrives and when the writing end is closed.
class cgi_pipe_run {
public:
    cgi_pipe_run(int pid, int out_fd) : pid_(pid), out_(out_fd) {}
    ~cgi_pipe_run();
    cgi_pipe_run(const cgi_pipe_run&) = delete;
    cgi_pipe_run& operator=(const cgi_pipe_run&) = delete;
    int pid() const { return pid_; }
    // Everything up to the end of standard output (at most 20 seconds).
    std::string read_to_eof();
    // Waits for the program; its exit status, -1 when killed.
    int wait();

private:
    int pid_;
    int out_;
};

// The first lines of every test site's settings: the POP3, SMTP and
// poppassd ports are port 1, where nothing listens, never the servers'
// default ports, which a real server of the machine may hold. A later
// line of the test's own settings wins.
inline constexpr const char* CGI_NO_SERVER_PORTS = "port 1\nsmtp_port 1\npoppass_port 1\n";

class cgi_site {
public:
    // Settings lines added after the defaults (templates, workarea,
    // log_file, debug true).
    explicit cgi_site(std::string_view extra_settings = "");

    const std::string& dir() const { return dir_.path(); }
    std::string path(std::string_view name) const { return dir_ / name; }
    std::string templates() const { return path("templates"); }
    std::string log_path() const { return path("tarvel.log"); }

    // Copies the project's page set (templates/) into the template directory.
    void use_project_templates() const;
    // Replaces the settings file "tarvel.ini" beside the program. The
    // file begins with CGI_NO_SERVER_PORTS: a test names the servers it
    // talks to, and one that names none reaches none.
    void settings(std::string_view text) const;
    // Writes a file below the site directory.
    void write(std::string_view name, std::string_view content) const;
    std::string read(std::string_view name) const;

    // The CGI environment of a GET request; `extra` overrides or adds.
    static cgi_env get_env(std::string_view query, const cgi_env& extra = {});
    // A GET request with that query string.
    cgi_result get(std::string_view query, const cgi_env& extra = {}) const;
    // A POST request (URL-encoded unless `extra` sets CONTENT_TYPE).
    cgi_result post(std::string_view query, std::string_view body,
                    const cgi_env& extra = {}) const;
    // Any run: the environment is exactly `env` (plus PATH), the program's
    // name is "<site>/tarvel.cgi", `args` follow it.
    cgi_result run(const cgi_env& env, std::string_view body,
                   const std::vector<std::string>& args = {}) const;
    // Starts a run as run() does, with standard output a pipe; nullptr
    // when it cannot be started.
    std::unique_ptr<cgi_pipe_run> start(const cgi_env& env, std::string_view body) const;

private:
    temp_dir dir_;
};

// Runs another program (an installed copy) as a web server would: named by
// its full path, in its own directory, with the environment `env` (plus
// PATH); its standard streams go through files in io_dir. The log is not
// read.
cgi_result cgi_exec(const std::string& program, const cgi_env& env, std::string_view body,
                    const std::string& io_dir);

// Whole content of a file; "" when it cannot be read (read_text).
inline std::string cgi_read_file(const std::string& path) { return read_text(path); }
// Number of times `needle` occurs in `text`.
int count_of(std::string_view text, std::string_view needle);
