// The diagnostics pages (see diagpages.h).
#include "diagpages.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "cgilib.h"
#include "diag.h"
#include "encode.h"
#include "ini.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "tcplib.h"
#include "tplfile.h"
#include "version.h"

namespace {

// The system the program is built for.
constexpr const char* SYSTEM_TYPE =
#if defined(__linux__)
    "Linux";
#elif defined(__FreeBSD__)
    "FreeBSD";
#elif defined(__APPLE__)
    "Darwin";
#else
    "Unix";
#endif

void row(const char* label, std::string_view value, std::string_view result)
{
    gprintf("<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n", label, value_encode(value).c_str(),
            value_encode(result).c_str());
}

const char* outcome(bool ok) { return ok ? "Succeeded" : "Failed"; }

// A new file at path can be made (never through a link, never over one
// that is there); it is removed again.
bool can_create(const std::string& path)
{
    nl_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    fd.reset();
    unlink(path.c_str());
    return true;
}

bool can_append(const std::string& path)
{
    nl_fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return static_cast<bool>(fd);
}

bool can_read(const std::string& path)
{
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return static_cast<bool>(fd);
}

// A TCP connection to host:port is opened and closed again.
void open_row(const char* label, std::string host, int port)
{
    const std::string shown = host;
    g_tcp.werrno = 0;
    nl_fd s(tcp_openx(host, port, nullptr));
    const std::string where = value_encode(shown) + ":" + std::to_string(port);
    if (s)
        gprintf("<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n", label, where.c_str(), "Succeeded");
    else
        gprintf("<tr><td>%s</td><td>%s</td><td>%s:%d</td></tr>\n", label, where.c_str(), "Failed", g_tcp.werrno);
}

// The diagnostics pages carry the page set's skeleton (skip link, menu,
// one <main> with its heading) but not its templates: they must show where
// the template directory is what fails. Their few rules follow the
// browser's light or dark look.
constexpr const char* PAGE_STYLE =
    "<style>:root{color-scheme:light dark;--bg:#fff;--fg:#1b1c1f;--link:#0a55c7}"
    "@media (prefers-color-scheme:dark){:root{--bg:#141619;--fg:#e5e6e9;--link:#8fb8fa}}"
    "body{margin:0;font:1rem/1.5 system-ui,sans-serif;color:var(--fg);background:var(--bg)}"
    "a{color:var(--link)}"
    ":focus-visible{outline:3px solid;outline-offset:2px}"
    ".skip{position:absolute;left:.5rem;top:-3rem;padding:.5rem 1rem;background:var(--bg)}.skip:focus{top:.5rem}"
    ".vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}"
    "nav ul{list-style:none;margin:0;padding:.5rem 1rem;border-bottom:1px solid}"
    "main{max-width:80rem;margin:0 auto;padding:.5rem 1rem 2rem}"
    "h1{font-size:1.5rem;line-height:1.25;overflow-wrap:anywhere}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{padding:.3rem .5rem;border:1px solid;text-align:left;vertical-align:top}"
    // Only the values break anywhere: paths and host names have no blanks.
    ".checks td:nth-child(2),.values td:last-child{overflow-wrap:anywhere}"
    "</style>";

// The page up to its heading; title is already HTML text.
void page_open(const std::string& title)
{
    gprintf("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%s\n",
            title.c_str());
    gputs("</title>");
    gputs(PAGE_STYLE);
    gputs("</head><body>\n<a class=\"skip\" href=\"#main\">Skip to the content</a>\n"
          "<nav aria-label=\"Main menu\"><ul><li><a href=\"?cmd=flogin\">Log in</a></li></ul></nav>\n"
          "<main id=\"main\">\n");
}

// The column headings of a page's table, then the rows follow.
void table_open(const char* caption, const char* attributes, const char* first, const char* second,
                const char* third)
{
    gprintf("<table%s>\n<caption class=\"vh\">%s</caption>\n", attributes, caption);
    gprintf("<thead><tr><th scope=\"col\">%s</th><th scope=\"col\">%s</th><th scope=\"col\">%s</th></tr></thead>\n",
            first, second, third);
}

void page_close() { gputs("</table>\n</main>\n</body></html>\n"); }

}  // namespace

bool diagpages_secret(int n)
{
    switch (n) {
    case INI_MANAGER_PASSWORD:
    case INI_TESTWEB_PASS:
    case INI_TESTWEB2_PASS:
    case INI_HIDE_KEY:
    case INI_AUTO_LOGIN:
        return true;
    default:
        return false;
    }
}

int f_showini()
{
    if (ini_true(INI_NOTEST)) return 0;
    page_open(std::string(tarvel_product) + " Config Settings");
    const std::string host = value_encode(diag_host_details().substr(0, DIAG_HOST_HEADING_MAX));
    gprintf("<h1>%s %s Config Settings for %s</h1>\n", tarvel_product, tarvel_version, host.c_str());
    table_open("Every setting", " class=\"values\"", "Setting", "<span class=\"vh\">Set to</span>", "Value");
    for (int n = 0; n < INI_COUNT; n++) {
        const std::string& value = wm_ini_get(n);
        // The listing needs no login: a secret shows only that it is set.
        const std::string shown = diagpages_secret(n) ? (value.empty() ? "" : DIAG_MASK) : value_encode(value);
        gprintf("<tr><td>%s</td><td>...</td><td>%s</td></tr>\n", value_encode(ini_names[n]).c_str(), shown.c_str());
    }
    gprintf("<td>Web Advert:</td><td>...</td><td>%s</td>\n", value_encode(diag_resell("advert")).c_str());
    page_close();
    return 1;
}

int f_test(const std::string& program_path)
{
    if (ini_true(INI_NOTEST)) return 0;
    page_open(std::string(tarvel_product) + " Test Results");
    gprintf("<h1>%s %s(build %s) Test Results for %s</h1>\n", tarvel_product, tarvel_version, tarvel_build,
            value_encode(diag_host_details()).c_str());
    table_open("What was checked", " border=\"2\" class=\"checks\"", "Check", "Value", "Result");
    row("SYSTEM_TYPE", SYSTEM_TYPE, tarvel_product);
    row("Config_file", g_ini.config_file, "");
    row("Argv[0]", program_path, "");
    row("VHost", g_req.g_vhost, "");
    const uid_t uid = geteuid();
    if (const passwd* pw = getpwuid(uid))
        row("User", pw->pw_name, "");
    else
        gprintf("<tr><td>%s</td><td>%d</td><td>%s</td></tr>\n", "User", static_cast<int>(uid), "");
    row("SERVER_NAME", mygetenv("SERVER_NAME"), "");
    row("path_script", g_ini.path_script, "");
    row("log_file", g_out.log_file, outcome(can_append(g_out.log_file)));
    const std::string tpl = file_tpl("login.tpl");
    row("Read template file", tpl, outcome(can_read(tpl)));
    const std::string tpl_tmp = file_tpl("test.tmp");
    row("Write to template area", tpl_tmp, outcome(can_create(tpl_tmp)));
    const std::string work_tmp = file_work("test.tmp");
    row("Write to work area", work_tmp, outcome(can_create(work_tmp)));

    tcp_set_connect_timeout(ini_number(INI_POP_TIMEOUT));
    open_row("POP Open", pop_host(0), pop_port(0));
    open_row("SMTP Open", pop_smtp_host(), pop_smtp_port());
    page_close();
    return 1;
}
