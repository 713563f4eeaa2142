// Translation table (see lang.h).
#include "lang.h"

#include <cstring>
#include <vector>

#include "nlib.h"

lang_state g_lang;

void lang_reset()
{
    g_lang.np = 0;
    g_lang.name.reset();
    g_lang.value.reset();
    g_lang.english = false;
    g_lang.foreign = false;
    g_lang.llfile.clear();
}

namespace {

// The line cut at its first CR or LF.
std::string_view cut_eol(std::string_view line) { return line.substr(0, line.find_first_of("\r\n")); }

// A text as its C-string readers see it: up to its first NUL. The format
// check must judge the same text that is later handed to a formatter.
std::string upto_nul(std::string text)
{
    if (auto z = text.find('\0'); z != std::string::npos) text.resize(z);
    return text;
}

// The argument kinds a format takes, one letter each; "?" for a
// conversion that no translation may use (unknown, %n, positional).
std::string format_signature(std::string_view f)
{
    std::string sig;
    for (std::size_t i = 0; i < f.size(); i++) {
        if (f[i] != '%') continue;
        if (++i >= f.size()) {
            sig += '?';
            break;
        }
        if (f[i] == '%') continue;
        // strchr would also find the terminator: a NUL is no flag.
        auto one_of = [](const char* set, char c) { return c != '\0' && strchr(set, c); };
        while (i < f.size() && one_of("-+ #0'", f[i])) i++;
        // Width, then precision, each digits or '*', exactly as the
        // formatter reads them; anything else ('$', a second '.') ends the
        // spec and is judged as its conversion, which no kind matches.
        // A width or precision past LANG_WIDTH_DIGITS_MAX digits would
        // overflow the formatter or pad a message out of all measure.
        auto number = [&](void) {
            if (i < f.size() && f[i] == '*') {
                sig += 'i';
                i++;
                return;
            }
            std::size_t digits = 0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') digits++, i++;
            if (digits > LANG_WIDTH_DIGITS_MAX) sig += '?';
        };
        number();
        if (i < f.size() && f[i] == '.') {
            i++;
            number();
        }
        std::string len;
        while (i < f.size() && one_of("hlLqjzt", f[i])) len += f[i++];
        if (i >= f.size()) {
            sig += '?';
            break;
        }
        char c = f[i];
        char kind;
        if (one_of("diouxXc", c)) kind = 'i';
        else if (one_of("eEfFgGaA", c)) kind = 'd';
        else if (c == 's') kind = 's';
        else if (c == 'p') kind = 'p';
        else kind = '?';
        // The length counts for every kind: "%ls" reads a wide string.
        sig += len;
        sig += kind;
    }
    return sig;
}

}  // namespace

int lang_formats_match(std::string_view a, std::string_view b)
{
    std::string sa = format_signature(a), sb = format_signature(b);
    return sa == sb && sb.find('?') == std::string::npos;
}

std::string slashn(std::string_view text)
{
    std::string r;
    for (std::size_t i = 0; i < text.size() && r.size() < LANG_BUF - 1; i++) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            r += text[i + 1] == 'n' ? '\n' : '\r';
            i++;
        } else {
            r += text[i];
        }
    }
    return r;
}

void lang_load(FILE* f)
{
    std::string line;
    while (nl_getline(f, line, LANG_LINE_MAX)) {
        if (line[0] == '#') continue;
        std::string_view en = cut_eol(line);
        if (en.empty()) break;
        std::string name = upto_nul(slashn(en));
        std::string tr;
        if (nl_getline(f, line, LANG_LINE_MAX)) tr = upto_nul(slashn(cut_eol(line)));
        if (g_lang.np >= LANG_MAX_PAIRS) continue;
        if (!tr.empty() && !lang_formats_match(name, tr)) {
            nl_msg(NL_INFO, "Translation of %s does not take the same values, the English text is used",
                   name.c_str());
            tr = name;
        }
        g_lang.name[g_lang.np] = std::move(name);
        g_lang.value[g_lang.np] = std::move(tr);
        g_lang.np++;
    }
}

void lang_english()
{
    g_lang.english = true;
    g_lang.foreign = false;
}

int lang_read(const char* path)
{
    if (!path || !*path) {
        lang_english();
        return 0;
    }
    if (g_lang.foreign && g_lang.llfile == path) return 1;
    for (std::size_t i = 0; i < g_lang.np; i++) {
        g_lang.name[i].clear();
        g_lang.value[i].clear();
    }
    g_lang.np = 0;
    g_lang.llfile.clear();
    file_ptr f(fopen(path, "re"));
    if (!f) {
        nl_msg(NL_ERROR, "Could not open language file %s\n", path);
        lang_english();
        return 0;
    }
    g_lang.llfile = path;
    lang_load(f.get());
    g_lang.foreign = true;
    g_lang.english = false;
    return 1;
}

const char* lang_find(const char* text)
{
    if (!text || !*text) return text;
    for (std::size_t i = 0; i < g_lang.np; i++)
        if (g_lang.name[i] == text) return g_lang.value[i].c_str();
    nl_msg(NL_INFO, "No language translation for %s\n tried %zu", text, g_lang.np);
    return text;
}

const char* lang_get(const char* text)
{
    if (g_lang.english) return text;
    if (g_lang.foreign) {
        const char* t = lang_find(text);
        return t && *t ? t : text;
    }
    nl_msg(NL_ERROR, "lang_get was called before lang_read\n");
    return text;
}
