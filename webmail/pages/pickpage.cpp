// The address-book page and the pick lists (see pickpage.h).
#include "pickpage.h"

#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "litem.h"
#include "nhash.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

#include "abook.h"
#include "fldcmd.h"
#include "fldops.h"
#include "pick.h"
#include "rows.h"
#include "session.h"
#include "user.h"
#include "userio.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// At most n bytes of text, never ending inside a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t n)
{
    if (text.size() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) n--;
    return text.substr(0, n);
}

// Appends text escaped as value_encode escapes it. A list holds hundreds
// of entries, nearly all of them printable ASCII: for those in an HTML
// page the four characters of markup are replaced here, in place, which
// spares each entry an escape into a string of its own. Anything else
// (8-bit text, control characters, WML) goes through value_encode.
void put_escaped(std::string& out, std::string_view text)
{
    // 0: copied as it is; 1: markup, replaced; 2: for value_encode.
    static constexpr auto kind = [] {
        std::array<unsigned char, 256> k{};
        for (int c = 0; c < 256; c++) k[static_cast<std::size_t>(c)] = c < 0x20 || c >= 0x7f ? 2 : 0;
        for (unsigned char c : {'<', '>', '&', '"'}) k[c] = 1;
        return k;
    }();
    const std::size_t mark = out.size();
    if (!g_req.gwml && text.size() <= ENC_INPUT_MAX) {
        std::size_t from = 0, i = 0;
        const std::size_t n = text.size();
        for (;;) {
            while (i < n && kind[static_cast<unsigned char>(text[i])] == 0) i++;
            if (i == n || kind[static_cast<unsigned char>(text[i])] == 2) break;
            out.append(text.substr(from, i - from));
            const char c = text[i];
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
            from = ++i;
        }
        if (i == n) {
            out.append(text.substr(from));
            return;
        }
        out.resize(mark);
    }
    out += value_encode(text);
}

// Appends the option of a value and its label.
void put_option(std::string& out, std::string_view value, std::string_view label)
{
    out += "</option>\n<option value=\"";
    put_escaped(out, cut(value, PICK_VALUE_MAX));
    out += "\">";
    put_escaped(out, cut(label, PICK_LABEL_MAX));
}

std::string option(std::string_view value, std::string_view label)
{
    std::string out;
    put_option(out, value, label);
    return out;
}

// The entry of a recent address: the value its RFC 1522 decoding, the
// label the display name of that.
std::string address_option(std::string_view text)
{
    const std::string decoded = rfc1522s_line(text);
    return option(decoded, rows_from_name(decoded));
}

// A list in the making, bounded by its size; an entry goes in whole or
// not at all, so the markup never breaks.
class pick_list {
public:
    explicit pick_list(std::size_t size) : size_(size)
    {
        text_.reserve(std::min<std::size_t>(size, 1 << 16));
        if (wm_ini_get(INI_SEPARATOR).empty()) text_ = "<option>";
        text_ += value_encode(lang_get("(none)"));
    }
    bool full() const { return text_.size() + PICK_STOP_MARGIN >= size_; }
    bool add(const std::string& entry)
    {
        if (full() || text_.size() + entry.size() >= size_) return false;
        text_ += entry;
        return true;
    }
    // As add(option(value, label)), made in place.
    bool add_option(std::string_view value, std::string_view label)
    {
        if (full()) return false;
        const std::size_t mark = text_.size();
        put_option(text_, value, label);
        if (text_.size() < size_) return true;
        text_.resize(mark);
        return false;
    }
    const std::string& text() const { return text_; }

private:
    std::size_t size_;
    std::string text_;
};

std::size_t list_size()
{
    return static_cast<std::size_t>(ini_number(INI_PICK_ABOOK_MAX)) * PICK_ENTRY_BYTES;
}

// The entry of each recent address as last made, with its text and the
// output mode it was escaped for: the compose page offers the list twice.
struct recent_entry {
    std::string text, entry;
    bool wml = false;
};
std::array<recent_entry, UFROM_MAX> g_recent_entry;

