// The spell-check pages (see spellcmd.h).
#include "spellcmd.h"

#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "fsio.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

#include "compose.h"
#include "fld.h"
#include "msgfile.h"
#include "outmsg.h"
#include "pgp.h"
#include "pickpage.h"
#include "showitem.h"
#include "spell.h"
#include "tplinit.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>

spellcmd_session g_spellcmd_session;

void spellcmd_reset() { g_spellcmd_session = spellcmd_session{}; }

namespace {

constexpr const char* STATE_FILE = "spell.dat";
constexpr const char* MSG_FILE = "spell.msg";
constexpr const char* PERSONAL_FILE = "words.usr";
constexpr std::size_t WORD_LINE_FIXED_MAX = 20;  // "word ", index, offset, blanks, "\n"
static_assert(WORD_LINE_FIXED_MAX + SPELL_VALUE_MAX <= SPELL_STATE_LINE_MAX);
static_assert(8 + SPELL_FIELD_MAX + 1 <= SPELL_STATE_LINE_MAX);  // "subject " + field + "\n"

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A compose field as the state file keeps it: no control character (a CR
// or LF would start a line of its own), at most SPELL_FIELD_MAX characters.
std::string clean_field(std::string_view v, bool& cut)
{
    std::string out;
    for (char c : v) {
        if (is_control(static_cast<unsigned char>(c))) continue;
        if (out.size() == SPELL_FIELD_MAX) {
            cut = true;
            break;
        }
        out += c;
    }
    return out;
}

// A decimal number that is the whole of text.
std::optional<long> whole_number(std::string_view text)
{
    long n = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return n;
}

// The form field "wordi" as a number; nothing when it is not one.
std::optional<long> form_wordi()
{
    std::string v = form_find("wordi");
    trim(v);
    return whole_number(v);
}

bool state_writable()
{
    if (fld_writable()) return true;
    f_error("%s", lang_get("Server busy, please try again."));
    return false;
}

// ---- State files ---------------------------------------------------------

struct saved_field {
    const char* key;
    std::string spellcmd_session::*member;
};
constexpr saved_field FIELDS[] = {
    {"to", &spellcmd_session::s_to},         {"cc", &spellcmd_session::s_cc},
    {"bcc", &spellcmd_session::s_bcc},       {"reply", &spellcmd_session::s_reply},
    {"subject", &spellcmd_session::s_subject}, {"pgpto", &spellcmd_session::s_pgpto},
};

// The text of "spell.dat" for the session: fields, attachment names, words.
std::string state_text(const spellcmd_session& s)
{
    std::string out;
    for (const saved_field& f : FIELDS) out.append(f.key).append(" ").append(s.*f.member).append("\n");
    for (std::size_t k = 0; k < s.s_attach.size(); k++)
        out.append("attach ").append(std::to_string(k)).append(" ").append(s.s_attach[k]).append("\n");
    for (int i = 0; i < s.nwords; i++) {
        const std::string& w = s.s_words[static_cast<std::size_t>(i)];
        if (w.empty()) continue;
        out.append("word ").append(std::to_string(i)).append(" ");
        out.append(std::to_string(s.s_words_at[static_cast<std::size_t>(i)])).append(" ").append(w).append("\n");
    }
    return out;
}

bool write_state_file(const char* name, std::string_view text)
{
    // The state of a check lives for a few requests: after a crash the old
    // state, or none, does as well, so its directory is not flushed.
    const std::string path = user_fname(name);
    if (file_replace(path, text, false)) return true;
    imsg("spell: cannot write %s: %s", path.c_str(), strerror(errno));
    f_error(lang_get("Could not write (%s) \n"), path.c_str());
    return false;
}

bool write_message(const std::string& msg)
{
    std::string text = msg;
    text += '\n';
    return write_state_file(MSG_FILE, text);
}

void remove_state()
{
    for (const char* name : {STATE_FILE, MSG_FILE}) unlink(user_fname(name).c_str());
}

// One "spell.dat" line (without its end) into the session; false when its
// index ends the reading.
bool take_line(spellcmd_session& s, std::string_view line)
{
    const std::size_t sep = line.find(' ');
    if (sep == std::string_view::npos) return true;  // no value
    const std::string_view key = line.substr(0, sep);
    const std::string_view value = line.substr(sep + 1);
    for (const saved_field& f : FIELDS)
        if (key == f.key) {
            s.*f.member = std::string(value.substr(0, SPELL_FIELD_MAX));
            return true;
        }
    if (key == "attach") {
        const std::size_t b = value.find(' ');
        const std::optional<long> slot = whole_number(value.substr(0, b));
        if (slot && *slot >= 0 && *slot < static_cast<long>(s.s_attach.size()))
            s.s_attach[static_cast<std::size_t>(*slot)] =
                b == std::string_view::npos ? std::string() : std::string(value.substr(b + 1, SPELL_FIELD_MAX));
        return true;
    }
    if (key != "word") return true;
    // index, offset and the word: the rest of the line (a typed
    // replacement may hold blanks).
    const std::size_t b1 = value.find(' ');
    if (b1 == std::string_view::npos) return true;
    const std::size_t b2 = value.find(' ', b1 + 1);
    const std::optional<long> index = whole_number(value.substr(0, b1));
    const std::optional<long> offset =
        whole_number(value.substr(b1 + 1, b2 == std::string_view::npos ? std::string_view::npos : b2 - b1 - 1));
    if (!index || !offset || *index < 0 || *offset < 0) {
        imsg("read_spell: word line skipped: %.100s", std::string(line).c_str());
        return true;
    }
    if (*index >= SPELL_LISTED_MAX) {
        s.nwords = SPELL_LISTED_MAX;
        f_error(lang_get("Message too long to spell check: (%d words)"), SPELL_LISTED_MAX);
        return false;
    }
    const std::size_t i = static_cast<std::size_t>(*index);
    if (b2 == std::string_view::npos || b2 + 1 == value.size()) {
        s.s_words[i].clear();  // a line without its word: none at that index
        return true;
    }
    s.s_words[i] = std::string(value.substr(b2 + 1));
    s.s_words_at[i] = static_cast<std::size_t>(*offset);
    s.nwords = std::max(s.nwords, static_cast<int>(*index) + 1);
    return true;
}

// Drops every word that does not stand, in order, at its offset of the
// message: what the show and the replacement rely on.
void check_words(spellcmd_session& s)
{
    std::size_t cursor = 0;
    for (int i = 0; i < s.nwords; i++) {
        std::string& w = s.s_words[static_cast<std::size_t>(i)];
        if (w.empty()) continue;
        const std::size_t at = s.s_words_at[static_cast<std::size_t>(i)];
        if (at < cursor || at > s.s_msg.size() || s.s_msg.size() - at < w.size() ||
            s.s_msg.compare(at, w.size(), w) != 0) {
            imsg("read_spell: word %d is not at its offset %zu: dropped", i, at);
            w.clear();
            continue;
        }
        cursor = at + w.size();
    }
}

}  // namespace

void spellcmd_parse(std::string_view dat, std::string msg, spellcmd_session& s)
{
    s = spellcmd_session{};
    s.s_words.assign(SPELL_LISTED_MAX, std::string());
    s.s_words_at.assign(SPELL_LISTED_MAX, 0);
    while (!dat.empty()) {
        const std::size_t nl = dat.find('\n');
        const std::size_t len = nl == std::string_view::npos ? dat.size() : nl;
        std::string_view line = dat.substr(0, len);
        dat.remove_prefix(nl == std::string_view::npos ? dat.size() : nl + 1);
        // A line longer than any written here is not read: a field cut
        // where a reader's buffer ends must not start a line of its own.
        if (line.size() + 1 > SPELL_STATE_LINE_MAX) {
            imsg("read_spell: overlong line skipped");
            continue;
        }
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!take_line(s, line)) break;
    }
    s.s_msg = std::move(msg);
    // The "\n" the check wrote after the message.
    if (!s.s_msg.empty() && s.s_msg.back() == '\n') s.s_msg.pop_back();
    check_words(s);
}

