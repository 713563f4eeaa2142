// Template engine (see template.h).
#include "template.h"

#include "cgilib.h"
#include "encode.h"
#include "ini.h"
#include "lib_spawn.h"
#include "nhash.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "var.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

tpl_state g_tpl;
tpl_hooks g_tpl_hooks;

void tpl_reset() { g_tpl = tpl_state{}; }

void tpl_reset_engine()
{
    g_tpl.tpl_mode = TPL_NORMAL;
    g_tpl.lvl = 0;
    g_tpl.tpl_item.clear();
    g_tpl.tpl_rules.clear();
}

namespace {

constexpr std::string_view MARK = "%%";
constexpr std::size_t npos = std::string::npos;

// Openings of the directives and the marks each needs after its opening:
// a number of further "%%", or -1 for ")%%".
struct opening {
    std::string_view text;
    int marks;
};
constexpr opening openings[] = {
    {"%%ifdef", 2},          {"%%ifndef", 2},        {"%%include", 2},
    {"%%ifequal", 3},        {"%%ifnequal", 3},      {"%%ifinstr", 3},
    {"%%ifninstr", 3},       {"%%set", 3},           {"%%do(", -1},
    {"%%else%%", 0},         {"%%endif%%", 0},       {"%%abook%%", 0},
    {"%%tolist%%", 0},       {"%%show_item%%", 0},   {"%%quote_body%%", 0},
    {"%%quote_sbody%%", 0},  {"%%begin_list%%", 0},  {"%%end_list%%", 0},
    {"%%begin_flist%%", 0},  {"%%end_flist%%", 0},   {"%%begin_rules%%", 0},
    {"%%end_rules%%", 0},
};

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// End of the directive opened at p, or npos when its marks are missing.
std::size_t directive_end(std::string_view s, std::size_t p, const opening& o)
{
    std::size_t q = p + o.text.size();
    if (o.marks < 0) {
        q = s.find(")%%", q);
        return q == npos ? npos : q + 3;
    }
    for (int k = 0; k < o.marks; k++) {
        q = s.find(MARK, q);
        if (q == npos) return npos;
        q += 2;
    }
    return q;
}

// The texts between a directive's marks: V, and T when two are wanted.
// false when the marks are incomplete (the piece is then written as it is).
bool directive_args(std::string_view piece, std::size_t open_len, bool two, std::string_view& v,
                    std::string_view& t)
{
    std::size_t e = piece.find(MARK, open_len);
    if (e == npos) return false;
    v = piece.substr(open_len, e - open_len);
    if (!two) return true;
    std::size_t p = e + 2;
    if (p >= piece.size()) return false;
    e = piece.find(MARK, p);
    if (e == npos) return false;
    t = piece.substr(p, e - p);
    return true;
}

// A value that came from the request: marked by the request parser, or
// equal to the value of a request field (handlers copy fields too).
bool from_request(int idx)
{
    if (g_var.var_marked[idx]) return true;
    const std::string& v = g_var.var_values[idx];
    if (v.empty()) return false;
    for (auto& field : g_cgi.query)
        if (field.second == v) return true;
    for (auto& field : g_cgi.form)
        if (field.second == v) return true;
    return false;
}

enum class subst { page, command };

// atoi-like reading of the count of a left suffix; below 0 counts as 0.
std::size_t left_count(std::string_view k)
{
    std::size_t i = 0;
    while (i < k.size() && (k[i] == ' ' || k[i] == '\t')) i++;
    bool neg = i < k.size() && k[i] == '-';
    if (i < k.size() && (k[i] == '-' || k[i] == '+')) i++;
    long n = 0;
    std::from_chars(k.data() + i, k.data() + k.size(), n);
    return neg || n < 0 ? 0 : static_cast<std::size_t>(n);
}

void substitute(std::string& text, std::size_t limit, subst how)
{
    if (text.find(MARK) == npos) {
        if (text.size() >= limit) text.resize(limit - 1);
        return;
    }
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t pos = 0;  // text before pos is done
    std::size_t scan = 0;
    while (out.size() < limit) {
        const std::size_t i = text.find(MARK, scan);
        if (i == npos) break;
        const std::size_t j = text.find(MARK, i + 2);
        if (j == npos) break;
        const std::size_t name_len = j - i - 2;
        if (name_len >= TPL_VAR_NAME_MAX) {
            imsg("variable name too long");
            scan = i + 2;
            continue;
        }
        const int idx = var_index(std::string_view(text).substr(i + 2, name_len));
        static const std::string none;
        const std::string& raw = idx < 0 ? none : g_var.var_values[idx];
        const bool tainted = idx >= 0 && (how == subst::command ? from_request(idx) : g_var.var_marked[idx]);
        std::string value;
        std::size_t ref_end;
        std::string_view rest = std::string_view(text).substr(j);
        if (starts(rest, "%%esc%%")) {
            ref_end = j + 7;
            if (!(how == subst::command && tainted)) value = url_encode(raw);
        } else if (starts(rest, "%%left+%%") || starts(rest, "%%left%%")) {
            const bool plus = rest[6] == '+';
            const std::size_t kstart = j + (plus ? 9 : 8);
            const std::size_t kend = text.find(MARK, kstart);
            if (kend == npos || kend - kstart > TPL_LEFT_K_MAX) break;  // rest as it stands
            const std::size_t k = left_count(std::string_view(text).substr(kstart, kend - kstart));
            ref_end = kend + 2;
            std::string cut = raw;
            if (raw.size() >= k) {
                cut = raw.substr(0, k);
                if (plus && k >= 4) cut.replace(k - 3, 3, "...");
            }
            if (how == subst::command) value = tainted ? std::string() : cut;
            else value = tainted ? value_encode_all(cut) : cut;
        } else {
            ref_end = j + 2;
            if (how == subst::command) value = tainted ? std::string() : raw;
            else value = tainted ? value_encode_all(raw) : raw;
        }
        out.append(text, pos, i - pos);
        out += value;
        pos = scan = ref_end;
    }
    if (out.size() < limit) out.append(text, pos, npos);
    if (out.size() >= limit) out.resize(limit - 1);
    text = std::move(out);
}

// Cuts a part at its first line feed, then at its first carriage return;
// true when it had either.
bool cut_line(std::string& raw)
{
    bool had = false;
    if (auto p = raw.find('\n'); p != npos) {
        raw.resize(p);
        had = true;
    }
    if (auto p = raw.find('\r'); p != npos) {
        raw.resize(p);
        had = true;
    }
    return had;
}

// Writes results, putting the `add_header` text before the first non-empty
// result after the one that opened the head.
struct head_watch {
    bool seen = false, done = false;
    void write(const std::string& out)
    {
        if (out.empty()) return;
        if (seen && !done) {
            done = true;
            const std::string& extra = wm_ini_get(INI_ADD_HEADER);
            if (!extra.empty()) {
                gputs(extra);
                gputs("\n");
            }
        }
        gputs(out);
        if (!seen && out.find("<head") != npos) seen = true;
    }
};

std::string join_path(std::string_view dir, std::string_view name, std::string_view ext)
{
    std::string p(dir);
    p += '/';
    p += name;
    if (!ext.empty()) {
        p += '.';
        p += ext;
    }
    return p;
}

void count_page(const std::string& name)
{
    if (!ini_true(INI_STATS)) return;
    const std::string& dir = wm_ini_get(INI_STATS_PATH);
    std::string path = dir.empty() ? file_work("stat_" + name + "_tpl.s") : dir + "/" + name + "_tpl.s";
    file_ptr f(fopen(path.c_str(), "a"));
    if (!f) {
        imsg("Can't log stat access to %s", path.c_str());
        return;
    }
    fputc('+', f.get());
}

void sp_to_log(std::string_view text) { imsg("%.*s", static_cast<int>(text.size()), text.data()); }

}  // namespace

