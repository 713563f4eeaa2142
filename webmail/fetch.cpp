// POP3 fetch, on-demand bodies and server deletion (see fetch.h).
#include "fetch.h"

#include "cgilib.h"
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "fsio.h"
#include "ini.h"
#include "lang.h"
#include "msgfile.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "pick.h"
#include "pop.h"
#include "reqstate.h"
#include "rules.h"
#include "senders.h"
#include "session.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"
#include "wm_main.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

// State shared by the steps of a fetch: the listing of the open connection, the deletions that
// wait, and the counts shown on the page. Message numbers hold for one connection only, so
// get_uidl raises generation with each new listing, and a number kept with an older generation
// must be looked up again before use.
fetch_state g_fetch;

namespace {

constexpr std::size_t WRITE_CHUNK = 65536;     // message text written at a time
constexpr int DUP_ID_TRIES = 1000;             // ids tried past an existing file
constexpr std::size_t LAST_LOGIN_CHARS = 19;   // "Mon Jan  2 15:04:05"

// Turns a slot number out of range into 0, so the result can index the account arrays directly.
int slot_ok(int n) { return n >= 0 && n < POP_MAX ? n : 0; }

bool slot_has_host(int n)
{
    // The range test has to come first, then the test that the optional holds a value; each guards
    // the expression after it.
    return n >= 0 && n < POP_MAX && g_user.xpop_name[n] && !g_user.xpop_name[n]->empty();
}

std::string slot_host(int n) { return g_user.xpop_name[slot_ok(n)].value_or(""); }

// How many commands may be sent before their replies are read. A setting outside 1 to
// STREAM_DEPTH_MAX falls back to 1, which means one command, one reply.
int stream_depth()
{
    int d = ini_number(INI_STREAM_MAX);
    return d >= 1 && d <= STREAM_DEPTH_MAX ? d : 1;
}

bool starts_ok(std::string_view line) { return line.starts_with("+OK"); }

bool contains_nocase(std::string_view text, std::string_view word)
{
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        // tolower is undefined for negative values, so each char goes through unsigned char first.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// A verb and, unless n is negative, a message number, without the line end, which the caller adds.
// cmd_text("top", 5) + " 0\r\n" gives "top 5 0\r\n", a request for the headers and no body lines.
std::string cmd_text(const char* verb, int n)
{
    std::string s(verb);
    if (n >= 0) {
        s += ' ';
        s += std::to_string(n);
    }
    return s;
}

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
    // "12  abc def" gives a = "12" and b = "abc"; the rest is ignored. A missing token becomes an
    // empty view. Both views point into line and must not outlive it.
    std::size_t s = skip(0), e = word_end(s);
    a = line.substr(s, e - s);
    s = skip(e);
    e = word_end(s);
    b = line.substr(s, e - s);
}

// Forgets the listing but leaves generation, the waiting deletions and rejected_uidls alone.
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
    // Zero marks pass_num as belonging to no connection, so fetch_number skips it.
    g_fetch.pass_generation = 0;
}

void store_uidl(int number, std::string uidl, bool log_duplicates)
{
    // Cut before it is used as a key, so that uidl_nums and map_uidl hold the same text.
    if (uidl.size() > UIDL_MAX) uidl.resize(UIDL_MAX);
    auto& nums = g_fetch.uidl_nums[uidl];
    if (log_duplicates && !nums.empty())
        imsg(lang_get("Faulty POP: Duplicate uidl msgs %d,%d,%s"), nums.back(), number, uidl.c_str());
    // Kept ascending: the first number of a UIDL is the lowest.
    nums.insert(std::upper_bound(nums.begin(), nums.end(), number), number);
    // map_uidl has no slot for numbers above POP_MSG_MAX. Those live in uidl_nums alone, which is
    // enough for empty_new to see that the server still holds them.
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
            // An "-ERR" as the first data line, after a good status line, is noted here; top_id
            // and pop_read then treat the whole reply as failed.
            err_first = text.starts_with("-ERR");
        }
        // An overlong line arrives in pieces, with line_end true only on the last. The first piece
        // goes to the record and the others are dropped: of pieces A, B and C, only A is used, and
        // C clears the flag.
        if (in_piece) {
            in_piece = !line_end;
            return;
        }
        in_piece = !line_end;
        if (!in_head) return;
        // The blank line closes the header. Later lines are still delivered and must be taken, but
        // no longer reach the record.
        if (text.empty()) {
            in_head = false;
            return;
        }
        rec_header_line(rec, text, last);
    }
};

// Reads the lines of a multi-line reply and drops them.
int skip_multi()
{
    // The lines have to be read even though nobody wants them, or they would be taken for the
    // reply to the next command.
    auto drop = [](std::string_view, bool) {};
    return pop_read_lines(drop);
}

// The Message-ID (else the Date without white space) of message n, from
// TOP; false when the reply could not be read.
bool top_id(int n, std::string& id, bool& refused)
{
    refused = false;
    id.clear();
    if (!pop_send(cmd_text("top", n) + " 0\r\n") || !readln()) return false;
    if (!isok(g_pop.reason)) {
        // A refusal is not a failed read: it has no data lines, so the connection stays in step,
        // and the caller gets true with an empty id.
        refused = true;
        return true;
    }
    idx_rec rec;
    top_reader r{rec};
    if (!pop_read_lines(r)) return false;
    if (r.err_first) return false;
    id = rec.str(H_MSGID);
    if (id.empty()) {
        imsg("Message had no msgid or uidl, you should upgrade your pop server\n");
        // The fallback id is the date without white space: "Mon, 1 Jan" becomes "Mon,1Jan".
        for (char c : rec.get(H_DATE))
            if (!std::isspace(static_cast<unsigned char>(c))) id += c;
    }
    return true;
}

// The connection's sizes from one LIST, for a body pass over many records.
void load_sizes()
{
    // Returning early, here or below, leaves sizes_done false, and fetch_size then asks for each
    // message separately.
    if (g_fetch.sizes_done || g_pop.sk < 0) return;
    if (!pop_send("list\r\n") || !readln()) return;
    if (!starts_ok(g_pop.reason)) return;
    // Sized like map_uidl, so the message number is the index. A number the server does not name
    // keeps -1, meaning unknown.
    std::vector<long> sizes(g_fetch.map_uidl.size(), -1);
    auto line = [&](std::string_view text, bool) {
        std::string_view a, b;
        two_tokens(text, a, b);
        int n = nl_atoi(a);
        if (n >= 1 && n < static_cast<int>(sizes.size()) && !b.empty()) sizes[n] = nl_atoi(b);
    };
    if (!pop_read_lines(line)) return;
    // Put in place only after the whole reply was read, so a broken LIST leaves no half-filled
    // table.
    g_fetch.sizes = std::move(sizes);
    g_fetch.sizes_done = true;
}

// --- Deletions on the server ---------------------------------------------

using dele_kind = fetch_state::dele_kind;
using dele_entry = fetch_state::dele_entry;

