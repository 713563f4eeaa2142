// A work area for tests of the user store: resets every module
// (reset_all.h), points the settings at a fresh directory and names the
// current user.
#pragma once

#include "tmpdir.h"

#include <string>
#include <string_view>

// A "user.dat" of user ann@mail as an older installation wrote it, typed
// by hand from the documented format (38 lines, with its line count).
std::string old_user_dat();

class user_site {
public:
    explicit user_site(std::string_view user = "ann@mail");
    ~user_site();
    // A fresh request of the same user in the same work area (the settings
    // stay, the per-request state goes).
    void next_request(std::string_view cmd = "login");
    const std::string& work() const { return dir_.path(); }
    std::string path(std::string_view name) const { return dir_ / name; }
    std::string user;

private:
    temp_dir dir_;
};
