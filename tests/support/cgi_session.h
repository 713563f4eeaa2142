// Sessions for request tests: a user whose settings file holds the password
// of the first account in its stored form logs in through the stored
// password, so no POP3 server is asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cgi_run.h"

// The directory of a cleaned user id with the default layout, relative to
// the site ("work/u_jo/joe@127_0_0_1").
std::string cgi_user_dir(std::string_view clean);

// A settings file typed by hand, without a line count, whose first account
// is `user` at 127.0.0.1 holding the password `pass` in its stored form.
std::string cgi_stored_settings(std::string_view id, std::string_view user, std::string_view pass);

struct cgi_session {
    std::string token, utokc;
    // The query text of the token ("utoken=..." with the '@' encoded) and
    // the cookie that goes with it.
    std::string utoken() const;
    cgi_env cookie() const { return {{"HTTP_COOKIE", "utokc=" + utokc}}; }
    // A state change as this site's pages send it: the command `cmd` of
    // the query, posted with the token and `fields` in the body.
    cgi_result change(const cgi_site& site, std::string_view cmd, std::string_view fields = "",
                      const cgi_env& extra = {}) const;
};

// Logs in by form; the session, or nothing (with a test failure).
std::optional<cgi_session> cgi_login(const cgi_site& site, std::string_view user, std::string_view pass);