// Inbox record of an id, when the inbox is the folder loaded.
idx_rec* rec_by_id(int id)
{
    // Folder 0 is the inbox. The ids belong to it, so with another folder loaded the search would
    // hit unrelated records.
    if (g_fld.curfld != 0) return nullptr;
    int pos = fld_findid(id);
    return pos >= 0 ? fld_getrec(pos) : nullptr;
}

// The server keeps its copy of a fetched message after all.
void server_keeps(int id)
{
    // Does nothing when the record is not found. Otherwise it undoes the deletion mark and asks
    // for the index to be written.
    if (idx_rec* r = rec_by_id(id)) {
        r->set(H_REMOTE, "1");
        flag_remove(*r, "xdel,");
        g_fetch.changed = true;
    }
}

void server_keeps(const dele_entry& e)
{
    // Only the fetched kind is tied to an inbox record that has to say where the message still
    // exists; for the other kinds nothing is changed.
    if (e.kind == dele_kind::fetched) server_keeps(e.id);
}

// Every local copy waiting for its DELE is on disk: 1, or 0 with a page
// error (then no DELE may go out for them).
int sync_copies()
{
    // No open directory means that no copy has been written since the last flush.
    if (!g_fetch.sync_dir) return 0;
    // syncfs covers all the copies on the file system at once; the fsync of the directory adds the
    // names that the renames put there.
    int ok = syncfs(g_fetch.sync_dir.get()) == 0 && fsync(g_fetch.sync_dir.get()) == 0;
    // Saved at once, because closing the directory on the next line may change errno.
    int err = errno;
    g_fetch.sync_dir.reset();
    if (!ok) f_error(lang_get("E16: Cannot create (%s) (%s) \n"), "inbox", strerror(err));
    return ok;
}

