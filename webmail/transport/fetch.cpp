// The listing of a POP3 connection, message retrieval, on-demand bodies
// and deletions on the server (see fetch.h).
#include "fetch.h"

#include "fld.h"
#include "fsio.h"
#include "fldops.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "session.h"
#include "user.h"
#include "userdir.h"
#include "userwork.h"
#include "var.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

fetch_state g_fetch;
fetch_hooks g_fetch_hooks;

namespace {

constexpr std::size_t WRITE_CHUNK = 65536;     // message text written at a time
constexpr int DUP_ID_TRIES = 1000;             // ids tried past an existing file

int slot_ok(int n) { return n >= 0 && n < POP_MAX ? n : 0; }

bool starts_ok(std::string_view line) { return line.starts_with("+OK"); }

// The first two blank- or TAB-separated tokens of a line.
void two_tokens(std::string_view line, std::string_view& a, std::string_view& b)
{
    auto skip = [&](std::size_t i) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        return i;
    };
    auto word_end = [&](std::size_t i) {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        return i;
    };
    std::size_t s = skip(0), e = word_end(s);
    a = line.substr(s, e - s);
    s = skip(e);
    e = word_end(s);
    b = line.substr(s, e - s);
}

void clear_listing()
{
    g_fetch.nstat = 0;
    g_fetch.nstat_done = 0;
    g_fetch.listing_whole = false;
    g_fetch.map_uidl.clear();
    g_fetch.uidl_nums.clear();
    g_fetch.sizes.clear();
    g_fetch.sizes_done = false;
    g_fetch.pass_num.clear();
    g_fetch.pass_generation = 0;
}

void store_uidl(int number, std::string uidl, bool log_duplicates)
{
    if (uidl.size() > UIDL_MAX) uidl.resize(UIDL_MAX);
    auto& nums = g_fetch.uidl_nums[uidl];
    if (log_duplicates && !nums.empty())
        imsg(lang_get("Faulty POP: Duplicate uidl msgs %d,%d,%s"), nums.back(), number, uidl.c_str());
    // Kept ascending: the first number of a UIDL is the lowest.
    nums.insert(std::upper_bound(nums.begin(), nums.end(), number), number);
    if (number >= 1 && number < static_cast<int>(g_fetch.map_uidl.size()))
        g_fetch.map_uidl[number] = std::move(uidl);
}

// The header lines of a TOP reply into a record.
struct top_reader {
    idx_rec& rec;
    int last = -1;
    bool in_head = true;
    bool first = true;
    bool err_first = false;  // the first line begins with "-ERR"
    bool in_piece = false;   // inside a line longer than one piece
    void operator()(std::string_view text, bool line_end)
    {
        if (first) {
            first = false;
            err_first = text.starts_with("-ERR");
        }
        if (in_piece) {
            in_piece = !line_end;
            return;
        }
        in_piece = !line_end;
        if (!in_head) return;
        if (text.empty()) {
            in_head = false;
            return;
        }
        rec_header_line(rec, text, last);
    }
};

// The Message-ID (else the Date without white space) of message n, from
// TOP; false when the reply could not be read.
bool top_id(int n, std::string& id, bool& refused)
{
    refused = false;
    id.clear();
    if (!pop_send(fetch_cmd("top", n) + " 0\r\n") || !pop_readln()) return false;
    if (!pop_isok(g_pop.reason)) {
        refused = true;
        return true;
    }
    idx_rec rec;
    if (!fetch_read_top(rec, false)) return false;
    id = rec.str(H_MSGID);
    if (id.empty()) {
        imsg("Message had no msgid or uidl, you should upgrade your pop server\n");
        for (char c : rec.get(H_DATE))
            if (!std::isspace(static_cast<unsigned char>(c))) id += c;
    }
    return true;
}

// --- Deletions on the server ---------------------------------------------

using dele_kind = fetch_state::dele_kind;
using dele_entry = fetch_state::dele_entry;

// Inbox record of an id, when the inbox is the folder loaded.
idx_rec* rec_by_id(int id)
{
    if (g_fld.curfld != 0) return nullptr;
    int pos = fld_findid(id);
    return pos >= 0 ? fld_getrec(pos) : nullptr;
}

