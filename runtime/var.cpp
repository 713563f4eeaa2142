// Placeholder body of the template-variable module (see var.h).
#include "var.h"

#include <vector>

namespace {
struct entry { std::string name, value; bool marked; };
std::vector<entry> table;
}

const std::string& var_find(std::string_view name)
{
    static const std::string empty;
    for (auto& e : table)
        if (e.name == name) return e.value;
    return empty;
}

static void put(std::string_view name, std::string_view value, bool marked)
{
    for (auto& e : table)
        if (e.name == name) { e.value = value; e.marked = marked; return; }
    if (table.size() < 500) table.push_back({std::string(name), std::string(value), marked});
}

void var_set(std::string_view name, std::string_view value) { put(name, value, false); }
void var_set_marked(std::string_view name, std::string_view value) { put(name, value, true); }
bool var_is_marked(std::string_view name)
{
    for (auto& e : table)
        if (e.name == name) return e.marked;
    return false;
}
void var_reset() { table.clear(); }
