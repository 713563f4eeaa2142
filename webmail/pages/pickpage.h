// The address-book page ("pick": edit, rename by saving under a new name,
// delete a personal book; name group books; edit the recent addresses and
// the automatic address book) and the pick lists of recipients that the
// compose pages offer.
//
// The pick lists are option lists built into template variables: a list
// begins with the "(none)" entry and each further entry is
// `</option>\n<option value="...">label`, value and label escaped, a whole
// entry or none (the template closes the last one). A list holds at most
// `pick_abook_max` x PICK_ENTRY_BYTES bytes.
//
// Every change the page makes needs a request that may write (session
// proved, the user's lock held); the driver lets only a posted form of
// this site with the session token ask for one.
#pragma once

#include <cstddef>
#include <string_view>

struct litem;

constexpr std::size_t PICK_VALUE_MAX = 511;      // an option's value, before escaping
constexpr std::size_t PICK_LABEL_MAX = 40;       // an option's label, before escaping
constexpr std::size_t PICK_BOOK_NAME_MAX = 90;   // a book's name in a selection list
constexpr std::size_t PICK_ENTRY_BYTES = 80;     // list bytes per `pick_abook_max`
constexpr std::size_t PICK_STOP_MARGIN = 10;     // a list this close to its size is full
constexpr std::size_t LADDR_VALUE_MAX = 99;      // an option's value in pickpage_laddr_picklist
constexpr std::size_t LADDR_LIST_MAX = 8000;     // the list of pickpage_laddr_picklist

// `addr_books` and `addr_booksa`: the user's books with `abook_only` and
// `xadd_book` selected; the variable `abook_only`; `abook_names`: the
// books as whole options, the open one (`abook_edit`) selected.
void pickpage_abooks_picklist();
// `toedit` (the recent addresses, one a line, for editing), `autoadd` and
// `autoadda` ("checked" or "").
void pickpage_user_editlist();
// `topick`: the recent addresses.
void pickpage_topick();
// `tolist`: the recent addresses (unless `no_pick_in_tolist`), the help
// address, the lines of the personal books (`abook_only` alone when set)
// and of the group books, at most `pick_abook_max` book lines.
void pickpage_user_picklist();
// An option list of the entries of a list into the variable `variable`,
// after the prompt "(select child)".
void pickpage_laddr_picklist(std::string_view variable, const litem* list);
// The three lists of the recent addresses and books every compose page
// offers: pickpage_user_picklist, pickpage_user_editlist, pickpage_topick.
void pickpage_lists();

// Handlers; each returns 0 when the session check fails, else 1.
int f_pick();        // the pick page
int f_edit_abook();  // the pick page with the book `abook_edit` opened
int f_del_abook();   // deletes the book `abook_edit`, then the pick page
int r_pick();        // saves the pick page

// The sender of the message shown ("h_from") into the recent addresses,
// or into the automatic address book; then the message again (a form with
// "item") or the pick page. 0 when the request may not change them.
int r_addfrom();
int r_addfroma();

// Installs the book text of the "%%abook%%" directive.
void pickpage_install();