// The server keeps its copy of a fetched message after all.
void server_keeps(int id)
{
    if (idx_rec* r = rec_by_id(id)) {
        r->set(H_REMOTE, "1");
        flag_remove(*r, "xdel,");
        g_fetch.changed = true;
    }
}

void server_keeps(const dele_entry& e)
{
    if (e.kind == dele_kind::fetched) server_keeps(e.id);
}

// Every local copy waiting for its DELE is on disk: 1, or 0 with a page
// error (then no DELE may go out for them).
int sync_copies()
{
    if (!g_fetch.sync_dir) return 0;
    int ok = syncfs(g_fetch.sync_dir.get()) == 0 && fsync(g_fetch.sync_dir.get()) == 0;
    int err = errno;
    g_fetch.sync_dir.reset();
    if (!ok) f_error(lang_get("E16: Cannot create (%s) (%s) \n"), "inbox", strerror(err));
    return ok;
}

// The inbox index as loaded now, with the copies fetched so far no longer
// flagged new, renamed into place and its directory flushed: a request
// that dies after a DELE finds them listed. 1, or 0 (the index is not the
// one loaded, or could not be written: then no DELE may go out).
int listed_on_disk()
{
    if (g_fld.curfld != 0) return 0;
    return fld_write(0);
}

void send_deles(std::vector<dele_entry>& batch, int depth)
{
    // Positions by id, looked up once for the whole batch.
    std::unordered_map<int, int> pos_of;
    if (g_fld.curfld == 0)
        for (int p = 0; p < mainidx.count(); p++) pos_of.emplace(rec_id(*fld_getrec(p)), p);
    auto rec_of = [&](int id) -> idx_rec* {
        auto it = pos_of.find(id);
        return it == pos_of.end() ? nullptr : fld_getrec(it->second);
    };
    std::size_t at = 0;
    while (at < batch.size()) {
        const std::size_t end = std::min(batch.size(), at + static_cast<std::size_t>(depth));
        std::string cmds;
        for (std::size_t i = at; i < end; i++) {
            imsg("Deleting message %d %s\n", batch[i].number, batch[i].uidl.c_str());
            cmds += fetch_cmd("dele", batch[i].number) + "\r\n";
            if (batch[i].kind == dele_kind::rejected) g_fetch.kill_sent = true;
        }
        g_fetch.dele_sent = true;
        const bool sent = pop_send(cmds);
        for (std::size_t i = at; i < end; i++) {
            dele_entry& e = batch[i];
            if (!sent || !pop_readln()) {
                // Unanswered: the server may keep it.
                for (std::size_t k = i; k < batch.size(); k++) server_keeps(batch[k]);
                if (batch[i].kind == dele_kind::fetched)
                    f_error(lang_get("Deleting from host (%s) "), "");
                return;
            }
            const bool ok = pop_isok(g_pop.reason);
            switch (e.kind) {
            case dele_kind::fetched:
                if (ok) {
                    if (idx_rec* r = rec_of(e.id)) {
                        flag_add(*r, "xdel,");
                        g_fetch.changed = true;
                    }
                    g_fetch.deleted_ids.push_back(e.id);
                } else {
                    f_error(lang_get("Deleting from host (%s) "), g_pop.reason.c_str());
                    server_keeps(e);
                }
                break;
            case dele_kind::rejected:
                if (ok) {
                    g_fetch.rejected_uidls.insert(e.uidl);
                    user_count_rejected();
                    g_fetch.gnrej++;
                    imsg("rejected = %d, %d", g_fetch.gnrej, g_user.rejected);
                } else {
                    imsg("dele %d failed: %s", e.number, g_pop.reason.c_str());
                }
                break;
            case dele_kind::forwarded:
                if (!ok) imsg("Error deleting from host (%s) ", g_pop.reason.c_str());
                break;
            }
        }
        at = end;
    }
}

void queue_dele(int number, dele_kind kind, const idx_rec& rec)
{
    g_fetch.deles.push_back(dele_entry{number, g_fetch.generation, kind, rec_id(rec), rec.str(H_XUIDL), rec.str(H_MSGID)});
}

// Closes the connection and opens it again with a fresh listing; false
// when that failed.
bool reconnect(int slot)
{
    if (g_pop.sk >= 0) fetch_flush_deletes();
    pop_close();
    if (!pop_open(slot)) return false;
    fetch_uidl();
    return g_fetch.nstat_done != 0;
}

}  // namespace

