// The per-user lock (see mylock.h).
#include "mylock.h"

#include "cgilib.h"
#include "filelock.h"
#include "fldops.h"
#include "ini.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "userdir.h"
#include "wm_main.h"

#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

mylock_state g_mylock;

void mylock_reset() { g_mylock = mylock_state{}; }

namespace {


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
    if (fld_change_requested(cmd)) return 2;
    if (!cmd.empty() && std::string_view("purge").find(cmd) != std::string_view::npos) return 0;
    if (nform_find("read_only")) return 0;
    return 1;
}

// The signals of sig_exit wait while a lock file is made or removed and
// its path handed to the handler: a signal in between would leave the
// file behind, or remove one this process no longer holds.
struct exit_signals_held {
    sigset_t old;
    exit_signals_held()
    {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : WM_EXIT_SIGNALS) sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, &old);
    }
    ~exit_signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    exit_signals_held(const exit_signals_held&) = delete;
    exit_signals_held& operator=(const exit_signals_held&) = delete;
};

}  // namespace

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
    std::optional<exit_signals_held> held_signals(std::in_place);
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
    exit_signals_held held_signals;
    req_lock_held("");
    // A forced lock (2) made no file; mylock_free then finds nothing to do.
    mylock_free(user_fname("user"));
    if (ini_log("lock")) imsg("lock: freeing lock for %s", g_user.xuser.c_str());
    usleep(100000);
    mylock_idle();
    mylock_clear();
    g_mylock.user_locked = 0;
}
