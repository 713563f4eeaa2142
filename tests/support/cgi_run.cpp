#include "cgi_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Applies to each wait on its own: reading to the end and then waiting can take up to twice this
// long.
constexpr auto RUN_TIMEOUT = std::chrono::seconds(20);

}  // namespace

// Matches do not overlap: "aa" is found once in "aaa". The needle needs at least one character,
// since the search moves on by its length.
int count_of(std::string_view text, std::string_view needle)
{
    int n = 0;
    for (std::size_t p = text.find(needle); p != std::string_view::npos;
         p = text.find(needle, p + needle.size()))
        n++;
    return n;
}

cgi_site::cgi_site(std::string_view extra_settings)
{
    // Without a directory there is nothing to set up.
    if (dir().empty()) return;
    std::filesystem::create_directories(path("templates"));
    std::filesystem::create_directories(path("work"));
    std::filesystem::create_directories(path("io"));
    settings("templates " + templates() + "\nworkarea " + path("work") + "\nlog_file " +
             log_path() + "\ndebug true\n" + std::string(extra_settings));
}

void cgi_site::use_project_templates() const
{
    std::error_code ec;
    std::filesystem::copy(TARVEL_SOURCE_DIR "/templates", templates(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
}

void cgi_site::settings(std::string_view text) const
{
    write_text(path("tarvel.ini"), std::string(CGI_NO_SERVER_PORTS) + std::string(text));
}

void cgi_site::write(std::string_view name, std::string_view content) const
{
    std::filesystem::path p = path(name);
    // Lets name contain subdirectories that do not exist yet.
    std::filesystem::create_directories(p.parent_path());
    write_text(p, content);
}

std::string cgi_site::read(std::string_view name) const { return cgi_read_file(path(name)); }

cgi_env cgi_site::get_env(std::string_view query, const cgi_env& extra)
{
    cgi_env env{
        {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
        {"SCRIPT_NAME", "/cgi-bin/tarvel.cgi"}, {"SERVER_NAME", "localhost"},
        {"SERVER_PORT", "80"}, {"REMOTE_ADDR", "127.0.0.1"},
        {"QUERY_STRING", std::string(query)},
    };
    // A variable in extra replaces the default of the same name and is appended otherwise. This is
    // how the REQUEST_METHOD of post takes the place of GET.
    for (auto& [name, value] : extra) {
        bool replaced = false;
        for (auto& e : env)
            if (e.first == name) {
                e.second = value;
                replaced = true;
            }
        if (!replaced) env.emplace_back(name, value);
    }
    return env;
}

cgi_result cgi_site::get(std::string_view query, const cgi_env& extra) const
{
    return run(get_env(query, extra), "");
}

cgi_result cgi_site::post(std::string_view query, std::string_view body,
                          const cgi_env& extra) const
{
    cgi_env more{{"REQUEST_METHOD", "POST"},
                 {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                 {"CONTENT_LENGTH", std::to_string(body.size())}};
    // The caller's variables come last and so win over those set above, for example to send a
    // CONTENT_LENGTH that differs from the body.
    for (auto& e : extra) more.push_back(e);
    return run(get_env(query, more), body);
}

namespace {

// Forks `program` as `argv0` with the environment exactly `env` (plus
// PATH), stdin from `in`, stdout on `out_fd`, stderr to `err`, in `cwd`.
pid_t spawn(const char* program, const std::string& argv0, const std::string& cwd, const cgi_env& env,
            const std::vector<std::string>& args, const std::string& in, int out_fd, const std::string& err)
{
    // All strings are stored before pointers to them are taken, because a growing vector moves its
    // strings. This happens before the fork, which leaves the child with little more than system
    // calls.
    std::vector<std::string> envs{"PATH=/usr/bin:/bin"};
    for (auto& [name, value] : env) envs.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s{argv0};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before the change of directory, so relative names still count from
        // the caller's directory. _exit ends the child without running the parent's exit handlers
        // or flushing its copied buffers. 127 stands for a failed preparation as well as a failed
        // execve.
        if (fi < 0 || fe < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        // The copies made by dup2 stay open across execve, even where the original descriptor is
        // marked close-on-exec.
        dup2(fi, 0);
        dup2(out_fd, 1);
        dup2(fe, 2);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Names of this run's own standard files: runs of one site may go side by side.
std::string io_name(const char* what)
{
    // Counts calls and not runs, so the files of one run carry different numbers, such as stdin.0,
    // stdout.1 and stderr.2.
    static std::atomic<int> runs{0};
    return std::string("io/") + what + "." + std::to_string(runs++);
}

int wait_status(pid_t pid, long* max_rss_kb = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    int ws = 0;
    struct rusage ru{};
    for (;;) {
        if (wait4(pid, &ws, WNOHANG, &ru) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &ws, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (max_rss_kb) *max_rss_kb = ru.ru_maxrss;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace

cgi_result cgi_site::run(const cgi_env& env, std::string_view body,
                         const std::vector<std::string>& args) const
{
    cgi_result r;
    const std::string in = path(io_name("stdin")), out = path(io_name("stdout")), err = path(io_name("stderr"));
    write_text(in, body);
    std::remove(log_path().c_str());  // the log of this run only

    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fo < 0) return r;
    pid_t pid = spawn(TARVEL_CGI_PATH, path("tarvel.cgi"), dir(), env, args, in, fo, err);
    close(fo);
    if (pid < 0) return r;
    r.status = wait_status(pid, &r.max_rss_kb);
    r.out = cgi_read_file(out);
    r.err = cgi_read_file(err);
    r.log = cgi_read_file(log_path());
    for (const std::string* f : {&in, &out, &err}) std::remove(f->c_str());
    return r;
}

std::unique_ptr<cgi_pipe_run> cgi_site::start(const cgi_env& env, std::string_view body) const
{
    const std::string in = path(io_name("stdin")), err = path(io_name("stderr"));
    write_text(in, body);
    std::remove(log_path().c_str());
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
    pid_t pid = spawn(TARVEL_CGI_PATH, path("tarvel.cgi"), dir(), env, {}, in, p[1], err);
    // The parent has to give up its write end, or the reader would never see the end of output.
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return nullptr;
    }
    // The new object takes over the process and the read end, and its destructor closes and
    // collects them.
    return std::make_unique<cgi_pipe_run>(pid, p[0]);
}

cgi_pipe_run::~cgi_pipe_run()
{
    // Closed before the wait: a program still writing then gets an error instead of blocking on a
    // full pipe until the deadline.
    if (out_ >= 0) close(out_);
    if (pid_ > 0) wait();
}

std::string cgi_pipe_run::read_to_eof()
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out_, POLLIN, 0};
        // The short poll lets the loop check the deadline while the program is silent. At the
        // deadline the text read so far is returned and the pipe stays open.
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            // Marks the pipe as closed, so the destructor does not close it again and a further
            // call returns an empty text.
            out_ = -1;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int cgi_pipe_run::wait()
{
    if (pid_ <= 0) return -1;
    int status = wait_status(pid_);
    // A collected process number may be given to another process, so it is forgotten here. A
    // second wait returns -1.
    pid_ = -1;
    return status;
}

cgi_result cgi_exec(const std::string& program, const cgi_env& env, std::string_view body, const std::string& io_dir)
{
    cgi_result r;
    // The names are fixed, so runs that overlap need different directories. The files stay after
    // the run.
    const std::string in = io_dir + "/stdin", out = io_dir + "/stdout", err = io_dir + "/stderr";
    write_text(in, body);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fo < 0) return r;
    // The program runs in its own directory. Its path should be absolute, because the child
    // changes directory before it executes it.
    std::string cwd = program.substr(0, program.rfind('/'));
    pid_t pid = spawn(program.c_str(), program, cwd, env, {}, in, fo, err);
    close(fo);
    if (pid < 0) return r;
    r.status = wait_status(pid);
    r.out = cgi_read_file(out);
    r.err = cgi_read_file(err);
    return r;
}