// Sends the DELE commands in groups of up to depth and reads the replies in the same order, as
// only the order tells which reply belongs to which message. Expects numbers valid on this
// connection and no other reply outstanding.
void send_deles(std::vector<dele_entry>& batch, int depth)
{
    // Positions by id, looked up once for the whole batch.
    std::unordered_map<int, int> pos_of;
    // Only the inbox is mapped; with another folder loaded the map stays empty and rec_of returns
    // null.
    if (g_fld.curfld == 0)
        for (int p = 0; p < mainidx.count(); p++) pos_of.emplace(rec_id(*fld_getrec(p)), p);
    auto rec_of = [&](int id) -> idx_rec* {
        auto it = pos_of.find(id);
        return it == pos_of.end() ? nullptr : fld_getrec(it->second);
    };
    std::size_t at = 0;
    while (at < batch.size()) {
        // Five entries with a depth of 2 go out as entries 0 and 1, then 2 and 3, then 4.
        const std::size_t end = std::min(batch.size(), at + static_cast<std::size_t>(depth));
        std::string cmds;
        for (std::size_t i = at; i < end; i++) {
            imsg("Deleting message %d %s\n", batch[i].number, batch[i].uidl.c_str());
            cmds += cmd_text("dele", batch[i].number) + "\r\n";
            // Set before sending, because the server may carry the command out even if its reply
            // is lost; pop_read uses it to hold back RSET.
            if (batch[i].kind == dele_kind::rejected) g_fetch.kill_sent = true;
        }
        g_fetch.dele_sent = true;
        const bool sent = pop_send(cmds);
        for (std::size_t i = at; i < end; i++) {
            dele_entry& e = batch[i];
            // Once a reply is missing, later ones cannot be assigned either. Everything from this
            // entry on, including groups not yet sent, is marked as kept by the server.
            if (!sent || !readln()) {
                // Unanswered: the server may keep it.
                for (std::size_t k = i; k < batch.size(); k++) server_keeps(batch[k]);
                if (batch[i].kind == dele_kind::fetched)
                    f_error(lang_get("Deleting from host (%s) "), "");
                return;
            }
            const bool ok = isok(g_pop.reason);
            switch (e.kind) {
            case dele_kind::fetched:
                if (ok) {
                    if (idx_rec* r = rec_of(e.id)) {
                        flag_add(*r, "xdel,");
                        g_fetch.changed = true;
                    }
                    // Remembered because a POP3 server removes messages only at QUIT; if that goes
                    // unanswered, nstat_clear takes these marks back.
                    g_fetch.deleted_ids.push_back(e.id);
                } else {
                    f_error(lang_get("Deleting from host (%s) "), g_pop.reason.c_str());
                    server_keeps(e);
                }
                break;
            case dele_kind::rejected:
                if (ok) {
                    // The listing still names this message, so empty_new consults this set to
                    // treat it as gone.
                    g_fetch.rejected_uidls.insert(e.uidl);
                    g_user.rejected++;
                    g_fetch.gnrej++;
                    g_user.ui_changed = 1;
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

// Sends the DELE commands that wait, once no other reply is outstanding.
// Copies written to disk are flushed first; numbers of an earlier
// connection are looked up again in this one's listing.
void flush_deletes()
{
    if (g_fetch.deles.empty() || g_pop.sk < 0) return;
    std::vector<dele_entry> batch;
    // Empties the queue up front, so an entry is tried once; one that fails is marked or logged,
    // not queued again.
    batch.swap(g_fetch.deles);
    // If the copies cannot be flushed to disk, only the fetched entries are withdrawn. Rejected
    // and forwarded ones do not depend on a local copy and still go out.
    if (std::any_of(batch.begin(), batch.end(), [](const dele_entry& e) { return e.kind == dele_kind::fetched; }) &&
        !sync_copies()) {
        for (const dele_entry& e : batch) server_keeps(e);
        std::erase_if(batch, [](const dele_entry& e) { return e.kind == dele_kind::fetched; });
    }
    std::vector<dele_entry> ready;
    for (dele_entry& e : batch) {
        if (e.generation != g_fetch.generation) {
            // A rejected message is routed again by the next fetch.
            if (e.kind == dele_kind::rejected) continue;
            // A stand-alone record with just enough to find the message in the new listing. The id
            // -1 cannot be a key of pass_num, so the lookup goes by UIDL and, where that is
            // shared, by Message-ID.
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
    send_deles(ready, stream_depth());
}

// Queued deletions that can no longer be sent: the server keeps them.
void drop_deletes()
{
    for (const dele_entry& e : g_fetch.deles) server_keeps(e);
    g_fetch.deles.clear();
    // Closed without a flush, since no DELE depends on these copies any more.
    g_fetch.sync_dir.reset();
}

// Only queues, because TOP replies may still be outstanding. The id, UIDL and Message-ID are
// copied out of the record, which may be gone from the index by the time the command is sent.
void queue_dele(int number, dele_kind kind, const idx_rec& rec)
{
    g_fetch.deles.push_back(dele_entry{number, g_fetch.generation, kind, rec_id(rec), rec.str(H_XUIDL), rec.str(H_MSGID)});
}

// Closes the connection and opens it again with a fresh listing; false
// when that failed.
bool reconnect(int slot)
{
    // Done while the old connection is still open, as its numbers mean nothing on the next one.
    if (g_pop.sk >= 0) flush_deletes();
    pop_close();
    if (!pop_open(slot)) return false;
    get_uidl();
    // The flag and not the count, because an empty mailbox also gives 0.
    return g_fetch.nstat_done != 0;
}

// --- The header pass ---------------------------------------------------------

// The inbox records by Message-ID and by (UIDL, host, user), kept up to
// date as the header pass appends: the duplicate test in constant time.
struct dup_index {
    // A list of positions, since several records may share a Message-ID. Positions hold only while
    // records are appended at the end; removing one in between would shift those after it.
    std::unordered_map<std::string, std::vector<int>> by_msgid;
    // emplace keeps the first record seen under a key.
    std::unordered_map<std::string, int> by_uidl;

    static std::string uidl_key(std::string_view uidl, std::string_view host, std::string_view user)
    {
        // The TABs keep the three parts from running together: "ab" + "c" and "a" + "bc" give
        // different keys.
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
                // Notes the marks set during this pass. empty_new takes them off again without
                // counting that as a change, so an otherwise untouched index need not be written.
                g_fetch.rkeep_marked.insert(rec_id(r));
            }
        }
    }
    // As fld_isdup: 1 when the folder holds the message (every record with
    // its Message-ID then gets "rkeep,").
    int isdup(const idx_rec& rec)
    {
        // The Message-ID only narrows the choice; fld_same_message decides. A match marks the
        // records sharing the id, not just the one that matched.
        auto it = by_msgid.find(rec.str(H_MSGID));
        if (it == by_msgid.end()) return 0;
        for (int pos : it->second)
            if (fld_same_message(*fld_getrec(pos), rec)) {
                keep_all(rec.get(H_MSGID));
                return 1;
            }
        return 0;
    }
};

// The record position of message m when the inbox already holds it under
// the same UIDL from this account (then its headers need not be read), or -1.
int known_message(dup_index& dups, int m, std::string_view host, std::string_view user)
{
    const std::string& u = g_fetch.map_uidl[m];
    // These values stand for a missing UIDL and may be shared by many messages, so they identify
    // nothing.
    if (u.empty() || u == BAD_UIDL || u == NO_UIDL) return -1;
    auto nums = g_fetch.uidl_nums.find(u);
    // A UIDL that the server gives to several messages cannot tell them apart; returning -1 makes
    // pop_read fetch the headers instead.
    if (nums == g_fetch.uidl_nums.end() || nums->second.size() != 1) return -1;
    auto it = dups.by_uidl.find(dup_index::uidl_key(u, host, user));
    return it == dups.by_uidl.end() ? -1 : it->second;
}

// Fills in what the headers do not supply, before the record is routed. Expects m to have a slot
// in map_uidl and slot to be in range.
void complete_record(idx_rec& rec, int m, int slot)
{
    // "new," means the body has still to be fetched; "rkeep," means the server was seen to hold
    // the message, and empty_new removes it again.
    std::string flags = "new,unseen,rkeep,";
    const std::string& read_flag = wm_ini_get(INI_READ_FLAG);
    if (ini_true(INI_READ_STATUS) && !read_flag.empty() && rec.get(H_STATUS).find(read_flag) != std::string_view::npos)
        flag_add(flags, "read,");
    if (contains_nocase(rec.get(H_CTYPE), "multipart/mixed")) flag_add(flags, "file,");
    rec.set(H_FLAGS, flags);
    const std::string& u = g_fetch.map_uidl[m];
    rec.set(H_XUIDL, u.empty() ? NO_UIDL : std::string_view(u));
    if (rec.empty(H_SUBJECT)) rec.set(H_SUBJECT, lang_get("(no subject)"));
    // Must follow the line that sets H_XUIDL, from which it takes its value.
    if (rec.empty(H_MSGID)) rec.set(H_MSGID, rec.get(H_XUIDL));
    rec.set(H_POPHOST, slot_host(slot));
    rec.set(H_POPUSER, g_user.xpop_user[slot]);
    rec.set(H_POP_PORT, pop_sport(slot));
    // "0" anticipates the DELE of an account that deletes after fetching. If the DELE is not
    // carried out, server_keeps puts "1" back.
    rec.set(H_REMOTE, g_user.xpop_del[slot] ? "0" : "1");
    // The size is the real one, counted when the body arrives: a sender's
    // "Bytes:" header never stands for it.
    rec.set(H_BYTES, "");
}

// Waits for the TOP replies still outstanding after the pass stopped.
bool drain_tops(int outstanding)
{
    // A refused TOP has a status line only; an accepted one also has data lines to skip. Replies
    // left unread would be taken for the answers to later commands.
    for (; outstanding > 0; outstanding--) {
        if (!readln()) return false;
        if (isok(g_pop.reason) && !skip_multi()) return false;
    }
    return true;
}

// The body pass; true when it changed the index.
void body_pass();

}  // namespace

void fetch_reset()
{
    g_fetch = fetch_state{};
}

void nstat_clear(bool quit_answered)
{
    // POP3 deletions take effect at QUIT. Without an answer to it the messages may still be there,
    // so their records are set back before the ids are forgotten.
    if (!quit_answered)
        for (int id : g_fetch.deleted_ids) server_keeps(id);
    g_fetch.deleted_ids.clear();
    g_fetch.rejected_uidls.clear();
    clear_listing();
    g_fetch.dele_sent = false;
    g_fetch.kill_sent = false;
}

void makenice(std::string& text)
{
    // "<a.b@c>" becomes "_a_b@c_": the length stays the same and no blank is left.
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '@') c = '_';
}

int popid(std::string_view host, std::string_view user)
{
    // Host and user must both match, because one host may serve several accounts. The first
    // matching slot is taken, and -1 means none.
    for (int i = 0; i < POP_MAX; i++)
        if (g_user.xpop_name[i] && *g_user.xpop_name[i] == host && g_user.xpop_user[i] == user) return i;
    return -1;
}

// Asks for the message count and the UIDLs and fills the listing in g_fetch. It returns the count,
// or 0 on failure; since an empty mailbox gives 0 too, a caller that must tell them apart looks at
// nstat_done, which is set only when the listing was read to its end.
int get_uidl()
{
    // One listing serves the whole connection; further calls send nothing.
    if (g_fetch.nstat_done) return g_fetch.nstat;
    clear_listing();
    g_fetch.generation++;
    if (!pop_send("stat\r\n") || !readln()) return 0;
    if (ini_log("stat_reply")) imsg("<- %s", g_pop.reason.c_str());
    if (!starts_ok(g_pop.reason)) return 0;
    // "+OK 12 3456" is read from its fifth character, which gives 12. The min keeps substr within
    // a reply as short as "+OK".
    const int count = nl_atoi(std::string_view(g_pop.reason).substr(std::min<std::size_t>(4, g_pop.reason.size())));
    if (count < 0) return 0;
    g_fetch.nstat = count;
    // One slot more than messages, so the message number is the index and slot 0 stays unused.
    g_fetch.map_uidl.assign(static_cast<std::size_t>(std::min(count, POP_MSG_MAX)) + 1, std::string());

    if (!pop_send("uidl\r\n") || !readln()) return 0;
    if (ini_log("uidl_reply")) imsg("<- %s", g_pop.reason.c_str());
    // A server without UIDL: get_mid builds substitute ids from the headers, at the cost of one
    // TOP for each message.
    if (!isok(g_pop.reason)) {
        var_set("nouidl", lang_get("WARNING: you should use a pop server that supports UIDL"));
        if (!get_mid(count)) return 0;
        g_fetch.nstat_done = 1;
        g_fetch.listing_whole = count <= POP_MSG_MAX;
        return count;
    }
    int lines = 0;
    std::unordered_set<int> high;  // numbers past the highest one handled
    bool in_piece = false;
    std::string line;
    auto take = [&](std::string_view text, bool line_end) {
        // Only the first piece of an overlong line is kept, with 16 bytes beyond the UIDL limit
        // for the number and blanks in front. The line is examined when its last piece has come.
        if (!in_piece) line.assign(text.substr(0, UIDL_MAX + 16));
        in_piece = !line_end;
        if (in_piece) return;
        if (ini_log("uidl_reply")) imsg("<- %s", line.c_str());
        std::string_view a, b;
        two_tokens(line, a, b);
        int n = nl_atoi(a);
        // Numbers outside the count from STAT are ignored and not counted in lines.
        if (n < 1 || n > count) return;
        // A number listed twice keeps its first UIDL.
        const bool again = n <= POP_MSG_MAX ? !g_fetch.map_uidl[n].empty() : !high.insert(n).second;
        // Numbers up to POP_MSG_MAX are recognised by their filled slot in map_uidl, higher ones
        // by the set. A repeat must not raise lines, or it could hide a message that was left out.
        if (again) {
            imsg("uidl: message %d listed twice", n);
            return;
        }
        lines++;
        if (b.empty()) {
            if (n <= POP_MSG_MAX) emsg(lang_get("E8: Bad uidl line in message %d\n"), n);
            // A line without a UIDL still proves that the message exists, so it is counted and
            // stored under BAD_UIDL, which known_message does not accept as an identity.
            store_uidl(n, std::string(BAD_UIDL), false);
            return;
        }
        store_uidl(n, std::string(b), n <= POP_MSG_MAX);
    };
    // A listing that breaks off leaves nstat_done at 0 and listing_whole false, so no record is
    // dropped on its account.
    if (!pop_read_lines(take)) return 0;
    g_fetch.nstat_done = 1;
    // Only a listing that names every message can tell that one is gone.
    g_fetch.listing_whole = lines == count;
    return count;
}

int get_mid(int count)
{
    for (int m = 1; m <= std::min(count, POP_MSG_MAX); m++) {
        std::string id;
        bool refused = false;
        if (!top_id(m, id, refused)) {
            imsg("get_mid: top %d failed", m);
            return 0;
        }
        // A server that refuses TOP ends the loop but not the fetch: the messages from here on
        // have no id, and complete_record gives them NO_UIDL.
        if (refused) return 1;
        makenice(id);
        store_uidl(m, std::move(id), false);
    }
    return 1;
}

int find_uidl(std::string_view uidl)
{
    auto it = g_fetch.uidl_nums.find(std::string(uidl));
    if (it == g_fetch.uidl_nums.end()) return -1;
    // The numbers are ascending, so the first one in range is the lowest.
    for (int n : it->second)
        if (n >= 1 && n <= POP_MSG_MAX) return n;
    return -1;
}

// Finds the number of a record's message on the open connection, or -1. It may send TOP commands
// itself, so it must not be called while other replies are outstanding.
int fetch_number(const idx_rec& rec)
{
    // Numbers noted by the header pass are used only on the connection that gave them. After a
    // reconnect the generations differ and the search goes by UIDL.
    if (g_fetch.pass_generation != 0 && g_fetch.pass_generation == g_fetch.generation) {
        auto it = g_fetch.pass_num.find(rec_id(rec));
        if (it != g_fetch.pass_num.end()) return it->second;
    }
    auto it = g_fetch.uidl_nums.find(rec.str(H_XUIDL));
    if (it == g_fetch.uidl_nums.end()) return -1;
    std::vector<int> cands;
    for (int n : it->second)
        if (n >= 1 && n <= POP_MSG_MAX) cands.push_back(n);
    // With a single candidate the server need not be asked.
    if (cands.size() <= 1) return cands.empty() ? -1 : cands.front();
    // A server that gives one UIDL to several messages: the Message-ID
    // tells which one this record is.
    for (int n : cands) {
        std::string id;
        bool refused = false;
        // A failed read ends the search, as the connection can no longer be relied on; a refusal
        // only passes over this candidate.
        if (!top_id(n, id, refused)) return -1;
        if (!refused && id == rec.get(H_MSGID)) return n;
    }
    return -1;
}

void kill_it(const idx_rec& rec, int n) { queue_dele(n, dele_kind::rejected, rec); }

// Runs one account's fetch on an open connection. The header pass lists and routes the messages,
// appended records go to the index file, body_pass gets the texts, and empty_new clears out what
// the server no longer holds. Then the connection is closed, and the index is sorted and written
// if needed. DELE commands wait in the queue throughout and go out only where no reply is
// outstanding.
void pop_read()
{
    if (ini_true(INI_VCGI)) return;
    g_fetch.changed = false;
    g_fetch.rkeep_marked.clear();
    g_fetch.conn_lost = false;
    const int slot = slot_ok(g_user.xpop_cur);
    const std::string host = slot_host(slot);
    const std::string& user = g_user.xpop_user[slot];
    const int depth = stream_depth();
    const int n = get_uidl();
    if (!fld_readxov(0)) {
        imsg("pop_read failed");
        return;
    }
    g_fetch.gnrej = 0;
    int listed = 0;
    bool any_kept = false;
    dup_index dups;
    dups.build();
    g_fetch.pass_num.clear();
    g_fetch.pass_generation = g_fetch.generation;
    // Records from this position on were added by this pass; append_listed takes exactly these off
    // again if the file cannot be written.
    const int first_new = mainidx.count();
    std::string lines;  // index lines of the records appended, written in one go
    const bool last_first = ini_true(INI_LAST_FIRST);

    // Appends what was listed; false when the index file refused it (the
    // records then leave the loaded index again).
    auto append_listed = [&]() {
        if (lines.empty()) return true;
        if (fld_append_lines(0, lines)) return true;
        while (mainidx.count() > first_new) mainidx.records.pop_back();
        return false;
    };
    // Decides what becomes of one message. known_pos is its position in the inbox, or -1 when its
    // headers were just read. A rejected message is only queued for deletion and is not added to
    // the index.
    auto route = [&](idx_rec& rec, int m, int known_pos) {
        switch (route_message(rec)) {
        case route_to::reject: kill_it(rec, m); return;
        case route_to::parent: mark_for_parent(rec); break;
        case route_to::keep: break;
        }
        any_kept = true;
        // The inbox has it already: marking it as seen on the server is all that is needed to keep
        // empty_new from dropping it.
        if (known_pos >= 0) {
            dups.keep_all(fld_getrec(known_pos)->get(H_MSGID));
            return;
        }
        // Catches a message held under another UIDL; isdup has then already marked the held
        // records as seen.
        if (dups.isdup(rec)) return;
        int id = fld_addxov_mem(rec);
        if (id < 0) return;
        const int pos = mainidx.count() - 1;
        fld_format_line(*fld_getrec(pos), NHEAD, lines);
        dups.add(pos);
        // Lets body_pass find the message by record id without another lookup.
        g_fetch.pass_num[id] = m;
        g_fetch.changed = true;
        // Mail bound for the parent does not count as new mail, nor is its sender added.
        if (flag_has(*fld_getrec(pos), "fwd_to_parent,")) return;
        listed++;
        if (g_user.xautoadd) user_addfrom(1, fld_getrec(pos)->get(H_FROM));
    };

    // Which messages the inbox holds already, decided once so that the
    // TOP commands sent and the replies read stay in step.
    std::vector<int> known(static_cast<std::size_t>(std::min(n, POP_MSG_MAX)) + 1, -1);
    for (int k = 1; k < static_cast<int>(known.size()); k++) known[k] = known_message(dups, k, host, user);

    int outstanding = 0;
    for (int m = 1; m <= n; m++) {
        // With last_first set this limit does not apply: the headers are listed up to POP_MSG_MAX,
        // and body_pass starts from the last record and applies its own limit.
        if (!last_first && listed > g_user.xmax_download_msgs) {
            info_msg(lang_get("I5: Got %d, too many msgs, leaving rest on POP server"), listed);
            break;
        }
        if (m > POP_MSG_MAX) {
            info_msg(lang_get("I6: Got %d, too many headers, leaving rest on POP server"), m - 1);
            break;
        }
        g_fetch.nxov = m - 1;
        if (known[m] >= 0) {
            idx_rec rec;
            // Routing works on a copy, so a mark it sets does not reach the stored record.
            rec_copy(rec, *fld_getrec(known[m]));
            route(rec, m, known[m]);
            continue;
        }
        // Sends up to depth TOP commands at once. Known messages are skipped both here and in the
        // reading: with depth 3 and message 2 known, m = 1 sends TOP for 1, 3 and 4, and the
        // replies are read at m = 1, 3 and 4.
        if (outstanding == 0) {
            // A DELE goes out only between batches, never into the
            // replies of one.
            flush_deletes();
            std::string cmds;
            for (int k = m; k <= std::min(n, POP_MSG_MAX) && outstanding < depth; k++) {
                if (known[k] >= 0) continue;
                cmds += cmd_text("top", k) + " 0\r\n";
                outstanding++;
            }
            pop_send(cmds);
        }
        outstanding--;
        if (!readln()) {
            imsg("pop_read failed");
            // What was listed so far still goes into the index. Leaving here skips empty_new, so
            // the records keep "new," and a later body pass can fetch them.
            append_listed();
            return;
        }
        if (ini_log("top_reply")) imsg("<- %s", g_pop.reason.c_str());
        if (!isok(g_pop.reason)) {
            imsg("pop_read: top %d returned %s", m, g_pop.reason.c_str());
            // A refused TOP has no data lines, so the next reply can be read right away; this
            // message is just not listed now.
            continue;
        }
        idx_rec rec;
        top_reader r{rec};
        auto lines_in = [&](std::string_view text, bool end) {
            if (ini_log("top_reply")) imsg("<- %.*s", static_cast<int>(text.size()), text.data());
            r(text, end);
        };
        if (!pop_read_lines(lines_in) || r.err_first) {
            imsg("pop_read failed");
            append_listed();
            return;
        }
        complete_record(rec, m, slot);
        route(rec, m, -1);
    }
    // The loop may have stopped in the middle of a group, and the DELE commands that follow need a
    // connection without replies under way.
    if (!drain_tops(outstanding)) {
        imsg("pop_read failed");
        append_listed();
        return;
    }
    flush_deletes();
    // Without the records in the index file no body is fetched, as its file would belong to a
    // message the index does not name.
    if (!append_listed()) {
        drop_deletes();
        return;
    }

    g_user.xmsgs += listed;
    g_fetch.gnnew = listed;
    g_user.gnnew_sl += listed;
    if (listed) g_user.ui_changed = 1;
    if (any_kept) body_pass();
    flush_deletes();
    // Without a connection the waiting deletions cannot be sent, so their records must say that
    // the server still has the messages.
    if (g_pop.sk < 0) drop_deletes();
    // Has to follow body_pass and the flush: by now "new," remains only on messages whose body was
    // not fetched, and rejected_uidls holds the confirmed rejections.
    if (empty_new()) g_fetch.changed = true;

    // RSET takes back the deletions marked on this connection, so it is sent only when no DELE
    // was.
    if (ini_true(INI_RSET)) {
        if (g_fetch.kill_sent) {
            imsg("Cant quit with rset as doing dele");
        } else if (!g_fetch.dele_sent && g_pop.sk >= 0) {
            imsg("pop socket close with rset \n");
            if (!pop_send("rset\r\n") || !readok())
                emsg(lang_get("Invalid response to rset: %s\n"), g_pop.reason.c_str());
        }
    }
    pop_close();

    // The index is written when its order had to change or when a record did; otherwise the file
    // is left alone.
    if (!idx_sorted(mainidx, g_user.sort_on)) {
        idx_sort(mainidx, g_user.sort_on);
        fld_write(0);
    } else if (g_fetch.changed) {
        fld_write(0);
    }
}

// The size of message n in bytes, or -1 when unknown, from the table load_sizes filled or else by
// a LIST for this message, which needs a connection without outstanding replies.
long fetch_size(int, int n)
{
    long size = -1;
    if (g_fetch.sizes_done && n >= 1 && n < static_cast<int>(g_fetch.sizes.size())) {
        size = g_fetch.sizes[n];
    } else if (pop_send(cmd_text("list", n) + "\r\n") && readln()) {
        if (ini_log("list_reply")) imsg("<- %s", g_pop.reason.c_str());
        if (starts_ok(g_pop.reason)) {
            // "+OK 3 1200" leaves " 3 1200" after the first three characters; the second token,
            // 1200, is the size.
            std::string_view rest = std::string_view(g_pop.reason).substr(3);
            std::string_view a, b;
            two_tokens(rest, a, b);
            if (!b.empty()) size = nl_atoi(b);
        }
    }
    imsg("Size %d %ld\n", n, size);
    return size;
}

// Stores a placeholder file for a message that stays on the server and marks its record to match.
// Returns 0, with the record unchanged, when the file cannot be written.
int dummy_one(int pos, int, std::string_view text, long bytes)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    const std::string path = fld_item(0, rec_id(*r));
    const std::string body = placeholder_text(*r, text);
    // O_EXCL makes the open fail on an existing file, so a placeholder does not overwrite a
    // message.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    nl_fd fd = open_making_dir(path, flags);
    if (!fd || !nl_write_all(fd.get(), body) || !fd.close()) {
        const int err = errno;
        // EEXIST without an open descriptor means the file was there before and is not ours to
        // remove; in other cases a partial file is cleared away.
        if (fd || err != EEXIST) unlink(path.c_str());
        emsg(lang_get("E17: Cannot create (%s) (%s) \n"), path.c_str(), strerror(err));
        return 0;
    }
    g_user.xdiskuse += static_cast<int>(body.size());
    g_user.ui_changed = 1;
    // The record shows the size of the message on the server, while the disk use above counts only
    // the placeholder.
    if (bytes >= 0) r->set(H_BYTES, std::to_string(bytes));
    r->set(H_REMOTE, "1");
    // "rbody," says that the body is still on the server; taking off "new," keeps empty_new from
    // discarding the record.
    flag_add(*r, "rbody,");
    flag_remove(*r, "new,");
    return 1;
}

namespace {

// The text of a message on its way into its file.
struct body_writer {
    // Called once for each piece of text while the RETR reply is read. It collects the text,
    // counts it and watches for attachments. The descriptor stays with the caller, who must call
    // flush at the end and then look at write_error.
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
        // Only the first error is kept. After it the text is still taken from the connection but
        // no longer written, so the reply is read to its end. EIO stands in for an errno of 0,
        // because 0 means no error here.
        if (!write_error && !buf.empty() && !nl_write_all(fd, buf)) write_error = errno ? errno : EIO;
        buf.clear();
    }
    void operator()(std::string_view text, bool line_end)
    {
        any = true;
        if (line_start) {
            // A full line of uuencoded data holds 45 bytes and begins with 'M', so a "begin " line
            // followed by such a line counts as an attachment, while "begin " in ordinary prose
            // does not.
            if (begin_line && !text.empty() && (text[0] == 'm' || text[0] == 'M')) attach = true;
            begin_line = text.size() >= 6 && strncmpnc(text, "begin ", 6) == 0;
            if (begin_line) imsg("found begin %.*s\n", static_cast<int>(std::min<std::size_t>(text.size(), 200)), text.data());
        }
        // Tested on each piece until one matches, in the headers as well as in the body.
        if (!attach && contains_nocase(text, "base64")) attach = true;
        buf.append(text);
        bytes += static_cast<long>(text.size());
        if (line_end) {
            // Lines are stored with a bare newline, which is counted too, so bytes equals the size
            // of the finished file.
            buf.push_back('\n');
            bytes++;
            lines++;
        }
        line_start = line_end;
        if (buf.size() >= WRITE_CHUNK) flush();
    }
};

}  // namespace

// Downloads message n into the file of the record at pos and returns 1 when it is stored. With
// force 0 the message is new and must not take an existing file; with force 1 it replaces the
// placeholder under the same id. A DELE is only queued here. On success the record may have left
// the index, so the caller must not go on using a pointer to it.
int fetch_one(int pos, int n, int force)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    // The account of the open connection counts, as it may differ from the current one when a
    // single body is fetched.
    const int slot = g_pop.curpop >= 0 && g_pop.curpop < POP_MAX ? g_pop.curpop : slot_ok(g_user.xpop_cur);
    int id = rec_id(*r);
    std::string path = fld_item(0, id);
    if (!force) {
        for (int i = 0; i < DUP_ID_TRIES && nl_file_exists(path); i++) {
            // Goes past both the record's id and the next free one: with id 12 taken and xnextid
            // 40, the message gets 41 and xnextid becomes 42.
            const int next = std::max(g_user.xnextid, id) + 1;
            imsg("Duplicate message file name %s changed id to %d", path.c_str(), next);
            id = next;
            r->set(H_ID, std::to_string(id));
            g_user.xnextid = id + 1;
            g_user.ui_changed = 1;
            path = fld_item(0, id);
        }
    }
    const bool parent = flag_has(*r, "fwd_to_parent,");
    // Mail for the parent is deleted on other terms, only after it has been forwarded, so it is
    // left out here.
    const bool dele_after = g_user.xpop_del[slot] && !parent;

    // The text goes to a temporary file that replaces the message file only
    // when it is complete: a failed download never leaves a truncated
    // message, nor destroys the placeholder it was to replace.
    std::string tmp = path + ".XXXXXX";
    // In the same directory as the message file, so the rename below stays within one file system
    // and replaces the file in one step.
    nl_fd fd = mkstemp_making_dir(tmp);
    if (!fd) {
        emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(errno));
        return 0;
    }
    // Removes the temporary file on each early return; dismiss ends this once the rename has
    // succeeded.
    nl_scope_exit drop_tmp([&] { unlink(tmp.c_str()); });
    bool dele = dele_after;
    if (dele && !g_fetch.sync_dir) {
        // Opened before the copy is written, so that its flush reports
        // every write-back error of the copies; without it no DELE goes.
        const std::string dir = path.substr(0, path.rfind('/'));
        g_fetch.sync_dir.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dele = static_cast<bool>(g_fetch.sync_dir);
    }
    g_fetch.cur_file = path;

    body_writer w(fd.get());
    bool got = pop_send(cmd_text("retr", n) + "\r\n") && readln() && isok(g_pop.reason);
    if (got && !pop_read_lines(w)) got = false;
    if (!got) {
        if (w.any)
            f_error(lang_get("Error fetching message %d - may be incomplete"), id);
        else
            f_error("%s", lang_get("Unable to fetch message\n"));
        // The rest of a broken reply may still be on its way, so the connection is not used again.
        // If a new one cannot be set up, conn_lost tells body_pass to stop.
        fd.reset();
        if (!reconnect(slot)) g_fetch.conn_lost = true;
        return 0;
    }
    w.flush();
    // Closing can report a write error of its own, so it is checked before the file gets its final
    // name.
    const bool closed = fd.close();
    if (w.write_error || !closed) {
        const int err = w.write_error ? w.write_error : errno;
        emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(err));
        return 0;
    }
    long replaced = 0;
    // The placeholder's size has to be read before the rename replaces it.
    if (force) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0) replaced = static_cast<long>(st.st_size);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        emsg(lang_get("E16: Cannot create (%s) (%s) \n"), path.c_str(), strerror(errno));
        return 0;
    }
    drop_tmp.dismiss();

    imsg("Diskuse %d + %ld \n", g_user.xdiskuse, w.bytes);
    // The replaced file is taken off and the message added: 1000 in use, a placeholder of 200 and
    // a message of 5000 give 5800. The sum is made in long and clamped before it goes back into an
    // int.
    long use = static_cast<long>(g_user.xdiskuse) - replaced + w.bytes;
    g_user.xdiskuse = static_cast<int>(std::clamp<long>(use, 0, DISKUSE_MAX));
    g_user.ui_changed = 1;
    r->set(H_BYTES, std::to_string(w.bytes));
    // A count from the message's own headers is kept; the counted lines, headers included, only
    // fill a gap.
    if (r->empty(H_LINES)) r->set(H_LINES, std::to_string(w.lines));
    // Queued and not sent: flush_deletes first brings the copy to disk. If deletion was wanted but
    // the directory could not be opened, the record says that the server keeps the message.
    if (dele) queue_dele(n, dele_kind::fetched, *r);
    else if (dele_after) r->set(H_REMOTE, "1");
    if (w.attach) {
        imsg("Found attachment on message\n");
        flag_add(*r, "file,");
    }
    flag_remove(*r, "rbody,");
    flag_remove(*r, "new,");
    if (parent) {
        // The DELE is queued only after a successful forward, and before the next line removes the
        // record it is made from. After a failed forward the server's copy remains.
        if (do_parent_fwd(pos)) queue_dele(n, dele_kind::forwarded, *fld_getrec(pos));
        fld_item_del_i(0, pos);
        // The message is gone from the inbox: no rule runs on it.
        return 1;
    }
    // Comes last, because a rule may take the record out of the inbox, after which pos means
    // another message.
    do_rules(pos);
    return 1;
}