void add_recent(pick_list& list)
{
    pick_sort_tolist();
    for (std::size_t i = 0; i < g_user.ufrom.size(); i++) {
        const std::string& f = g_user.ufrom[i];
        if (f.empty()) continue;
        recent_entry& r = g_recent_entry[i];
        if (r.text != f || r.wml != g_req.gwml || r.entry.empty()) {
            r.text = f;
            r.wml = g_req.gwml;
            r.entry = address_option(f);
        }
        if (!list.add(r.entry)) break;
    }
}

// The lines of one book as entries, while fewer than `max` book entries
// are in the list (`count` counts them over every book).
void add_book(pick_list& list, std::string_view text, int max, int& count)
{
    abook_nline next(text);
    while (count < max) {
        std::optional<std::string_view> line = next();
        if (!line) return;
        std::string_view l = *line;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l.empty()) continue;
        const std::size_t eq = l.find('=');
        std::string_view nick = l.substr(0, eq);
        while (!nick.empty() && (nick.back() == ' ' || nick.back() == '\t')) nick.remove_suffix(1);
        if (nick.empty()) continue;
        // A nickname that stands for several addresses goes as itself: the
        // send completes it from the book.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : l.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        const bool one = !value.empty() && value.find(',') == std::string_view::npos;
        if (!list.add_option(one ? value : nick, nick)) return;
        count++;
    }
}

// The list of the user's books with `selected` marked.
std::string books_list(std::string_view selected)
{
    std::string out = wm_ini_get(INI_SEPARATOR).empty() ? "<option>" : "";
    out += value_encode(lang_get("(none)"));
    for (const std::string& name : abook_list(g_user.addr_books)) {
        const std::string n = value_encode(cut(name, PICK_BOOK_NAME_MAX));
        out += (name == selected ? "</option>\n<option selected value=\"" : "</option>\n<option value=\"") + n +
               "\">" + n;
    }
    return out;
}

void gaddr_var()
{
    if (!g_user.gaddr_books.empty()) var_set("gaddr_books", value_encode(g_user.gaddr_books));
}

// A name the page may show and the "%%abook%%" directive may load as it
// stands: one that the cleaning leaves as it is.
bool clean_name(std::string_view name) { return !name.empty() && abook_name_ok(name) && makenice2(name) == name; }

void set_abook_edit(std::string_view name) { var_set("abook_edit", clean_name(name) ? name : std::string_view()); }

void first_book_var()
{
    const std::vector<std::string> books = abook_list(g_user.addr_books);
    set_abook_edit(books.empty() ? std::string_view() : std::string_view(books.front()));
}

// The book name of a form field: refused (page error, "") when it holds a
// character no book name may hold or is too long, else cleaned.
std::string form_book_name(std::string_view field)
{
    const std::string& name = form_find(field);
    if (name.find_first_of(ABOOK_NAME_REFUSED) != std::string::npos) {
        f_error(lang_get("Invalid address book name %s"), name.c_str());
        return "";
    }
    if (name.size() > ABOOK_NAME_MAX) {
        f_error(lang_get("Address book name too long %s"), name.c_str());
        return "";
    }
    return makenice2(name);
}

bool is_none(std::string_view value) { return value == "(none)" || value == lang_get("(none)"); }

// The recent addresses from the page's text, one or more a line.
void take_toedit(std::string_view text)
{
    user_clear();
    while (!text.empty()) {
        const std::size_t e = text.find_first_of("\r\n");
        user_addfrom(1, text.substr(0, e));
        if (e == std::string_view::npos) break;
        text.remove_prefix(e + 1);
    }
}

// The book saved from the page, put in front of the list of books; false
// (with the page error) when it is not written.
bool save_book(const std::string& name, std::string_view text)
{
    std::vector<std::string> books = abook_list(g_user.addr_books);
    bool listed = false;
    for (const std::string& b : books) listed = listed || b == name;
    std::string rest;
    for (const std::string& b : books)
        if (b != name) rest += "," + b;
    const std::string front = name + rest;
    // A book that the list could not keep would be written and then lost.
    if (!listed && (static_cast<int>(books.size()) >= ABOOK_CACHE_MAX || front.size() > ABOOK_LIST_MAX)) {
        emsg("%s", lang_get("Too many address books\n"));
        return false;
    }
    if (!abook_addr_book_write(name, text)) return false;
    user_set_addr_books(front);
    return true;
}

