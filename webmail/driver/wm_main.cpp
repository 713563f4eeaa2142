// The request driver (see wm_main.h): start-up in a fixed order, then one
// dispatch, then one of the ends, which may dispatch a second command.
#include "wm_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "tcplib.h"
#include "template.h"
#include "tplfile.h"

#include "fetch.h"
#include "newmail.h"
#include "login.h"
#include "showitem.h"
#include "mylock.h"
#include "pickpage.h"
#include "pop.h"
#include "purge.h"
#include "repair.h"
#include "rules.h"
#include "rows.h"
#include "spell.h"
#include "tplinit.h"
#include "user.h"
#include "userio.h"
#include "version.h"
#include "wpgp.h"

extern char** environ;

namespace {

// The translation of a text of the program.
std::string tr(const char* text) { return std::string(lang_get(text)); }

bool contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// CONTENT_LENGTH as a number; 0 when unset or not a number.
std::size_t body_length()
{
    std::string cl = mygetenv("CONTENT_LENGTH");
    std::size_t n = 0;
    std::from_chars(cl.data(), cl.data() + cl.size(), n);
    return n;
}

// A file of this process's own, written with mode 0600 whatever was there:
// the dump files hold cookies and passwords.
nl_fd open_private(const char* path)
{
    nl_fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) ::fchmod(fd.get(), 0600);
    return fd;
}

// The `dump` setting: saves the environment and the body for a later
// "-test" replay.
void dump_request()
{
    if (nl_fd env = open_private("dump.env")) {
        std::string text;
        for (char** e = environ; *e; e++) text.append(*e).append("\n");
        (void)nl_write_all(env.get(), text);
    }
    if (nl_fd in = open_private("dump.in")) {
        std::size_t left = std::min(body_length(), WM_DUMP_BODY_MAX);
        char buf[4096];
        while (left > 0) {
            std::size_t n = std::fread(buf, 1, std::min(left, sizeof buf), stdin);
            if (n == 0 || !nl_write_all(in.get(), std::string_view(buf, n))) break;
            left -= n;
        }
    }
    std::printf("Content-type: %.200s\n\n", content_type().c_str());
    std::printf("Data dumped\n");
}