namespace {

// Goes through the records flagged "new," and gives each its full text or a placeholder, in the
// order last_first asks for. A record left "new," at the end is dropped by empty_new when called
// from pop_read. Records flagged "deleted," are removed last.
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
    // For more than one message a single LIST saves a round trip for each.
    if (pending > 1) load_sizes();

    int pos = last_first ? mainidx.count() - 1 : 0;
    while (pos >= 0 && pos < mainidx.count()) {
        const int before = mainidx.count();
        auto next = [&]() {
            // Going up, a record that vanished has let the next one slide into pos, so pos stays;
            // going down, a removal does not move the positions still to come.
            if (last_first) pos--;
            else if (mainidx.count() == before) pos++;
        };
        idx_rec* r = fld_getrec(pos);
        if (!flag_has(*r, "new,")) {
            next();
            continue;
        }
        const int n = fetch_number(*r);
        if (n < 0) {
            // Replaces the whole set of flags, "new," included; the loop at the end then removes
            // the record.
            r->set(H_FLAGS, "deleted,");
            g_fetch.changed = true;
            next();
            continue;
        }
        if (fetched >= g_user.xmax_download_msgs) {
            info_msg(lang_get("I7: Got %d msgs, leaving rest on POP server"), fetched);
            break;
        }
        if (!flag_has(*r, "fwd_to_parent,")) {
            // Mail for the parent is fetched whatever its size; other mail
            // may stay on the server behind a placeholder.
            const long size = fetch_size(pos, n);
            // Whole kilobytes, rounded towards zero: 204800 bytes are 200, and an unknown size of
            // -1 counts as 0.
            const int kb = static_cast<int>(size / 1024);
            std::string text;
            const char* log = nullptr;
            // The first matching case wins. The first three leave text for a placeholder and the
            // pass goes on with the next message; only the quota ends the pass.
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
                if (dummy_one(pos, n, text, size)) {
                    g_fetch.changed = true;
                    if (log) imsg(log, pos);
                }
                next();
                continue;
            }
        }
        // Set before the call, because fetch_one may give the record a new id even when the
        // download then fails.
        g_fetch.changed = true;
        if (fetch_one(pos, n, 0)) {
            fetched++;
            imsg("Fetched %d and removed 'new'\n", pos);
        } else {
            info_msg(lang_get("I11: There was an error retrieving message %d from POP host."), pos);
            if (g_fetch.conn_lost) break;
        }
        next();
    }
    imsg("Now process deletes");
    // Backwards, so that a removal does not shift the records still to be looked at.
    for (int p = mainidx.count() - 1; p >= 0; p--)
        if (flag_has(*fld_getrec(p), "deleted,")) {
            imsg("Delete %d\n", p);
            fld_killrec(p);
        }
}

}  // namespace

