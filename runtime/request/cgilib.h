// CGI request variables and uploads: the query store (from QUERY_STRING or
// the "-query" text) and the form store (the POST body, URL-encoded or a
// multipart form), each at most CGI_STORE_MAX entries, and up to four file
// uploads written to temporary files made with mkstemp (mode 0600), which
// every request end removes again.
//
// The stores live for the process; a reference returned by a look-up stays
// valid until that entry is replaced (form_put, query_put) or cgi_reset. Look-ups take the first entry of a name. No stored name or
// value holds a NUL: each is cut at its first one, so a name that a caller
// later gives an extension cannot lose it on the way to the system.
//
// The body is read from g_req.mystdin (reqstate.h); tests and the fuzz
// target point it at a memory stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct link_list;
struct litem;

constexpr std::size_t CGI_QUERY_MAX = 2048;      // longer query: "Hacking attempt"
constexpr std::size_t CGI_QUERY_COPY = 9999;     // copy of the query that is split
constexpr std::size_t CGI_QWORD_MAX = 1999;      // one query word
constexpr std::size_t CGI_NAME_MAX = 511;        // a variable name
constexpr std::size_t CGI_FORM_WORD_MAX = 262144; // one raw URL-encoded body word
constexpr int CGI_STORE_MAX = 999;               // entries of each store
constexpr int CGI_SLOTS = 4;                     // upload slots
constexpr std::size_t CGI_SLOT_TEXT_MAX = 511;   // fname, a_type, a_name
constexpr std::size_t CGI_MIME_LINE_MAX = 400;   // one read of a multipart body
constexpr std::size_t CGI_VALUE_MAX = 59999;     // value of a multipart field
constexpr std::size_t CGI_VALUE_FULL = 59600;    // no more lines appended past this
constexpr std::size_t CGI_QUOTE_MAX = 511;       // get_quote result
constexpr std::size_t CGI_PAIR_MAX = 511;        // form_get_pair name and value
constexpr std::size_t CGI_LOG_LINES_MAX = 100;   // multipart body text logged per part
constexpr std::size_t COOKIE_NAME_MAX = 99;      // a cookie's name and "="
constexpr std::size_t COOKIE_VALUE_MAX = 99;     // a cookie's value

struct upload_slot {
    std::string fname;   // temporary file path, made once per request ("" none)
    std::string a_type;  // MIME type sent for the part
    std::string a_name;  // file name sent by the browser
};

struct cgi_state {
    std::vector<std::pair<std::string, std::string>> query;  // name, value
    std::vector<std::pair<std::string, std::string>> form;
    std::array<upload_slot, CGI_SLOTS> uploads;
};
extern cgi_state g_cgi;

// Empties both stores and the upload slots (tests; files are left alone).
void cgi_reset();

// The environment variable, or "" when unset.
std::string mygetenv(const char* name);
// The value of a request cookie (HTTP_COOKIE), or "" (a name is matched only
// at the start of a cookie, never inside another cookie's name).
std::string get_cookie(std::string_view name);

// Parses the query string; 0 when it is longer than CGI_QUERY_MAX (nothing
// stored), else 1 (also when there is no query).
[[nodiscard]] int query_get();
// Reads the POST body (CONTENT_LENGTH bytes of g_req.mystdin), URL-encoded
// or multipart as CONTENT_TYPE says; returns 1.
int form_get();

// First query variable of the name; "" or null when absent.
const std::string& query_find(std::string_view name);
const std::string* nquery_find(std::string_view name);
// First form variable of the name, else the query variable.
const std::string& form_find(std::string_view name);
const std::string* nform_find(std::string_view name);
// The same for the name followed by the decimal number i.
const std::string& form_findi(std::string_view name, int i);
const std::string* nform_findi(std::string_view name, int i);
// Form store only (no query fallback); "" when absent.
const std::string& form_find_i(std::string_view name, int i);
// The form variable of that name from the POST body alone (never the query
// string, which reaches logs and other sites); "" when absent.
const std::string& form_only(std::string_view name);
// Full name of the first form variable that begins with prefix; null when none.
const std::string* form_findn(std::string_view prefix);
// 1 when a field value holds "on" or "ON" anywhere (so "none" and
// "button" count too): how every check box of a form is read.
bool cgi_on(std::string_view value);
// cgi_on of the field's value.
bool form_true(std::string_view name);
// 1 when the request variable `name`, or `name` followed by ".x" (an image
// button), is non-empty: the button is pressed. Logs "p=%s" with the name
// that matched.
int ispressed(std::string_view name);
// form_findi's value contains "on".
bool form_truei(std::string_view name, int i);
// When the request variable exists, replaces list by the non-empty lines
// of its value (split at CR and LF), each pushed at the front, so the list
// is reversed; 1. 0 when the variable is absent (list left as it was).
int form_get_list(std::string_view name, std::unique_ptr<litem>& list);
// Empties list (its items deleted), then adds each non-empty line of the
// last form value of the name (else of the query value) as a new text.
void form_find_list(std::string_view name, link_list* list);
// Replace the first entry of the name or append one while the store holds
// fewer than CGI_STORE_MAX; form_put reports a full store, query_put not.
void form_put(std::string_view name, std::string_view value);
void query_put(std::string_view name, std::string_view value);
int form_n();
// Copies the name and value of form entry i (at most CGI_PAIR_MAX each);
// &name, or null for an i outside the store.
const std::string* form_get_pair(int i, std::string& name, std::string& value);
// A query text with the value of every password field replaced by "****",
// for log lines.
std::string cgi_mask_query(std::string_view query);

// Logs every query entry ("query_log: %d %s =  %s"); password values masked.
void query_log();
// Sets every name of `clear_uvars` (split at ',' and blank) that begins with
// the `user_prefix` setting to the empty text; the count.
int clear_vars();
// Copies every form (query) variable whose name begins with `user_prefix`
// into the template variable of that name, with the request mark; the count.
int form_user_prefix();
int query_user_prefix();
// Texts of upload slot i (an i outside 0..3 means slot 0). attach_fname is
// the temporary file made for the slot in this request, "" when none.
const std::string& attach_fname(int i);
const std::string& attach_type(int i);
const std::string& attach_name(int i);
// Removes every upload file this request made. A handler that uses an
// upload reads it within its request; every request end calls this, and
// so may a signal handler (only unlink on paths kept in fixed buffers).
void cgi_remove_uploads();

// Every '+' becomes a blank.
void plustospace(std::string& text);
// Decodes each '%' and two following characters, which count as hex digits
// without a check; a '%' with fewer than two characters after it stays.
// The result may hold NUL bytes.
void unescape_url(std::string& text);
// Removes every CR.
void convert_crlf(std::string& text);
// Cuts the text before the first stop character off the front of line (at
// most max-1 characters for getword) and leaves the rest after the stop
// character in line.
std::string getword(std::size_t max, std::string& line, char stop);
std::string makeword(std::string& line, char stop);
// The parameter value at the start of text: inside double quotes, or up to
// the first blank, ';', ',' or newline; at most CGI_QUOTE_MAX characters.
std::string get_quote(std::string_view text);
