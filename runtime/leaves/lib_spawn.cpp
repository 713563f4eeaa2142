// Child processes (see lib_spawn.h).
#include "lib_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

sp_state g_sp;

void sp_reset() { g_sp = sp_state{}; }

namespace {

enum sp_level { SP_ERROR, SP_INFO, SP_DEBUG };

void sp_vmsg(sp_handle* h, sp_level level, const char* format, va_list ap)
{
    std::string& out = h ? h->msg : g_sp.msg;
    char buf[SP_MSG_MAX];
    const std::size_t room = SP_MSG_MAX - 6;
    int len = vsnprintf(buf, room + 1, format, ap);
    if (len < 0) {
        out = "...\n";
    } else {
        out.assign(buf, std::min(static_cast<std::size_t>(len), room));
        if (!out.empty() && out.back() != '\n') out += '\n';
    }
    sp_msg_cb cb = level == SP_ERROR ? g_sp.error_cb : level == SP_INFO ? g_sp.info_cb : g_sp.debug_cb;
    if (cb) cb(out);
    else if (level != SP_DEBUG) fputs(out.c_str(), stderr);  // never into the page
}

#define SP_MSG_FN(name, level)                                         \
    NL_PRINTF(2, 3) void name(sp_handle* h, const char* format, ...)  \
    {                                                                  \
        va_list ap;                                                    \
        va_start(ap, format);                                          \
        sp_vmsg(h, level, format, ap);                                 \
        va_end(ap);                                                    \
    }
SP_MSG_FN(sp_emsg, SP_ERROR)
SP_MSG_FN(sp_imsg, SP_INFO)
SP_MSG_FN(sp_dmsg, SP_DEBUG)

long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Reaps the child, polling for at most ms milliseconds.
bool reap_within(sp_handle* h, int ms)
{
    const long until = now_ms() + ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(h->pid, &status, WNOHANG);
        sp_dmsg(h, "waitpid %d returned %d status=%d errno=%d", static_cast<int>(h->pid),
                static_cast<int>(r), status, r < 0 ? errno : 0);
        if (r == h->pid || (r < 0 && errno == ECHILD)) return true;
        if (r < 0 && errno != EINTR) return false;
        if (now_ms() >= until) return false;
        usleep(10000);
    }
}

std::string env_entry(const char* name)
{
    const char* v = getenv(name);
    std::string e = std::string(name) + "=" + (v ? v : "");
    if (e.size() > SP_ENV_MAX) e.resize(SP_ENV_MAX);
    return e;
}

// The child's side of the start: never returns.
[[noreturn]] void child_exec(int in_r, int out_w, int status_w, char* const argv[], char* const envp[],
                             const sigset_t& old_mask)
{
    setpgid(0, 0);  // its own process group, so that ending it ends its helpers too
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGTRAP, SIGBUS, SIGINT, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (dup2(in_r, 0) < 0 || dup2(out_w, 1) < 0) {
        int e = errno;
        (void)!write(status_w, &e, sizeof e);
        _exit(127);
    }
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    else close(2);
    // Lock files, sockets and the status pipe's neighbours stay with the
    // parent; the status pipe closes itself on a successful exec.
    for (int fd = 3; fd < status_w; fd++) close(fd);
    close_range(static_cast<unsigned>(status_w) + 1, ~0U, 0);
    execve(argv[0], argv, envp);
    int e = errno;
    (void)!write(status_w, &e, sizeof e);
    _exit(127);  // never the parent's exit handlers
}

// Sends sig to the child's process group (the programs it started too), or
// to the child alone when it has no group of its own.
void signal_child(pid_t pid, int sig)
{
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

}  // namespace