void fetch_new()
{
    body_pass();
    // Sends what body_pass has queued, now that no reply is outstanding.
    flush_deletes();
}

// Clears the inbox index after a fetch and returns 1 when that changed it. A record still "new,"
// goes, as it has no body. One with "rkeep," was seen on the server and stays, losing the flag.
// One marked as remote for this account goes if a complete listing does not name it. Others are
// left alone.
int empty_new()
{
    const int slot = slot_ok(g_user.xpop_cur);
    const std::string host = slot_host(slot);
    const std::string& user = g_user.xpop_user[slot];
    int changed = 0;
    // Backwards, because fld_killrec shifts the records after the one removed.
    for (int pos = mainidx.count() - 1; pos >= 0; pos--) {
        idx_rec& r = *fld_getrec(pos);
        const std::string file = fld_item(0, rec_id(r));
        const char* why = nullptr;
        if (flag_has(r, "new,")) {
            why = "Empty new:";
        } else if (flag_remove(r, "rkeep,")) {
            // A flag that this pass did not set was already in the stored index, so taking it off
            // is a change to be written.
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
            if (myremove(file) == 0)
                imsg("%s Removed file %s\n", why, file.c_str());
            else
                imsg("%s Cannot remove file %d %s\n", why, pos, strerror(errno));
        }
        // The record goes even if its file could not be removed.
        fld_killrec(pos);
        changed = 1;
    }
    return changed;
}

