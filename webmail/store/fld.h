// The folder index: every folder is a directory of message files and one
// "index.dat" with a line per message, the folder's table of contents. This
// module holds the index record and its flag words, the loaded index
// `mainidx` with one saved slot beside it, the operations that read, append
// to, sort, rewrite, mark and total an index file, and the rebuild of an
// index from the message files when it is missing.
//
// A message is one file "m_<id>.dat" in its folder's directory: header
// lines, an empty line, the body, every line ending with LF, as the POP3
// server delivered it (dot-unstuffed). A body left on the server is stood
// in for by a placeholder file (fld_placeholder_text). Files are never edited
// in place; a placeholder is replaced whole by the real message.
//
// Flags are comma-terminated words in a record's "_flags" ("new,",
// "unseen,", "rkeep,", "rbody,", "read,", "file,", "replied,",
// "forwarded,", "bad,", "xdel,", "deleted,", "fwd_to_parent,"), tested by
// substring search.
//
// File format: one line per message, each field followed by one TAB, then
// LF. A fetch or copy appends all 24 fields; a rewrite writes the first 23
// (24 with the `extended_index` setting). Fields never hold TAB, CR or LF:
// they become blanks when a field is set. A line is taken when it has at
// least FLD_MIN_PIECES pieces (the text after the last TAB counts as one).
//
// Writing: a rewrite goes to a temporary file made with mkstemp beside
// "index.dat", is flushed to disk and renamed over it, so a reader always
// finds the whole old index or the whole new one. Only a request that has
// proved a session or a login and is not read-only writes (fld_writable);
// any other request sorts and marks in memory only.
//
// Ownership: records and indexes own their texts. A view returned by
// idx_rec::get stays valid until that record is changed or freed; a record
// pointer from fld_getrec until `mainidx` is changed (read, add, kill,
// sort, push, pop).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Fields of a record, in file order (the names are h_names).
enum h_field : int {
    H_ID,           // "_id": local message id, names "m_<id>.dat"
    H_XUIDL,        // "x-uidl": the server's unique id
    H_FLAGS,        // "_flags": flag words, each ending with ","
    H_MSGID,        // "message-id:"
    H_SUBJECT,      // "subject:"
    H_FROM,         // "from:"
    H_LINES,        // "lines:"
    H_TO,           // "to:"
    H_DATE,         // "date:"
    H_CC,           // "cc:"
    H_PRIORITY,     // "x-priority:"
    H_POPHOST,      // "_pophost": host of the delivering account
    H_REMOTE,       // "_remote": "1" while a copy is kept on the server
    H_POPUSER,      // "_popuser": user name at that account
    H_BYTES,        // "bytes:"
    H_CTYPE,        // "content-type:"
    H_CDISP,        // "content-disposition"
    H_SENDER,       // "sender:"
    H_REPLYTO,      // "reply-to:"
    H_ZRFLAGS,      // "zrflags:": child-account routing bits
    H_RESENT_FROM,  // "resent-from:"
    H_CHILD_TO,     // "x-child-to"
    H_POP_PORT,     // "pop_port"
    H_STATUS,       // "status:"
    NHEAD
};

extern const std::array<std::string_view, NHEAD> h_names;

constexpr int IDX_CAPACITY = 10000;          // records room of an index
constexpr int IDX_SPARE = 3;                 // count + spare may not pass capacity
constexpr int FLD_MAX_RECORDS = IDX_CAPACITY - IDX_SPARE + 1;  // 9998
constexpr int FLD_MIN_PIECES = NHEAD - 10;   // a shorter line is skipped
constexpr int FLD_SPLIT_MAX = 90;            // the line splitter's limit
constexpr std::size_t FLD_LINE_MAX = 19999;  // longer lines are cut
constexpr long FLD_FILE_MAX = 256L << 20;    // larger index files are refused
constexpr int FLD_NUM_MIN = -1;              // the held folder
constexpr int FLD_NUM_MAX = 199;             // the last folder slot
constexpr int FLD_RENAME_TRIES = 5;
constexpr int FLD_RENAME_WAIT_MS = 100;