sp_handle::~sp_handle()
{
    if (pid > 0) {
        signal_child(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

int sp_init(sp_msg_cb error_cb, sp_msg_cb info_cb, sp_msg_cb debug_cb)
{
    g_sp.error_cb = error_cb;
    g_sp.info_cb = info_cb;
    g_sp.debug_cb = debug_cb;
    sp_imsg(nullptr, "lib_spawn initialized Version %s", SP_VERSION);
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

std::vector<std::string> sp_split(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < line.size()) {
        if (words.size() == SP_MAX_ARGS) {
            sp_imsg(nullptr, "E40: Too many tokens in this cmd");
            break;
        }
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos) blank = line.size();
        words.emplace_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

sp_ptr sp_do(std::string_view command_line) { return sp_do_args(sp_split(command_line)); }

sp_ptr sp_do_args(const std::vector<std::string>& args_in)
{
    if (args_in.empty() || args_in[0].empty()) {
        sp_emsg(nullptr, "sp_do: no program to run");
        return nullptr;
    }
    const std::size_t nargs = std::min(args_in.size(), SP_MAX_ARGS);
    sp_ptr h(new (std::nothrow) sp_handle);
    if (!h) {
        sp_emsg(nullptr, "Cant allocate memory for sp structure");
        return nullptr;
    }
    h->env = {env_entry("PATH"), env_entry("TIMEZONE")};
    std::vector<char*> argv;
    for (std::size_t i = 0; i < nargs; i++) argv.push_back(const_cast<char*>(args_in[i].c_str()));
    argv.push_back(nullptr);
    char* envp[] = {h->env[0].data(), h->env[1].data(), nullptr};

    // Both ends of three pipes: the child's input, its output, and the
    // status pipe on which it reports a failed exec.
    struct pipe_ends {
        nl_fd r, w;
        bool open()
        {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) return false;
            r.reset(p[0]);
            w.reset(p[1]);
            return true;
        }
    } to_child, from_child, status;
    for (pipe_ends* p : {&to_child, &from_child, &status}) {
        if (!p->open()) {
            sp_emsg(nullptr, "sp_do: Cant create pipe: %s", strerror(errno));
            return nullptr;
        }
    }
    // The page written so far must not be written again by the child.
    fflush(nullptr);
    sigset_t all, old_mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_mask);
    pid_t pid = fork();
    if (pid == 0)
        child_exec(to_child.r.get(), from_child.w.get(), status.w.get(), argv.data(), envp, old_mask);
    const int fork_errno = errno;
    if (pid > 0) setpgid(pid, pid);  // also here: the group exists before any kill
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    // The child's ends stay with the child alone.
    to_child.r.reset();
    from_child.w.reset();
    status.w.reset();
    h->wfd = std::move(to_child.w);
    h->rfd = std::move(from_child.r);
    if (pid < 0) {
        sp_emsg(nullptr, "sp_do: Cant fork: %s", strerror(fork_errno));
        return nullptr;  // the handle closes the pipes
    }
    h->pid = pid;
    int exec_errno = 0;
    ssize_t n;
    do {
        n = read(status.r.get(), &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    status.r.reset();
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        sp_emsg(nullptr, "sp_do: Error on exec %s %s", args_in[0].c_str(), strerror(exec_errno));
        return nullptr;  // the handle reaps the child, which has exited
    }
    h->magic = SP_MAGIC;
    return h;
}

int sp_gets(sp_handle* h, std::string& buf, std::size_t size, int wait)
{
    buf.clear();
    if (!h || h->magic != SP_MAGIC) {
        sp_imsg(nullptr, "sp_gets: Invalid sp pointer");
        return -1;
    }
    const long until = wait > 0 ? now_ms() + wait * 1000L : 0;
    std::size_t lf;
    while ((lf = h->line.find('\n')) == std::string::npos) {
        if (h->eof) {
            if (h->line.empty()) return 0;
            lf = h->line.size() - 1;  // the last line, without its line end
            break;
        }
        if (h->line.size() >= SP_LINE_MAX - 1) {
            sp_emsg(h, "sp_gets: line too long throwing away line starting %.100s", h->line.c_str());
            h->line.clear();
        }
        int timeout = wait < 0 ? -1 : wait == 0 ? 0 : static_cast<int>(std::max(0L, until - now_ms()));
        pollfd p{h->rfd.get(), POLLIN, 0};
        int r = poll(&p, 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            sp_emsg(h, "sp_gets: Error poll failed errno = %d:%s", errno, strerror(errno));
            return -1;
        }
        if (r == 0) return -2;
        char tmp[SP_LINE_MAX];
        const std::size_t room = SP_LINE_MAX - 1 - h->line.size();
        ssize_t got = read(h->rfd.get(), tmp, room);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            sp_emsg(h, "sp_gets: Error on read sp_read returned %d of %d", static_cast<int>(got),
                    static_cast<int>(room));
            return -1;
        }
        sp_dmsg(h, "Bytes read = %ld", static_cast<long>(got));
        if (got == 0) h->eof = true;
        else h->line.append(tmp, static_cast<std::size_t>(got));
    }
    const std::size_t len = lf + 1;
    if (size == 0) size = 1;
    if (len + 1 > size) {
        buf.assign(h->line, 0, size - 1);
        sp_emsg(h, "sp_gets: line too long returning %d of %d chars", static_cast<int>(size - 1),
                static_cast<int>(len));
        h->line.erase(0, len);
        return static_cast<int>(size - 1);
    }
    buf.assign(h->line, 0, len);
    h->line.erase(0, len);
    return static_cast<int>(len);
}

const std::string& sp_msg(const sp_handle* h) { return h ? h->msg : g_sp.msg; }

int sp_close(sp_ptr& h)
{
    if (!h || h->magic != SP_MAGIC) {
        sp_imsg(nullptr, "sp_gets: Invalid sp pointer");
        return 0;
    }
    int result = 1;
    // The child's input ends first, so a child that reads it can finish.
    if (!h->wfd.close()) result = 0;
    if (h->pid > 0) {
        if (!reap_within(h.get(), g_sp.reap_wait_ms)) {
            sp_imsg(h.get(), "killing process %d", static_cast<int>(h->pid));
            signal_child(h->pid, SIGTERM);
            if (!reap_within(h.get(), g_sp.term_wait_ms)) {
                sp_imsg(h.get(), "process %d ignored SIGTERM, killed", static_cast<int>(h->pid));
                signal_child(h->pid, SIGKILL);
                int status;
                while (waitpid(h->pid, &status, 0) < 0 && errno == EINTR) {
                }
                result = 0;
            }
        }
        h->pid = 0;
    }
    if (!h->rfd.close()) result = 0;
    h->magic = 0;
    h.reset();
    return result;
}