int fetch_stream_depth()
{
    int d = ini_number(INI_STREAM_MAX);
    return d >= 1 && d <= STREAM_DEPTH_MAX ? d : 1;
}

std::string fetch_cmd(const char* verb, int n)
{
    std::string s(verb);
    if (n >= 0) {
        s += ' ';
        s += std::to_string(n);
    }
    return s;
}

// The connection's sizes from one LIST, for a body pass over many records.
void fetch_load_sizes()
{
    if (g_fetch.sizes_done || g_pop.sk < 0) return;
    if (!pop_send("list\r\n") || !pop_readln()) return;
    if (!starts_ok(g_pop.reason)) return;
    std::vector<long> sizes(g_fetch.map_uidl.size(), -1);
    auto line = [&](std::string_view text, bool) {
        std::string_view a, b;
        two_tokens(text, a, b);
        int n = nl_atoi(a);
        if (n >= 1 && n < static_cast<int>(sizes.size()) && !b.empty()) sizes[n] = nl_atoi(b);
    };
    if (!pop_read_lines(line)) return;
    g_fetch.sizes = std::move(sizes);
    g_fetch.sizes_done = true;
}

// Sends the DELE commands that wait, once no other reply is outstanding.
// Copies written to disk are flushed first; numbers of an earlier
// connection are looked up again in this one's listing.
void fetch_flush_deletes()
{
    if (g_fetch.deles.empty() || g_pop.sk < 0) return;
    std::vector<dele_entry> batch;
    batch.swap(g_fetch.deles);
    // The copies reach the disk before the index that calls them fetched:
    // a machine that stops in between leaves records still flagged new
    // whose files are whole, which the next fetch takes. The other order
    // could leave an index on disk that lists a file the disk never got,
    // and the server's copy, known by its UIDL, would not be fetched again.
    if (std::any_of(batch.begin(), batch.end(), [](const dele_entry& e) { return e.kind == dele_kind::fetched; }) &&
        (!sync_copies() || !listed_on_disk())) {
        for (const dele_entry& e : batch) server_keeps(e);
        std::erase_if(batch, [](const dele_entry& e) { return e.kind == dele_kind::fetched; });
    }
    std::vector<dele_entry> ready;
    for (dele_entry& e : batch) {
        if (e.generation != g_fetch.generation) {
            // A rejected message is routed again by the next fetch.
            if (e.kind == dele_kind::rejected) continue;
            idx_rec probe;
            probe.set(H_XUIDL, e.uidl);
            probe.set(H_MSGID, e.msgid);
            probe.set(H_ID, "-1");
            e.number = fetch_number(probe);
            e.generation = g_fetch.generation;
            if (e.number < 0) continue;  // gone from the server already
        }
        ready.push_back(std::move(e));
    }
    send_deles(ready, fetch_stream_depth());
}

// Queued deletions that can no longer be sent: the server keeps them.
void fetch_drop_deletes()
{
    for (const dele_entry& e : g_fetch.deles) server_keeps(e);
    g_fetch.deles.clear();
    g_fetch.sync_dir.reset();
}

bool fetch_read_top(idx_rec& rec, bool log)
{
    top_reader r{rec};
    auto lines_in = [&](std::string_view text, bool end) {
        if (log) imsg("<- %.*s", static_cast<int>(text.size()), text.data());
        r(text, end);
    };
    return pop_read_lines(lines_in) && !r.err_first;
}

void fetch_reset()
{
    g_fetch = fetch_state{};
}

void fetch_nstat_clear(bool quit_answered)
{
    if (!quit_answered)
        for (int id : g_fetch.deleted_ids) server_keeps(id);
    g_fetch.deleted_ids.clear();
    g_fetch.rejected_uidls.clear();
    clear_listing();
    g_fetch.dele_sent = false;
    g_fetch.kill_sent = false;
}

void fetch_makenice(std::string& text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '@') c = '_';
}

int fetch_popid(std::string_view host, std::string_view user)
{
    for (int i = 0; i < POP_MAX; i++)
        if (g_user.xpop_name[i] && *g_user.xpop_name[i] == host && g_user.xpop_user[i] == user) return i;
    return -1;
}

