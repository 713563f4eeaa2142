// Template engine: a page is a template file of the template directory,
// read and written line by line (never held whole). Each line is cut into
// pieces, each plain text with variable references or one directive; what
// carries over between lines is the mode (normal, skipping a false branch,
// collecting a row template) and the skip depth.
//
// Values that came from the request (marked in the variable table) are
// HTML-escaped where they are substituted into page text and are never
// substituted into a command of the `do` directive.
//
// The engine also renders the error page (f_error_do) of the page error
// text that the output module keeps.
//
// The application fills the hooks: tpl_init sets the common page variables
// before every page, the row and body renderers write list rows and message
// bodies, addr_book gives an address book's text. Unset hooks write nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t TPL_READ_MAX = 510;           // characters of a line read at once
constexpr std::size_t TPL_PAGE_LINE_MAX = 80000;    // a page line with what is substituted
constexpr std::size_t TPL_INCLUDE_LINE_MAX = 20000; // the same for an included file
constexpr std::size_t TPL_ITEM_MAX = 3998;          // message row template
constexpr std::size_t TPL_ROW_MAX = 3999;           // folder and rule row templates
constexpr std::size_t TPL_VAR_NAME_MAX = 512;       // a longer name is not looked up
constexpr std::size_t TPL_LEFT_K_MAX = 9;           // digits of a left suffix
constexpr std::size_t TPL_CMD_MAX = 511;            // a `do` command, before and after substitution
constexpr int TPL_DO_FIRST_WAIT = 10;               // seconds for a command's first line
constexpr int TPL_DO_LINE_END_WAIT = 1;             // seconds for the end of a line begun
constexpr std::size_t TPL_DO_READ = 512;            // bytes of one read of its output
constexpr std::size_t TPL_DO_OUTPUT_MAX = 1 << 20;  // what one command may add to a page
constexpr int TPL_INCLUDE_DEPTH_MAX = 16;           // includes within includes
constexpr std::size_t TPL_DOCMD_MAX = 511;          // frame page docmd text of the error page

enum tpl_mode_t : int {
    TPL_NORMAL = 0,
    TPL_LIST = 2,   // collecting the message row template
    TPL_SKIP = 3,   // skipping a false branch
    TPL_RULES = 4,  // collecting the rule row template
    TPL_FLIST = 5,  // collecting the folder row template
};

struct tpl_state {
    int tpl_mode = TPL_NORMAL;
    int lvl = 0;               // skip depth (mode 3 only)
    std::string tpl_item;      // message or folder row template
    std::string tpl_rules;     // rule row template
    bool process_done = false; // the page of a two-command request was held back
    int include_depth = 0;
    int do_first_wait = TPL_DO_FIRST_WAIT;  // seconds; tests shorten it
};
extern tpl_state g_tpl;

// Renderers and page-variable setter of the application.
struct tpl_hooks {
    void (*tpl_init)() = nullptr;  // common page variables, before every page
    void (*tpl_show_list)() = nullptr;
    void (*tpl_show_flist)() = nullptr;
    void (*tpl_show_rules)() = nullptr;
    void (*tpl_show_item)(int quote, std::string_view eol) = nullptr;
    std::string (*addr_book)(std::string_view name) = nullptr;
};
extern tpl_hooks g_tpl_hooks;

// Back to the process-start state (tests); the hooks stay.
void tpl_reset();
// The interpreter state of a new page: normal mode, empty row templates.
void tpl_reset_engine();

// A page name may hold letters, digits, '_', '-' and '.', never "..".
bool tpl_name_ok(std::string_view name);
// Renders the page template of that name (it may be replaced by the
// request field `page`, or held back by the field `process`).
void tpl_show(std::string_view name);
// Renders an included file; 1 when it was read, 0 when missing.
int tpl_show_file(std::string_view name);
// Interprets one piece; the text to write ("" for nothing). limit is the
// work buffer of the line (what would go beyond is dropped).
std::string tpl_replace(std::string_view piece, std::size_t limit = TPL_PAGE_LINE_MAX);
// Substitutes the variable references of text in place; at most limit - 1
// characters remain.
std::string& tpl_replace_vars(std::string& text, std::size_t limit = TPL_PAGE_LINE_MAX);
// Cuts the next piece off the rest of a line (carry): plain text or one
// directive. false when the line is used up.
bool ifish(std::string& carry, std::string& piece);
// Turns the two-character `separator` setting into "%%" in place.
void fix_bars(std::string& line);
// Runs a command of the `do` directive and writes its output.
void tpl_do(std::string_view command);

// Sets the template variable `error` to a pending page error text (before
// every page).
void f_error_set();
// Shows the pending error; 1 when the driver must dispatch again (the
// request's `error_do` command was put into the query's `cmd`).
int f_error_do();