// One message's index record: 24 texts, empty meaning absent. A record
// read from a file views its line in the file's text, which it keeps
// alive; the first change gives it a copy of its own. Copies and moves are
// cheap and safe.
//
// A viewed record is small (32 bytes: a full folder's records fit in a
// few dozen pages) and finds a field by counting TABs from the start of
// its line when asked; a record of its own keeps the offsets of its fields.
class idx_rec {
public:
    idx_rec() = default;
    idx_rec(const idx_rec& o);
    idx_rec(idx_rec&& o) noexcept;
    idx_rec& operator=(const idx_rec& o);
    idx_rec& operator=(idx_rec&& o) noexcept;
    ~idx_rec() = default;

    std::string_view get(int field) const;
    std::string str(int field) const { return std::string(get(field)); }
    bool empty(int field) const { return get(field).empty(); }
    // Sets a field; TAB, CR and LF in the value become blanks.
    void set(int field, std::string_view value);
    // Every field empty.
    void clear();
    // The first nfields() fields as a file line holds them, each followed by
    // TAB; the fields after them are empty.
    std::string_view line() const;
    int nfields() const { return nf_; }
    // The first n fields (n <= nfields()), each followed by TAB.
    std::string_view first_fields(int n) const;
    // Takes the fields of an index line (without its LF); the piece count.
    // With `keep`, the memory that holds the line (and lives as long as the
    // record needs it), the record views the line there; else it copies.
    int parse(std::string_view line, const std::shared_ptr<const char[]>& keep);

private:
    // The texts of a built or changed record (all NHEAD fields once
    // changed), field i starting at off[i], i <= nf_.
    struct owned {
        std::string text;
        std::array<std::uint32_t, NHEAD + 1> off{};
    };
    void make_own();
    // The record's texts become a copy of nf fields (each followed by TAB),
    // padded with empty ones to `to` fields.
    void own_fields(std::string_view fields, int nf, int to);

    std::shared_ptr<const char[]> text_;  // the file text a viewed record points into
    std::unique_ptr<owned> own_;          // set once the record has texts of its own
    std::uint32_t start_ = 0;             // the viewed line: text_ + start_, len_ bytes
    std::uint16_t len_ = 0;
    std::uint8_t nf_ = 0;
    // The record stands where the sort of its index put it (see idx): set
    // by the load and the sort, cleared by any change, never copied.
    bool in_order_ = false;

public:
    bool in_order() const { return in_order_; }
    void set_in_order() { in_order_ = true; }
};

// A loaded index: records in file order (position 0 is the first line).
//
// A sorted index says so: a rewrite of records that stand in the order of
// the user's sort key begins with the line "#sorted<TAB>key<TAB>count<TAB>"
// (fewer pieces than a record, so every reader passes it over). A load
// that finds exactly that many records after it takes them as being in that
// order (an append adds records after them), and the sorted test then
// looks only at the records changed or added since.
struct idx {
    std::vector<idx_rec> records;
    int capacity = 0;  // 0 until the first record, then IDX_CAPACITY
    // The key under which the records marked in order stand in order ("" for
    // none).
    std::string sorted_by;
    int count() const { return static_cast<int>(records.size()); }
};

struct fld_state {
    idx mainidx;       // the folder loaded now
    int curfld = 0;    // folder loaded or rebuilt last; appends go there
    idx pstack;        // the one saved slot of fld_push
    int pstack_fld = 0;
    bool pushed = false;
    bool proved = false;  // a login proved this request (see fld_writable)
    bool too_few_logged = false;
    // The highest id of `mainidx`, once an append has asked for it; unset
    // whenever `mainidx` is replaced.
    std::optional<int> top_id;
};
extern fld_state g_fld;
inline idx& mainidx = g_fld.mainidx;

// Back to the state at process start (tests).
void fld_reset();

