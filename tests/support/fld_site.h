// A user with loaded settings and a proved session in a fresh work area,
// for tests of the folder store: folders 0 "New Mail", 1 "Trash Can",
// 2 "Copies to self" and 3 "Work", one POP3 account.
#pragma once

#include "fld.h"
#include "user_site.h"

#include <string>
#include <string_view>

class fld_site {
public:
    fld_site();
    // A fresh request of the same user (settings saved first), proved
    // again unless `proved` is false.
    void next_request(std::string_view cmd = "list", bool proved = true);
    // Writes message id of folder n; its path.
    std::string put_message(int folder, int id, std::string_view text) const;
    // A record as a fetch makes it, and the message file behind it, appended
    // to folder n; the new id.
    int add_message(int folder, std::string_view subject, std::string_view msgid,
                    std::string_view flags = "", std::string_view date = "");
    std::string index_text(int folder) const;
    std::string path(std::string_view name) const { return site.path(name); }
    user_site site;
};

// A message text with the given headers (each "Name: value") and body.
std::string mail_text(std::string_view subject, std::string_view msgid, std::string_view body = "Hello\n");
