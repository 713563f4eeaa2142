// Address books: the user's personal books ("<name>.abk" in the user
// directory, named in the setting `addr_books`) and the group books other
// users publish (their personal books named "public_<part>", read through
// the reference "<owner id>/<part>" of the setting `gaddr_books`).
//
// A book is plain text, one line each: a nickname line ("nick = value",
// blanks or tabs around the "=", the value one address or several joined
// by commas) or a bare address (as the automatic address book appends
// them). Books are loaded once per request into a cache of
// ABOOK_CACHE_MAX personal and as many group books; the cached text is
// kept as the request's view of the book and follows this request's own
// writes. Texts returned by reference stay valid until abook_reset.
//
// A load that fails reads as an empty book (the error is shown); a load
// creates nothing, also for an owner or a book that does not exist.
// Books are written whole through a temporary file and a rename, never
// in a request that may not write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t ABOOK_NAME_MAX = 100;       // a book name from a form
constexpr int ABOOK_CACHE_MAX = 20;               // books of each kind one request loads
constexpr std::size_t ABOOK_LINE_MAX = 511;       // a line of abook_nline; a look-up result
constexpr std::size_t ABOOK_NICK_MAX = 511;       // the nickname looked up
constexpr std::size_t ABOOK_LIST_MAX = 511;       // `addr_books`, `gaddr_books` as read
constexpr std::size_t ABOOK_LINES_MAX = 10000;    // lines of a book written
constexpr std::size_t ABOOK_FILE_MAX = 8u << 20;  // a book file read
constexpr std::size_t FIX_LOCAL_WORK = 2048;      // work buffer of abook_fix_local
// The characters no book name from a form may hold (the last is NUL).
constexpr std::string_view ABOOK_NAME_REFUSED("/\\:,.'\"\0", 8);

// Forgets every loaded book (tests; a request loads each book once).
void abook_reset();

// The pieces of a book list (`addr_books`, `gaddr_books`): a copy cut to
// ABOOK_LIST_MAX characters split at "," and LF, each without surrounding
// blanks, tabs and CR; empty pieces are left out.
std::vector<std::string> abook_list(std::string_view list);

// A personal book name as the loader takes it: not empty, and without
// "/", "\" or ":" (the pick page refuses more, abook_name_ok).
bool abook_loadable(std::string_view name);
// A book name that the pick page accepts: none of / \ : , . ' " and at
// most ABOOK_NAME_MAX characters.
bool abook_name_ok(std::string_view name);

// The text of the user's book `name` ("" for an empty name or a book that
// is not there). A name abook_loadable refuses gives the page error
// "Invalid address book name %s" and "".
const std::string& abook_addr_book(std::string_view name);
// The text of the group book of reference `ref` ("owner/part"; a part that
// begins "public_" loses it). "" for a reference without "/" or without a
// part, and for a refused one: the owner is a user id (its directory is
// found as every user's is), the part holds no "/", "\", ".." or control
// character.
const std::string& abook_gaddr_book(std::string_view ref);
// Checks that every reference of a comma-separated list names a group
// book that can be read; none when all can (or the list is empty), else
// the text that says which one cannot.
std::optional<std::string> abook_gaddr_book_check(std::string_view list);

// The value of a nickname: the first nickname line of that nickname in the
// personal books (list order), then in the group books. The nickname is
// taken without surrounding blanks and tabs, at most ABOOK_NICK_MAX
// characters; the value without leading blanks, at most ABOOK_LINE_MAX.
std::optional<std::string> abook_find(std::string_view nickname);

// The lines of a book text in turn, without their LF, each cut to
// ABOOK_LINE_MAX characters; a last line without LF counts.
//   abook_nline next(text); while (auto line = next()) ...
// Lines are views into the text, which must outlive the reader.
class abook_nline {
public:
    explicit abook_nline(std::string_view text) : text_(text) {}
    std::optional<std::string_view> operator()();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A book text as it is written: CR dropped, empty lines dropped, at most
// ABOOK_LINES_MAX lines (the first ones; *cut is set when there were
// more), each ending in LF, sorted without letter case (strcmpnc) unless
// the user keeps the order (`xnosortaddr`).
std::string abook_addr_book_sort(std::string_view text, bool* cut = nullptr);
// Writes the book `name` from `text` (sorted as above) in place of the
// old one; nothing when the text is what the book already holds. 1 when
// the book holds the text (also for an empty name), 0 when it could not
// be written: the old book is kept and the page says why.
[[nodiscard]] int abook_addr_book_write(std::string_view name, std::string_view text);
// Appends one line to the book `name` (the automatic address book) and to
// the request's view of it. 1 when appended, 0 with the error shown.
[[nodiscard]] int abook_append(std::string_view name, std::string_view line);
// Removes the book's file; 1 when it is gone (or was never written), 0
// with "Cant delete %s" shown.
[[nodiscard]] int abook_del(std::string_view name);

// Completes a recipient list: each piece (ended by "," or ">" outside
// double quotes and comments) that holds no "@" becomes its book value,
// or gets "@" and the mail domain. At most size - 1 characters.
std::string abook_fix_local(std::string_view list, std::size_t size);