int spellcmd_read()
{
    spellcmd_session& s = g_spellcmd_session;
    s = spellcmd_session{};
    std::string dat, msg;
    for (auto [name, text, max] :
         {std::tuple{STATE_FILE, &dat, SPELL_STATE_MAX}, std::tuple{MSG_FILE, &msg, SPELL_MSG_MAX}}) {
        const std::string path = user_fname(name);
        nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || !fd_read_all(fd.get(), *text, max)) {
            f_error(lang_get("Could not read (%s) \n"), path.c_str());
            return 0;
        }
    }
    spellcmd_parse(dat, std::move(msg), s);
    return 1;
}

int spellcmd_load()
{
    std::string err;
    if (spell_init(get_tpl_dir() + "/words.dat", user_fname(PERSONAL_FILE), err)) return 1;
    f_error(lang_get("Could not init spell checker (%s) \n"), err.c_str());
    return 0;
}

std::optional<std::size_t> spellcmd_next_word(std::string_view text, std::size_t pos, std::string& word)
{
    auto skipped = [](char c) {
        return std::strchr("/:\"'<>()[]0123456789 \r\n\t", c) != nullptr && c != '\0';
    };
    auto ends = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
    auto trimmed = [](char c) { return std::strchr("!/\"'<>()[]0123456789.,:;?", c) != nullptr && c != '\0'; };
    const std::size_t n = text.size();
    for (;;) {
        while (pos < n && skipped(text[pos])) pos++;
        if (pos >= n) return std::nullopt;
        std::size_t end = pos;
        while (end < n && !ends(text[end])) end++;
        std::size_t t = end;
        while (t > pos && trimmed(text[t - 1])) t--;
        const std::size_t len = t - pos;
        if (len >= SPELL_CHECKED_MIN && len <= SPELL_CHECKED_MAX) {
            word.assign(text.substr(pos, len));
            return t;
        }
        if (end >= n) return std::nullopt;
        pos = t + 1;
    }
}

