// Stub bodies of the template-directory files.
#include "tplfile.h"

#include "ini.h"

std::string file_tpl(std::string_view name)
{
    std::string dir = get_tpl_dir();
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return (dir + std::string(name)).substr(0, TPLFILE_PATH_MAX);
}
int do_gif(std::string_view) { return 0; }
void tpl_show_tpl(std::string_view) {}
