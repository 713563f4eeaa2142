// Feeds query strings, URL-encoded bodies and multipart bodies through the
// request parser and checks the bounds of what it stores.
//
// Input: byte 0 picks the mode (bits 0-1: query, URL-encoded, multipart
// with the boundary from the first line, multipart with a missing
// boundary), bit 2 turns on text_stdin, bit 3 the "form" log; byte 1 cuts
// CONTENT_LENGTH short by that many bytes when bit 4 is set. The rest is
// the query or the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "linklist.h"
#include "litem.h"
#include "output.h"
#include "reqstate.h"
#include "var.h"

namespace {

std::string g_dir;

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

void check_store(const std::vector<std::pair<std::string, std::string>>& st)
{
    check(st.size() <= static_cast<std::size_t>(CGI_STORE_MAX));
    for (auto& [n, v] : st) {
        check(n.size() <= CGI_NAME_MAX);
        check(n.find('\0') == std::string::npos);
        check(v.find('\0') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/request_fuzzXXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned mode = data[0];
    const unsigned cut = (mode & 16) ? data[1] : 0;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    cgi_reset();
    var_reset();
    ini_reset();
    output_reset();
    lang_reset();
    req_reset();
    lang_english();
    g_req.cmdline = true;  // no header
    g_out.pre_ini = false;
    g_out.log_file = "/dev/null";
    g_req.dodebug = true;  // information messages formatted too
    ini_set(INI_TEMP_AREA, g_dir);
    ini_set(INI_USER_PREFIX, "u_");
    if (mode & 4) ini_set(INI_TEXT_STDIN, "true");
    if (mode & 8) ini_set(INI_LOG, "form query");
    unsetenv("QUERY_STRING");

    FILE* saved = stdout;
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) stdout = sink;

    FILE* in = nullptr;
    if ((mode & 3) == 0) {
        // The environment cannot hold a NUL; the "-query" text takes the rest.
        std::string q = text.substr(0, text.find('\0'));
        g_req.cmdline_query = q;
        int r = query_get();
        check(r == (q.size() <= CGI_QUERY_MAX ? 1 : 0));
        check(r == 1 || g_cgi.query.empty());
        query_log();
    } else {
        std::string type = "application/x-www-form-urlencoded";
        std::string body = text;
        if ((mode & 3) == 2) {
            std::size_t nl = body.find('\n');
            std::string b = body.substr(0, nl == std::string::npos ? 0 : nl);
            b = b.substr(0, b.find('\0')).substr(0, 200);
            body.erase(0, nl == std::string::npos ? 0 : nl + 1);
            type = "multipart/form-data; boundary=" + b;
        } else if ((mode & 3) == 3) {
            type = "multipart/form-data";
        }
        setenv("CONTENT_TYPE", type.c_str(), 1);
        long len = static_cast<long>(body.size()) - static_cast<long>(cut);
        setenv("CONTENT_LENGTH", std::to_string(len < 0 ? 0 : len).c_str(), 1);
        in = body.empty() ? std::fopen("/dev/null", "rb")
                          : fmemopen(body.data(), body.size(), "rb");
        if (!in) std::abort();
        g_req.mystdin = in;
        form_get();
    }

    check_store(g_cgi.query);
    check_store(g_cgi.form);
    for (int i = 0; i < CGI_SLOTS; ++i) {
        check(attach_fname(i).size() <= CGI_SLOT_TEXT_MAX);
        check(attach_type(i).size() <= CGI_SLOT_TEXT_MAX);
        check(attach_name(i).size() <= CGI_SLOT_TEXT_MAX);
        check(attach_name(i).find('\0') == std::string::npos);
        for (int j = 0; j < i; ++j)
            check(attach_fname(i).empty() || attach_fname(i) != attach_fname(j));
    }

    // The look-ups and list builders over whatever was stored.
    std::string n, v;
    for (int i = 0; i < form_n() && i < 8; ++i) {
        const std::string* name = form_get_pair(i, n, v);
        check(name && n.size() <= CGI_PAIR_MAX && v.size() <= CGI_PAIR_MAX);
        std::string key = *name;
        (void)form_find(key);
        (void)form_true(key);
        (void)form_findn(key.substr(0, 2));
        litem_list items;
        form_get_list(key, items);
        link_list ll;
        list_init(&ll, nullptr);
        form_find_list(key, &ll);
        list_clear_dealloc(&ll);
    }
    (void)clear_vars();
    (void)form_user_prefix();
    (void)query_user_prefix();

    if (in) std::fclose(in);
    g_req.mystdin = stdin;
    unsetenv("CONTENT_TYPE");
    unsetenv("CONTENT_LENGTH");
    stdout = saved;
    if (sink) std::fclose(sink);
    for (int i = 0; i < CGI_SLOTS; ++i)
        if (!attach_fname(i).empty()) unlink(attach_fname(i).c_str());
    return 0;
}
