// The user settings record: everything the system remembers about the
// current user between requests (options, folders, POP3 accounts, filter
// rules, sender lists, counters and session fields), and the line format of
// "user.dat" and "default.dat" that it is read from and written to.
//
// One record per process (the current user, `xuser`), read everywhere as
// `g_user` and changed only through the functions below (see user_record).
// Texts are owned by the record; an empty text stands for "unset". Loading
// and saving under the per-user lock is userio.h.
#pragma once

#include "litem.h"
#include "nlib.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

constexpr int POP_MAX = 6;        // POP3 account slots 0..5; slot 0 is the login
constexpr int RULE_MAX = 1000;    // filter rules 0..999
constexpr int FLD_MAX = 200;      // folder slots 0..199
constexpr int UFROM_MAX = 30;     // recent addresses
constexpr std::size_t UFROM_TEXT_MAX = 511;    // an address text added; a list added at once
constexpr std::size_t USER_ID_MAX = 511;       // `xuser`, `xpophost`
constexpr std::size_t USER_KEY_MAX = 511;      // key of a settings line
constexpr std::size_t XSIG_MAX = 3998;         // signature read limit
constexpr std::size_t NM_SOUND_MAX = 255;
constexpr std::size_t DFLT_KEY_MAX = 200;
constexpr std::size_t DFLT_REPLY_MAX = 510;    // read limit
constexpr std::size_t DFLT_REPLY_EXPAND_MAX = 509;  // after "$(pophost)"
constexpr std::size_t DFLT_REPLY_USER_MAX = 508;    // after "$(user)"
constexpr std::size_t REAL_NAME_MAX = 510;
constexpr std::size_t REMOTE_ADDR_MAX = 510;
constexpr std::size_t DEFAULT_VALUE_MAX = 2046;  // a "default.dat" value after "%%user%%"
constexpr std::size_t USER_LINE_MAX = 1 << 20;   // longest settings line read
constexpr long DISKUSE_MAX = 2147483647L;        // `xdiskuse` is an int

struct user_settings {
    std::string xuser;     // user id: login name, "@", POP3 host
    std::string xpophost;  // POP3 host of the login

    // POP3 account slots, parallel arrays. A slot without a host has no
    // value in xpop_name (an empty host is a present but empty value).
    std::array<std::optional<std::string>, POP_MAX> xpop_name;
    std::array<std::string, POP_MAX> xpop_user, xpop_pass, xpop_reply, xpop_port;
    std::array<int, POP_MAX> xpop_del{};
    int xpop_cur = 0;

    // Filter rules, parallel arrays; nxrules is one more than the highest
    // slot set.
    nl_lazy_array<std::string, RULE_MAX> xrule_hdr, xrule_contains, xrule_action, xrule_folder,
        xrule_addr;
    std::array<int, RULE_MAX> xrule_case{};
    int nxrules = 0;

    // Folder names by number (no value = no folder); nxfld is one more
    // than the highest number set.
    std::array<std::optional<std::string>, FLD_MAX> xfld_name;
    int nxfld = 0;
    int xwaste = 0, xcopyfld = 0;
    std::string xwastename, xcopyname;

    // Sender lists and child accounts.
    litem_list accept_from, reject_from, children;

    // Recent addresses ("from" lines) and the next slot to fill.
    std::array<std::string, UFROM_MAX> ufrom;
    int atfrom = 0;

    std::string xsig, uaddress, usex, child_edit, parent, nm_sound, next_item, prev_item;
    std::string uvar1, uvar2, uvar3, uvar4;
    std::string xdflt_key, xdflt_reply, xdomain, xreal_name, abook_only, xadd_book, sort_on;
    std::string xremote_addr, addr_books, gaddr_books;

