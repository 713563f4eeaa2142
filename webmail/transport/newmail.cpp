// Fetching new mail into the inbox (see newmail.h).
#include "newmail.h"

#include "fetch.h"
#include "fld.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "rules.h"
#include "senders.h"
#include "user.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

int slot_ok(int n) { return n >= 0 && n < POP_MAX ? n : 0; }

std::string slot_host(int n) { return g_user.xpop_name[slot_ok(n)].value_or(""); }

// Reads the lines of a multi-line reply and drops them.
int skip_multi()
{
    auto drop = [](std::string_view, bool) {};
    return pop_read_lines(drop);
}

// The inbox records by Message-ID and by (UIDL, host, user), kept up to
// date as the header pass appends: the duplicate test in constant time.
struct dup_index {
    std::unordered_map<std::string, std::vector<int>> by_msgid;
    std::unordered_map<std::string, int> by_uidl;

    static std::string uidl_key(std::string_view uidl, std::string_view host, std::string_view user)
    {
        std::string k(uidl);
        k += '\t';
        k += host;
        k += '\t';
        k += user;
        return k;
    }
    void add(int pos)
    {
        const idx_rec& r = *fld_getrec(pos);
        if (!r.empty(H_MSGID)) by_msgid[r.str(H_MSGID)].push_back(pos);
        if (!r.empty(H_XUIDL)) by_uidl.emplace(uidl_key(r.get(H_XUIDL), r.get(H_POPHOST), r.get(H_POPUSER)), pos);
    }
    void build()
    {
        for (int pos = 0; pos < mainidx.count(); pos++) add(pos);
    }
    // Every record with that Message-ID was seen on the server.
    void keep_all(std::string_view msgid)
    {
        auto it = by_msgid.find(std::string(msgid));
        if (it == by_msgid.end()) return;
        for (int pos : it->second) {
            idx_rec& r = *fld_getrec(pos);
            if (!flag_has(r, "rkeep,")) {
                flag_add(r, "rkeep,");
                g_fetch.rkeep_marked.insert(rec_id(r));
            }
        }
    }
    // As fld_isdup: 1 when the folder holds the message (every record with
    // its Message-ID then gets "rkeep,").
    int isdup(const idx_rec& rec)
    {
        auto it = by_msgid.find(rec.str(H_MSGID));
        if (it == by_msgid.end()) return 0;
        for (int pos : it->second)
            if (fld_same_message(*fld_getrec(pos), rec)) {
                keep_all(rec.get(H_MSGID));
                return 1;
            }
        return 0;
    }
    // A record that an index rebuild made of this message, which the
    // account keeps on its server: the rebuild knows no UIDL, so the record
    // has the Message-ID (or the Date, or the id) in its place, "_remote"
    // 0 and this account; its id is one the server does not list. -1 when
    // there is none.
    int rebuilt(const idx_rec& rec, std::string_view host, std::string_view user)
    {
        auto it = by_msgid.find(rec.str(H_MSGID));
        if (it == by_msgid.end()) return -1;
        for (int pos : it->second) {
            const idx_rec& r = *fld_getrec(pos);
            if (r.get(H_REMOTE) == "1" || r.get(H_POPHOST) != host || r.get(H_POPUSER) != user) continue;
            if (g_fetch.uidl_nums.count(r.str(H_XUIDL))) continue;
            return pos;
        }
        return -1;
    }
    // The rebuilt record at pos is message rec of the server again: it
    // takes back its UIDL and the mark that the server keeps it, so that a
    // local delete deletes it there.
    void adopt(int pos, const idx_rec& rec)
    {
        idx_rec& r = *fld_getrec(pos);
        imsg("Rebuilt message %d is %s on the server", rec_id(r), rec.str(H_XUIDL).c_str());
        r.set(H_XUIDL, rec.get(H_XUIDL));
        r.set(H_REMOTE, "1");
        r.set(H_POP_PORT, rec.get(H_POP_PORT));
        flag_add(r, "rkeep,");
        by_uidl.emplace(uidl_key(r.get(H_XUIDL), r.get(H_POPHOST), r.get(H_POPUSER)), pos);
        g_fetch.changed = true;
    }
};
// The record position of message m when the inbox already holds it under
// the same UIDL from this account (then its headers need not be read), or -1.
int known_message(dup_index& dups, int m, std::string_view host, std::string_view user)
{
    const std::string& u = g_fetch.map_uidl[m];
    if (u.empty() || u == BAD_UIDL || u == NO_UIDL) return -1;
    auto nums = g_fetch.uidl_nums.find(u);
    if (nums == g_fetch.uidl_nums.end() || nums->second.size() != 1) return -1;
    auto it = dups.by_uidl.find(dup_index::uidl_key(u, host, user));
    return it == dups.by_uidl.end() ? -1 : it->second;
}