int pop_read_rbody(int pos)
{
    idx_rec* r = fld_getrec(pos);
    if (!r) return 0;
    // The account comes from the record, not from the current setting, because the message may
    // have been fetched from another one.
    const int slot = popid(r->get(H_POPHOST), r->get(H_POPUSER));
    if (slot < 0) {
        f_error("%s", lang_get("Cant retrieve remote message as no matching pophost setting\n"));
        return 0;
    }
    if (!pop_open(slot)) f_error("%s", lang_get("E10: pop_open failed\n"));
    if (get_uidl() <= 0) {
        f_error("%s", lang_get("E11: Cant get uidl list\n"));
        return 0;
    }
    r = fld_getrec(pos);
    const int n = fetch_number(*r);
    // Looked up again by position, so as not to rely on a pointer taken before the calls in
    // between.
    r = fld_getrec(pos);
    if (n < 0) {
        f_error("%s", lang_get("E12: Message must have been deleted"));
        r->set(H_FLAGS, "deleted,");
        return 0;
    }
    const long size = fetch_size(pos, n);
    // The quota is in kilobytes and the two sizes are in bytes, hence the division after adding; a
    // quota of 0 means none.
    if (g_user.xdiskquota && (size + g_user.xdiskuse) / 1024 >= g_user.xdiskquota) {
        f_error(lang_get("E13: Disk quota exceeded (%s) leaving msg on POP server"), g_user.xuser.c_str());
        return 0;
    }
    // The 1 keeps the record's id, so the text replaces the placeholder file.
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
    flush_deletes();
    if (g_pop.sk < 0) drop_deletes();
    imsg("Fetched 1 and removed flag 'rbody,'\n");
    return 1;
}

