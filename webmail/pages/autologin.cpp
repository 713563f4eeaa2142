// Auto-login hand-off (see autologin.h).
#include "autologin.h"

#include "cgilib.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "userio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view PASS_FILE_PREFIX = "pf_";
constexpr std::string_view PASS_FILE_SUFFIX = ".tmp";
constexpr std::size_t PASS_FILE_UNIQUE = 6;

int transfer_failed(int n)
{
    f_error("Transfer %d failed", n);
    return 0;
}

void wipe(std::string& s)
{
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A scrambled password that the one-line file carries whole.
bool survives(std::string_view scrambled)
{
    return scrambled.size() <= AL_PASS_MAX && scrambled.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Removes the pass files of dir whose time is up: a redirect never followed
// leaves its file behind.
void remove_stale(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const time_t now = time(nullptr);
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.ends_with(PASS_FILE_SUFFIX) ||
            !autologin_pass_file_ok(name.substr(0, name.size() - PASS_FILE_SUFFIX.size())))
            continue;
        const std::string path = dir + "/" + std::string(name);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > AL_PASS_FILE_AGE &&
            unlink(path.c_str()) == 0)
            imsg("send_auto_login: removed the stale pass file %s", path.c_str());
    }
    closedir(d);
}

// The request's extra query text as link parameters: each name and value
// escaped, so that it can add parameters and nothing else.
std::string extra_params(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        out += "&" + url_encode_all(pair.substr(0, eq));
        if (eq != std::string_view::npos) out += "=" + url_encode_all(pair.substr(eq + 1));
    }
    return out;
}

bool header_safe(std::string_view line)
{
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

bool autologin_pass_file_ok(std::string_view name)
{
    if (name.size() != PASS_FILE_PREFIX.size() + PASS_FILE_UNIQUE || !name.starts_with(PASS_FILE_PREFIX)) return false;
    for (char c : name.substr(PASS_FILE_PREFIX.size()))
        if (!alnum(c)) return false;
    return true;
}

int autologin_encrypt(std::string& text, std::string_view key)
{
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(key[i % key.size()]));
    return 1;
}

int autologin_decrypt(std::string& text, std::string_view key)
{
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(key[i % key.size()]));
    return 1;
}

int r_send_auto_login()
{
    const int n = nl_atoi(form_find("n"));
    if (n < 1 || n > INI_AL_SLOTS) {
        imsg("Invalid send_auto_login n=%d", n);
        return transfer_failed(n);
    }
    const std::string& url = g_ini.al_url[n];
    if (url.empty()) {
        imsg("no url for send_auto_login %d", n);
        return transfer_failed(n);
    }
    const std::string& al_path = g_ini.al_path[n];
    if (al_path.empty()) {
        imsg("no path for send_auto_login %d", n);
        return transfer_failed(n);
    }
    if (!user_getinfo(0, 0)) {
        imsg("no user_info for send_auto_login %d", n);
        return transfer_failed(n);
    }
    const std::string key = g_user.xpop_user[0].substr(0, AL_KEY_MAX);
    if (key.empty() || g_user.xpop_pass[0].empty()) {
        imsg("No user or pass for send_auto_login");
        return transfer_failed(n);
    }
    std::string scrambled = g_user.xpop_pass[0];
    const bool whole = scrambled.size() <= AL_PASS_MAX && autologin_encrypt(scrambled, key) && survives(scrambled);
    if (!whole) {
        wipe(scrambled);
        imsg("send_auto_login %d: the password of %s does not survive the hand-off", n, g_user.xuser.c_str());
        f_error("%s", lang_get("Your password cannot be handed over to the other site: please log in there yourself\n"));
        return transfer_failed(n);
    }

    std::string location = url.starts_with("$(server)") ? g_req.g_http + g_req.g_server + url.substr(9) : url;
    if (url.starts_with("$(server)") && !req_vhost_ok(g_req.g_server)) {
        wipe(scrambled);
        imsg("send_auto_login %d: no usable server name for the redirect", n);
        return transfer_failed(n);
    }

    constexpr std::string_view WORK_WORD = "$(workarea)";
    const std::string dir = al_path.starts_with(WORK_WORD) ? file_work("") + al_path.substr(WORK_WORD.size()) : al_path;
    remove_stale(dir);
    std::string name = dir + "/pf_XXXXXX.tmp";
    if (name.size() > AL_NAME_MAX) {
        wipe(scrambled);
        imsg("Can't make temp file based on %s", name.c_str());
        return transfer_failed(n);
    }
    nl_fd fd = nl_mkstemp(name, static_cast<int>(PASS_FILE_SUFFIX.size()));
    bool written = fd && nl_write_all(fd.get(), scrambled + "\n") && fd.close();
    wipe(scrambled);
    if (!written) {
        imsg("Open %s failed: %s", name.c_str(), strerror(errno));
        if (!name.ends_with("XXXXXX.tmp")) unlink(name.c_str());
        return transfer_failed(n);
    }
    std::string base = name.substr(name.find_last_of("/\\") + 1);
    base.resize(base.find('.'));

    const std::string& extra = g_ini.al_extra[n];
    location += "?cmd=auto_login";
    if (extra.starts_with(",")) location += extra;
    location += "&user=" + url_encode_all(key) + "&pass_file=" + base;
    if (!extra.empty() && !extra.starts_with(",")) location += "&" + extra;
    std::string more = form_find("extra");
    unescape_url(more);
    std::erase_if(more, [](char c) { return c == '\r' || c == '\n'; });
    if (more.starts_with(","))
        location += url_encode_all(std::string_view(more).substr(1));
    else
        location += extra_params(more);
    location += "&&";
    if (!header_safe(location)) {
        unlink(name.c_str());
        imsg("send_auto_login %d: refused a redirect that holds a control character", n);
        return transfer_failed(n);
    }
    imsg("send_auto_login %d: %s handed to %s", n, g_user.xuser.c_str(), url.c_str());
    // This redirect is the one header of the process.
    g_out.contdone = true;
    gputs("Content-type: text/html\nLocation: " + location + "\n" + page_guard_lines() + "\n");
    return 1;
}

std::string autologin_pass_file(std::string_view name, std::string_view key)
{
    if (name.empty() || key.empty()) return "";
    const std::string shown(name.substr(0, AL_NAME_MAX));
    if (!autologin_pass_file_ok(name)) {
        imsg("pass_file name contains invalid characters %s", shown.c_str());
        return "";
    }
    const std::string path = file_work(shown + std::string(PASS_FILE_SUFFIX));
    nl_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        imsg("Can't open pass_file %s Error: %s", path.c_str(), strerror(errno));
        return "";
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        imsg("Can't open pass_file %s Error: not a file", path.c_str());
        return "";
    }
    // A pass file is used once: it is gone before what it holds is used.
    if (unlink(path.c_str()) != 0) {
        imsg("Failed to remove pass_file %s Error: %s", path.c_str(), strerror(errno));
        return "";
    }
    if (time(nullptr) - st.st_mtime > AL_PASS_FILE_AGE) {
        imsg("pass_file %s is older than %ld seconds: refused", path.c_str(), AL_PASS_FILE_AGE);
        return "";
    }
    char buf[AL_PASS_MAX + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t r = read(fd.get(), buf + got, sizeof buf - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            imsg("Read error on pass_file %s Error: %s", path.c_str(), strerror(errno));
            return "";
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    std::string line(buf, got);
    explicit_bzero(buf, sizeof buf);
    line.resize(std::min({line.find_first_of("\r\n"), line.size(), AL_PASS_MAX}));
    autologin_decrypt(line, key);
    return line;
}