void complete_record(idx_rec& rec, int m, int slot)
{
    std::string flags = "new,unseen,rkeep,";
    const std::string& read_flag = wm_ini_get(INI_READ_FLAG);
    if (ini_true(INI_READ_STATUS) && !read_flag.empty() && rec.get(H_STATUS).find(read_flag) != std::string_view::npos)
        flag_add(flags, "read,");
    if (nl_find_nc(rec.get(H_CTYPE), "multipart/mixed") != std::string_view::npos) flag_add(flags, "file,");
    rec.set(H_FLAGS, flags);
    const std::string& u = g_fetch.map_uidl[m];
    rec.set(H_XUIDL, u.empty() ? NO_UIDL : std::string_view(u));
    if (rec.empty(H_SUBJECT)) rec.set(H_SUBJECT, lang_get("(no subject)"));
    if (rec.empty(H_MSGID)) rec.set(H_MSGID, rec.get(H_XUIDL));
    rec.set(H_POPHOST, slot_host(slot));
    rec.set(H_POPUSER, g_user.xpop_user[slot]);
    rec.set(H_POP_PORT, user_pop_port(slot));
    rec.set(H_REMOTE, g_user.xpop_del[slot] ? "0" : "1");
    // The size is the real one, counted when the body arrives: a sender's
    // "Bytes:" header never stands for it.
    rec.set(H_BYTES, "");
}

// Waits for the TOP replies still outstanding after the pass stopped.
bool drain_tops(int outstanding)
{
    for (; outstanding > 0; outstanding--) {
        if (!pop_readln()) return false;
        if (pop_isok(g_pop.reason) && !skip_multi()) return false;
    }
    return true;
}