// "-test": the environment and body of a dumped request. 0 when "dump.env"
// cannot be opened.
int replay_request()
{
    file_ptr fp(std::fopen("dump.env", "re"));
    if (!fp) return 0;
    std::string line;
    int c;
    auto add = [&line] {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            setenv(line.substr(0, eq).c_str(), line.c_str() + eq + 1, 1);
        line.clear();
    };
    while ((c = std::fgetc(fp.get())) != EOF) {
        if (c == '\n') {
            add();
        } else if (line.size() < WM_REPLAY_LINE_MAX) {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) add();
    fp.reset();

    if (body_length() > 0)
        if (std::FILE* in = std::fopen("dump.in", "rb")) g_req.mystdin = in;
    return 1;
}

// Switches are for an administrator at a shell: a web server passes a query
// without '=' as arguments, so they are not honoured under CGI.
bool under_cgi() { return std::getenv("GATEWAY_INTERFACE") || std::getenv("REQUEST_METHOD"); }

// Start-up up to the dispatch; returns -1 to go on, else the exit status.
int startup(wm_request& rq, int argc, char** argv)
{
    output_install_sink();  // the leaf modules report through the output module
    signal(SIGVTALRM, SIG_IGN);
    signal(SIGPROF, SIG_IGN);
    g_req.mystdin = stdin;
    rq.program = argc > 0 && argv[0] ? argv[0] : "";
    rq.ini_path = rq.program;

    if (!under_cgi()) {
        if (argc == 2 && std::strcmp(argv[1], "-test") == 0) {
            if (!replay_request()) return 0;
            rq.replay = true;
        }
        for (int i = 1; i < argc; i++) {
            std::string_view a = argv[i];
            if (a == "-query" && i + 1 < argc) {
                g_req.cmdline = true;
                g_req.cmdline_query = argv[++i];
            } else if (a == "-ini" && i + 1 < argc) {
                rq.ini_path = argv[++i];
            } else if (a == "-version") {
                std::printf("Version: %s v%s \n", tarvel_product, tarvel_version);
                return 0;
            } else if (a == "-spell") {
                return spell_run(stdin, stdout);
            } else if (a == "-build") {
                std::printf("Version: %.200s v%.200s (build %.200s)\n", tarvel_product, tarvel_version,
                            tarvel_build);
                return 0;
            }
        }
    }

    g_req.g_server = mygetenv("SERVER_NAME");
    // The server name chooses settings and goes into every cookie: the
    // same characters as a vhost field, or no name at all.
    g_req.g_vhost = nl_lower(g_req.g_server, WM_VHOST_MAX);
    if (!req_vhost_ok(g_req.g_vhost)) {
        imsg("server name refused");
        g_req.g_vhost.clear();
    }
    rq.pid = static_cast<int>(getpid());

    g_out.log_file = "vesk.log";
    ini_setscript(mygetenv("SCRIPT_NAME"));
    // Under a web server the settings are named after the script, or
    // "tarvel" without one; only a run from a shell takes the program's name.
    if (under_cgi()) g_ini.rootname_default = false;
    g_out.log_file = (g_ini.rootname + ".log").substr(0, WM_LOG_PATH_MAX);

    if (!query_get()) {
        (void)wm_doinit(rq.ini_path, g_req.g_vhost);
        g_req.remote_addr = nl_lower(mygetenv("REMOTE_ADDR"), WM_ENV_MAX);
        emsg("*** Hacking attempt from %s  reported to sysadmin ***",
             g_req.remote_addr.c_str());
        rq.gcmd.clear();
        return wm_finish(rq, WM_END_ERROR);
    }

    rq.method = nl_lower(mygetenv("REQUEST_METHOD"), WM_ENV_MAX);
    if (!ini_read(rq.ini_path, g_req.g_vhost)) return 0;

    if (!rq.replay && ini_true(INI_DUMP)) {
        dump_request();
        return 0;
    }

    g_req.is_post = rq.method == "post";
    const std::string& vhost = query_find("vhost");
    if (!vhost.empty()) {
        if (req_vhost_ok(vhost))
            g_req.g_vhost = nl_lower(vhost, WM_VHOST_MAX);
        else
            imsg("vhost refused");
    }

    if (!wm_doinit(rq.ini_path, g_req.g_vhost)) return 0;

    if (!g_req.g_server.empty() && !g_req.g_vhost.empty() && req_vhost_ok(g_req.g_vhost) &&
        !ini_true(INI_NO_COOKIE_DOMAIN))
        g_req.g_dserver = ("domain=" + g_req.g_vhost + "; ").substr(0, WM_DSERVER_MAX);

    if (ini_log("query")) query_log();
    if (ini_log("query_string")) imsg("Query=%s", cgi_mask_query(mygetenv("QUERY_STRING")).c_str());

    g_req.guser_agent = nl_lower(mygetenv("HTTP_USER_AGENT"), WM_ENV_MAX);
    std::string port = mygetenv("SERVER_PORT");
    g_req.g_server_port = 0;
    std::from_chars(port.data(), port.data() + port.size(), g_req.g_server_port);
    g_req.remote_addr = nl_lower(mygetenv("REMOTE_ADDR"), WM_ENV_MAX);
    std::string https = mygetenv("HTTPS");
    g_req.g_http = contains(https, "on") ? "https://" : "http://";
    g_req.gwml = ini_true(INI_WML);
    g_req.gbr = g_req.gwml ? "<br/>" : "<br>";
    if (g_req.cmdline) g_req.gbr.clear();
    g_req.xoutlog = ini_true(INI_OUTLOG);
    g_tcp.glog_send = ini_log("send");

    if (!wm_ini_get(INI_RANDOMDEVICE).empty()) wpgp_setrandom(wm_ini_get(INI_RANDOMDEVICE));

    rq.gcmd = query_find("cmd").substr(0, WM_CMD_MAX);
    imsg("* [%s]   %s %s host=%s\n", rq.gcmd.c_str(), tarvel_product, tarvel_version,
         g_req.g_vhost.c_str());

    tcp_startup();

    if (wm_ini_get(INI_LOCK_ID).empty()) {
        std::string host = tcp_hostname();
        host = host.substr(0, host.find('.'));
        ini_set(INI_LOCK_ID, host.empty() ? "wm" : host);
    }
    return -1;
}

// The error page, or a re-dispatch when the request names `error_do`.
bool error_redispatch(wm_request& rq, wm_end& end)
{
    if (!f_error_do()) return false;
    end = dispatch_query(rq, false);
    return true;
}

// What the normal and login ends do before the page goes out: the settings
// are saved (a failed save adds its error to the page) and the POP3 session
// is ended with QUIT, which is what makes the server delete what was
// fetched with deletion: it must not depend on anything after the page.
void finish_common(const wm_request& rq)
{
    user_write();
    pop_close();
    wpgp_freeall();
    imsg("Finished cmd=%s\n\n", rq.gcmd.c_str());
}

}  // namespace

