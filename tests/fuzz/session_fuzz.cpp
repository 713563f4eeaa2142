// Feeds request-borne texts through the session code: the token reader
// (form field and cookie), the cookie reader, the number token, the
// unhiding of a token's code and the wildcard lists.
//
// Input: the first line is a wildcard list, the rest is used as the cookie
// header, the utoken field and a hidden text in turn.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgilib.h"
#include "hide.h"
#include "ini.h"
#include "output.h"
#include "reqstate.h"
#include "session.h"
#include "user.h"
#include "var.h"
#include "wild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nl = in.find('\n');
    std::string_view list = in.substr(0, nl);
    std::string_view rest = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);

    cgi_reset();
    user_reset();
    session_reset();
    var_reset();
    output_reset();
    std::string cookie(rest.substr(0, 4000));
    cookie.erase(std::remove(cookie.begin(), cookie.end(), '\0'), cookie.end());
    setenv("HTTP_COOKIE", cookie.c_str(), 1);
    g_cgi.query.emplace_back("utoken", std::string(rest));

    (void)session_get_user();
    if (g_session.rutoken.size() > TOKEN_MAX) abort();
    if (get_cookie("utok").size() > COOKIE_VALUE_MAX) abort();
    (void)tdecode(rest);
    std::string u = x_unhide("key", rest, 17);
    if (u.size() > HIDE_MAX_TEXT) abort();
    (void)list_match(list, rest);
    (void)match_wild(list, rest);
    (void)user_only(rest);
    return 0;
}