int spellcmd_replace(std::string& text, std::size_t offset, std::string_view old_word, std::string_view new_word)
{
    if (new_word.size() >= old_word.size() + SPELL_GROW_MAX + 1) {
        f_error("%s", lang_get("str_replace failed as new word too long\n"));
        return 0;
    }
    if (offset > text.size() || text.size() - offset < old_word.size() ||
        text.compare(offset, old_word.size(), old_word) != 0) {
        f_error("%s", lang_get("str_replace failed as old word missing\n"));
        return 0;
    }
    text.replace(offset, old_word.size(), new_word);
    return 1;
}

std::string spellcmd_wrap(std::string_view text, int column)
{
    if (column == 0) column = SPELL_WRAP_DEFAULT;
    if (text.empty() || column < 0 || text.size() <= static_cast<std::size_t>(column)) return std::string(text);
    if (text.find('\x1b') != std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / static_cast<std::size_t>(column) + 1);
    const std::size_t npos = std::string::npos;
    long count = 0;
    bool tag = false, entity = false;
    std::size_t line_start = 0;               // where the line begins in out
    std::size_t blank_in = npos, blank_out = npos;  // its last blank after that
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            out += c;
            count = 0;
            line_start = out.size();
            blank_in = blank_out = npos;
            i++;
            continue;
        }
        if (tag) {
            out += c;
            if (c == '>') tag = false;
            i++;
            continue;
        }
        if (!entity && count > column && breaks < SPELL_WRAP_BREAKS_MAX) {
            if (blank_in != npos) {
                // The line ends before its last blank, which begins the next.
                out.resize(blank_out);
                i = blank_in;
                tag = entity = false;
            }
            out += '\n';
            breaks++;
            line_start = out.size();
            blank_in = blank_out = npos;
            count = 1;
            continue;
        }
        bool counted = !entity;
        if (c == '<') {
            tag = true;
            counted = false;
        } else if (c == '&') {
            entity = true;
            counted = true;
        } else if (c == ';' && entity) {
            entity = false;
            counted = false;
        } else if ((c == ' ' || c == '\t') && !entity && out.size() > line_start) {
            blank_in = i;
            blank_out = out.size();
        }
        out += c;
        if (counted) count++;
        i++;
    }
    return out;
}

namespace {

// The page text of the checked message, built in one growing buffer.
class grow_buf {
public:
    void add(std::string_view s) { text_.append(s); }
    // The message text as the page shows it: escaped for HTML or WML, its
    // line ends kept as they are (WML escaping has no line end).
    void add_encode(std::string_view s)
    {
        while (!s.empty()) {
            const std::size_t e = nl_find_eol(s);
            text_.append(value_encode_all(s.substr(0, e)));
            if (e == std::string_view::npos) break;
            text_ += s[e];
            s.remove_prefix(e + 1);
        }
    }
    void remove_cr() { std::erase(text_, '\r'); }
    std::size_t size() const { return text_.size(); }
    std::string& str() { return text_; }

private:
    std::string text_;
};

}  // namespace