int fetch_uidl()
{
    // The listing belongs to this connection: its end forgets it.
    g_pop_hooks.session_end = fetch_nstat_clear;
    if (g_fetch.nstat_done) return g_fetch.nstat;
    clear_listing();
    g_fetch.generation++;
    if (!pop_send("stat\r\n") || !pop_readln()) return 0;
    if (ini_log("stat_reply")) imsg("<- %s", g_pop.reason.c_str());
    if (!starts_ok(g_pop.reason)) return 0;
    const int count = nl_atoi(std::string_view(g_pop.reason).substr(std::min<std::size_t>(4, g_pop.reason.size())));
    if (count < 0) return 0;
    g_fetch.nstat = count;
    g_fetch.map_uidl.assign(static_cast<std::size_t>(std::min(count, POP_MSG_MAX)) + 1, std::string());

    if (!pop_send("uidl\r\n") || !pop_readln()) return 0;
    if (ini_log("uidl_reply")) imsg("<- %s", g_pop.reason.c_str());
    if (!pop_isok(g_pop.reason)) {
        var_set("nouidl", lang_get("WARNING: you should use a pop server that supports UIDL"));
        if (!fetch_mid(count)) return 0;
        g_fetch.nstat_done = 1;
        g_fetch.listing_whole = count <= POP_MSG_MAX;
        return count;
    }
    int lines = 0;
    std::unordered_set<int> high;  // numbers past the highest one handled
    bool in_piece = false;
    std::string line;
    auto take = [&](std::string_view text, bool line_end) {
        if (!in_piece) line.assign(text.substr(0, UIDL_MAX + 16));
        in_piece = !line_end;
        if (in_piece) return;
        if (ini_log("uidl_reply")) imsg("<- %s", line.c_str());
        std::string_view a, b;
        two_tokens(line, a, b);
        int n = nl_atoi(a);
        if (n < 1 || n > count) return;
        // A number listed twice keeps its first UIDL.
        const bool again = n <= POP_MSG_MAX ? !g_fetch.map_uidl[n].empty() : !high.insert(n).second;
        if (again) {
            imsg("uidl: message %d listed twice", n);
            return;
        }
        lines++;
        if (b.empty()) {
            if (n <= POP_MSG_MAX) emsg(lang_get("E8: Bad uidl line in message %d\n"), n);
            store_uidl(n, std::string(BAD_UIDL), false);
            return;
        }
        store_uidl(n, std::string(b), n <= POP_MSG_MAX);
    };
    if (!pop_read_lines(take)) return 0;
    g_fetch.nstat_done = 1;
    // Only a listing that names every message can tell that one is gone.
    g_fetch.listing_whole = lines == count;
    return count;
}

int fetch_mid(int count)
{
    for (int m = 1; m <= std::min(count, POP_MSG_MAX); m++) {
        std::string id;
        bool refused = false;
        if (!top_id(m, id, refused)) {
            imsg("get_mid: top %d failed", m);
            return 0;
        }
        if (refused) return 1;
        fetch_makenice(id);
        store_uidl(m, std::move(id), false);
    }
    return 1;
}

int fetch_find_uidl(std::string_view uidl)
{
    auto it = g_fetch.uidl_nums.find(std::string(uidl));
    if (it == g_fetch.uidl_nums.end()) return -1;
    for (int n : it->second)
        if (n >= 1 && n <= POP_MSG_MAX) return n;
    return -1;
}

int fetch_number(const idx_rec& rec)
{
    if (g_fetch.pass_generation != 0 && g_fetch.pass_generation == g_fetch.generation) {
        auto it = g_fetch.pass_num.find(rec_id(rec));
        if (it != g_fetch.pass_num.end()) return it->second;
    }
    auto it = g_fetch.uidl_nums.find(rec.str(H_XUIDL));
    if (it == g_fetch.uidl_nums.end()) return -1;
    std::vector<int> cands;
    for (int n : it->second)
        if (n >= 1 && n <= POP_MSG_MAX) cands.push_back(n);
    if (cands.size() <= 1) return cands.empty() ? -1 : cands.front();
    // A server that gives one UIDL to several messages: the Message-ID
    // tells which one this record is.
    for (int n : cands) {
        std::string id;
        bool refused = false;
        if (!top_id(n, id, refused)) return -1;
        if (!refused && id == rec.get(H_MSGID)) return n;
    }
    return -1;
}

