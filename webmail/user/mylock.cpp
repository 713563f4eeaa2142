// The per-user lock (see mylock.h).
#include "mylock.h"

#include "cgilib.h"
#include "filelock.h"
#include "ini.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "userdir.h"

#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

mylock_state g_mylock;

void mylock_reset() { g_mylock = mylock_state{}; }

namespace {

// A button of that name is pressed (its field, or the ".x" of an image
// button, is not empty).
bool pressed(std::string_view name)
{
    std::string n(name);
    if (!form_find(n).empty()) return true;
    n += ".x";
    return !form_find(n).empty();
}

// Must-lock (2), try-once (1) or read-only (0), first rule that applies.
int lock_mode(std::string_view cmd)
{
    if (g_mylock.g_try_only) return 1;
    if (g_mylock.g_read_only) return 0;
    if (g_mylock.g_must_lock || g_user.ui_changed) return 2;
    // A logout waits for the lock, also the WAP one (lg): it must be saved.
    if (!cmd.empty() && std::string_view("login,loginframe,logout,lg").find(cmd) != std::string_view::npos)
        return 2;
    if (nform_find("must_lock") || nform_find("login") || nform_find("loginframe")) return 2;
    // A password change must be able to keep the new password once the
    // server has it.
    if (nform_find("do_ch_pass") || nform_find("do_ch_pass.x")) return 2;
    // A command that changes a folder waits for the lock: run read-only it
    // could only fail.
    if (mylock_fld_change(cmd)) return 2;
    if (!cmd.empty() && std::string_view("purge").find(cmd) != std::string_view::npos) return 0;
    if (nform_find("read_only")) return 0;
    return 1;
}

}  // namespace

void mylock_command(std::string_view cmd) { g_mylock.cmd = std::string(cmd); }

int mylock_fld_change(std::string_view cmd)
{
    // The address-book commands write a book or the recent addresses; the
    // options page and the child commands write the settings.
    static constexpr std::string_view commands[] = {"delitem",  "delitemn",   "delsel",     "rejsel",
                                                    "movesel",  "moveto",     "moveton",    "copysel",
                                                    "empty",    "fld_create", "fld_delete", "rebuild_indexes",
                                                    "addfrom",  "addfroma",   "pick_set",   "del_abook",
                                                    "reject",   "child_accept", "child_reject", "saveconfig",
                                                    "child_save", "child_load", "child_release"};
    for (std::string_view c : commands) {
        if (cmd == c) return 1;
        if (pressed(c)) return 1;
    }
    return form_findn("item_del_") != nullptr;
}

int user_lock(std::string_view cmd)
{
    if (ini_true(INI_NO_LOCKS)) return 1;
    const bool log = ini_log("lock");
    const int wait = ini_number(INI_LOCK_WAIT);
    if (log)
        imsg("user_lock: request lock for %s ro,nl,to,w=%d,%d,%d,%d", g_user.xuser.c_str(), g_mylock.g_read_only,
             g_mylock.g_must_lock, g_mylock.g_try_only, wait);
    int mode = lock_mode(cmd);
    if (mode == 0) {
        g_mylock.g_read_only = 1;
        if (log) imsg("user_lock: read_only not locking");
        return 1;
    }
    const std::string& id = wm_ini_get(INI_LOCK_ID);
    mylock_init(id.empty() ? std::nullopt : std::optional<std::string_view>(id), ini_true(INI_NFS), ini_number(INI_LOCK_FORCE_WAIT), imsg,
                ini_log("dotlock") ? imsg : dmsg);
    std::string resource = user_fname("user");
    std::string data(cmd);
    // The signals of wm_sig_exit wait while a lock file is made or removed
    // and its path handed to the handler: a signal in between would leave
    // the file behind, or remove one this process no longer holds.
    std::optional<exit_signal_hold> held_signals(std::in_place);
    // A new user's directories are made when the lock finds none (-1), not
    // looked for first: on a shared volume every look is a round trip.
    auto get = [&](int w) {
        int r = mylock_get(resource, data, w, ini_number(INI_LOCK_OLD), 0);
        if (r == -1 && !g_user.xuser.empty() && user_create_dir(user_file(g_user.xuser)))
            r = mylock_get(resource, data, w, ini_number(INI_LOCK_OLD), 0);
        return r;
    };
    if (mode == 2) {
        g_mylock.user_locked = get(wait);
    } else {
        if (log) imsg("user_lock: Don't NEED lock but quick try");
        g_mylock.user_locked = get(0);
        if (g_mylock.user_locked <= 0) {
            g_mylock.g_read_only = 1;
            if (log) imsg("user_lock: Didn't get lock setting ro");
        }
    }
    const bool held = g_mylock.user_locked > 0;
    // The signal handler may only unlink: it gets the path of a lock file
    // this process made (a forced lock made none).
    if (g_mylock.user_locked == 1 || g_mylock.user_locked == 3)
        req_lock_held(mylock_lockname(resource), g_lock.nfs ? mylock_uniquename(resource) : "");
    held_signals.reset();
    if (log) imsg(held ? "user_lock: Got lock for %s" : "user_lock: Didnt get lock for %s", g_user.xuser.c_str());
    if (held) {
        int pause = ini_number(INI_PAUSE);
        if (pause > 0) {
            if (log) imsg("++Pause for %d secs", pause);
            sleep(static_cast<unsigned>(pause));
        }
    }
    return held ? 1 : 0;
}