int r_spell_show()
{
    if (!spellcmd_read()) return 0;
    const spellcmd_session& s = g_spellcmd_session;
    grow_buf b;
    const std::string link = value_encode(g_ini.path_script) + "?cmd=spell_fix&amp;utoken=" + tpl_page_token() +
                             "&amp;wordi=";
    const std::string fld = "&amp;fld=" + std::to_string(g_user.xfolder);
    std::size_t cursor = 0;
    for (int i = 0; i < s.nwords; i++) {
        const std::string& w = s.s_words[static_cast<std::size_t>(i)];
        if (w.empty()) continue;
        if (b.size() > SPELL_PAGE_MAX) {
            // The page still shows the whole message, so that the way back
            // to the compose page stays open; the later words are no links.
            f_error("%s", lang_get("Too many spelling errors spell check"));
            break;
        }
        const std::size_t at = s.s_words_at[static_cast<std::size_t>(i)];
        b.add_encode(std::string_view(s.s_msg).substr(cursor, at - cursor));
        b.add("<a href=\"" + link + std::to_string(i) + fld + "\">");
        b.add(value_encode_all(std::string_view(w).substr(0, SPELL_WORD_LINK_MAX)));
        b.add("</a>");
        cursor = at + w.size();
    }
    b.add_encode(std::string_view(s.s_msg).substr(cursor));
    b.remove_cr();
    std::string shown = spellcmd_wrap(b.str(), out_send_wrap());
    if (g_req.gwml) {
        // WML shows no line end of its own.
        std::string w;
        w.reserve(shown.size() + shown.size() / 8);
        for (char c : shown) {
            if (c == '\n') w += "<br/>";
            w += c;
        }
        shown.swap(w);
    }
    var_set("spell_list", shown);
    var_set("nwrong", std::to_string(s.nwords));
    tpl_show("sp_show");
    return 1;
}

int r_spell_check()
{
    if (!state_writable()) return 0;
    if (!spellcmd_load()) return 0;
    const std::string& message = form_find("message");
    spellcmd_session s;
    for (const saved_field& f : FIELDS) {
        bool cut = false;
        s.*f.member = clean_field(form_find(f.key), cut);
        if (cut)
            f_error(lang_get("The field %s is too long for the spell check and was cut to %d characters"), f.key,
                    static_cast<int>(SPELL_FIELD_MAX));
    }
    for (int k = 0; k < CGI_SLOTS; k++) {
        bool cut = false;
        s.s_attach[static_cast<std::size_t>(k)] = clean_field(attach_name(k), cut);
        if (attach_name(k).empty()) continue;
        // Uploads do not live past this request: they must be chosen again.
        f_error("%s", lang_get("You must re-enter attachment fields after doing spell check"));
        const std::string& tmp = attach_fname(k);
        if (!tmp.empty()) {
            const int r = unlink(tmp.c_str());
            imsg("Removing %s %d\n", tmp.c_str(), r);
        }
    }

    s.s_words.assign(SPELL_LISTED_MAX, std::string());
    s.s_words_at.assign(SPELL_LISTED_MAX, 0);
    std::string word;
    std::size_t pos = 0;
    while (std::optional<std::size_t> after = spellcmd_next_word(message, pos, word)) {
        pos = *after;
        if (spell_find(word)) continue;
        if (s.nwords == SPELL_LISTED_MAX) {
            f_error(lang_get("Message too long to spell check: the words after the first %d misspelt ones were "
                             "not checked"),
                    SPELL_LISTED_MAX);
            break;
        }
        s.s_words[static_cast<std::size_t>(s.nwords)] = word;
        s.s_words_at[static_cast<std::size_t>(s.nwords)] = pos - word.size();
        s.nwords++;
    }
    if (!write_message(message) || !write_state_file(STATE_FILE, state_text(s))) return 0;

    user_set_send_flags(form_true("copyself") ? 1 : 0, form_true("addsig") ? 1 : 0,
                        form_true("send_autocc") ? 1 : 0);
    user_mark_compose();
    user_write();
    return r_spell_show();
}

