// User directories and per-user paths (see userdir.h).
#include "userdir.h"

#include "ini.h"
#include "nhash.h"
#include "nlib.h"
#include "user.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

userdir_state g_userdir;

void userdir_reset() { g_userdir = userdir_state{}; }

int userdir_hash_method()
{
    if (g_userdir.method) return g_userdir.method;
    std::string m = wm_ini_get(INI_HASH_METHOD);
    strlwr(m);
    if (ini_is_set(INI_HASH_METHOD)) ini_set(INI_HASH_METHOD, m);
    g_userdir.method = (m == "nhash" || m == "2") ? 2 : 1;
    return g_userdir.method;
}

int userdir_hash_num()
{
    if (g_userdir.hash_num) return g_userdir.hash_num;
    g_userdir.hash_num = ini_number(INI_HASH_NUM);
    return g_userdir.hash_num;
}

std::string userdir_makenice3(std::string_view text)
{
    const bool dash = ini_true(INI_ALLOW_DASH), slash = ini_true(INI_ALLOW_SLASH),
               dot = ini_true(INI_ALLOW_DOT);
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); i++) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '%' || c == '@' || (dash && c == '-') || (slash && c == '/');
        if (c == '.') keep = dot && i > 0 && out[i - 1] != '/';
        if (!keep) out[i] = '_';
    }
    return out;
}

namespace {

// Every "\" becomes "/", then the path is cut to its limit.
std::string cut(std::string s)
{
    ifix_slash(s);
    if (s.size() > USER_PATH_MAX) s.resize(USER_PATH_MAX);
    return s;
}

}  // namespace

std::string user_dir_name(std::string_view id)
{
    std::string name(id.substr(0, USER_ID_MAX));
    const std::string& newhost = wm_ini_get(INI_POPHOST);
    const std::string& oldhost = wm_ini_get(INI_ORIGINAL_POPHOST);
    if (newhost.empty() || oldhost.empty() || newhost == oldhost) return name;
    std::size_t at = name.rfind('@');
    if (at == std::string::npos || at + 1 >= name.size()) return name;
    std::string_view host = std::string_view(name).substr(at + 1);
    if (!nl_starts_nc(host, newhost)) return name;
    name = name.substr(0, at) + "@" + oldhost;
    if (name.size() > USER_ID_MAX) name.resize(USER_ID_MAX);
    return name;
}

user_dir_place user_dir_parts(std::string_view id)
{
    std::string given(id.substr(0, USER_ID_MAX));
    std::string name = user_dir_name(given);
    user_dir_place p;
    if (userdir_hash_method() == 2) {
        p.rel = nhash(rencode(name, NHASH_BUF));
    } else {
        std::size_t n = static_cast<std::size_t>(userdir_hash_num());
        std::string clean = userdir_makenice3(name);
        p.rel = "u_" + clean.substr(0, n) + "/" + clean.substr(0, 508 - n);
    }
    for (const work_range& r : g_ini.work) {
        if (r.from <= given && given < r.to) {
            p.path = cut(r.dir.empty() ? file_work(p.rel) : work_join(r.dir, p.rel));
            return p;
        }
    }
    p.path = cut(file_work(p.rel));
    return p;
}

std::string user_dir(std::string_view id) { return user_dir_parts(id).path; }

std::string user_base(std::string_view id)
{
    std::string given(id.substr(0, USER_ID_MAX));
    for (const work_range& r : g_ini.work) {
        if (r.from <= given && given < r.to) return cut(r.dir.empty() ? file_work("") : work_join(r.dir, ""));
    }
    return cut(file_work(""));
}

bool user_store_present(std::string_view id)
{
    struct stat st {};
    return stat(user_base(id).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string user_file(std::string_view id) { return cut(user_dir(id) + "/user.dat"); }

std::string user_file_new(std::string_view id)
{
    const char* ext = ini_true(INI_NO_RENAME) ? ".dat" : ".tmp";
    return cut(user_dir(id) + "/user_" + std::to_string(getpid()) + ext);
}

std::string user_fname(std::string_view name)
{
    std::string p = user_dir(g_user.xuser);
    p += '/';
    p.append(name);
    return cut(std::move(p));
}

static std::string fld_dir(int n)
{
    return user_dir(g_user.xuser) + (n == -1 ? std::string("/held") : "/" + std::to_string(n));
}

std::string user_fld_file(int n, std::string_view name)
{
    std::string p = fld_dir(n);
    p += '/';
    p.append(name);
    return cut(std::move(p));
}

std::string user_fld_file_new(int n) { return cut(fld_dir(n) + "/index" + std::to_string(getpid()) + ".tmp"); }

std::string user_default() { return file_work("default.dat"); }

int userdir_create(std::string_view path)
{
    std::string p(path.substr(0, CREATE_DIR_MAX));
    for (std::size_t i = 0; i < p.size(); i++) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (i == 0) continue;
        std::string dir = p.substr(0, i);
        (void)mkdir(dir.c_str(), 0700);
    }
    return 1;
}

int user_create_dir(std::string_view path)
{
    if (!user_store_present(g_user.xuser)) {
        errno = ENOENT;
        return 0;
    }
    return userdir_create(path);
}

nl_fd userdir_open(const std::string& path, int flags)
{
    nl_fd fd(open(path.c_str(), flags, 0600));
    if (!fd && errno == ENOENT && user_create_dir(path)) fd.reset(open(path.c_str(), flags, 0600));
    return fd;
}

nl_fd userdir_mkstemp(std::string& tmpl)
{
    const std::string name = tmpl;
    nl_fd fd(mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd && errno == ENOENT && user_create_dir(tmpl)) {
        tmpl = name;
        fd.reset(mkostemp(tmpl.data(), O_CLOEXEC));
    }
    return fd;
}

int userdir_mkdir(std::string_view path)
{
    std::string p(path);
    return mkdir(p.c_str(), 0700);
}