int wm_doinit(const std::string& ini_path, std::string& vhost)
{
    if (!ini_read(ini_path, vhost)) return 0;
    tpl_init_install();
    showitem_install();
    rows_install();
    pickpage_install();
    login_install();
    pop_install();
    fetch_install();
    newmail_install();
    repair_install();

    if (!wm_ini_get(INI_CGI_PATH).empty()) ini_set_path_script(wm_ini_get(INI_CGI_PATH));

    const std::string& lf = wm_ini_get(INI_LOG_FILE);
    if (!lf.empty())
        g_out.log_file = (lf.find('.') != std::string::npos ? lf : lf + "/" + g_ini.rootname + ".log")
                             .substr(0, WM_LOG_PATH_MAX);

    g_req.dodebug = wm_ini_get(INI_DEBUG) == "true";

    const std::string& language = wm_ini_get(INI_LANGUAGE_FILE);
    if (!language.empty())
        lang_read(file_tpl(language).c_str());
    else
        lang_english();

    rules_ract_init(tr("(No action)"), tr("Move"), tr("Copy"), tr("Forward"), tr("Delete"));
    rules_rhdr_init("(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC");

    user_accounts_reset(ini_true(INI_POP_DELETE_DEFAULT));

    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = wm_sig_exit;
    sigemptyset(&sa.sa_mask);
    // Every signal that would end the process ends it through the handler,
    // so no user's lock is left behind.
    for (int s : REQ_EXIT_SIGNALS) sigaction(s, &sa, nullptr);
    return 1;
}

int wm_finish(wm_request& rq, wm_end end)
{
    for (;;) {
        switch (end) {
        case WM_EXIT0:
            return 0;

        case WM_END_NORMAL:
            if (!g_req.cmdline && error_redispatch(rq, end)) continue;
            finish_common(rq);
            if (!rq.process_done) {
                if (const std::string* p = nform_find("process")) {
                    rq.process_done = true;
                    query_put("cmd", p->substr(0, WM_CMD_MAX));
                    end = dispatch_query(rq, false);
                    continue;
                }
            }
            wm_page_sent();
            wm_release_user();
            return 0;

        case WM_END_LOGIN:
            if (error_redispatch(rq, end)) continue;
            finish_common(rq);
            // The web server may send the page while the lock is released
            // and the purge runs.
            wm_page_sent();
            wm_release_user();
            auto_purge();
            return 0;

        case WM_END_ERROR:
            if (f_error_text().empty()) f_error("%s", tr("Error processing command").c_str());
            if (error_redispatch(rq, end)) continue;
            wm_page_sent();
            wpgp_freeall();
            imsg("Finished with error cmd=%s\n\n", rq.gcmd.c_str());
            wm_release_user();
            return 1;
        }
    }
}

extern "C" void wm_sig_exit(int)
{
    // Inside a handler only async-signal-safe calls: lstat, unlink and
    // _exit. The lock's paths were stored when the lock was taken. An NFS
    // lock's name goes only while it is still the unique file's second
    // name: once broken as stale it is its new holder's.
    const char* path = req_lock_path();
    if (const char* unique = req_lock_unique()) {
        struct stat mine {}, named {};
        if (path && (::lstat(unique, &mine) != 0 || ::lstat(path, &named) != 0 || mine.st_ino != named.st_ino ||
                     mine.st_dev != named.st_dev))
            path = nullptr;
        ::unlink(unique);
    }
    if (path) ::unlink(path);
    cgi_remove_uploads();
    ::_exit(0);
}

int wm_main(int argc, char** argv)
{
    wm_request rq;
    int status = startup(rq, argc, argv);
    if (status >= 0) return status;
    status = wm_finish(rq, rq.gcmd.empty() && g_req.is_post ? dispatch_post(rq) : dispatch_query(rq, true));
    // Uploads of this request are never left behind, whoever sent them.
    cgi_remove_uploads();
    return status;
}