bool tpl_name_ok(std::string_view name)
{
    if (name.empty() || name.find("..") != npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void fix_bars(std::string& line)
{
    const std::string& sep = wm_ini_get(INI_SEPARATOR);
    if (sep.size() < 2) return;
    const std::string_view bars = std::string_view(sep).substr(0, 2);
    for (std::size_t i = line.find(bars); i != npos; i = line.find(bars, i)) {
        const bool between_blanks = i > 0 && line[i - 1] == ' ' && i + 2 < line.size() && line[i + 2] == ' ';
        if (!between_blanks) line.replace(i, 2, MARK);
        i += 2;
    }
}

bool ifish(std::string& carry, std::string& piece)
{
    if (carry.empty()) return false;
    std::size_t best = npos, best_end = npos;
    for (std::size_t p = carry.find(MARK); p != npos && best == npos; p = carry.find(MARK, p + 1)) {
        std::string_view at = std::string_view(carry).substr(p);
        if (at.size() < 3) break;
        for (const opening& o : openings) {
            if (o.text[2] != at[2] || !starts(at, o.text)) continue;
            std::size_t end = directive_end(carry, p, o);
            if (end == npos) continue;
            best = p;
            best_end = end;
            break;
        }
    }
    if (best == npos) {
        piece = std::move(carry);
        carry.clear();
    } else if (best == 0) {
        piece = carry.substr(0, best_end);
        carry.erase(0, best_end);
    } else {
        piece = carry.substr(0, best);
        carry.erase(0, best);
    }
    return true;
}

std::string& tpl_replace_vars(std::string& text, std::size_t limit)
{
    substitute(text, limit, subst::page);
    return text;
}

std::string tpl_replace(std::string_view piece, std::size_t limit)
{
    tpl_state& t = g_tpl;
    switch (t.tpl_mode) {
    case TPL_SKIP:
        for (auto open : {"%%ifdef%%", "%%ifinstr%%", "%%ifequal%%", "%%ifndef%%", "%%ifninstr%%", "%%ifnequal%%"})
            if (starts(piece, open)) t.lvl++;
        if (starts(piece, "%%endif%%") && --t.lvl == 0) t.tpl_mode = TPL_NORMAL;
        if (t.lvl == 1 && starts(piece, "%%else%%")) t.tpl_mode = TPL_NORMAL;
        return {};
    case TPL_LIST:
        if (starts(piece, "%%end_list%%")) {
            t.tpl_mode = TPL_NORMAL;
            if (g_tpl_hooks.tpl_show_list) g_tpl_hooks.tpl_show_list();
        } else {
            t.tpl_item.append(piece);
            t.tpl_item += '\n';
            if (t.tpl_item.size() > TPL_ITEM_MAX) t.tpl_item.resize(TPL_ITEM_MAX);
        }
        return {};
    case TPL_FLIST:
        if (starts(piece, "%%end_flist%%")) {
            t.tpl_mode = TPL_NORMAL;
            if (g_tpl_hooks.tpl_show_flist) g_tpl_hooks.tpl_show_flist();
        } else {
            t.tpl_item.append(piece.substr(0, TPL_ROW_MAX));
            if (t.tpl_item.size() > TPL_ROW_MAX) t.tpl_item.resize(TPL_ROW_MAX);
        }
        return {};
    case TPL_RULES:
        if (starts(piece, "%%end_rules%%")) {
            t.tpl_mode = TPL_NORMAL;
            if (g_tpl_hooks.tpl_show_rules) g_tpl_hooks.tpl_show_rules();
        } else {
            t.tpl_rules.append(piece.substr(0, TPL_ROW_MAX));
            if (t.tpl_rules.size() > TPL_ROW_MAX) t.tpl_rules.resize(TPL_ROW_MAX);
        }
        return {};
    default:
        break;
    }

    if (!starts(piece, MARK)) {  // plain text: no directive to look for
        std::string text(piece);
        substitute(text, limit, subst::page);
        return text;
    }
    std::string_view v, x;
    auto skip = [&] {
        t.tpl_mode = TPL_SKIP;
        t.lvl = 1;
    };
    auto as_is = [&] { return std::string(piece.substr(0, limit - 1)); };

    if (starts(piece, "%%else%%")) {
        skip();
        return {};
    }
    struct two_arg {
        std::string_view open;
        int kind;  // 0 instr, 1 ninstr, 2 set, 3 equal, 4 nequal
    };
    for (const two_arg& d : {two_arg{"%%ifinstr%%", 0}, two_arg{"%%ifninstr%%", 1}, two_arg{"%%set%%", 2},
                             two_arg{"%%ifequal%%", 3}, two_arg{"%%ifnequal%%", 4}}) {
        if (!starts(piece, d.open)) continue;
        if (!directive_args(piece, d.open.size(), true, v, x)) return as_is();
        const std::string& val = var_find(v);
        switch (d.kind) {
        case 0: if (val.find(x) == npos) skip(); break;
        case 1: if (val.find(x) != npos) skip(); break;
        case 2: var_set(v, x); break;
        case 3: if (val != x) skip(); break;
        case 4: if (val == x) skip(); break;
        }
        return {};
    }
    if (starts(piece, "%%ifdef%%") || starts(piece, "%%ifndef%%")) {
        const bool def = starts(piece, "%%ifdef%%");
        if (!directive_args(piece, def ? 9 : 10, false, v, x)) return as_is();
        if (var_find(v).empty() == def) skip();
        return {};
    }
    if (starts(piece, "%%include%%")) {
        if (!directive_args(piece, 11, false, v, x)) return as_is();
        tpl_show_file(v);
        return {};
    }
    if (starts(piece, "%%do(")) {
        std::size_t e = piece.find(")%%", 5);
        if (e == npos) return as_is();
        tpl_do(piece.substr(5, e - 5));
        return {};
    }
    if (starts(piece, "%%quote_sbody%%")) {
        const std::string& sbody = form_find("sbody");
        if (!sbody.empty()) return text_encode4(sbody);
        if (g_tpl_hooks.tpl_show_item) g_tpl_hooks.tpl_show_item(1, "<br>");
        return {};
    }
    if (starts(piece, "%%quote_body%%") || starts(piece, "%%show_item%%")) {
        if (g_tpl_hooks.tpl_show_item) g_tpl_hooks.tpl_show_item(starts(piece, "%%quote_body%%") ? 1 : 0, "\n");
        return {};
    }
    if (starts(piece, "%%begin_flist%%") || starts(piece, "%%begin_list%%")) {
        t.tpl_mode = starts(piece, "%%begin_list%%") ? TPL_LIST : TPL_FLIST;
        t.tpl_item.clear();
        return {};
    }
    if (starts(piece, "%%abook%%")) {
        const std::string& book = var_find("abook_edit");
        // The book's lines may come from incoming mail: escaped like a value.
        if (!book.empty() && g_tpl_hooks.addr_book) gputs(value_encode_all(g_tpl_hooks.addr_book(book)));
        return {};
    }
    if (starts(piece, "%%tolist%%")) {
        int i = var_index("tolist");
        if (i >= 0 && !g_var.var_values[i].empty())
            gputs(g_var.var_marked[i] ? value_encode_all(g_var.var_values[i]) : g_var.var_values[i]);
        return {};
    }
    if (starts(piece, "%%begin_rules%%")) {
        t.tpl_mode = TPL_RULES;
        return {};
    }
    std::string text(piece);
    substitute(text, limit, subst::page);
    return text;
}

void tpl_do(std::string_view command)
{
    const std::string cmd(command.substr(0, TPL_CMD_MAX));
    std::vector<std::string> args = sp_split(cmd);
    if (args.empty()) {
        emsg("||do(%s)|| failed: %s", cmd.c_str(), "no program");
        return;
    }
    // The program is taken as written; each argument is substituted on its
    // own, so a value never splits into more arguments.
    std::size_t total = args[0].size();
    for (std::size_t k = 1; k < args.size(); k++) {
        substitute(args[k], TPL_CMD_MAX + 1, subst::command);
        if (total + 1 + args[k].size() > TPL_CMD_MAX) {
            args[k].resize(total + 1 < TPL_CMD_MAX ? TPL_CMD_MAX - total - 1 : 0);
            args.resize(k + 1);
        }
        total += 1 + args[k].size();
    }
    sp_init(sp_to_log, sp_to_log, sp_to_log);
    sp_ptr h = sp_do_args(args);
    if (!h) {
        emsg("||do(%s)|| failed: %s", cmd.c_str(), sp_msg(nullptr).c_str());
        return;
    }
    std::string line;
    std::size_t written = 0;
    int r = sp_gets(h.get(), line, TPL_DO_READ, g_tpl.do_first_wait);
    bool waited = false;
    while (r > 0 && written < TPL_DO_OUTPUT_MAX) {
        gputs(line);
        written += line.size();
        r = sp_gets(h.get(), line, TPL_DO_READ, 0);
        // Output that came without a line end is most often the last line
        // of a child that is just ending: wait once, briefly, for its line
        // end or the end of the output rather than lose it.
        if (r == -2 && !waited && !h->line.empty()) {
            waited = true;
            r = sp_gets(h.get(), line, TPL_DO_READ, TPL_DO_LINE_END_WAIT);
        }
    }
    if (r == -2) imsg("Timeout waiting for output from ||do(%s)||", cmd.c_str());
    else if (r < 0) imsg("Error %s reading from ||do(%s)||", sp_msg(h.get()).c_str(), cmd.c_str());
    else if (r > 0) imsg("Output of ||do(%s)|| cut at %zu bytes", cmd.c_str(), written);
    sp_close(h);
}

int tpl_show_file(std::string_view name_in)
{
    std::string name(name_in);
    if (!name.empty() && name[0] == '$') name = var_find(std::string_view(name).substr(1));
    const std::string path = join_path(get_tpl_dir(), name, {});
    if (g_tpl.include_depth >= TPL_INCLUDE_DEPTH_MAX) {
        imsg("Include nesting deeper than %d at %s", TPL_INCLUDE_DEPTH_MAX, path.c_str());
        gprintf("Include nesting too deep {%s} %s\n", value_encode(out_page_path(path)).c_str(), g_req.gbr.c_str());
        return 0;
    }
    file_ptr f;
    if (name.find("..") == npos && name.find('\0') == npos) f.reset(fopen(path.c_str(), "r"));
    if (!f) {
        gprintf("Include file missing {%s} %s\n", value_encode(out_page_path(path)).c_str(), g_req.gbr.c_str());
        return 0;
    }
    g_tpl.include_depth++;
    head_watch head;
    std::string raw, carry, piece;
    while (nl_getline(f.get(), raw, TPL_READ_MAX)) {
        cut_line(raw);
        fix_bars(raw);
        carry = std::move(raw);
        while (ifish(carry, piece)) {
            head.write(tpl_replace(piece, TPL_INCLUDE_LINE_MAX));
            gputs("\n");
        }
    }
    g_tpl.include_depth--;
    return 1;
}

void tpl_show(std::string_view name_in)
{
    if (name_in.empty()) {
        f_error("Null template file name");
        return;
    }
    std::string name(name_in);
    if (name != "error") {
        if (!g_tpl.process_done && nform_find("process")) {
            g_tpl.process_done = true;
            return;
        }
    }
    bool from_field = false;
    if (name != "error") {
        if (const std::string* page = nform_find("page")) {
            name = *page;
            from_field = true;
        }
    }
    // The name becomes part of a path and may come from the request.
    if (!tpl_name_ok(name)) {
        f_error("Invalid template file name %s", name.c_str());
        return;
    }
    do_content();
    tpl_reset_engine();
    if (g_tpl_hooks.tpl_init) g_tpl_hooks.tpl_init();
    f_error_set();
    if (from_field) var_set_marked("page", name);
    else var_set("page", name);

    const char* ext = g_req.gwml ? "wml" : "tpl";
    file_ptr f;
    std::string path;
    bool frames = g_req.xisframes && name != "frame";
    for (;;) {
        if (frames) {
            path = join_path(get_tpl_dir(), name + "f", ext);
            f.reset(fopen(path.c_str(), "r"));
        }
        if (!f) {
            path = join_path(get_tpl_dir(), name, ext);
            f.reset(fopen(path.c_str(), "r"));
        }
        if (f) break;
        const int err = errno;
        if (g_ini.user_tpl_set == 0) {
            gprintf("Cannot open {%s} check your templates setting in your .ini file is correct and "
                    "that this file is readable by the web server user code \n",
                    value_encode(out_page_path(path)).c_str());
            gprintf("%s%s", strerror(err), g_req.gbr.c_str());
            return;
        }
        if (!(g_req.xisframes && name == "frame"))
            emsg("Can't open %s from template set %d.. Reverting to main templates. File Error: %s\n",
                 path.c_str(), g_ini.user_tpl_set, strerror(err));
        g_ini.user_tpl_set = 0;
        frames = false;
    }
    count_page(name);

    head_watch head;
    std::string raw, carry, piece;
    while (nl_getline(f.get(), raw, TPL_READ_MAX)) {
        const bool had_end = cut_line(raw);
        fix_bars(raw);
        carry = std::move(raw);
        while (ifish(carry, piece)) head.write(tpl_replace(piece, TPL_PAGE_LINE_MAX));
        if (had_end) gputs("\n");
    }
    g_out.template_shown = true;
}

void f_error_set()
{
    if (!g_out.etext.empty()) var_set("error", g_out.etext);
}

int f_error_do()
{
    if (g_out.etext.empty()) return 0;
    var_set("error", g_out.etext);
    if (g_out.template_shown) return 0;
    if (!g_out.error_do_done) {
        if (const std::string* cmd = nform_find("error_do")) {
            g_out.error_do_done = true;
            std::string c = *cmd;
            query_put("cmd", c);
            g_out.etext.clear();
            return 1;
        }
    }
    if (g_req.xisframes && nform_find("newframe")) {
        std::string err = g_out.etext.substr(0, OUT_ETEXT_MAX);
        std::string docmd;
        format_max(docmd, TPL_DOCMD_MAX, "cmd=show&amp;page=error&amp;utoken=%s&amp;set_error=%s&amp;",
                   url_encode(g_req.utoken).c_str(), url_encode(err).c_str());
        var_set("docmd", docmd);
        tpl_show("frame");
        return 0;
    }
    tpl_show("error");
    return 0;
}
