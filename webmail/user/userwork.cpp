// The mark of unfinished work (see userwork.h).
#include "userwork.h"

#include "filelock.h"
#include "mylock.h"
#include "nlib.h"
#include "user.h"
#include "userdir.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

userwork_state g_userwork;

void userwork_reset() { g_userwork = userwork_state{}; }

namespace {

// Makes the mark at path with its text; false when one is there already or
// it cannot be made (a full disk: that stops no change).
bool make_mark(const std::string& path, std::string_view what)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    nl_fd fd(open(path.c_str(), flags, 0600));
    if (!fd && errno == ENOENT && user_create_dir(path)) fd.reset(open(path.c_str(), flags, 0600));
    if (!fd) return false;
    // The text is for the log of the repair; an empty mark works as well.
    std::string text = std::to_string(getpid()) + " " + g_lock.identity;
    if (!what.empty()) text += " " + std::string(what.substr(0, USER_WORK_TEXT_MAX / 2));
    text += "\n";
    (void)nl_write_all(fd.get(), text);
    return true;
}

std::string mark_of(std::string_view id) { return user_dir(id) + "/" + USER_WORK_MARK; }

}  // namespace

void user_work_begin()
{
    if (g_user.xuser.empty()) return;
    std::string path = user_fname(USER_WORK_MARK);
    if (path == g_userwork.path) return;
    g_userwork = userwork_state{path};
    // A mark already there is another request's, not yet repaired: it stays
    // as it is.
    g_userwork.mine = make_mark(path, g_mylock.cmd);
}

bool user_work_begin_in(std::string_view id)
{
    return make_mark(mark_of(id), "edit by " + g_user.xuser);
}

void user_work_end_in(std::string_view id) { unlink(mark_of(id).c_str()); }

void user_work_keep() { g_userwork.kept = true; }

void user_work_end(bool saved)
{
    if (g_userwork.mine && !g_userwork.kept && saved) unlink(g_userwork.path.c_str());
    g_userwork = userwork_state{};
}

bool user_work_left(std::string* what)
{
    if (g_user.xuser.empty()) return false;
    const std::string path = user_fname(USER_WORK_MARK);
    if (g_userwork.mine && g_userwork.path == path) return false;
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    if (what) {
        char buf[USER_WORK_TEXT_MAX + 1];
        ssize_t n = read(fd.get(), buf, USER_WORK_TEXT_MAX);
        what->assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!what->empty() && (what->back() == '\n' || what->back() == '\r')) what->pop_back();
        for (char& c : *what)
            if (static_cast<unsigned char>(c) < ' ') c = ' ';
    }
    return true;
}

void user_work_adopt()
{
    if (g_user.xuser.empty()) return;
    g_userwork = userwork_state{user_fname(USER_WORK_MARK), true, false};
}
