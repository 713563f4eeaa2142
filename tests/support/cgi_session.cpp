#include "cgi_session.h"

#include <gtest/gtest.h>

#include <regex>

#include "hide.h"

std::string cgi_user_dir(std::string_view clean)
{
    return "work/u_" + std::string(clean.substr(0, 2)) + "/" + std::string(clean);
}

std::string cgi_stored_settings(std::string_view id, std::string_view user, std::string_view pass)
{
    return "folder 0 New Mail\npophost 0 127.0.0.1\t" + std::string(user) + "\t" +
           x_hide(id, pass, HIDE_PASSWORD_SEED) + "\t0\t\t1\n";
}

std::string cgi_session::utoken() const
{
    std::string s = token;
    // The search restarts at the front each time and still ends, because "%40" holds no '@'.
    for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, "%40");
    return "utoken=" + s;
}

cgi_result cgi_session::change(const cgi_site& site, std::string_view cmd, std::string_view fields,
                               const cgi_env& extra) const
{
    cgi_env env = cookie();
    env.insert(env.end(), extra.begin(), extra.end());
    std::string body = utoken();
    if (!fields.empty()) body += "&" + std::string(fields);
    return site.post("cmd=" + std::string(cmd), body, env);
}

std::optional<cgi_session> cgi_login(const cgi_site& site, std::string_view user, std::string_view pass)
{
    // Both values go into the form body as they are, so they must not contain '&', '%' or '+'.
    cgi_result r = site.post("", "cmd=login&user=" + std::string(user) + "&pass=" + std::string(pass));
    std::smatch t, c;
    static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
    if (!std::regex_search(r.out, t, tok) || !std::regex_search(r.out, c, chk)) {
        ADD_FAILURE() << "login of " << user << " gave no session:\n" << r.out << r.log;
        return std::nullopt;
    }
    return cgi_session{t[1].str(), c[1].str()};
}
