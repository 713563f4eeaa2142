#include "cgi_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

constexpr auto RUN_TIMEOUT = std::chrono::seconds(20);

}  // namespace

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

void cgi_site::settings(std::string_view text) const { write_text(path("tarvel.ini"), text); }

void cgi_site::write(std::string_view name, std::string_view content) const
{
    std::filesystem::path p = path(name);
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
    for (auto& e : extra) more.push_back(e);
    return run(get_env(query, more), body);
}

cgi_result cgi_site::run(const cgi_env& env, std::string_view body,
                         const std::vector<std::string>& args) const
{
    cgi_result r;
    const std::string in = path("io/stdin"), out = path("io/stdout"), err = path("io/stderr");
    write_text(in, body);
    std::remove(log_path().c_str());  // the log of this run only

    std::vector<std::string> envs{"PATH=/usr/bin:/bin"};
    for (auto& [name, value] : env) envs.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s{path("tarvel.cgi")};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0 || chdir(dir().c_str()) != 0) _exit(127);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        execve(TARVEL_CGI_PATH, argv.data(), envp.data());
        _exit(127);
    }

    auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    int ws = 0;
    for (;;) {
        if (waitpid(pid, &ws, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = cgi_read_file(out);
    r.err = cgi_read_file(err);
    r.log = cgi_read_file(log_path());
    return r;
}