// Records.
void rec_copy(idx_rec& dst, const idx_rec& src);

// Appends a copy of rec; the new position, or -1 when the index is full
// (E34). A folder holds at most FLD_MAX_RECORDS records.
int idx_add(idx& index, const idx_rec& rec);
void idx_free(idx& index);

// Moves `mainidx` into the saved slot (mainidx is then empty); fld_pop
// frees `mainidx` and moves the slot back, with its folder as `curfld`.
void fld_push();
void fld_pop();

// Position in `mainidx` of the first record whose "_id" is id, or -1.
int fld_findid(int id);
// The record at pos, or null when pos is outside `mainidx`.
idx_rec* fld_getrec(int pos);
int fld_get_id(int pos);
bool fld_get_remote(int pos);
std::string_view fld_get_uidl(int pos);
// "_id" read as a number.
int rec_id(const idx_rec& rec);

// 1 for a folder number the store can hold (-1 held, 0..199).
bool fld_num_ok(int n);
// Whether this request may change folder files: it has proved a session
// (or a login, fld_proved) and is not read-only.
bool fld_writable();
// Called when a login has proved the user (password or remember-me); the
// proof of a session or login runs the session's `proved` hook (the repair
// after a request that died, repair.h).
void fld_proved();

// Loads folder n's index into `mainidx` (the old contents freed) and makes
// n the current folder. A missing index is rebuilt from the folder's
// message files, or made empty. 1, or 0 with a page error.
int fld_readxov(int n);
// Folder n's totals without loading it: messages, kilobytes of the
// "bytes:" values, unread (no "read,"), unseen ("unseen,"). 1 / 0.
int fld_read_stats(int n, int stats[4]);
// Appends rec to the current folder's file and to `mainidx` with the next
// id, which rec's "_id" becomes; -1 for a duplicate (then every record
// with that Message-ID gets "rkeep,") or a failure. The next id is
// `xnextid`, raised past every id of the folder's index and past every
// message file already there: the counter lives in the settings, which a
// request that died did not save, and an id handed out twice would make
// a record show another message.
int fld_addxov(idx_rec& rec);
// The parts of fld_addxov, for callers that append many records in one
// write: the duplicate test (1 for a duplicate, whose Message-ID then
// marks "rkeep,"); the new id and the record in `mainidx` (-1 when the
// folder is full or the request may not write; without skip_taken the
// caller places the message file itself and moves past a taken name); the
// lines (fld_format_line of each) appended to folder n's file in one
// write, 1 / 0 (E35). A durable append is on disk, with the folder
// directory's entries, when it returns.
int fld_isdup(const idx_rec& rec);
// Whether two records stand for one message: the same non-empty
// Message-ID, and UIDL, host and user equal wherever both have one.
bool fld_same_message(const idx_rec& a, const idx_rec& b);
int fld_addxov_mem(idx_rec& rec, bool skip_taken = true);
// The duplicate test of a batch that appends to `mainidx` as it goes: for
// each record what fld_isdup gives (the "rkeep," marks included), found
// through the Message-IDs instead of a pass over the index per record.
// Made when the destination is loaded; `added` after each record appended
// to `mainidx`, which must change in no other way meanwhile.
class fld_dups {
public:
    fld_dups();
    int isdup(const idx_rec& rec);
    void added();

private:
    std::unordered_map<std::string, std::vector<int>> by_msgid_;  // positions in `mainidx`
};
int fld_append_lines(int n, std::string_view lines, bool durable = false);
// Rewrites folder n's file from `mainidx`, leaving out records flagged
// "deleted,". 1, or 0 (the old file stays).
int fld_write(int n);
// Marks the record deleted (dropped at the next rewrite); fld_killrec also
// removes it from `mainidx` at once. 1 / 0.
int fld_delrec(int pos);
int fld_killrec(int pos);
// Removes every record flagged "deleted," from `mainidx`; the count.
int fld_purge_deleted();