void body_pass()
{
    int fetched = 0;
    const bool last_first = ini_true(INI_LAST_FIRST);
    const int max_kb = g_user.xmax_download_kbytes;
    const int cache_kb = ini_number(INI_MCACHE_KBYTES);
    const bool headers_only = ini_true(INI_SET_STATUS);
    int pending = 0;
    for (const idx_rec& r : mainidx.records)
        if (flag_has(r, "new,")) pending++;
    if (pending > 1) fetch_load_sizes();

    int pos = last_first ? mainidx.count() - 1 : 0;
    while (pos >= 0 && pos < mainidx.count()) {
        const int before = mainidx.count();
        auto next = [&]() {
            if (last_first) pos--;
            else if (mainidx.count() == before) pos++;
        };
        idx_rec* r = fld_getrec(pos);
        if (!flag_has(*r, "new,")) {
            next();
            continue;
        }
        // A copy that a request which died wrote is taken as it is (also
        // when the server no longer holds the message) and downloads
        // nothing: no limit keeps it back.
        const bool have_copy = fetch_copy_done(pos);
        r = fld_getrec(pos);
        const int n = fetch_number(*r);
        if (n < 0 && !have_copy) {
            r->set(H_FLAGS, "deleted,");
            g_fetch.changed = true;
            next();
            continue;
        }
        if (fetched >= g_user.xmax_download_msgs && !have_copy) {
            info_msg(lang_get("I7: Got %d msgs, leaving rest on POP server"), fetched);
            break;
        }
        if (!have_copy && !flag_has(*r, "fwd_to_parent,")) {
            // Mail for the parent is fetched whatever its size; other mail
            // may stay on the server behind a placeholder.
            const long size = fetch_size(pos, n);
            const int kb = static_cast<int>(size / 1024);
            std::string text;
            const char* log = nullptr;
            if (kb >= max_kb) {
                info_msg(lang_get("I8: Message of %d kbytes too large to download"), kb);
                format_max(text, OUT_MSG_MAX,
                           lang_get("This message was too large to download (%d kbytes) so it has been left on the server."),
                           kb);
                log = "Part fetched %d and removed 'new'\n";
            } else if (headers_only) {
                text = lang_get("Headers only body has been left on the server.");
                log = "Headers only fetched %d and removed 'new'\n";
            } else if (cache_kb >= 0 && kb >= cache_kb) {
                format_max(text, OUT_MSG_MAX,
                           lang_get("I9: This message was too large to cache (%d kbytes) so it has been left on the server."),
                           kb);
            } else if (g_user.xdiskquota && (size + g_user.xdiskuse) / 1024 >= g_user.xdiskquota) {
                info_msg("%s", lang_get("I10: Disk quota exceeded leaving rest on POP server"));
                break;
            }
            if (!text.empty()) {
                if (fetch_dummy_one(pos, n, text, size)) {
                    g_fetch.changed = true;
                    if (log) imsg(log, pos);
                }
                next();
                continue;
            }
        }
        g_fetch.changed = true;
        if (fetch_one(pos, n, 0)) {
            if (!have_copy) fetched++;
            imsg("Fetched %d and removed 'new'\n", pos);
        } else {
            info_msg(lang_get("I11: There was an error retrieving message %d from POP host."), pos);
            if (g_fetch.conn_lost) break;
        }
        next();
    }
    imsg("Now process deletes");
    for (int p = mainidx.count() - 1; p >= 0; p--)
        if (flag_has(*fld_getrec(p), "deleted,")) {
            imsg("Delete %d\n", p);
            fld_killrec(p);
        }
}

}  // namespace

namespace {

// One header pass over the listing of the open connection: which messages
// the inbox holds already, the pipelined TOP of the others, the routing of
// each, and the index records of those it keeps, appended in one go.
class header_pass {
public:
    explicit header_pass(int slot)
        : slot_(slot), host_(slot_host(slot)), user_(g_user.xpop_user[slot]), depth_(fetch_stream_depth()),
          last_first_(ini_true(INI_LAST_FIRST))
    {
        dups_.build();
        g_fetch.pass_num.clear();
        g_fetch.pass_generation = g_fetch.generation;
        first_new_ = mainidx.count();
    }

    // Messages 1..n of the listing; false when the connection failed (what
    // was listed until then is appended).
    bool run(int n);
    // Appends what was listed; false when the index file refused it (the
    // records then leave the loaded index again).
    bool append_listed();

    int listed() const { return listed_; }
    bool any_kept() const { return any_kept_; }

private:
    void route(idx_rec& rec, int m, int known_pos);
    bool failed()
    {
        imsg("pop_read failed");
        append_listed();
        return false;
    }

