// Program identity and branding texts (see version.h).
#include "version.h"

#include "nlib.h"
#include "tplfile.h"

const char* const tarvel_product = "Tarvel";
const char* const tarvel_version = "2.8a";
const char* const tarvel_build = "10b";

std::string version_resell(std::string_view key)
{
    file_ptr f(std::fopen(file_tpl("res.dat").c_str(), "rbe"));
    if (!f) return "";
    std::string line;
    while (nl_getline(f.get(), line, RESELL_LINE_MAX)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || std::string_view(line).substr(0, colon) != key) continue;
        std::string value = line.substr(colon + 1);
        value.resize(std::min(value.size(), value.find_first_of("\r\n")));
        return value.empty() ? "noaddress" : value;
    }
    return "";
}