// Sorts by an h_names entry or "datetime"; a leading "-" sorts ascending,
// none descending. Keys are computed once per sort.
void idx_sort(idx& index, std::string_view key);
// 1 when already in that order (or nothing to sort by), 0 otherwise.
int idx_sorted(const idx& index, std::string_view key);
// Marks an index that idx_sorted found in the order of a key as being in
// it, so that a rewrite says so; false when it was marked so already or the
// key sorts nothing.
bool idx_mark_sorted(idx& index, std::string_view key);

// Parses one index line (without its LF) into rec; the piece count (the
// text after the last TAB counts as a piece).
int fld_parse_line(std::string_view line, idx_rec& rec);
// The index line of rec with its first nfields fields and LF.
void fld_format_line(const idx_rec& rec, int nfields, std::string& out);

// ---------------------------------------------------------------- flags, message files

constexpr std::size_t FLAGS_MAX = 510;            // "_flags" text
constexpr std::size_t MSG_HEAD_LINE_MAX = 510;    // header line read by the rebuild
constexpr std::size_t PLACEHOLDER_MAX = 8192;     // a larger file is never a placeholder
constexpr int REBUILD_LIST_MAX = 100000;          // names listed by the rebuild
inline constexpr std::string_view PLACEHOLDER_FLAGS = "Tarvel_flags: rbody,";

// Flag words. flag_add puts a missing word in front (at most FLAGS_MAX
// characters in all); flag_remove cuts the first occurrence out and
// returns 1, or 0 when absent.
void flag_add(std::string& flags, std::string_view word);
int flag_remove(std::string& flags, std::string_view word);
// The same on a record's "_flags".
void flag_add(idx_rec& rec, std::string_view word);
int flag_remove(idx_rec& rec, std::string_view word);
bool flag_has(const idx_rec& rec, std::string_view word);

// Path of message id's file in folder n.
std::string fld_item(int folder, int id);

// The text of a placeholder file for rec with one explanation line.
std::string fld_placeholder_text(const idx_rec& rec, std::string_view explanation);
// 1 when a file's whole text is a placeholder as fld_placeholder_text writes
// it: its header block is exactly Subject, Date and From lines (each
// optional), the placeholder flag line, then one explanation line.
bool fld_is_placeholder(std::string_view text);

// Removes a file, taking its size off the disk use (recounted from the
// folders when it would go below 0). 0 when removed, as remove(3).
int fld_remove_file(const std::string& path);
// Disk use from the totals of every named folder.
void fld_recalc_diskuse();

// Takes one header line of a message into rec: matched against the
// h_names entries from "x-uidl" on (never a "_" field or "pop_port"),
// "priority:" into "x-priority:", the first header of a name counting; a
// continuation line is appended to the field the line before it filled.
// `last` carries that field from line to line (-1 at the start).
void rec_header_line(idx_rec& rec, std::string_view line, int& last);
// Fills rec from the header lines of an open message file: each line
// matched against the h_names entries from "x-uidl" on (never a "_" field
// or "pop_port"), "priority:" into "x-priority:", the first header of a
// name counting, continuation lines appended to the header they follow. The flag words of a "Tarvel_flags:"
// line that a message may carry (never "rbody," "new," "deleted," "rkeep,"
// or "fwd_to_parent,") go into mail_flags.
void rec_from_headers(int fd, idx_rec& rec, std::string& mail_flags);

// What a message file holds for the rebuild (fld_rec_from_file).
enum class fld_file { unreadable, placeholder, message };
// The record a rebuild makes of message file `path` with id `id`: its
// headers, its size (also in `size`), the flags its "Tarvel_flags:" line
// may bring, and the current POP account; a placeholder file (its body is
// on the server) and a file that cannot be read make no record.
fld_file fld_rec_from_file(const std::string& path, int id, idx_rec& rec, long long& size);
// Builds folder n's index from its message files into `mainidx` and writes
// it (when the request may write); the total bytes of the files indexed.
long fld_idx_rebuild(int n);