    int gutokc = 0, xpopall = 0, v_font = 0, v_myfrom = 0, uage = 0, umax_attach = 0;
    int xrefresh = 0, gnnew_sl = 0, xautoadd = 0, xautoadda = 0;
    int xpage_size = 10, wml_xpage_size = 5;
    int v_headers = 0, v_inline = 0, v_asis = 0;
    int v_exec = 0;  // this request's view option: remote images of HTML mail load (not saved)
    int xfetch_last = 0, rejected = 0, xlast_login = 0, xll = 0, xcookie = 0, xlog_time = 0;
    int xfolder = 0, xdstfld = 0, grdst = 0, xdiskuse = 0, xmsgs = 0;
    int xdiskquota = 0, xmax_download_kbytes = 0, xmax_download_msgs = 0, xnextid = 0;
    int xcopyself = 0, xautocc = 0, xrmove = 0, xnosortpick = 0, xnosortaddr = 0;
    int xwysiwyg = 0, xaddsig = 0, xtcode = 0, old_xtcode = 0, xsends = 0, xsend_day = 0;
    // The login-page code last accepted (the replay guard of the login
    // form); the session code xtcode is drawn by the server. A file without
    // an "ltcode" line takes its "tcode", which older versions used for both.
    int xltcode = 0, old_xltcode = 0;
    int body_limit = 0;

    bool g_sw = false;   // write "sw 1": the next request skips the idle time-out
    bool g_xsw = false;  // the file read had "sw"
    bool gbad = false;   // the session check failed for this request

    int ui_changed = 0;  // the record changed and must be written

    // The mail domain of this request, once the login or a "domain" line
    // set one (not saved as such: "domain" is xdomain).
    std::optional<std::string> mail_domain;
};
// The record as the modules of the user layer change it; every other
// module reads it as g_user and changes it through the functions of this
// layer (the layer check refuses the name user_record outside it, tests
// aside).
extern user_settings user_record;
inline const user_settings& g_user = user_record;

// Back to the state at process start (tests).
void user_reset();

// Parses a "folder" value: number, blank, name. 1 when stored.
int user_add_folder(std::string_view value);
// Parses a "pophost" value: slot number, blank, tab-separated fields.
int user_add_pophost(std::string_view value);
// Parses a "rule" value: slot number, blank, tab-separated fields.
int user_add_rule(std::string_view value);
// Adds the text unless it has no bare address or the list already holds
// an entry with the same bare address.
void user_add_newaddr(litem_list& list, std::string_view text);

// Local part of a user id: cut at the second "@" when there are two, else
// at the first.
std::string user_only(std::string_view id);
// user_only less the lengths of the prefix and suffix settings.
std::string user_only_ns(std::string_view id);

// The mail domain: the one set for this request (its "$pophost" taken as
// the current account's host), else the `domain` setting (the same
// "$pophost" rule), else this host's name.
std::string user_domain();
void user_set_domain(std::string_view text);
// The port of account slot n as the user file and index records write it:
// the slot's own (slots 1..5), else the `port` setting, else "110".
std::string user_pop_port(int n);

// Adds delta bytes to the disk use, kept within the range of an int, and
// marks the record changed.
void user_add_diskuse(long long delta);

// The recent addresses (`ufrom`, saved as "from" lines in slot order):
// UFROM_MAX slots and the one the next new address takes (`atfrom`: it
// starts after the entries read, wraps to slot 0 past the last and then
// replaces the oldest). An entry is the address text as added, display
// name and all; two entries are one address when their bare addresses
// agree without letter case, and the list never holds one address twice.
// Empty slots may lie between entries; readers skip them.

// The pieces of a comma-separated address list (a copy cut to
// UFROM_TEXT_MAX characters); commas inside double quotes or a comment in
// parentheses separate nothing, so "Smith, J" <j@x> stays one piece.
std::vector<std::string> user_from_list(std::string_view list);
// An address text as a list keeps it: control characters (a line end would
// start another settings or book line) made blanks, white space removed
// from both ends, at most UFROM_TEXT_MAX characters.
std::string user_from_text(std::string_view text);
// Empties every slot; `atfrom` stays where it is.
void user_clear();
// Adds every address of a comma-separated list (user_from_list). `changed`
// non-zero marks the user settings changed when an address is stored.
void user_addfrom(int changed, std::string_view list);
// Adds one address text, as user_from_text gives it.
void user_addfrom1(int changed, std::string_view text);
// Stores the text unless it holds no "@", has no bare address, or the
// list already holds that address.
void user_addfrom2(int changed, std::string_view text);