int f_spell_fix()
{
    if (!spellcmd_read()) return 0;
    const spellcmd_session& s = g_spellcmd_session;
    std::optional<long> index = form_wordi();
    if (index && *index > SPELL_WORDI_MAX) {
        imsg("w value to large");
        index = 0;
    }
    if (!index || *index < 0 || *index >= s.nwords || s.s_words[static_cast<std::size_t>(*index)].empty()) {
        imsg("f_spell_fix: no word %s", form_find("wordi").substr(0, 20).c_str());
        f_error("%s", lang_get("That word is not part of this spell check\n"));
        return 0;
    }
    if (!spellcmd_load()) return 0;
    const std::string& word = s.s_words[static_cast<std::size_t>(*index)];
    const bool sep_empty = wm_ini_get(INI_SEPARATOR).empty();
    std::string list;
    const std::vector<std::string> alt = spell_similar(word);
    for (std::size_t i = 0; i < alt.size(); i++) {
        const std::string e = value_encode(alt[i]);
        if (i == 0) {
            list = sep_empty ? "<option>" + e : e;
            continue;
        }
        if (list.size() + 2 * e.size() + 30 > SPELL_ALT_LIST_MAX) break;
        list += "</option>\n<option value=\"" + e + "\">" + e;
    }
    var_set("list_alt", list);
    var_set("wordi", std::to_string(*index));
    var_set("word", value_encode(word));
    tpl_show("sp_fix");
    return 1;
}

int spellcmd_change(int index, const std::string* value)
{
    spellcmd_session& s = g_spellcmd_session;
    if (index < 0 || index >= SPELL_LISTED_MAX || index >= s.nwords ||
        s.s_words[static_cast<std::size_t>(index)].empty()) {
        imsg("spell_change: w=%d value invalid", index);
        f_error("%s", lang_get("That word is not part of this spell check: nothing was changed\n"));
        return 0;
    }
    if (!value) {
        imsg("spell_change: val=NULL");
        f_error("%s", lang_get("No word was given: nothing was changed\n"));
        return 0;
    }
    std::string v = *value;
    if (nl_has_control(v) || v.size() > SPELL_VALUE_MAX) {
        imsg("spell_change: value refused");
        f_error(lang_get("A word may hold no line break and at most %d characters: nothing was changed\n"),
                static_cast<int>(SPELL_VALUE_MAX));
        return 0;
    }
    const std::size_t i = static_cast<std::size_t>(index);
    const std::string old = s.s_words[i];
    const long diff = static_cast<long>(v.size()) - static_cast<long>(old.size());
    imsg("str replace,  diff %ld val=%s\n", diff, v.c_str());
    if (s.s_msg.size() + v.size() > SPELL_MSG_MAX + old.size()) {
        f_error("%s", lang_get("str_replace failed as new word too long\n"));
        return 0;
    }
    // A word written with a capital keeps it.
    if (!v.empty() && old[0] >= 'A' && old[0] <= 'Z' && v[0] >= 'a' && v[0] <= 'z')
        v[0] = static_cast<char>(v[0] & ~0x20);
    std::string msg = s.s_msg;
    if (!spellcmd_replace(msg, s.s_words_at[i], old, v)) return 0;
    if (!spellcmd_load()) return 0;
    s.s_msg = std::move(msg);
    for (int k = index + 1; k < s.nwords; k++)
        s.s_words_at[static_cast<std::size_t>(k)] =
            static_cast<std::size_t>(static_cast<long>(s.s_words_at[static_cast<std::size_t>(k)]) + diff);
    s.s_words[i] = v;
    return write_state_file(STATE_FILE, state_text(s)) && write_message(s.s_msg) ? 1 : 0;
}

namespace {

// A replacement of the form's word `wordi` by the form field `field`.
int replace_from(const char* field)
{
    if (!state_writable()) return 0;
    if (!spellcmd_read()) return 0;
    const std::optional<long> index = form_wordi();
    const int i = index && *index >= 0 && *index < SPELL_LISTED_MAX ? static_cast<int>(*index) : -1;
    (void)spellcmd_change(i, nform_find(field));
    return r_spell_show();
}

// The words of text split at the given separators.
std::vector<std::string_view> split_words(std::string_view text, const char* seps)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find_first_not_of(seps, i);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(seps, start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        i = end;
    }
    return out;
}

constexpr const char* SAVE_SEPS = ",; \t\r\n";

