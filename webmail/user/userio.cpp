// Loading and saving the user settings (see userio.h).
#include "userio.h"

#include "fsio.h"

#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "tplfile.h"
#include "user.h"
#include "userdir.h"
#include "userwork.h"
#include "wild.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

userio_state g_userio;

void userio_reset() { g_userio = userio_state{}; }

namespace {


void sleep_ms(long ms) { usleep(static_cast<useconds_t>(ms * 1000)); }

// Whole content of an open file, at most USER_FILE_MAX bytes; false on a
// read error (errno set).
bool read_all(int fd, std::string& out)
{
    out.clear();
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min<long>(st.st_size, USER_FILE_MAX)));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(USER_FILE_MAX)) {
            errno = EFBIG;
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Reads every line of a settings text into the record; returns the count
// of lines (ignored ones too).
int read_lines(std::string_view text, bool from_default, user_line_counts& counts)
{
    int lines = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.size() > USER_LINE_MAX) line = line.substr(0, USER_LINE_MAX);
        user_read_line(line, from_default, counts);
        lines++;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Forgets what an earlier read of this load put into the record, so that a
// file read again does not add its lists twice.
void clear_read_parts()
{
    user_settings& u = user_record;
    u.accept_from.reset();
    u.reject_from.reset();
    u.children.reset();
    for (auto& f : u.ufrom) f.clear();
    u.atfrom = 0;
    for (auto& f : u.xfld_name) f.reset();
    u.nxfld = 0;
    u.nxrules = 0;
}

void set_pop_delete_default()
{
    int del = ini_true(INI_POP_DELETE_DEFAULT);
    for (int i = 0; i < POP_MAX; i++) user_record.xpop_del[i] = del;
}

enum class read_result { ok, missing, error };

// Opens and reads one settings file into the record.
read_result read_file(const std::string& path, bool from_default)
{
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return read_result::missing;
    if (ini_log("user_rw")) imsg("Reading file %s", path.c_str());
    set_pop_delete_default();
    std::string text;
    if (!read_all(fd.get(), text)) return read_result::error;
    user_line_counts counts;
    g_userio.lines = read_lines(text, from_default, counts);
    g_userio.has_checksum = counts.has_checksum;
    g_userio.checksum = counts.checksum;
    return read_result::ok;
}

bool count_ok() { return g_userio.lines == g_userio.checksum; }

// A leftover new copy is taken only when it is complete: with line counts
// on, it must carry them and they must match; otherwise it must not be
// empty.
bool complete_copy()
{
    if (ini_true(INI_NO_CHECKSUM)) return g_userio.lines > 0;
    return g_userio.has_checksum != 0 && count_ok();
}

// The newest complete new copy in the user's directory, read into the
// record; "" when there is none. `last` is set to every path tried.
std::string fallback_read(std::string& last)
{
    std::string dir = user_dir(g_user.xuser);
    std::vector<std::string> names;
    // A new user has no directory yet: nothing to list, nothing to report.
    if (!nl_file_exists(dir)) return "";
    wild_find2(dir, ini_true(INI_NO_RENAME) ? "user_*.dat" : "user_*.tmp", names, USER_FALLBACK_MAX);
    // Two copies can be written within one second: compare to the nanosecond.
    struct cand {
        std::string path;
        timespec mtime;
    };
    std::vector<cand> c;
    for (const std::string& n : names) {
        if (n.empty() || n[0] == '.') continue;
        std::string p = dir + "/" + n;
        struct stat st{};
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        c.push_back({p, st.st_mtim});
    }
    std::stable_sort(c.begin(), c.end(), [](const cand& a, const cand& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
        return a.mtime.tv_nsec > b.mtime.tv_nsec;
    });
    for (const cand& x : c) {
        last = x.path;
        clear_read_parts();
        read_result r = read_file(x.path, false);
        if (r == read_result::ok && complete_copy()) return x.path;
        if (r == read_result::missing) imsg("Can't open %s Error: %s", x.path.c_str(), strerror(errno));
    }
    clear_read_parts();
    return "";
}

std::string owner_path() { return user_fname(USER_OWNER_FILE); }

// The id recorded as the owner of a directory, "" when none is.
std::string dir_owner(const std::string& dir)
{
    nl_fd fd(open((dir + "/" + USER_OWNER_FILE).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    char buf[USER_ID_MAX + 2];
    ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string s(buf, static_cast<std::size_t>(n));
    if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    return s;
}

// Records this user as the owner of a newly made directory.
void claim_dir()
{
    nl_fd fd(open(owner_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    (void)nl_write_all(fd.get(), user_dir_name(g_user.xuser) + "\n");
}

// Puts the unreadable settings aside as "user.lost" and ends it with a line
// that turns the line-count check off, so it can be put back by hand.
void keep_lost(const std::string& last, const char* mark)
{
    std::string lost = user_fname("user.lost");
    if (!last.empty()) (void)rename(last.c_str(), lost.c_str());
    nl_fd fd(open(lost.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    (void)nl_write_all(fd.get(), mark);
}

void default_folder(const char* fallback, int setting, std::string& name, int& number)
{
    const std::string& s = wm_ini_get(setting);
    name = s.empty() ? fallback : s;
    number = user_fld_find(name);
    if (number == -1) {
        user_add_folder(std::to_string(g_user.nxfld) + " " + name);
        number = user_fld_find(name);
    }
}

void default_folders()
{
    user_settings& u = user_record;
    if (u.nxfld > 2) {
        const std::pair<int, int> named[] = {{0, INI_NEW_MAIL_NAME}, {1, INI_WASTE_NAME}, {2, INI_COPY_NAME}};
        for (auto [n, key] : named) {
            const std::string& s = wm_ini_get(key);
            if (!s.empty() && user_fld_find(s) == -1) user_add_folder(std::to_string(n) + " " + s);
        }
    }
    if (u.nxfld == 0) {
        const std::string& s = wm_ini_get(INI_NEW_MAIL_NAME);
        user_add_folder("0 " + (s.empty() ? std::string("New Mail") : s));
        u.nxfld = 1;
    }
    default_folder("Trash Can", INI_WASTE_NAME, u.xwastename, u.xwaste);
    default_folder("Copies to self", INI_COPY_NAME, u.xcopyname, u.xcopyfld);
    for (int k = 1; k < g_userio.lost_folders; k++) {
        if (k != u.nxfld) continue;
        if (!user_add_folder(std::to_string(k) + " folder " + std::to_string(k + 1)))
            break;
    }
}

// The work area itself is missing (a shared volume not mounted on this
// host): nothing of the user can be read, and nothing may be made or
// renamed in its place.
int store_missing()
{
    emsg("work area %s not available: %s", user_base(g_user.xuser).c_str(), strerror(errno));
    f_error("%s", lang_get("Mail storage not available, please try again later."));
    return 0;
}

// The page error of a user whose settings cannot be found.
void settings_lost_error()
{
    const std::string& script = g_ini.path_script;
    if (g_req.gwml)
        f_error("User settings lost please let system administrator know. You will have to <a "
                "href=\"%s\">login</a> again to create new settings.",
                script.c_str());
    else
        f_error("User settings lost please let system administrator know. You will have to <a "
                "target=\"_top\" href=\"%s\">login</a> again to create new settings.",
                script.c_str());
}

int fail()
{
    user_record.ui_changed = 0;
    return 0;
}

// Writes a complete settings text as the new file of this process and
// puts it in place of "user.dat" (see user_write); false with a page error
// when it could not be written whole.
bool put_in_place(const std::string& text)
{
    const user_settings& u = g_user;
    const std::string dat = user_file(u.xuser);
    const std::string fresh = user_file_new(u.xuser);
    user_work_begin();
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    nl_fd fd = userdir_open(fresh, flags);
    if (!fd) {
        f_error("User_write: Cannot wopen (%s) (%s)", dat.c_str(), strerror(errno));
        return false;
    }
    // The file holds passwords: owner only, also when an old copy was reused.
    (void)fchmod(fd.get(), 0600);
    if (ini_log("user_rw")) imsg("user_writeing %s", fresh.c_str());
    // The new file is on disk before its name replaces the old one: a crash
    // leaves the old settings or the new ones, never an empty file.
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0) {
        int e = errno;
        fd.reset();
        unlink(fresh.c_str());
        f_error("user_write failed for %s Error=%s", u.xuser.c_str(), strerror(e));
        return false;
    }
    if (!fd.close()) {
        f_error("Unable to close user data file %s\n", strerror(errno));
        return false;
    }

    // The old file stays until the new one is in place: a rename replaces
    // "user.dat" in one step, so a reader always finds a complete file.
    const bool no_rename = ini_true(INI_NO_RENAME);
    // Settings that could not be read go aside before the new ones take
    // their place.
    if (g_userio.lost_mark) {
        keep_lost(g_userio.lost_path, g_userio.lost_mark);
        g_userio.lost_mark = nullptr;
    }
    std::string& red = g_userio.red_file;
    const bool red_is_old = !red.empty() && red != fresh && (no_rename || red != dat);
    if (!no_rename) {
        int attempt = 1;
        while (rename(fresh.c_str(), dat.c_str()) != 0) {
            imsg("rename of user file %s failed", fresh.c_str());
            if (attempt++ == 5) {
                // The old settings are still the ones a request reads: the
                // change is not saved, and the page says so.
                const int e = errno;
                imsg("Failed to rename %s to %s", fresh.c_str(), dat.c_str());
                f_error("user_write failed for %s Error=%s", u.xuser.c_str(), strerror(e));
                return false;
            }
            sleep_ms(100);
        }
        (void)dir_sync(dat);
    }
    if (red_is_old) {
        for (int attempt = 1; attempt <= 9 && unlink(red.c_str()) != 0 && errno != ENOENT; attempt++) {
            int e = errno;
            sleep_ms(200);
            imsg("Unable to remove old user data file %d %s\n", attempt, strerror(e));
        }
    }
    red = no_rename ? fresh : dat;
    if (g_userio.gnewuser) claim_dir();
    return true;
}

}  // namespace

namespace {

// The directory may be used for this id and the lock is taken (or the
// request runs read-only); false with a page error otherwise.
bool may_load(int allow_new)
{
    const user_settings& u = g_user;
    // An id with no directory is no user: a session check, cookie login or
    // logout for it makes neither a directory nor a lock nor a lost file.
    // The work area is looked at only then: on a shared volume every look
    // is a round trip.
    if (!allow_new && !nl_file_exists(user_dir(u.xuser))) {
        if (!user_store_present(u.xuser)) {
            store_missing();
            return false;
        }
        imsg("user_getinfo: no directory for %s", u.xuser.c_str());
        settings_lost_error();
        return false;
    }
    if (!user_lock(g_mylock.cmd) && !g_mylock.g_read_only) {
        // A new user's directory cannot be made without a work area.
        if (!user_store_present(u.xuser)) {
            store_missing();
            return false;
        }
        imsg("++ Failed to get lock for %s cmd %s", u.xuser.c_str(), g_mylock.cmd.c_str());
        f_error("%s", lang_get("Server busy, please try again."));
        return false;
    }
    // Two ids that clean to one directory name would share one mailbox:
    // the directory serves only the id recorded when it was made.
    std::string owner = dir_owner(user_dir(u.xuser));
    if (!owner.empty() && owner != user_dir_name(u.xuser)) {
        imsg("user_getinfo: directory of %s belongs to %s", u.xuser.c_str(), owner.c_str());
        f_error("%s", lang_get("This user name cannot be used, please let system administrator know."));
        return false;
    }
    return true;
}

enum class load_result { read, none, failed };

// Reads "user.dat" with its retries (a file missing for a moment, a line
// count that does not match while a writer is busy), else the newest
// complete new copy. read_path is the file read; last the path tried last;
// corrupt tells that a file failed its line count.
load_result read_settings(std::string& read_path, std::string& last, bool& corrupt)
{
    const user_settings& u = g_user;
    const bool log = ini_log("user_rw");
    const std::string dat = user_file(u.xuser);
    const bool no_rename = ini_true(INI_NO_RENAME);
    const bool no_checksum = ini_true(INI_NO_CHECKSUM);
    last = dat;
    g_userio.checksum_retries = g_userio.open_retries = 0;
    for (;;) {
        read_path.clear();
        if (g_userio.checksum_retries <= 2) {
            read_result r = read_file(dat, false);
            if (r == read_result::ok) {
                read_path = dat;
            } else if (r == read_result::error) {
                f_error("Error while reading user.dat file %s Error=%s", dat.c_str(), strerror(errno));
                imsg("Error reading user.dat");
                return load_result::failed;
            } else if (!no_rename && g_userio.open_retries < 3) {
                imsg("Couldn't open %s %s trying sleep .1\n", dat.c_str(), strerror(errno));
                g_userio.open_retries++;
                sleep_ms(100);
                continue;
            } else if (!no_rename) {
                imsg("Could not open %s %s\n", dat.c_str(), strerror(errno));
            }
        }
        if (read_path.empty()) read_path = fallback_read(last);
        if (read_path.empty()) return load_result::none;
        last = read_path;
        if (log)
            imsg("user.dat read for %s has_checksum=%d cs=%d cf %d", u.xuser.c_str(), g_userio.has_checksum,
                 g_userio.lines, g_userio.checksum);
        if (no_checksum || g_userio.has_checksum == 0 || count_ok()) return load_result::read;
        if (g_userio.checksum_retries > 3) {
            f_error("read %s %d fails aborting", read_path.c_str(), g_userio.checksum_retries);
            return load_result::failed;
        }
        g_userio.checksum_retries++;
        imsg("read %s checksum error %d != %d retry in 1 sec", read_path.c_str(), g_userio.lines,
             g_userio.checksum);
        clear_read_parts();
        sleep_ms(g_userio.recount_wait_ms);
        corrupt = true;
    }
}

// No settings could be read: a new user from "default.dat". When the user
// has folders, the settings were lost: the unreadable file goes aside with
// the first write, and folders found on disk are named again. false with a
// page error when no new user may be made.
bool new_settings(const std::string& last, bool corrupt, std::string& read_path)
{
    user_settings& u = user_record;
    if (nl_file_exists(user_fld_file(0, "index.dat"))) {
        g_userio.lost_path = last;
        g_userio.lost_mark = "has_checksum 0\n";
        if (corrupt)
            f_error("User settings corrupt, {%s} renamed user.lost, creating new settings. Please let "
                    "system administrator know.",
                    last.c_str());
        else
            f_error("User settings lost {%s} renamed user_lost, creating new settings. Please let system "
                    "administrator know.",
                    last.c_str());
        int k = 1;
        while (k < FLD_MAX && nl_file_exists(user_fld_file(k, "index.dat"))) k++;
        g_userio.lost_folders = k;
    }
    const std::string def = user_default();
    imsg("New user, reading default user settings (%s)\n", def.c_str());
    u.v_inline = u.xautoadd = u.xautoadda = 1;
    if (ini_true(INI_NO_NEW_USERS)) {
        f_error("%s", lang_get("Sorry, new account creation has been disabled (no_new_users true set)."));
        return false;
    }
    g_userio.gnewuser = 1;
    g_userio.lines = 0;
    read_result r = read_file(def, true);
    if (r == read_result::missing) imsg(lang_get("Could not open default user file %s %s\n"), def.c_str(), strerror(errno));
    if (r == read_result::error) {
        f_error("Error while reading user.dat file %s Error=%s", user_file(u.xuser).c_str(), strerror(errno));
        imsg("Error reading user.dat");
        return false;
    }
    read_path = def;
    return true;
}

// What a record needs besides its file: default folders and quotas, the
// translation file.
void complete_record()
{
    user_settings& u = user_record;
    default_folders();
    if (u.xdiskquota == -1) u.xdiskquota = ini_number(INI_DEFAULT_QUOTA);
    if (u.xmax_download_kbytes == -1) u.xmax_download_kbytes = ini_number(INI_DEFAULT_MAX_DKBYTES);
    if (u.xmax_download_msgs == -1) u.xmax_download_msgs = ini_number(INI_DEFAULT_MAX_DMSGS);
    if (!wm_ini_get(INI_LANGUAGE_FILE).empty()) {
        std::string lf = file_tpl(wm_ini_get(INI_LANGUAGE_FILE));
        lang_read(lf.c_str());
    }
}

// The check cookie `utokc` against the stored number (see user_utokc_mode);
// false with a page error when it is missing or wrong.
bool check_cookie(int reset_utokc)
{
    user_settings& u = user_record;
    if (reset_utokc != UTOKC_CHECK) return true;
    std::string cookie = get_cookie("utokc");
    if (u.gutokc == 0) {
        if (!cookie.empty()) u.gutokc = nl_atoi(cookie);
        return true;
    }
    if (cookie.empty()) {
        u.gbad = true;
        f_error(lang_get("Cookie expired for %s\n"), u.xuser.c_str());
        return false;
    }
    if (nl_atoi(cookie) != u.gutokc) {
        u.gbad = true;
        // The stored number guards the session: it is never logged.
        imsg("Invalid utokc for %s", u.xuser.c_str());
        f_error(lang_get("Invalid utokc for %s\n"), u.xuser.c_str());
        return false;
    }
    return true;
}

}  // namespace

int user_getinfo(int allow_new, int reset_utokc)
{
    if (g_userio.gotinfo) return 1;
    user_settings& u = user_record;
    u.body_limit = ini_number(INI_BODY_LIMIT);
    if (u.body_limit && ini_log("body_limit")) imsg("body_limit set from ini file to %d", u.body_limit);
    u.xdiskquota = u.xmax_download_kbytes = u.xmax_download_msgs = -1;

    if (!may_load(allow_new)) return fail();
    if (ini_log("user_rw")) imsg("starting user_read %s", u.xuser.c_str());

    std::string read_path, last;
    bool corrupt = false;
    switch (read_settings(read_path, last, corrupt)) {
    case load_result::failed:
        return fail();
    case load_result::none:
        // Gone while the request ran: the settings are not lost.
        if (!user_store_present(u.xuser)) {
            store_missing();
            return fail();
        }
        // Nothing is proved without allow_new: the unreadable file stays
        // where it is until a login puts it aside.
        if (!allow_new) {
            settings_lost_error();
            return fail();
        }
        if (!new_settings(last, corrupt, read_path)) return fail();
        break;
    case load_result::read:
        break;
    }
    if (reset_utokc == UTOKC_RESET) u.gutokc = 0;
    complete_record();
    if (!check_cookie(reset_utokc)) return fail();

    g_userio.gotinfo = 1;
    g_userio.red_file = g_userio.gnewuser ? std::string() : read_path;
    return 1;
}

int user_write()
{
    user_settings& u = user_record;
    const bool log = ini_log("user_rw");
    if (log) imsg("user_write: c=%d  ro=%d %s", u.ui_changed, g_mylock.g_read_only, u.xuser.c_str());
    if (!u.ui_changed) return 0;
    if (g_mylock.g_read_only) {
        if (log) imsg("++ cmd=%s user_write called with changed true and read_only true", g_mylock.cmd.c_str());
        return 0;
    }
    // A record that was never loaded (the load failed, or was never made)
    // would replace the user's file with what little this request set.
    if (!g_userio.gotinfo) {
        imsg("++ cmd=%s user_write called without loaded settings for %s", g_mylock.cmd.c_str(), u.xuser.c_str());
        return 0;
    }
    if (!u.xpop_name[0]) {
        emsg("%s", lang_get("E32: No pop host data so user.dat write aborted\n"));
        return 0;
    }
    if (u.xpop_name[0]->empty()) {
        emsg("%s", lang_get("E33: No pop host data so user.dat write aborted\n"));
        return 0;
    }
    if (u.nxfld == 0 && !ini_true(INI_NO_TRASH)) {
        f_error("No folder information so user.dat write aborted for %s\n", u.xuser.c_str());
        return 0;
    }
    std::string text;
    text.reserve(64 * 1024);
    int lines = user_format(text, g_req.remote_addr, static_cast<long>(time(nullptr)));
    if (!put_in_place(text)) return 0;
    if (log) imsg("user_write: cs=%d %s", lines, u.xuser.c_str());
    u.ui_changed = 0;
    return 1;
}

void user_take_request_vars()
{
    if (g_userio.vars_taken) return;
    g_userio.vars_taken = true;
    user_record.ui_changed += clear_vars() + form_user_prefix() + query_user_prefix();
}

int user_signature_off()
{
    user_record.xcookie = 0;
    const std::string& path = g_userio.red_file;
    if (!g_userio.gotinfo || g_mylock.g_read_only || path.empty()) return 0;
    std::string text;
    {
        nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || !read_all(fd.get(), text)) return 0;
    }
    // The signature lines go (the file holds none for no signature) and
    // the line count at the end shrinks by as many; every other byte stays.
    std::vector<std::string_view> lines;
    int dropped = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        rest.remove_prefix(line.size());
        std::size_t b = std::min(line.find_first_not_of(' '), line.size());
        if (line.substr(b).starts_with("c: ")) {
            dropped++;
            continue;
        }
        lines.push_back(line);
    }
    std::string out;
    out.reserve(text.size());
    std::string count;
    for (auto it = lines.rbegin(); it != lines.rend() && dropped; ++it)
        if (it->starts_with("checksum ")) {
            count = "checksum " + std::to_string(nl_atoi(it->substr(9)) - dropped) + "\n";
            *it = count;
            break;
        }
    for (std::string_view l : lines) out += l;
    const bool changed = dropped > 0;
    if (!changed) return 0;
    return put_in_place(out) ? 1 : 0;
}

bool user_settings_exist(std::string_view id)
{
    if (nl_file_exists(user_file(id))) return true;
    std::string dir = user_dir(id);
    if (!nl_file_exists(dir)) return false;
    std::vector<std::string> names;
    wild_find2(dir, ini_true(INI_NO_RENAME) ? "user_*.dat" : "user_*.tmp", names, USER_FALLBACK_MAX);
    return !names.empty();
}

bool user_dir_serves(std::string_view id)
{
    const std::string owner = dir_owner(user_dir(id));
    return owner.empty() || owner == user_dir_name(id);
}

bool user_take_try(std::string_view name, int per_hour)
{
    const std::string path = user_fname(name);
    const long now = static_cast<long>(time(nullptr));
    std::vector<long> recent;
    if (file_ptr f{fopen(path.c_str(), "re")}) {
        std::string line;
        for (std::size_t i = 0; i < USER_TRIES_LINES && nl_getline(f.get(), line, 30); i++) {
            long t = 0;
            std::from_chars(line.data(), line.data() + line.size(), t);
            if (t > now - USER_TRY_WINDOW && t <= now) recent.push_back(t);
        }
    }
    if (recent.size() >= static_cast<std::size_t>(per_hour)) {
        imsg("%s: %s has tried %zu times within the hour", path.c_str(), g_user.xuser.c_str(), recent.size());
        return false;
    }
    recent.push_back(now);
    std::string text;
    for (long t : recent) text += std::to_string(t) + "\n";
    // A count lost in a crash costs one more try at most: no directory flush.
    const bool ok = file_replace(path, text, false);
    if (!ok) imsg("cannot keep the count of tries in %s", path.c_str());
    return ok;
}
