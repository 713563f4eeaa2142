// The rows of the three list blocks of a page and the header variables of
// the message page. The template engine collects a row template between
// "%%begin_list%%" and "%%end_list%%" (messages of the folder shown),
// "%%begin_flist%%" and "%%end_flist%%" (the user's folders) and
// "%%begin_rules%%" and "%%end_rules%%" (filter rules) and calls the
// renderers here at the block's end; each sets the row's variables,
// substitutes them into a copy of the row template and writes it.
//
// Every value that comes from a message (subject, names, addresses, dates,
// sizes, status and priority words, content type, charset) reaches the
// page decoded from its encoded words and HTML-escaped; so do folder
// names and rule texts of the user's settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t ROW_MAX = 9999;          // a row template and a row
constexpr std::size_t ROW_LINK_MAX = 511;      // each link of a row
constexpr std::size_t ROW_CHOICE_MAX = 90;     // one choice of an option list
constexpr std::size_t RULE_FOLDERS_MAX = 9488; // folder options stop past this
constexpr std::size_t ITEM_HEAD_MAX = 511;     // one header text of the message page
constexpr std::size_t ITEM_CHARSET_MAX = 99;   // `g_charset`
constexpr int PAGE_SIZE_MAX = 9998;            // rows of one list page at most

struct rows_state {
    // The top position of the list page as the folder list page chose it
    // (kept inside the index); unset: the form's `upto`.
    std::optional<int> upto;
};
extern rows_state g_rows;

void rows_reset();

// The message rows of the page (`mainidx`, from the top position down).
void rows_show_list();
// One row per folder with its totals; sets f_tmsgs, f_tunread, f_tnew and
// f_tsize and the user's disk use from them.
void rows_show_flist();
// One row per filter rule and four empty rows for new ones.
void rows_show_rules();
// The header variables of the message in `msg_buf` (the message page, the
// reply and forward pages); writes the HTTP header with the message's
// charset.
void rows_init_item();
// Installs the three row renderers as the template engine's hooks.
void rows_install();

// The page size of the list in this output mode, kept within
// 1..PAGE_SIZE_MAX (0 or less gives the default: 10, or 5 for WML).
int rows_page_size();
// The display name of an address header ("Ann Example" of
// "Ann Example <ann@example.org>").
std::string rows_from_name(std::string_view text);
// 1 when the text holds only blanks, tabs, CR and LF (or nothing).
int rows_whitespace(std::string_view text);
// A charset name as the message gives it, kept to token characters
// (letters, digits and !#$%&'*+-.^_`{|}~), at most ITEM_CHARSET_MAX; ""
// when anything else is in it, and for the labels browsers read as UTF-16.
std::string rows_charset_token(std::string_view text);
