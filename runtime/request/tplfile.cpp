// Files of the template directory and of work areas (see tplfile.h).
#include "tplfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"

namespace {

std::string join_path(std::string_view dir, std::string_view name)
{
    std::string r(dir);
    if (!r.empty() && r.back() != '/' && r.back() != '\\') r += '/';
    r.append(name);
    if (r.size() > TPLFILE_PATH_MAX) r.resize(TPLFILE_PATH_MAX);
    return r;
}

// An image name of the template directory: one file name, no way up or
// out, ending in ".gif" or ".jpg".
bool image_name_ok(std::string_view name)
{
    if (name.empty() || name[0] == '.') return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return name.ends_with(".gif") || name.ends_with(".jpg");
}

// A page name for the source view: letters, digits, '_', '-', '.', no "..".
bool page_name_ok(std::string_view name)
{
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace

std::string file_tpl(std::string_view name) { return join_path(get_tpl_dir(), name); }

std::string file_work2(std::string_view dir, std::string_view name)
{
    std::string d(dir.substr(0, TPLFILE_PATH_MAX));
    if (d.empty()) d = wm_ini_get(INI_WORKAREA);
    if (d.empty()) d = wm_ini_get(INI_TEMPLATES);
    std::string r = join_path(d, name);
    return ifix_slash(r);
}

std::string fix_slash(std::string_view text)
{
    std::string r(text.substr(0, TPLFILE_PATH_MAX));
    return ifix_slash(r);
}

long lib_length(FILE* f)
{
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

long lib_length_file(const std::string& path)
{
    file_ptr f(fopen(path.c_str(), "re"));
    if (!f) return 0;
    return lib_length(f.get());
}

int do_gif(std::string_view path_info)
{
    std::string info(path_info.substr(0, TPLFILE_INFO_MAX));
    imsg("fcmd=dogif %s", info.c_str());
    if (path_info.find(".gif") == std::string_view::npos && path_info.find(".jpg") == std::string_view::npos)
        return 0;
    std::string_view v = info;
    auto slash = v.rfind('/');
    std::string_view name = slash == std::string_view::npos ? v : v.substr(slash + 1);
    if (!image_name_ok(name)) return 0;
    std::string path = file_tpl(name);
    if (!path.ends_with(".gif") && !path.ends_with(".jpg")) return 0;
    g_out.contdone = true;
    gprintf("Content-type: %s\n\n", path.ends_with(".gif") ? "image/gif" : "image/jpeg");
    file_ptr f(fopen(path.c_str(), "re"));
    if (!f) {
        emsg(lang_get("E20: No such GIF file %s\n"), path.c_str());
    } else {
        imsg("Sending gif %s \n", path.c_str());
        char block[TPLFILE_BLOCK];
        std::size_t n;
        while ((n = fread(block, 1, sizeof block, f.get())) > 0) fwrite(block, 1, n, stdout);
        fflush(stdout);
    }
    imsg("Finished cmd=dogif\n\n");
    return 1;
}

void tpl_show_tpl(std::string_view name)
{
    if (name.empty()) {
        f_error("Null template file name");
        return;
    }
    if (!page_name_ok(name)) {
        f_error("Invalid template file name %s", std::string(name).c_str());
        return;
    }
    do_content();
    std::string path = join_path(get_tpl_dir(), name);
    path += g_req.gwml ? ".wml" : ".tpl";
    file_ptr f(fopen(path.c_str(), "re"));
    if (!f) {
        int err = errno;
        emsg("Can't open %s from template set %d Error: %s\n", path.c_str(), g_ini.user_tpl_set,
             strerror(err));
        return;
    }
    std::string line;
    while (nl_getline(f.get(), line, TPLFILE_LINE_MAX)) gputs(text_encode4(line));
}
