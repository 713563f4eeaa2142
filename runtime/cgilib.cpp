// Placeholder body of the request-variable module (see cgilib.h).
#include "cgilib.h"

#include <cstdlib>

cgi_state g_cgi;

void cgi_reset() { g_cgi = cgi_state{}; }

std::string mygetenv(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

int query_get() { return 1; }
int form_get() { return 1; }

static const std::string empty_value;

const std::string* nquery_find(std::string_view name)
{
    for (auto& [n, v] : g_cgi.query)
        if (n == name) return &v;
    return nullptr;
}
const std::string& query_find(std::string_view name)
{
    auto* v = nquery_find(name);
    return v ? *v : empty_value;
}
const std::string* nform_find(std::string_view name)
{
    for (auto& [n, v] : g_cgi.form)
        if (n == name) return &v;
    return nquery_find(name);
}
const std::string& form_find(std::string_view name)
{
    auto* v = nform_find(name);
    return v ? *v : empty_value;
}
const std::string* nform_findi(std::string_view name, int i)
{
    return nform_find(std::string(name) + std::to_string(i));
}
const std::string& form_findi(std::string_view name, int i)
{
    auto* v = nform_findi(name, i);
    return v ? *v : empty_value;
}
const std::string& form_find_i(std::string_view name, int i)
{
    std::string full = std::string(name) + std::to_string(i);
    for (auto& [n, v] : g_cgi.form)
        if (n == full) return v;
    return empty_value;
}
const std::string* form_findn(std::string_view prefix)
{
    for (auto& [n, v] : g_cgi.form)
        if (n.compare(0, prefix.size(), prefix) == 0) return &n;
    return nullptr;
}
bool form_true(std::string_view name)
{
    auto& v = form_find(name);
    return v.find("on") != std::string::npos || v.find("ON") != std::string::npos;
}
bool form_truei(std::string_view name, int i)
{
    return form_findi(name, i).find("on") != std::string::npos;
}
void form_put(std::string_view name, std::string_view value)
{
    for (auto& [n, v] : g_cgi.form)
        if (n == name) { v = value; return; }
    if (g_cgi.form.size() < 999) g_cgi.form.emplace_back(name, value);
}
void query_put(std::string_view name, std::string_view value)
{
    for (auto& [n, v] : g_cgi.query)
        if (n == name) { v = value; return; }
    if (g_cgi.query.size() < 999) g_cgi.query.emplace_back(name, value);
}
int form_n() { return static_cast<int>(g_cgi.form.size()); }
void query_log() {}