// Multi-line texts on one line: LF as "\n", backslash doubled, CR dropped.
std::string user_cr_encode(std::string_view text);
std::string user_cr_decode(std::string_view text);

// The read limit of a key's text in the key table (npos: none): a longer
// value loses its end when the file is read back.
std::size_t user_key_limit(std::string_view key);

// Number of the folder of that name (exact first, then without letter
// case); -1 when there is none.
int user_fld_find(std::string_view name);

// A tab-separated field: tab, CR and LF become blanks.
std::string user_tab_field(std::string_view text);
// A user-variable name that may be written as a key: letters, digits, "_".
bool user_var_name_ok(std::string_view name);

// State of one file read: the last "has_checksum" value (0 when absent),
// the last "checksum" value (-1 when absent), and the bare addresses of the
// accept, reject and child lists, so that each "af:", "rf:" or "ch:" line
// is checked against its list in constant time.
struct user_line_counts {
    int has_checksum = 0;
    int checksum = -1;
    bool seeded = false;
    bool ltcode_seen = false;
    std::array<std::unordered_set<std::string>, 3> bare;
};
// Reads one settings line (without its line end) into the record.
// `from_default` applies the "%%user%%" substitution of "default.dat".
void user_read_line(std::string_view line, bool from_default, user_line_counts& counts);

// The whole file text of the record in the file's order; returns the
// number of lines, both checksum lines counted. `remote_addr` is the client
// address of this request, `now` the time of writing. As the file records
// them, "$(pophost)" in the default reply address is expanded in the record
// and `xpop_cur` becomes 0 when its slot is not written.
int user_format(std::string& out, std::string_view remote_addr, long now);

// ---------------------------------------------------------------- changes
//
// Outside the user layer the record changes only through these functions.
// A change that must reach "user.dat" marks the record changed (saved at
// the request end); those that say "not marked" leave that to the caller,
// as a request may change a field for itself alone.

// Marks the record changed, or unchanged (nothing of it is then saved).
void user_changed();
void user_unchanged();

// The session or login of this request failed (the pages then carry no
// token), or holds again. Not marked.
void user_set_bad(bool bad);
// The user id and the POP3 host of a login. Not marked.
void user_set_id(std::string_view id);
void user_set_pophost(std::string_view host);
// The stored mail domain (the "domain" line). Not marked.
void user_set_xdomain(std::string_view domain);

// Every account slot empty, with the delete-after-fetch flag del (the
// driver's start).
void user_accounts_reset(int del);
// Slot n's host, POP user, password and delete flag; the current slot.
// Not marked.
void user_set_pop_host(int n, std::string_view host);
void user_set_pop_user(int n, std::string_view user);
void user_set_pop_pass(int n, std::string_view pass);
void user_set_pop_del(int n, int del);
void user_set_pop_cur(int n);

// The session codes: the one of this login, the login-page code accepted
// last, both back to what the file held. Not marked.
void user_set_tcode(int code);
void user_set_ltcode(int code);
void user_restore_codes();
// The check-cookie number stored for the session (0: none). Not marked.
void user_set_utokc(int number);

// The current folder, the destination of moves, the destination of a
// replied-to message. Not marked.
void user_set_folder(int n);
void user_set_dstfld(int n);
void user_set_rdst(int n);
// Folder n has no name any more (its files stay): it is neither current
// nor the destination. Not marked.
void user_fld_forget(int n);
// Folder n's new name. Not marked.
void user_fld_rename(int n, std::string_view name);
// The messages before and after the one shown (ids, "" for none). Not
// marked.
void user_set_neighbours(std::string_view next, std::string_view prev);

