// Times whole requests of tarvel.cgi (start-up, settings read, one page,
// exit) against a C hello-world CGI program and prints the ratio.
//
//   bench_request [runs]
//
// The request has no command: the login page, or "Command not available"
// while the login is not built.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// One request: fork, exec with a CGI environment, wait. Microseconds, or
// -1 when the program did not exit with status 0.
double one_request(const char* program, const std::string& dir)
{
    std::string argv0 = dir + "/tarvel.cgi";
    char* argv[] = {argv0.data(), nullptr};
    std::vector<std::string> envs{
        "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",  "SCRIPT_NAME=/cgi-bin/tarvel.cgi",
        "SERVER_NAME=localhost",     "SERVER_PORT=80",      "REMOTE_ADDR=127.0.0.1",
        "QUERY_STRING=",             "PATH=/usr/bin:/bin",
    };
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    auto start = clock_type::now();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(program, argv, envp.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    auto end = clock_type::now();
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 300;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), runs);
    if (runs < 1) runs = 1;

    char tmpl[] = "/tmp/tarvel_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/work");
    std::ofstream(dir + "/tarvel.ini") << "templates " TARVEL_SOURCE_DIR "/templates\n"
                                       << "workarea " << dir << "/work\n"
                                       << "log_file " << dir << "/tarvel.log\n";

    std::vector<double> tarvel, hello;
    int failed = 0;
    // Interleaved, so that both see the same machine load.
    for (int i = 0; i < runs; i++) {
        double t = one_request(TARVEL_CGI_PATH, dir);
        double h = one_request(HELLO_CGI_PATH, dir);
        if (t < 0 || h < 0) {
            failed++;
            continue;
        }
        tarvel.push_back(t);
        hello.push_back(h);
    }
    std::filesystem::remove_all(dir);

    double mt = median(tarvel), mh = median(hello);
    std::printf("runs %d (failed %d)\n", runs, failed);
    std::printf("tarvel.cgi  median %8.1f us\n", mt);
    std::printf("hello CGI   median %8.1f us\n", mh);
    std::printf("ratio %.2f (target: within 2x)\n", mh > 0 ? mt / mh : 0.0);
    return failed == runs ? 1 : 0;
}