// After r_addfrom and r_addfroma: the message again, or the address page.
int after_addfrom()
{
    if (!form_find("item").empty()) return f_item();
    return f_pick();
}

}  // namespace

void pickpage_abooks_picklist()
{
    // A page shown before in this process must not leave its lists.
    if (g_user.addr_books.empty()) {
        for (const char* v : {"addr_books", "addr_booksa", "abook_names"}) var_set(v, "");
        return;
    }
    var_set("addr_books", books_list(g_user.abook_only));
    var_set("addr_booksa", books_list(g_user.xadd_book));
    if (!g_user.abook_only.empty()) var_set("abook_only", value_encode(g_user.abook_only));
    // The books to open, the one open selected (no "(none)" entry here).
    const std::string& open = var_find("abook_edit");
    std::string names;
    for (const std::string& name : abook_list(g_user.addr_books)) {
        const std::string n = value_encode(cut(name, PICK_BOOK_NAME_MAX));
        names += (name == open ? "<option selected value=\"" : "<option value=\"") + n + "\">" + n + "</option>\n";
    }
    var_set("abook_names", names);
}

void pickpage_user_editlist()
{
    std::string text;
    for (const std::string& f : g_user.ufrom) {
        if (f.empty()) continue;
        text += value_encode(cut(rfc1522s_line(f), UFROM_TEXT_MAX));
        text += '\n';
    }
    var_set("toedit", text);
    var_set("autoadd", g_user.xautoadd ? "checked" : "");
    var_set("autoadda", g_user.xautoadda ? "checked" : "");
}

void pickpage_topick()
{
    pick_list list(list_size());
    add_recent(list);
    var_set("topick", list.text());
}

void pickpage_user_picklist()
{
    const int max = ini_number(INI_PICK_ABOOK_MAX);
    pick_list list(list_size());
    if (!ini_true(INI_NO_PICK_IN_TOLIST)) add_recent(list);
    const std::string& help = wm_ini_get(INI_HELPEMAIL);
    if (!help.empty()) list.add_option(help, rows_from_name(help));
    int count = 0;
    // A book is read only while the list has room for its lines.
    const auto room = [&] { return count < max && !list.full(); };
    const std::string& only = g_user.abook_only;
    for (const std::string& name : abook_list(g_user.addr_books))
        if ((only.empty() || name == only) && room()) add_book(list, abook_addr_book(name), max, count);
    if (!g_user.gaddr_books.empty()) {
        list.add("</option>\n<option value=\"\">--public--");
        for (const std::string& ref : abook_list(g_user.gaddr_books))
            if (room()) add_book(list, abook_gaddr_book(ref), max, count);
    }
    var_set("tolist", list.text());
}

void pickpage_laddr_picklist(std::string_view variable, const litem* list)
{
    std::string out = "(select child)";
    for (const litem* p = list; p; p = p->next.get()) {
        const std::string decoded = rfc1522s_line(p->text);
        const std::string entry = "</option>\n<option value=\"" + value_encode(cut(p->text, LADDR_VALUE_MAX)) +
                                  "\">" + value_encode(cut(rows_from_name(decoded), PICK_LABEL_MAX));
        if (out.size() + entry.size() >= LADDR_LIST_MAX) break;
        out += entry;
    }
    var_set(variable, out);
}

void pickpage_lists()
{
    pickpage_user_picklist();
    pickpage_user_editlist();
    pickpage_topick();
}

int f_pick()
{
    if (!user_checkauth()) return 0;
    if (const std::string* only = nform_find("abook_only")) user_set_abook_only(only->substr(0, ABOOK_NAME_MAX));
    pickpage_lists();
    first_book_var();
    gaddr_var();
    pickpage_abooks_picklist();
    const std::string& page = form_find("page");
    tpl_show(page.empty() ? "pick" : page);
    return 1;
}

int f_edit_abook()
{
    if (!user_checkauth()) return 0;
    pickpage_lists();
    const std::string name = form_book_name("abook_edit");
    if (!name.empty()) set_abook_edit(name);
    gaddr_var();
    pickpage_abooks_picklist();
    tpl_show("pick");
    return 1;
}

