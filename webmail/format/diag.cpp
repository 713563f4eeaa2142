// Branding texts and the host text (see diag.h).
#include "diag.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "tplfile.h"

namespace {

std::string g_host;  // the kept host text

// The next line of f, whole: its first `keep` characters (without the line
// end) in line, the rest read and dropped. False at the end of the file.
bool whole_line(FILE* f, std::string& line, std::size_t keep)
{
    if (!nl_getline(f, line, keep)) return false;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return true;
    }
    std::string rest;
    while (nl_getline(f, rest, keep) && rest.back() != '\n') {
    }
    return true;
}

}  // namespace

void diag_reset() { g_host.clear(); }

std::string diag_resell(std::string_view key)
{
    file_ptr f(std::fopen(file_tpl("res.dat").c_str(), "rbe"));
    if (!f) return "";
    std::string line;
    while (whole_line(f.get(), line, RESELL_LINE_MAX)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || std::string_view(line).substr(0, colon) != key) continue;
        std::string value = line.substr(colon + 1);
        value.resize(std::min(value.size(), value.find('\r')));
        return value.empty() ? "noaddress" : value;
    }
    return "";
}

const std::string& diag_host_details()
{
    if (!g_host.empty() && g_host != "NONAME") return g_host;
    std::array<char, 513> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        emsg("%s", lang_get("host_details: gethostname failed returning NONAME\n"));
        g_host = "NONAME";
        return g_host;
    }
    g_host = std::string(name.data()).substr(0, HOST_DETAILS_MAX);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.data(), nullptr, &hints, &res) != 0 || !res) return g_host;
    const addrinfo* last = res;
    for (const addrinfo* a = res; a; a = a->ai_next) last = a;
    const auto* in = reinterpret_cast<const sockaddr_in*>(last->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    std::string text;
    format_max(text, HOST_DETAILS_MAX, "%s:%u.%u.%u.%u", g_host.c_str(), b[0], b[1], b[2], b[3]);
    freeaddrinfo(res);
    g_host = text;
    return g_host;
}