// The words of the form field as the personal file keeps them, one a line;
// control characters are separators too.
std::string personal_lines(std::string_view field)
{
    std::string clean(field);
    for (char& c : clean)
        if (is_control(static_cast<unsigned char>(c))) c = ' ';
    std::string out;
    for (std::string_view w : split_words(clean, SAVE_SEPS)) out.append(w).append("\n");
    return out;
}

}  // namespace

int r_spell_alt() { return replace_from("altword"); }

int r_spell_set() { return replace_from("spell_value"); }

int r_spell_add()
{
    if (!state_writable()) return 0;
    const std::string path = user_fname(PERSONAL_FILE);
    std::string text;
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd && errno != ENOENT) {
        f_error(lang_get("Could not append to (%s) (%s) \n"), path.c_str(), strerror(errno));
        return 0;
    }
    if (fd && !fd_read_all(fd.get(), text, SPELL_PERSONAL_MAX)) {
        f_error(lang_get("Could not append to (%s) (%s) \n"), path.c_str(), strerror(errno));
        return 0;
    }
    fd.reset();
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += personal_lines(form_find("spell_value"));
    if (text.size() > SPELL_PERSONAL_MAX) {
        f_error(lang_get("Could not append to (%s) (%s) \n"), path.c_str(), strerror(EFBIG));
        return 0;
    }
    if (!file_replace(path, text)) {
        f_error(lang_get("Could not append to (%s) (%s) \n"), path.c_str(), strerror(errno));
        return 0;
    }
    return r_spell_show();
}

int r_spell_edit()
{
    std::string text;
    file_ptr f(std::fopen(user_fname(PERSONAL_FILE).c_str(), "r"));
    if (f) {
        // Four words a line (HTML); WML fields hold one line.
        const char* line_end = g_req.gwml ? " " : "\n";
        int n = 0;
        std::string line;
        while (text.size() <= SPELL_EDIT_MAX && nl_getline(f.get(), line, SPELL_EDIT_LINE_MAX))
            for (std::string_view w : split_words(line, " ,\t\r\n")) {
                if (text.size() > SPELL_EDIT_MAX) break;
                text.append(w).append(++n % 4 == 0 ? line_end : " ");
            }
    }
    var_set("spelledit", value_encode_all(text));
    tpl_show("sp_edit");
    return 1;
}

int r_spell_save()
{
    if (!state_writable()) return 0;
    const std::string path = user_fname(PERSONAL_FILE);
    const std::string text = personal_lines(form_find("spelledit"));
    if (text.size() > SPELL_PERSONAL_MAX || !file_replace(path, text)) {
        f_error(lang_get("Cannot write (%s) (%s) \n"), path.c_str(),
                strerror(text.size() > SPELL_PERSONAL_MAX ? EFBIG : errno));
        return 0;
    }
    return r_spell_show();
}

int r_spell_done()
{
    if (!state_writable()) return 0;
    g_show.spell_done = true;
    if (!spellcmd_read()) return 0;
    const spellcmd_session& s = g_spellcmd_session;
    var_set("h_subject", value_encode(rfc1522s(s.s_subject)));
    var_set("h_from", value_encode(rfc1522s(s.s_to)));
    var_set("a_from", value_encode(compose_addr_list_tidy(s.s_to)));
    var_set("h_cc", value_encode(s.s_cc));
    var_set("h_bcc", value_encode(s.s_bcc));
    var_set("prev_attach", value_encode(s.s_attach[0]));
    for (int k = 1; k < 4; k++)
        var_set("prev_attach" + std::to_string(k + 1), value_encode(s.s_attach[static_cast<std::size_t>(k)]));
    var_set("reply", value_encode(s.s_reply));
    pgp_picklist(s.s_pgpto);
    pickpage_lists();
    var_set("spell_done", "true");

    // The compose body shows the checked text as it stands: an empty header
    // and the text, unquoted. On WML the unquoted form would end each line
    // with a break tag, which a field value cannot hold; the quoted form
    // there has no prefix and plain line ends.
    msg_get_line_reset();
    msg_add("\r\n");
    msg_add(s.s_msg);
    msg_add("\r\n");
    g_show.s_msg = s.s_msg;
    g_show.dont_quote = !g_req.gwml;
    tpl_show(form_find("fwdedit").empty() ? "send" : "fwdedit");
    remove_state();
    return 1;
}