    int slot_;
    std::string host_, user_;
    int depth_;
    bool last_first_;
    dup_index dups_;
    int first_new_ = 0;
    std::string lines_;  // index lines of the records appended
    int listed_ = 0;
    bool any_kept_ = false;
};

bool header_pass::append_listed()
{
    if (lines_.empty()) return true;
    if (fld_append_lines(0, lines_)) return true;
    while (mainidx.count() > first_new_) mainidx.records.pop_back();
    return false;
}

void header_pass::route(idx_rec& rec, int m, int known_pos)
{
    switch (sender_route_message(rec)) {
    case sender_route::reject: fetch_kill(rec, m); return;
    case sender_route::parent: sender_mark_for_parent(rec); break;
    case sender_route::keep: break;
    }
    any_kept_ = true;
    if (known_pos >= 0) {
        dups_.keep_all(fld_getrec(known_pos)->get(H_MSGID));
        return;
    }
    if (dups_.isdup(rec)) return;
    if (!g_user.xpop_del[slot_]) {
        if (const int pos = dups_.rebuilt(rec, host_, user_); pos >= 0) {
            dups_.adopt(pos, rec);
            return;
        }
    }
    int id = fld_addxov_mem(rec);
    if (id < 0) return;
    const int pos = mainidx.count() - 1;
    fld_format_line(*fld_getrec(pos), NHEAD, lines_);
    dups_.add(pos);
    g_fetch.pass_num[id] = m;
    g_fetch.changed = true;
    if (flag_has(*fld_getrec(pos), "fwd_to_parent,")) return;
    listed_++;
    if (g_user.xautoadd) user_addfrom(1, fld_getrec(pos)->get(H_FROM));
}

bool header_pass::run(int n)
{
    // Which messages the inbox holds already, decided once so that the
    // TOP commands sent and the replies read stay in step.
    std::vector<int> known(static_cast<std::size_t>(std::min(n, POP_MSG_MAX)) + 1, -1);
    for (int k = 1; k < static_cast<int>(known.size()); k++) known[k] = known_message(dups_, k, host_, user_);

    int outstanding = 0;
    for (int m = 1; m <= n; m++) {
        if (!last_first_ && listed_ > g_user.xmax_download_msgs) {
            info_msg(lang_get("I5: Got %d, too many msgs, leaving rest on POP server"), listed_);
            break;
        }
        if (m > POP_MSG_MAX) {
            info_msg(lang_get("I6: Got %d, too many headers, leaving rest on POP server"), m - 1);
            break;
        }
        g_fetch.nxov = m - 1;
        if (known[m] >= 0) {
            idx_rec rec;
            rec_copy(rec, *fld_getrec(known[m]));
            route(rec, m, known[m]);
            continue;
        }
        if (outstanding == 0) {
            // A DELE goes out only between batches, never into the
            // replies of one.
            fetch_flush_deletes();
            std::string cmds;
            for (int k = m; k <= std::min(n, POP_MSG_MAX) && outstanding < depth_; k++) {
                if (known[k] >= 0) continue;
                cmds += fetch_cmd("top", k) + " 0\r\n";
                outstanding++;
            }
            pop_send(cmds);
        }
        outstanding--;
        if (!pop_readln()) return failed();
        if (ini_log("top_reply")) imsg("<- %s", g_pop.reason.c_str());
        if (!pop_isok(g_pop.reason)) {
            imsg("pop_read: top %d returned %s", m, g_pop.reason.c_str());
            continue;
        }
        idx_rec rec;
        if (!fetch_read_top(rec, ini_log("top_reply"))) return failed();
        complete_record(rec, m, slot_);
        route(rec, m, -1);
    }
    if (!drain_tops(outstanding)) return failed();
    return true;
}

// The end of the session: RSET when the settings ask for it and nothing
// was deleted, then QUIT.
void end_session()
{
    if (ini_true(INI_RSET)) {
        if (g_fetch.kill_sent) {
            imsg("Cant quit with rset as doing dele");
        } else if (!g_fetch.dele_sent && g_pop.sk >= 0) {
            imsg("pop socket close with rset \n");
            if (!pop_send("rset\r\n") || !pop_readok())
                emsg(lang_get("Invalid response to rset: %s\n"), g_pop.reason.c_str());
        }
    }
    pop_close();
}

}  // namespace