void fetch_kill(const idx_rec& rec, int n) { queue_dele(n, dele_kind::rejected, rec); }

long fetch_size(int, int n)
{
    long size = -1;
    if (g_fetch.sizes_done && n >= 1 && n < static_cast<int>(g_fetch.sizes.size())) {
        size = g_fetch.sizes[n];
    } else if (pop_send(fetch_cmd("list", n) + "\r\n") && pop_readln()) {
        if (ini_log("list_reply")) imsg("<- %s", g_pop.reason.c_str());
        if (starts_ok(g_pop.reason)) {
            std::string_view rest = std::string_view(g_pop.reason).substr(3);
            std::string_view a, b;
            two_tokens(rest, a, b);
            if (!b.empty()) size = nl_atoi(b);
        }
    }
    imsg("Size %d %ld\n", n, size);
    return size;
}

int fetch_dummy_one(int pos, int, std::string_view text, long bytes)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    const std::string path = fld_item(0, rec_id(*r));
    const std::string body = fld_placeholder_text(*r, text);
    // Whole or not at all under its name, as a message file: a placeholder
    // cut short by a crash would read as a message.
    user_work_begin();
    std::string tmp = path + ".XXXXXX";
    nl_fd fd = userdir_mkstemp(tmp);
    const bool made = static_cast<bool>(fd);
    if (!made || !nl_write_all(fd.get(), body) || !fd.close() || !fld_place_new(tmp, path)) {
        const int err = errno;
        if (made) unlink(tmp.c_str());
        emsg(lang_get("E17: Cannot create (%s) (%s) \n"), path.c_str(), strerror(err));
        return 0;
    }
    user_add_diskuse(static_cast<long long>(body.size()));
    if (bytes >= 0) r->set(H_BYTES, std::to_string(bytes));
    r->set(H_REMOTE, "1");
    flag_add(*r, "rbody,");
    flag_remove(*r, "new,");
    return 1;
}

namespace {

// The text of a message on its way into its file.
struct body_writer {
    explicit body_writer(int f) : fd(f) {}
    int fd;
    std::string buf;
    long bytes = 0;
    int lines = 0;
    int write_error = 0;
    bool any = false;        // a line has come
    bool attach = false;     // base64 text or a uuencoded section
    bool begin_line = false; // the line before began "begin "
    bool line_start = true;
    void flush()
    {
        if (fd >= 0 && !write_error && !buf.empty() && !nl_write_all(fd, buf)) write_error = errno ? errno : EIO;
        buf.clear();
    }
    void operator()(std::string_view text, bool line_end)
    {
        any = true;
        if (line_start) {
            if (begin_line && !text.empty() && (text[0] == 'm' || text[0] == 'M')) attach = true;
            begin_line = text.size() >= 6 && strncmpnc(text, "begin ", 6) == 0;
            if (begin_line) imsg("found begin %.*s\n", static_cast<int>(std::min<std::size_t>(text.size(), 200)), text.data());
        }
        if (!attach && nl_find_nc(text, "base64") != std::string_view::npos) attach = true;
        buf.append(text);
        bytes += static_cast<long>(text.size());
        if (line_end) {
            buf.push_back('\n');
            bytes++;
            lines++;
        }
        line_start = line_end;
        if (buf.size() >= WRITE_CHUNK) flush();
    }
};

}  // namespace

bool fetch_copy_done(int pos)
{
    const idx_rec* r = fld_getrec(pos);
    if (!r || !flag_has(*r, "new,")) return false;
    const std::string path = fld_item(0, rec_id(*r));
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size <= static_cast<off_t>(PLACEHOLDER_MAX)) {
        std::string text;
        if (!fd_read_all(fd.get(), text, PLACEHOLDER_MAX)) return false;
        if (fld_is_placeholder(text) || text.empty()) {
            // Written for this record before a crash: made again below.
            fd.reset();
            fld_remove_file(path);
            return false;
        }
    }
    return true;
}

namespace {

// The text of a message file already in place, read as a download reads it.
bool scan_copy(const std::string& path, body_writer& w)
{
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    char chunk[WRITE_CHUNK];
    for (;;) {
        ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        std::string_view rest(chunk, static_cast<std::size_t>(got));
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            w(rest.substr(0, nl), nl != std::string_view::npos);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
    }
}

}  // namespace

