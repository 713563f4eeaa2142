// POP3 fetch into the inbox: the list command with its fetch, the header
// pass (STAT, UIDL, pipelined TOP) that appends an index record for every
// message the inbox does not hold yet, the body pass (RETR into message
// files, placeholders for bodies left on the server, DELE for accounts that
// delete after fetching), the reconciliation with the server's listing,
// and the two operations that reach back to the server for a message
// already listed: its body on demand and its deletion.
//
// The listing (message numbers and UIDLs) belongs to one connection: it is
// made once per connection and forgotten when the connection closes or a
// new one opens (nstat_clear). Message numbers are never used across
// connections: after a reconnect every message is looked up again by its
// UIDL.
//
// Safety of the server's copy: a DELE is sent only for a message whose
// local copy is complete and on disk (written, closed and flushed), and
// only after every pipelined reply before it has been read. The local
// copies of mail kept on the server are dropped only after a complete
// listing that no longer holds them.
//
// Process-wide state in g_fetch, reset by fetch_reset (tests).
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
    bool kill_sent = false;  // a DELE for a rejected message went out

    // The pop_read running now.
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

// The list command's body (list, switch, login and options handlers):
// an optional fetch, the fetch counters as template variables, then the
// folder list page. 0 when the command ended without a page.
int do_list();

// The header pass, body pass and reconciliation for the open connection
// of account xpop_cur; closes the connection.
void pop_read();

// The listing of the open connection, once per connection: the message
// count, 0 on failure (and for an empty mailbox; listing_whole tells).
int get_uidl();
// Substitute ids for a server without UIDL: each message's Message-ID
// (else its Date) through makenice. 1 / 0.
int get_mid(int count);
// The first message number of the listing whose UIDL is uidl, or -1.
int find_uidl(std::string_view uidl);
// The message number of inbox record rec on the open connection, or -1.
// A UIDL that the listing holds more than once is settled by the
// Message-ID of each candidate.
int fetch_number(const idx_rec& rec);

// The body pass over the records flagged "new,".
void fetch_new();
// Size in bytes of message n from LIST, or -1.
long fetch_size(int pos, int n);
// RETR of message n into the message file of inbox record pos: 1 / 0. With
// force an existing file (a placeholder) is replaced under the same id.
int fetch_one(int pos, int n, int force);
// Writes the placeholder file of record pos with one explanation line.
int dummy_one(int pos, int n, std::string_view text, long bytes);
// The reconciliation: drops records still flagged "new," and the records of
// this account's mail kept on the server that the listing no longer holds.
// 1 when it changed the index.
int empty_new();

// Deletes rejected message n on the server (queued while TOP replies are
// outstanding).
void kill_it(const idx_rec& rec, int n);

// In place: every dot and every character that is neither a letter, a
// digit nor "@" becomes "_".
void makenice(std::string& text);

// The account slot (0..5) whose host and POP user are exactly these, or -1.
int popid(std::string_view host, std::string_view user);
// Downloads the body of inbox record pos (flagged "rbody,") into its
// message file: 1, or 0 (the placeholder stays). The caller rewrites the
// index.
int pop_read_rbody(int pos);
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
void nstat_clear(bool quit_answered = false);
