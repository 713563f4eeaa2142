// What the fetch does with one POP3 connection: its listing (STAT, UIDL),
// the retrieval of one message into its file (RETR) or a placeholder for
// a body left on the server, the queue of DELE commands, and the two
// operations that reach back to the server for a message already listed:
// its body on demand and its deletion. The passes of a fetch over every
// new message are newmail.h's; they share the state below.
//
// The listing (message numbers and UIDLs) belongs to one connection: it is
// made once per connection and forgotten when the connection closes or a
// new one opens (fetch_nstat_clear). Message numbers are never used across
// connections: after a reconnect every message is looked up again by its
// UIDL.
//
// Safety of the server's copy: a DELE is sent only for a message whose
// local copy is complete and on disk (written, closed and flushed) and
// listed by an index on disk that no longer calls it new (renamed into
// place, its directory flushed), and only after every pipelined reply
// before it has been read; a request that dies before then leaves the
// message on the server. The local copies of mail kept on the server are
// dropped only after a complete listing that no longer holds them, and
// copies moved elsewhere are flushed before the QUIT that commits their
// deletion on the server.
//
// Process-wide state in g_fetch, reset by fetch_reset (tests). What a
// retrieved message goes on to (the parent's forward, the filter rules) is
// the fetch passes', through the hooks they install (fetch_hooks).
#pragma once

#include "nlib.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class idx_rec;

constexpr int POP_MSG_MAX = 4999;           // highest message number handled
constexpr int STREAM_DEPTH_MAX = 100;       // pipelined TOP (and DELE) commands
constexpr std::size_t UIDL_MAX = 1999;      // longest UIDL kept
inline constexpr std::string_view NO_UIDL = "NO_UIDL_UPGRADE_POP_SERVER";
inline constexpr std::string_view BAD_UIDL = "Bad UIDL line";

struct fetch_state {
    // The listing of the open connection.
    int nstat = 0;                       // message count from STAT
    int nstat_done = 0;                  // STAT and the listing were done
    bool listing_whole = false;          // both answered, read to the end, counts agree
    std::vector<std::string> map_uidl;   // message number -> UIDL ("" none)
    std::unordered_map<std::string, std::vector<int>> uidl_nums;  // UIDL -> numbers, ascending
    std::vector<long> sizes;             // message number -> LIST size, -1 unknown
    bool sizes_done = false;
    unsigned generation = 0;             // counts listings; 0 = none
    int nxov = 0;                        // header pass: current message number - 1

    // Message numbers of the records the header pass of this listing
    // appended (record id -> number).
    std::unordered_map<int, int> pass_num;
    unsigned pass_generation = 0;

    // DELE commands waiting until no other reply is outstanding; numbers
    // of an earlier connection are looked up again by UIDL before they go.
    enum class dele_kind { fetched, rejected, forwarded };
    struct dele_entry {
        int number;
        unsigned generation;  // of the listing the number belongs to
        dele_kind kind;
        int id;               // inbox record of a fetched message
        std::string uidl, msgid;
    };
    std::vector<dele_entry> deles;
    std::vector<int> deleted_ids;  // inbox records whose DELE this connection answered
    std::unordered_set<std::string> rejected_uidls;  // rejected on this connection
    nl_fd sync_dir;          // inbox directory, opened before the first copy that waits
    bool dele_sent = false;  // a DELE went out on this connection
    bool dele_unsynced = false;  // r_delpop sent one: copies are flushed before QUIT
    bool kill_sent = false;  // a DELE for a rejected message went out

    // The newmail_read running now.
    bool changed = false;                   // the inbox index must be rewritten
    std::unordered_set<int> rkeep_marked;   // ids that got "rkeep," in this pass only
    bool conn_lost = false;                 // the body pass could not reconnect

    // This request.
    int gnnew = 0;        // new messages listed by the last header pass
    int gnrej = 0;        // messages rejected in this request
    std::string cur_file; // message file written last (the rules' body search)
};
extern fetch_state g_fetch;