void user_release()
{
    if (!g_mylock.user_locked) return;
    // Ending anyway: signals wait until the lock file is gone.
    exit_signal_hold held_signals;
    req_lock_held("");
    // A forced lock (2) made no file; mylock_free then finds nothing to do.
    mylock_free(user_fname("user"));
    if (ini_log("lock")) imsg("lock: freeing lock for %s", g_user.xuser.c_str());
    usleep(100000);
    mylock_idle();
    mylock_clear();
    g_mylock.user_locked = 0;
}

namespace {

// Exit signals wait while any hold lives.
int exit_holds = 0;
sigset_t exit_holds_old_mask;

std::string_view base_name(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void hold_begin()
{
    if (exit_holds++ > 0) return;
    sigset_t s;
    sigemptyset(&s);
    for (int sig : REQ_EXIT_SIGNALS) sigaddset(&s, sig);
    sigprocmask(SIG_BLOCK, &s, &exit_holds_old_mask);
}

void hold_end()
{
    if (exit_holds > 0 && --exit_holds == 0) sigprocmask(SIG_SETMASK, &exit_holds_old_mask, nullptr);
}

}  // namespace

exit_signal_hold::exit_signal_hold() { hold_begin(); }
exit_signal_hold::~exit_signal_hold() { hold_end(); }

user_dir_lock::user_dir_lock(std::string dir) : resource_(std::move(dir) + "/user")
{
    if (ini_true(INI_NO_LOCKS)) {
        held_ = true;
        return;
    }
    const std::string& id = wm_ini_get(INI_LOCK_ID);
    // No force wait: the walk moves on to the next user at once, and a lock
    // kept for seconds after each user would pile up open files.
    const int nfs = ini_true(INI_NFS);
    mylock_init(id.empty() ? std::nullopt : std::optional<std::string_view>(id), nfs, 0, imsg,
                ini_log("dotlock") ? imsg : dmsg);
    // A walk takes thousands of locks in turn: no pause after each where
    // the exclusive create alone settles who holds it.
    const int settle = g_lock.settle_ms;
    if (!nfs) g_lock.settle_ms = 0;
    hold_begin();
    held_ = took_ = signals_ =
        mylock_get(resource_, std::string_view("purge"), 0, ini_number(INI_LOCK_OLD), 0) == 1;
    g_lock.settle_ms = settle;
    if (!held_) hold_end();
}

user_dir_lock::user_dir_lock(user_dir_lock&& o) noexcept
    : resource_(std::move(o.resource_)), held_(o.held_), took_(o.took_), signals_(o.signals_)
{
    o.held_ = o.took_ = o.signals_ = false;
}

user_dir_lock& user_dir_lock::operator=(user_dir_lock&& o) noexcept
{
    if (this != &o) {
        release();
        resource_ = std::move(o.resource_);
        held_ = o.held_;
        took_ = o.took_;
        signals_ = o.signals_;
        o.held_ = o.took_ = o.signals_ = false;
    }
    return *this;
}

bool user_dir_lock::is_lock_file(std::string_view name) const
{
    return name == base_name(mylock_lockname(resource_)) || name == base_name(mylock_uniquename(resource_));
}

void user_dir_lock::release()
{
    held_ = false;
    if (!took_) return;
    took_ = false;
    mylock_free(resource_);
    if (signals_) hold_end();
    signals_ = false;
}