// An id is taken: the next one handed out comes after it. Not marked.
void user_note_id(int id);
// The disk use in bytes, kept within 0..DISKUSE_MAX; marked.
void user_set_diskuse(long long bytes);
// Names the trash folder and finds its number among the folders read (-1
// when there is none of that name).
void user_set_waste(std::string_view name);

// Counters of the fetch: a message rejected on the server; n messages
// listed in the inbox (marked when n is not 0); the new messages since the
// last look at the list back to 0 (not marked); the time of the last
// fetch (marked); the last login seen (marked).
void user_count_rejected();
void user_count_listed(int n);
void user_reset_new_count();
void user_set_fetch_last(int when);
void user_seen_last_login();
// The recipients sent to on day yday (0 when the count is of another day).
int user_sends_on(int yday);
// n more recipients sent to on day yday (a count of another day starts
// again). Marked.
void user_count_sends(int yday, int n);

// Options of the pages. Not marked, except the page sizes, marked when
// they change.
void user_set_page_size(int n, bool wml);
void user_set_view(int font, int inline_parts, int asis, int headers, int exec);
void user_set_v_exec(int exec);
void user_set_v_font(int font);
void user_set_v_inline(int inline_parts);
void user_set_v_myfrom(int myfrom);
void user_set_body_limit(int limit);
void user_set_sort_on(std::string_view key);
void user_set_send_flags(int copyself, int addsig, int autocc);
void user_set_copyself(int copyself);
void user_set_autocc(int autocc);
void user_set_rmove(int rmove);
void user_set_dflt_reply(std::string_view reply);
void user_set_dflt_key(std::string_view key);
void user_set_refresh(int seconds);
// A compose view: the next request is spared the idle time-out ("sw").
// Marked.
void user_mark_compose();
// User variable uvar1..uvar4 (i 1..4; "-" empties it); marked.
void user_set_uvar(int i, std::string_view value);
// The user address; marked when mark is set.
void user_set_uaddress(std::string_view address, bool mark);
// A sender goes on the reject list (once per bare address). Not marked.
void user_add_reject(std::string_view sender);
// The address books of the pick page: the personal books (`addr_books`),
// the group books (`gaddr_books`), the one book the recipient pick list
// shows (`abook_only`), the automatic book (`xadd_book`), and whether the
// recipients of a send go to the recent addresses and to that book
// (`xautoadd`, `xautoadda`). Not marked.
void user_set_addr_books(std::string_view list);
void user_set_gaddr_books(std::string_view list);
void user_set_abook_only(std::string_view name);
void user_set_add_book(std::string_view name);
void user_set_autoadd(int recent, int book);

// The options page. Not marked: the page's save marks the record once.
// An account slot's reply address and port text.
void user_set_pop_reply(int n, std::string_view reply);
void user_set_pop_port(int n, std::string_view port);
// Filter rule i (0..RULE_MAX-1) as a whole, and the count of rules.
void user_set_rule(int i, std::string_view hdr, std::string_view contains, std::string_view action,
                   std::string_view folder, std::string_view addr, int iscase);
void user_set_nxrules(int n);
// The accept (reject false) or reject list in place of the one there; or
// the one there turned around (as the file keeps it, a list read and
// written again comes back in the other order).
void user_set_senders(bool reject, litem_list list);
void user_turn_senders(bool reject);
// The flags of the list and compose pages the options page sets.
void user_set_list_flags(int nosortpick, int nosortaddr, int popall, int wysiwyg);
void user_set_real_name(std::string_view name);
void user_set_nm_sound(std::string_view sound);
void user_set_sig(std::string_view sig);
void user_set_usex(std::string_view text);
void user_set_uage(int age);
void user_set_download_limits(int kbytes, int msgs);