int fetch_one(int pos, int n, int force)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    const int slot = g_pop.curpop >= 0 && g_pop.curpop < POP_MAX ? g_pop.curpop : slot_ok(g_user.xpop_cur);
    int id = rec_id(*r);
    std::string path = fld_item(0, id);
    // A record still waiting for its body whose complete file is there: a
    // request wrote it and died before its index said so. The copy is
    // taken as it is; its message may be gone from the server already.
    const bool adopt = !force && fetch_copy_done(pos);
    if (!force && !adopt) {
        for (int i = 0; i < DUP_ID_TRIES && nl_file_exists(path); i++) {
            const int next = std::max(g_user.xnextid, id) + 1;
            imsg("Duplicate message file name %s changed id to %d", path.c_str(), next);
            id = next;
            r->set(H_ID, std::to_string(id));
            user_note_id(id);
            user_changed();
            path = fld_item(0, id);
        }
    }
    const bool parent = flag_has(*r, "fwd_to_parent,");
    const bool dele_after = g_user.xpop_del[slot] && !parent;

    bool dele = dele_after && n >= 1;
    if (dele && !g_fetch.sync_dir) {
        // Opened before the copy is written, so that its flush reports
        // every write-back error of the copies; without it no DELE goes.
        const std::string dir = path.substr(0, path.rfind('/'));
        g_fetch.sync_dir.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dele = static_cast<bool>(g_fetch.sync_dir);
    }
    g_fetch.cur_file = path;
    user_work_begin();

    body_writer w(-1);
    long replaced = 0;
    if (adopt) {
        imsg("Message file %s already complete: taken as fetched", path.c_str());
        if (!scan_copy(path, w)) {
            emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(errno));
            return 0;
        }
    } else {
        // The text goes to a temporary file that replaces the message file
        // only when it is complete: a failed download never leaves a
        // truncated message, nor destroys the placeholder it was to replace.
        std::string tmp = path + ".XXXXXX";
        nl_fd fd = userdir_mkstemp(tmp);
        if (!fd) {
            emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(errno));
            return 0;
        }
        nl_scope_exit drop_tmp([&] { unlink(tmp.c_str()); });
        w.fd = fd.get();
        bool got = pop_send(fetch_cmd("retr", n) + "\r\n") && pop_readln() && pop_isok(g_pop.reason);
        if (got && !pop_read_lines(w)) got = false;
        if (!got) {
            if (w.any)
                f_error(lang_get("Error fetching message %d - may be incomplete"), id);
            else
                f_error("%s", lang_get("Unable to fetch message\n"));
            fd.reset();
            if (!reconnect(slot)) g_fetch.conn_lost = true;
            return 0;
        }
        w.flush();
        const bool closed = fd.close();
        if (w.write_error || !closed) {
            const int err = w.write_error ? w.write_error : errno;
            emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(err));
            return 0;
        }
        if (force) {
            struct stat st{};
            if (stat(path.c_str(), &st) == 0) replaced = static_cast<long>(st.st_size);
        }
        // Only a placeholder is replaced; a new copy never takes a name that
        // another file has (the search for a free id above may give up).
        if (force ? rename(tmp.c_str(), path.c_str()) != 0 : !fld_place_new(tmp, path)) {
            emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(errno));
            return 0;
        }
        drop_tmp.dismiss();
    }

    imsg("Diskuse %d + %ld \n", g_user.xdiskuse, w.bytes);
    long use = static_cast<long>(g_user.xdiskuse) - replaced + w.bytes;
    user_set_diskuse(use);
    r = fld_getrec(pos);
    r->set(H_BYTES, std::to_string(w.bytes));
    if (r->empty(H_LINES)) r->set(H_LINES, std::to_string(w.lines));
    if (dele) queue_dele(n, dele_kind::fetched, *r);
    else if (dele_after && n >= 1) r->set(H_REMOTE, "1");
    if (w.attach) {
        imsg("Found attachment on message\n");
        flag_add(*r, "file,");
    }
    flag_remove(*r, "rbody,");
    flag_remove(*r, "new,");
    if (parent) {
        if (g_fetch_hooks.to_parent && g_fetch_hooks.to_parent(pos) && n >= 1)
            queue_dele(n, dele_kind::forwarded, *fld_getrec(pos));
        fld_item_del_i(0, pos);
        // The message is gone from the inbox: no rule runs on it.
        return 1;
    }
    if (g_fetch_hooks.run_rules) g_fetch_hooks.run_rules(pos);
    return 1;
}