// Deletes the server's copy of one message at once, without the queue. Returns 1 when that is done
// or when there is nothing to do: no such record, no account that matches, or no copy on a server.
// A 0 means the attempt failed.
int r_delpop(int pos)
{
    if (pos == -1) return 1;
    idx_rec* r = fld_getrec(pos);
    if (!r) return 1;
    const int slot = popid(r->get(H_POPHOST), r->get(H_POPUSER));
    if (slot < 0 || !r->get(H_REMOTE).starts_with("1")) return 1;
    const std::string uidl = r->str(H_XUIDL);
    if (!get_user() || !pop_open(slot)) return 0;  // the connection has said why
    // A count of 0 with nstat_done set is an empty mailbox and not a failure; the lookup below
    // then reports the message as not found.
    if (!get_uidl() && !g_fetch.nstat_done) {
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
    if (!pop_send(cmd_text("dele", n) + "\r\n") || !readln()) {
        f_error(lang_get("Unable to delete item (%s)"), uidl.c_str());
        return 0;
    }
    if (!isok(g_pop.reason)) {
        f_error(lang_get("Unable to delete item (%s)"), g_pop.reason.c_str());
        return 0;
    }
    return 1;
}

namespace {

// A field of the POST body itself (never the query string).
const std::string* post_field(std::string_view name)
{
    // Null for a request that is not a POST, even if its query string has a field of that name.
    if (!g_req.is_post) return nullptr;
    for (const auto& [k, v] : g_cgi.form)
        if (k == name) return &v;
    return nullptr;
}

// A new password for the current account, from a POST that carries the
// session's own token: stored only when the server accepts it.
void try_new_password(int slot)
{
    const std::string* np = post_field("newpass");
    if (!np || np->empty()) return;
    const std::string* tok = post_field("utoken");
    // An empty token does not match, so a session without one accepts no new password here.
    if (!tok || tok->empty() || *tok != g_session.rutoken) {
        imsg("newpass ignored: not a form post carrying the session token");
        return;
    }
    std::string old = g_user.xpop_pass[slot];
    // Stored before the attempt, because pop_open is given only the slot; the old password goes
    // back if the login fails.
    g_user.xpop_pass[slot] = *np;
    // An open connection of this account was made with the old password, so it is closed to make
    // pop_open log in anew.
    if (g_pop.sk >= 0 && g_pop.curpop == slot) pop_close();
    if (pop_open(slot)) {
        imsg("New password for account %d accepted by its server", slot);
        g_user.ui_changed = 1;
    } else {
        g_user.xpop_pass[slot] = std::move(old);
    }
}

}  // namespace

// Prepares and shows the message list. It loads the user, takes the account and body limit from
// the form, decides whether this request may contact a server, fetches from one or all accounts
// when the inbox is shown, and sets the page's variables before fld_show. A failed fetch does not
// keep the list from being shown.
int do_list()
{
    if (!get_user() || !user_getinfo(0, 0)) return 0;
    if (g_session.checked != 1 && !g_fld.proved) {
        f_error("%s", lang_get("User or Password failed, login again"));
        return 0;
    }
    const std::string& checknew = form_find("checknew");
    // Any value not beginning with 'f' forces the update; an empty field leaves the setting as it
    // is.
    if (!checknew.empty() && checknew[0] != 'f') g_fldcmd.forceupdate = 1;
    if (const std::string* pc = nform_find("pop_cur")) {
        int n = nl_atoi(*pc);
        // A number out of range or an account without a host falls back to account 0.
        if (!slot_has_host(n)) n = 0;
        if (n != g_user.xpop_cur) g_user.ui_changed = 1;
        g_user.xpop_cur = n;
    }
    if (const std::string* wbl = nform_find("wbl")) {
        g_user.body_limit = nl_atoi(*wbl);
        if (ini_log("body_limit")) imsg("+ body_limit set from do_list to %d", g_user.body_limit);
    }
    const int cur = slot_ok(g_user.xpop_cur);
    const long now = static_cast<long>(time(nullptr));
    // Whether servers may be contacted at all: a fetch adds to the inbox, so it needs a writable
    // folder and a session that is not read-only.
    bool fetch = !g_mylock.g_read_only && fld_writable();
    if (g_user.xfolder == 0) {
        if (fetch) try_new_password(cur);
        const long elapsed = now - g_user.xfetch_last;
        // The minimum interval applies only while account 0 is the current one; the others are
        // contacted each time.
        if (cur == 0 && elapsed < g_wm.xfetch_min) {
            imsg("Not connecting again as it's too soon %ld<%d\n", elapsed, g_wm.xfetch_min);
            fetch = false;
        }
        var_set("newmail", "true");
        if (g_user.xrefresh > 0) var_set("refresh", std::to_string(g_user.xrefresh));
    }
    if (g_user.xll && g_user.xll != g_user.xlast_login) {
        time_t t = g_user.xll;
        char buf[64];
        // ctime_r gives "Mon Jan  2 15:04:05 2006\n"; the first 19 characters leave out the year
        // and the newline.
        if (ctime_r(&t, buf)) var_set("last_login", std::string_view(buf).substr(0, LAST_LOGIN_CHARS));
        // Catching up with xlast_login makes this block run once for each change of that value.
        g_user.xll = g_user.xlast_login;
        g_user.ui_changed = 1;
    }

    if (g_user.xfolder == 0) {
        if (!fetch) {
            fld_readxov(0);
        } else if (!g_user.xpopall) {
            // A server that cannot be reached keeps no one from the mail
            // already here: the inbox is shown with the errors of the
            // attempt, which counts as a fetch for the minimum interval.
            g_user.xfetch_last = static_cast<int>(now);
            g_user.ui_changed = 1;
            if (pop_open(cur)) pop_read();
        } else {
            // Each account once, in turn; the current one is opened again
            // only when something asks for it.
            bool any = false;
            for (int s = 0; s < POP_MAX; s++) {
                if (!slot_has_host(s) || g_user.xpop_user[s].empty()) continue;
                // pop_read takes its account from xpop_cur, so each slot is made current for its
                // turn; the user's own choice is restored after the loop.
                g_user.xpop_cur = s;
                if (pop_open(s)) {
                    any = true;
                    pop_read();
                    // pop_read can return early with the connection still open, and the next
                    // account must not find it so.
                    pop_close();
                }
            }
            g_user.xpop_cur = cur;
            g_user.xfetch_last = static_cast<int>(now);
            g_user.ui_changed = 1;
            if (!any) imsg("No account could be opened");
        }
        // If no connection could be opened, pop_read did not run and the inbox may not be loaded
        // yet.
        if (g_fld.curfld != 0) fld_readxov(0);
    }

    var_set("nnew", std::to_string(g_fetch.gnnew));
    var_set("nnew_sl", std::to_string(g_user.gnnew_sl));
    var_set("nrej", std::to_string(g_fetch.gnrej));
    var_setl("reject_from", g_user.reject_from.get());
    return fld_show(g_user.xfolder);
}
