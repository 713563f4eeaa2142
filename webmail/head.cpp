// Header helpers (see head.h).
#include "head.h"

#include "nlib.h"

int head_getv(std::string_view name, std::string& value, std::string_view line)
{
    if (line.size() > HEAD_LINE_MAX) line = line.substr(0, HEAD_LINE_MAX);
    if (line.size() < name.size() || strncmpnc(line, name, name.size()) != 0) return 0;
    if (line.size() <= name.size() + 1) return 0;
    value.assign(line.substr(name.size() + 1));
    return 1;
}

int head_catv(std::string& value, std::string_view line)
{
    // All or nothing, where head_cat fills the remaining room and drops the excess.
    if (value.size() + line.size() > HEAD_LINE_MAX) return 0;
    value.append(line);
    return 1;
}