void newmail_read()
{
    if (ini_true(INI_VCGI)) return;
    g_fetch.changed = false;
    g_fetch.rkeep_marked.clear();
    g_fetch.conn_lost = false;
    const int slot = slot_ok(g_user.xpop_cur);
    const int n = fetch_uidl();
    if (!fld_readxov(0)) {
        imsg("pop_read failed");
        return;
    }
    g_fetch.gnrej = 0;

    header_pass pass(slot);
    if (!pass.run(n)) return;
    fetch_flush_deletes();
    if (!pass.append_listed()) {
        fetch_drop_deletes();
        return;
    }
    user_count_listed(pass.listed());
    g_fetch.gnnew = pass.listed();

    if (pass.any_kept()) body_pass();
    fetch_flush_deletes();
    if (g_pop.sk < 0) fetch_drop_deletes();
    if (newmail_empty_new()) g_fetch.changed = true;
    end_session();

    if (!idx_sorted(mainidx, g_user.sort_on)) {
        idx_sort(mainidx, g_user.sort_on);
        fld_write(0);
    } else if (g_fetch.changed) {
        fld_write(0);
    }
}

int newmail_empty_new()
{
    const int slot = slot_ok(g_user.xpop_cur);
    const std::string host = slot_host(slot);
    const std::string& user = g_user.xpop_user[slot];
    int changed = 0;
    for (int pos = mainidx.count() - 1; pos >= 0; pos--) {
        idx_rec& r = *fld_getrec(pos);
        const std::string file = fld_item(0, rec_id(r));
        const char* why = nullptr;
        if (flag_has(r, "new,")) {
            if (fetch_copy_done(pos)) {
                // Complete: never removed as a leftover. The next body pass
                // takes it; once the server no longer has the message it
                // is fetched as it stands.
                idx_rec& k = *fld_getrec(pos);
                if (flag_remove(k, "rkeep,") && !g_fetch.rkeep_marked.count(rec_id(k))) changed = 1;
                if (k.get(H_POPHOST) == host && k.get(H_POPUSER) == user && g_fetch.listing_whole &&
                    !g_fetch.uidl_nums.count(k.str(H_XUIDL))) {
                    fetch_one(pos, -1, 0);
                    changed = 1;
                }
                continue;
            }
            why = "Empty new:";
        } else if (flag_remove(r, "rkeep,")) {
            if (!g_fetch.rkeep_marked.count(rec_id(r))) changed = 1;
            continue;
        } else if (r.get(H_REMOTE) == "1" && r.get(H_POPHOST) == host && r.get(H_POPUSER) == user &&
                   g_fetch.listing_whole &&
                   (!g_fetch.uidl_nums.count(r.str(H_XUIDL)) || g_fetch.rejected_uidls.count(r.str(H_XUIDL)))) {
            // Gone from the server: the listing names every message it
            // holds, less those rejected now.
            why = "Empty new: no rkeep";
        }
        if (!why) continue;
        if (nl_file_exists(file)) {
            if (fld_remove_file(file) == 0)
                imsg("%s Removed file %s\n", why, file.c_str());
            else
                imsg("%s Cannot remove file %d %s\n", why, pos, strerror(errno));
        }
        fld_killrec(pos);
        changed = 1;
    }
    return changed;
}

int newmail_fetch(int cur, long now)
{
    if (!g_user.xpopall) {
        // A server that cannot be reached keeps no one from the mail
        // already here: the inbox is shown with the errors of the attempt.
        // Only a session counts as a fetch for the minimum interval, so
        // the next request tries again.
        if (!pop_open(cur)) return 0;
        user_set_fetch_last(static_cast<int>(now));
        newmail_read();
        return 1;
    }
    // Each account once, in turn; the current one is opened again only
    // when something asks for it.
    bool any = false;
    for (int s = 0; s < POP_MAX; s++) {
        if (!g_user.xpop_name[s] || g_user.xpop_name[s]->empty() || g_user.xpop_user[s].empty()) continue;
        user_set_pop_cur(s);
        if (pop_open(s)) {
            any = true;
            newmail_read();
            pop_close();
        }
    }
    user_set_pop_cur(cur);
    if (!any) {
        imsg("No account could be opened");
        return 0;
    }
    user_set_fetch_last(static_cast<int>(now));
    return 1;
}

void newmail_install()
{
    g_fetch_hooks.to_parent = sender_parent_fwd;
    g_fetch_hooks.run_rules = rules_run;
}