// Back to the state at process start (tests).
void fetch_reset();

// What a message does once its body is in its file, as the fetch passes
// decide it (newmail_install): a message for the parent account is
// forwarded to it (1 when the relay took it: its server copy is then
// deleted), any other one goes through the filter rules. Unset, nothing is
// forwarded and no rule runs.
struct fetch_hooks {
    int (*to_parent)(int pos) = nullptr;
    int (*run_rules)(int pos) = nullptr;
};
extern fetch_hooks g_fetch_hooks;

// The listing of the open connection, once per connection: the message
// count, 0 on failure (and for an empty mailbox; listing_whole tells).
int fetch_uidl();
// Substitute ids for a server without UIDL: each message's Message-ID
// (else its Date) through fetch_makenice. 1 / 0.
int fetch_mid(int count);
// The first message number of the listing whose UIDL is uidl, or -1.
int fetch_find_uidl(std::string_view uidl);
// The message number of inbox record rec on the open connection, or -1.
// A UIDL that the listing holds more than once is settled by the
// Message-ID of each candidate.
int fetch_number(const idx_rec& rec);

// Size in bytes of message n from LIST, or -1.
long fetch_size(int pos, int n);
// RETR of message n into the message file of inbox record pos: 1 / 0. With
// force an existing file (a placeholder) is replaced under the same id.
// Without force, a record flagged "new," whose complete file is there
// already (a request wrote it and died before its index said so) takes
// that file as its download, with no RETR: n may then be -1 (the message
// is no longer on the server), and no DELE goes out for it.
int fetch_one(int pos, int n, int force);
// Whether inbox record pos, flagged "new,", has its complete message file
// already; a placeholder or empty file left for it is removed (it is made
// again).
bool fetch_copy_done(int pos);
// Writes the placeholder file of record pos with one explanation line.
int fetch_dummy_one(int pos, int n, std::string_view text, long bytes);

// The pipeline depth of TOP and DELE commands (`stream_max`, 1..100).
int fetch_stream_depth();
// A POP3 command: the verb, and the number when it is not negative.
std::string fetch_cmd(const char* verb, int n);
// Reads the header lines of a TOP reply (after its status line) into rec,
// logging each line when log is set; false when the connection failed or
// the reply began with "-ERR".
bool fetch_read_top(idx_rec& rec, bool log);
// The sizes of every message from one LIST, for a body pass over many.
void fetch_load_sizes();
// Sends the DELE commands that wait, once no other reply is outstanding;
// copies written to disk are flushed first, and numbers of an earlier
// connection are looked up again in this one's listing.
void fetch_flush_deletes();
// Queued deletions that can no longer be sent: the server keeps them.
void fetch_drop_deletes();

// Deletes rejected message n on the server (queued while TOP replies are
// outstanding).
void fetch_kill(const idx_rec& rec, int n);

// In place: every dot and every character that is neither a letter, a
// digit nor "@" becomes "_".
void fetch_makenice(std::string& text);

// The account slot (0..5) whose host and POP user are exactly these, or -1.
int fetch_popid(std::string_view host, std::string_view user);
// Downloads the body of inbox record pos (flagged "rbody,") into its
// message file: 1, or 0 (the placeholder stays). The caller rewrites the
// index.
int fetch_rbody(int pos);
// Deletes inbox record pos's message on its server when a copy is kept
// there; pos -1 does nothing. Takes effect when the connection closes with
// QUIT. 1 when deleted or nothing was to delete; 0 with a page error when
// the server's copy stays (it is listed again by the next fetch).
int r_delpop(int pos);

// Joins the on-demand body fetch and the server deletion to the folder
// operations that need them (fldops.h).
void fetch_install();

// Forgets the listing of the connection (pop_close and every new session).
// A session that did not end with an answered QUIT deleted nothing: the
// server keeps the messages its DELE commands named.
void fetch_nstat_clear(bool quit_answered = false);