int fetch_rbody(int pos)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    const int slot = fetch_popid(r->get(H_POPHOST), r->get(H_POPUSER));
    if (slot < 0) {
        f_error("%s", lang_get("Cant retrieve remote message as no matching pophost setting\n"));
        return 0;
    }
    if (!pop_open(slot)) f_error("%s", lang_get("E10: pop_open failed\n"));
    if (fetch_uidl() <= 0) {
        f_error("%s", lang_get("E11: Cant get uidl list\n"));
        return 0;
    }
    r = fld_getrec(pos);
    const int n = fetch_number(*r);
    r = fld_getrec(pos);
    if (n < 0) {
        f_error("%s", lang_get("E12: Message must have been deleted"));
        r->set(H_FLAGS, "deleted,");
        return 0;
    }
    const long size = fetch_size(pos, n);
    if (g_user.xdiskquota && (size + g_user.xdiskuse) / 1024 >= g_user.xdiskquota) {
        f_error(lang_get("E13: Disk quota exceeded (%s) leaving msg on POP server"), g_user.xuser.c_str());
        return 0;
    }
    if (!fetch_one(pos, n, 1)) {
        f_error(lang_get("E14: There was an error retrieving message %d from POP host."), n);
        if (idx_rec* b = fld_getrec(pos)) flag_add(*b, "bad,");
        return 0;
    }
    if (idx_rec* done = fld_getrec(pos)) {
        flag_remove(*done, "rbody,");
        done->set(H_REMOTE, g_user.xpop_del[slot] ? "0" : "1");
    }
    // A DELE that fails sets "_remote" back to "1".
    fetch_flush_deletes();
    if (g_pop.sk < 0) fetch_drop_deletes();
    imsg("Fetched 1 and removed flag 'rbody,'\n");
    return 1;
}

int r_delpop(int pos)
{
    if (pos == -1) return 1;
    idx_rec* r = fld_getrec(pos);
    if (!r) return 1;
    const int slot = fetch_popid(r->get(H_POPHOST), r->get(H_POPUSER));
    if (slot < 0 || !r->get(H_REMOTE).starts_with("1")) return 1;
    const std::string uidl = r->str(H_XUIDL);
    if (!session_get_user() || !pop_open(slot)) return 0;  // the connection has said why
    if (!fetch_uidl() && !g_fetch.nstat_done) {
        f_error("%s", lang_get("E11: Cant get uidl list\n"));
        return 0;
    }
    r = fld_getrec(pos);
    const int n = r ? fetch_number(*r) : -1;
    if (n < 0) {
        f_error(lang_get("Message not found on pop server (%s) maybe it has been deleted"), uidl.c_str());
        return 0;
    }
    imsg("Deleting message %d %s\n", n, uidl.c_str());
    g_fetch.dele_sent = true;
    g_fetch.dele_unsynced = true;
    if (!pop_send(fetch_cmd("dele", n) + "\r\n") || !pop_readln()) {
        f_error(lang_get("Unable to delete item (%s)"), uidl.c_str());
        return 0;
    }
    if (!pop_isok(g_pop.reason)) {
        f_error(lang_get("Unable to delete item (%s)"), g_pop.reason.c_str());
        return 0;
    }
    return 1;
}

namespace {

// Before the QUIT that commits deletions asked for by the folder commands
// and the rules: the copies they made of those messages (moved, copied,
// put in the trash) are flushed to disk first.
void sync_before_quit()
{
    if (!g_fetch.dele_unsynced) return;
    g_fetch.dele_unsynced = false;
    nl_fd dir(open(user_dir(g_user.xuser).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || syncfs(dir.get()) != 0) imsg("sync before quit: %s", strerror(errno));
}

}  // namespace

void fetch_install()
{
    g_fldops_hooks.fetch_body = fetch_rbody;
    g_fldops_hooks.server_delete = r_delpop;
    g_pop_hooks.before_quit = sync_before_quit;
}