int f_del_abook()
{
    if (!user_checkauth()) return 0;
    if (!fld_change_allowed()) return 1;
    // The lists first: the page still offers the lines of the book deleted.
    pickpage_lists();
    const std::string name = form_book_name("abook_edit");
    if (!g_user.addr_books.empty() && !name.empty()) {
        std::string kept;
        bool gone = false;
        for (const std::string& b : abook_list(g_user.addr_books)) {
            // A book whose file stays stays in the list too.
            if (b == name && abook_del(b)) {
                gone = true;
                continue;
            }
            kept += b + ",";
        }
        user_set_addr_books(kept);
        first_book_var();
        if (gone) {
            std::string msg;
            format_max(msg, OUT_MSG_MAX, lang_get("Address book %s deleted"), value_encode(name).c_str());
            var_set("msg", msg);
        }
    }
    gaddr_var();
    pickpage_abooks_picklist();
    user_changed();
    user_write();
    tpl_show("pick");
    return 1;
}

int r_pick()
{
    // Nothing changes before the session is proved and the request may
    // write.
    if (!user_checkauth()) return 0;
    if (!fld_change_allowed()) return 1;
    user_changed();

    if (const std::string* g = nform_find("gaddr_books")) {
        if (std::optional<std::string> bad = abook_gaddr_book_check(*g)) {
            f_error(lang_get("Can't open global address book %s"), bad->c_str());
        } else {
            std::string list;
            for (const std::string& ref : abook_list(*g)) list += (list.empty() ? "" : ",") + ref;
            user_set_gaddr_books(list);
        }
    }
    if (const std::string* t = nform_find("toedit")) take_toedit(*t);
    int autoadda = form_true("autoadda") ? 1 : 0;
    if (autoadda)
        if (const std::string* b = nform_find("add_book")) {
            if (is_none(*b)) {
                autoadda = 0;
            } else if (const std::string name = form_book_name("add_book"); !name.empty()) {
                user_set_add_book(name);
            }
        }
    user_set_autoadd(form_true("autoadd") ? 1 : 0, autoadda);
    if (const std::string* only = nform_find("abook_only")) user_set_abook_only(only->substr(0, ABOOK_NAME_MAX));

    // A form without the book's text leaves the book alone, and a refused
    // name writes nothing: its text must not land in another book.
    const bool named = !form_find("abook_edit").empty();
    std::string name = form_book_name("abook_edit");
    const std::string* text = nform_find("abook");
    if (text && !text->empty() && !named) {
        emsg("%s", "No address book name specified using main\n");
        name = lang_get("main");
    }
    if (text && !name.empty()) {
        if (!abook_name_ok(name)) {
            f_error(lang_get("Invalid address book name {%s}"), name.c_str());
        } else if (save_book(name, *text)) {
            std::string msg;
            format_max(msg, OUT_MSG_MAX, lang_get("Address book %s saved"), value_encode(name).c_str());
            var_set("msg", msg);
        }
    }

    user_write();
    user_set_folder(0);
    const std::string& page = form_find("page");
    if (page == "pick") return f_pick();
    if (!page.empty()) {
        tpl_show(page);
        return 1;
    }
    fldcmd_do_list();
    return 1;
}

void pickpage_install()
{
    g_tpl_hooks.addr_book = [](std::string_view name) { return std::string(abook_addr_book(name)); };
}

int r_addfrom()
{
    if (!fld_change_allowed()) return 0;
    const std::string& from = form_find("h_from");
    user_addfrom(1, from);
    std::string msg;
    format_max(msg, OUT_MSG_MAX, lang_get("Added %s to your pick list"), value_encode(from).c_str());
    var_set("msg", msg);
    // Saved at once, as the folder commands do: a later failure of the
    // request cannot lose the address.
    user_changed();
    user_write();
    return after_addfrom();
}

int r_addfroma()
{
    if (!fld_change_allowed()) return 0;
    const std::string& from = form_find("h_from");
    if (user_addfroma(1, from)) {
        std::string msg;
        format_max(msg, OUT_MSG_MAX, lang_get("Added %s to your %s address book"), value_encode(from).c_str(),
                   value_encode(g_user.xadd_book).c_str());
        var_set("msg", msg);
    }
    return after_addfrom();
}
