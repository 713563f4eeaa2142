// MIME structure (see mime.h).
#include "mime.h"

#include <algorithm>
#include <cstring>

#include "decode.h"
#include "mime64.h"
#include "nlib.h"

mime_boundary_state mime_boundary_table;

namespace {

constexpr std::size_t MIME_FIELDS_MAX = 500;  // fields kept of one header block
constexpr std::size_t DECODE_CHUNK = 1 << 16;  // bytes handed to a sink at once

const std::string empty_text;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next line of text[pos, end) without its line end (CR LF, LF or a
// lone CR); pos moves past the line end. False at end.
bool next_line(std::string_view text, std::size_t& pos, std::size_t end, std::string_view& line)
{
    if (pos >= end) return false;
    const std::size_t stop = nl_find_eol(text, pos);
    if (stop == std::string_view::npos || stop >= end) {
        line = text.substr(pos, end - pos);
        pos = end;
        return true;
    }
    line = text.substr(pos, stop - pos);
    pos = stop + 1;
    if (text[stop] == '\r' && pos < end && text[pos] == '\n') pos++;
    return true;
}

// Reports progress at most every MIME_PROGRESS_STEP bytes.
struct progress_mark {
    const mime_progress* hook;
    std::size_t last = 0;
    void at(std::size_t pos)
    {
        if (hook && pos >= last + MIME_PROGRESS_STEP) {
            (*hook)(pos);
            last = pos;
        }
    }
};

// nl_line_starting, in steps of MIME_PROGRESS_STEP bytes that report their
// progress when that is asked for.
std::size_t line_starting(std::string_view text, std::size_t pos, std::size_t end, std::string_view prefix,
                          progress_mark& mark)
{
    end = std::min(end, text.size());
    if (!mark.hook) return nl_line_starting(text, pos, end, prefix);
    for (;;) {
        if (end - pos <= MIME_PROGRESS_STEP) return nl_line_starting(text, pos, end, prefix);
        const std::size_t step = pos + MIME_PROGRESS_STEP;
        const std::size_t got = nl_line_starting(text, pos, step, prefix);
        if (got < step) return got;
        // No line that begins before the step's end holds the prefix there;
        // the search goes on from the last line that begins before it.
        std::size_t resume = step;
        while (resume > pos && text[resume - 1] != '\n' && text[resume - 1] != '\r') resume--;
        if (resume > pos && text[resume - 1] == '\r' && resume < end && text[resume] == '\n') resume++;
        if (resume == pos) {
            // One line longer than the step: the search goes on after it.
            const std::size_t e = nl_find_eol(text, step);
            if (e == std::string_view::npos || e >= end) return end;
            resume = e + 1;
            if (text[e] == '\r' && resume < end && text[resume] == '\n') resume++;
        }
        pos = resume;
        mark.at(pos);
    }
}

// "--" + value when line is its delimiter: 1 open, 2 closing, 0 not.
int delimiter_kind(std::string_view line, std::string_view delim)
{
    if (line.size() < delim.size() || line.compare(0, delim.size(), delim) != 0) return 0;
    std::string_view rest = line.substr(delim.size());
    int kind = 1;
    if (rest.substr(0, 2) == "--") {
        kind = 2;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (!is_blank(c)) return 0;
    return kind;
}

}  // namespace

// ---------------------------------------------------------------------
// The boundary table.

void mime_boundary_reset() { mime_boundary_table = mime_boundary_state{}; }

void mime_boundary_add_value(std::string_view value)
{
    if (value.empty()) return;
    std::string entry = "--";
    entry.append(value.substr(0, BOUNDARY_VALUE_MAX));
    for (int i = 0; i < mime_boundary_table.nbound; i++)
        if (mime_boundary_table.bound[i] == entry) return;
    if (mime_boundary_table.nbound >= static_cast<int>(BOUNDARY_MAX)) return;
    mime_boundary_table.bound[mime_boundary_table.nbound++] = std::move(entry);
}

void mime_boundary_add(std::string_view line)
{
    std::string& field = mime_boundary_table.field;
    if (!line.empty() && is_blank(line[0])) {
        if (field.empty()) return;
        if (field.size() + line.size() <= MIME_FIELD_MAX) field.append(line);
    } else if (nl_starts_nc(line, "content-type:")) {
        field.assign(line.substr(0, MIME_FIELD_MAX));
    } else {
        field.clear();
        return;
    }
    mime_boundary_add_value(mime_param(std::string_view(field).substr(13), "boundary"));
}

int mime_boundary_check(std::string_view line)
{
    mime_boundary_table.endbound = 0;
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return 0;
    for (int i = 0; i < mime_boundary_table.nbound; i++) {
        const int kind = delimiter_kind(line, mime_boundary_table.bound[i]);
        if (kind) {
            mime_boundary_table.endbound = kind == 2;
            return 1;
        }
    }
    return 0;
}

void mime_boundary_clear()
{
    for (int i = 0; i < mime_boundary_table.nbound; i++) mime_boundary_table.bound[i].clear();
    mime_boundary_table.nbound = 0;
    mime_boundary_table.endbound = 0;
    mime_boundary_table.field.clear();
}

const std::string& mime_get_boundary(int i)
{
    return i >= 0 && i < mime_boundary_table.nbound ? mime_boundary_table.bound[i] : empty_text;
}

// ---------------------------------------------------------------------
// Header blocks and parameters.

std::size_t mime_header(std::string_view text, std::size_t pos, std::vector<mime_field>& fields,
                        const std::function<bool(std::string_view)>& stop)
{
    fields.clear();
    std::string_view line;
    bool open = false;  // the last line started a field that continuation lines extend
    for (std::size_t at = pos; next_line(text, pos, text.size(), line); at = pos) {
        if (line.empty()) break;
        if (stop && stop(line)) {
            pos = at;
            break;
        }
        if (is_blank(line[0])) {
            if (open && fields.back().value.size() + line.size() <= MIME_FIELD_MAX) fields.back().value.append(line);
            continue;
        }
        open = false;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || fields.size() >= MIME_FIELDS_MAX) continue;
        std::string_view name = line.substr(0, colon);
        if (std::any_of(name.begin(), name.end(), [](char c) { return is_blank(c); })) continue;
        fields.push_back({name, std::string(line.substr(colon + 1, MIME_FIELD_MAX))});
        open = true;
    }
    for (auto& f : fields) f.value = std::string(nl_trim(f.value));
    return pos;
}

const std::string& mime_field_value(const std::vector<mime_field>& fields, std::string_view name)
{
    for (auto& f : fields)
        if (f.name.size() == name.size() && strncmpnc(f.name, name, name.size()) == 0) return f.value;
    return empty_text;
}

namespace {

// The parameters of a structured value, names lower case, values unquoted.
struct param {
    std::string name;
    std::string value;
};

std::vector<param> split_params(std::string_view v)
{
    std::vector<param> out;
    std::size_t i = v.find(';');
    while (i != std::string_view::npos && i < v.size() && out.size() < 100) {
        i++;
        while (i < v.size() && (is_blank(v[i]) || v[i] == ';')) i++;
        const std::size_t eq = v.find_first_of("=;", i);
        if (eq == std::string_view::npos) break;
        if (v[eq] == ';') {
            i = eq;
            continue;
        }
        param p;
        p.name = nl_lower(nl_trim(v.substr(i, eq - i)));
        std::size_t k = eq + 1;
        while (k < v.size() && is_blank(v[k])) k++;
        if (k < v.size() && v[k] == '"') {
            k++;
            while (k < v.size() && v[k] != '"') {
                if (v[k] == '\\' && k + 1 < v.size()) k++;
                p.value += v[k++];
            }
            i = v.find(';', k);
        } else {
            const std::size_t semi = v.find(';', k);
            p.value = std::string(nl_trim(v.substr(k, semi == std::string_view::npos ? std::string_view::npos
                                                                                        : semi - k)));
            i = semi;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// An RFC 2231 extended value: charset'language'%-escaped text.
std::string extended_value(std::string_view v, bool first)
{
    if (first) {
        const std::size_t q1 = v.find('\'');
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) v = v.substr(q2 + 1);
    }
    return nl_percent_decode(v);
}

}  // namespace

std::string mime_param(std::string_view value, std::string_view name)
{
    const std::string want = nl_lower(name);
    const std::vector<param> ps = split_params(value);
    std::string plain;
    bool have_plain = false;
    for (auto& p : ps) {
        if (p.name == want + "*") return extended_value(p.value, true);
        if (!have_plain && p.name == want) {
            plain = p.value;
            have_plain = true;
        }
    }
    // Continuations name*0, name*1*, ... joined in order.
    std::string joined;
    bool any = false;
    for (int k = 0; k < 100; k++) {
        const std::string base = want + "*" + std::to_string(k);
        bool found = false;
        for (auto& p : ps) {
            if (p.name == base || p.name == base + "*") {
                joined += p.name.back() == '*' ? extended_value(p.value, k == 0) : p.value;
                found = any = true;
                break;
            }
        }
        if (!found) break;
    }
    if (any) return joined;
    return plain;
}

// ---------------------------------------------------------------------
// The part tree.

bool mime_part::textual() const
{
    return type.compare(0, 5, "text/") == 0 || type.compare(0, 8, "message/") == 0;
}

const mime_part* mime_tree::find(int number) const
{
    if (number <= 0) return nullptr;
    for (std::size_t i = 1; i < parts.size(); i++)
        if (parts[i].number == number) return &parts[i];
    return nullptr;
}

namespace {

std::string type_of(std::string_view content_type, std::string_view dflt)
{
    std::string_view t = content_type.substr(0, content_type.find(';'));
    t = nl_trim(t);
    const std::size_t slash = t.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= t.size()) return std::string(dflt);
    const std::size_t blank = t.find_first_of(" \t");
    if (blank != std::string_view::npos) t = t.substr(0, blank);
    return nl_lower(t);
}

std::string one_line(std::string_view s)
{
    std::string out = rfc1522s_line(s);
    if (out.size() > MIME_NAME_MAX) out.resize(MIME_NAME_MAX);
    return out;
}

void classify(mime_part& p, const std::vector<mime_field>& fields, std::string_view dflt_type)
{
    p.content_type = mime_field_value(fields, "content-type");
    p.type = type_of(p.content_type, dflt_type);
    p.charset = mime_param(p.content_type, "charset").substr(0, MIME_NAME_MAX);
    const std::string& cte = mime_field_value(fields, "content-transfer-encoding");
    p.encoding = nl_lower(nl_trim(cte.substr(0, cte.find_first_of(" \t;("))));
    const std::string& cd = mime_field_value(fields, "content-disposition");
    p.disposition = nl_lower(nl_trim(std::string_view(cd).substr(0, cd.find(';'))));
    std::string name = mime_param(cd, "filename");
    if (name.empty()) name = mime_param(p.content_type, "name");
    p.name = one_line(name);
    p.description = one_line(mime_field_value(fields, "content-description"));
    p.content_id = mime_strip_brackets(nl_trim(mime_field_value(fields, "content-id")));
    if (p.multipart()) p.boundary = mime_param(p.content_type, "boundary").substr(0, BOUNDARY_VALUE_MAX);
}

// Where a body that ends at a delimiter line beginning at `at` ends: the
// line break before the delimiter belongs to it.
std::size_t end_before(std::string_view text, std::size_t body_at, std::size_t at)
{
    std::size_t e = at;
    if (e > body_at && text[e - 1] == '\n') e--;
    if (e > body_at && text[e - 1] == '\r') e--;
    return e;
}

bool uu_name_counts(std::string_view name, bool& image)
{
    const std::string lower = nl_lower(name);
    image = lower.find(".jpg") != std::string::npos || lower.find(".jpeg") != std::string::npos ||
            lower.find(".gif") != std::string::npos || lower.find(".png") != std::string::npos;
    return image || (lower.find('.') != std::string::npos && lower.size() > 4);
}

void scan_uu(std::string_view text, mime_tree& tree, progress_mark& mark)
{
    const mime_part& top = tree.parts[0];
    std::size_t pos = top.body_at;
    std::string_view line;
    int number = MIME_UU_FIRST;
    while (true) {
        pos = line_starting(text, pos, top.body_end, "begin ", mark);
        const std::size_t at = pos;
        if (!next_line(text, pos, top.body_end, line)) break;
        std::string name;
        bool image = false;
        if (!mime_uu_begin_line(line, name) || !uu_name_counts(name, image)) continue;
        mime_uu_section s;
        s.number = number++;
        s.name = name.substr(0, MIME_NAME_MAX);
        s.begin_at = at;
        s.data_at = pos;
        s.end = top.body_end;
        while (next_line(text, pos, top.body_end, line)) {
            if (line.substr(0, 3) == "end" || line.find("-----END PGP") != std::string_view::npos) {
                s.end = pos;
                break;
            }
        }
        tree.uu.push_back(std::move(s));
    }
}

}  // namespace

bool mime_uu_begin_line(std::string_view line, std::string& name)
{
    if (line.substr(0, 6) != "begin ") return false;
    std::size_t i = 6;
    const std::size_t digits = i;
    int mode = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        if (mode < 100000) mode = mode * 10 + (line[i] - '0');
        i++;
    }
    if (i == digits || mode <= 99 || i >= line.size() || line[i] != ' ') return false;
    const std::string_view rest = nl_trim(line.substr(i + 1));
    if (rest.empty()) return false;
    name.assign(rest);
    return true;
}

mime_tree mime_parse(std::string_view text, bool with_uu, const mime_progress* progress)
{
    progress_mark mark{progress};
    mime_tree tree;
    std::vector<mime_field> fields;
    mime_part top;
    top.body_at = mime_header(text, 0, fields);
    top.body_end = text.size();
    classify(top, fields, "text/plain");
    tree.parts.push_back(std::move(top));

    // Open multiparts, outermost first: the part that owns the boundary,
    // its delimiter, and the child being read.
    struct level {
        int owner;
        std::string delim;
        int child;
    };
    std::vector<level> open;
    auto open_multipart = [&](int owner, std::string_view boundary) {
        if (boundary.empty() || open.size() >= MIME_DEPTH_MAX) return;
        mime_boundary_add_value(boundary);
        open.push_back({owner, "--" + std::string(boundary), -1});
    };
    auto start_inner = [&](int idx, std::size_t from) -> std::size_t {
        // A message/rfc822 part in clear text: its own header, and its own
        // parts when it is a multipart.
        mime_part& p = tree.parts[idx];
        if (p.type != "message/rfc822" || p.base64() || p.quoted_printable()) return from;
        std::vector<mime_field> inner;
        p.is_message = true;
        p.inner_body_at = mime_header(text, from, inner);
        mime_part probe;
        classify(probe, inner, "text/plain");
        p.inner_type = probe.type;
        p.inner_encoding = probe.encoding;
        p.inner_charset = probe.charset;
        if (probe.multipart()) open_multipart(idx, probe.boundary);
        return p.inner_body_at;
    };

    if (tree.parts[0].multipart()) open_multipart(0, tree.parts[0].boundary);
    std::size_t pos = tree.parts[0].body_at;
    int number = 0;
    std::string_view line;
    while (!open.empty()) {
        pos = line_starting(text, pos, text.size(), "--", mark);
        const std::size_t at = pos;
        if (!next_line(text, pos, text.size(), line)) break;
        if (line.size() < 2 || line[0] != '-' || line[1] != '-') continue;
        std::size_t k = open.size();
        int kind = 0;
        while (k-- > 0)
            if ((kind = delimiter_kind(line, open[k].delim)) != 0) break;
        if (!kind) continue;
        // Parts of deeper levels end here; so does the child of this one.
        for (std::size_t d = open.size(); d-- > k + 1;) {
            if (open[d].child >= 0) {
                mime_part& c = tree.parts[open[d].child];
                c.body_end = end_before(text, c.body_at, at);
            }
            tree.parts[open[d].owner].body_end = end_before(text, tree.parts[open[d].owner].body_at, at);
        }
        open.resize(k + 1);
        if (open[k].child >= 0) {
            mime_part& c = tree.parts[open[k].child];
            c.body_end = end_before(text, c.body_at, at);
        }
        if (kind == 2) {
            tree.parts[open[k].owner].body_end = pos;
            open.pop_back();
            continue;
        }
        if (tree.parts.size() > MIME_PARTS_MAX) {
            open[k].child = -1;
            continue;
        }
        mime_part p;
        p.number = ++number;
        p.parent = open[k].owner;
        p.depth = static_cast<int>(k) + 1;
        p.header_at = pos;
        // A delimiter ends a header that lacks its empty line.
        p.body_at = mime_header(text, pos, fields, [&](std::string_view l) {
            if (l.size() < 2 || l[0] != '-' || l[1] != '-') return false;
            for (auto& o : open)
                if (delimiter_kind(l, o.delim)) return true;
            return false;
        });
        p.body_end = text.size();
        const mime_part& owner = tree.parts[open[k].owner];
        const bool digest = (owner.is_message ? owner.inner_type : owner.type) == "multipart/digest";
        classify(p, fields, digest ? "message/rfc822" : "text/plain");
        tree.parts.push_back(std::move(p));
        const int idx = static_cast<int>(tree.parts.size()) - 1;
        open[k].child = idx;
        pos = tree.parts[idx].body_at;
        if (tree.parts[idx].multipart()) open_multipart(idx, tree.parts[idx].boundary);
        else pos = start_inner(idx, pos);
    }
    if (with_uu && !tree.parts[0].multipart() && tree.parts[0].textual() && !tree.parts[0].base64())
        scan_uu(text, tree, mark);
    return tree;
}

// ---------------------------------------------------------------------
// Decoding.

namespace {

// Lines longer than this are decoded piece by piece, so that what one line
// gives is never held whole.
constexpr std::size_t LONG_LINE = DECODE_CHUNK;

// The decoding of mime_decode, giving its bytes to sink, or with no sink
// only counting them.
std::size_t decode_body(std::string_view text, std::size_t from, std::size_t to, std::string_view encoding,
                        const mime_sink* sink, const std::function<void(std::string_view)>& bad_line,
                        const mime_progress* progress)
{
    std::size_t total = 0;
    std::string buf;
    buf.reserve(DECODE_CHUNK + 4096);
    auto flush = [&](bool always) {
        if (!buf.empty() && (always || buf.size() >= DECODE_CHUNK)) {
            total += buf.size();
            if (sink) (*sink)(buf);
            buf.clear();
        }
    };
    progress_mark mark{progress};
    std::string_view line;
    std::size_t pos = from;
    to = std::min(to, text.size());
    if (encoding == "base64") {
        // Lines end in LF (a CR before it is white space to the decoder).
        b64_decoder d;
        while (pos < to) {
            const char* start = text.data() + pos;
            const void* lf = memchr(start, '\n', to - pos);
            const std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : to - pos;
            line = std::string_view(start, len);
            pos += len + (lf ? 1 : 0);
            mark.at(pos);
            if (!sink) {
                const long n = b64_count_line(d, line);
                if (n > 0) total += static_cast<std::size_t>(n);
            } else if (line.size() <= LONG_LINE) {
                if (b64_decode_line(d, line, buf) < 0 && bad_line) bad_line(line);
            } else if (!b64_valid(line)) {
                if (bad_line) bad_line(line);
            } else {
                // Taken whole (nothing in it is refused), in pieces.
                for (std::size_t i = 0; i < line.size(); i += LONG_LINE) {
                    (void)b64_decode_lenient(d, line.substr(i, LONG_LINE), buf);
                    flush(false);
                }
            }
            flush(false);
        }
        if (sink) b64_decode_end(d, buf);
        else total += b64_count_end(d);
    } else if (encoding == "quoted-printable") {
        while (next_line(text, pos, to, line)) {
            mark.at(pos);
            bool soft = false;
            std::string_view t = qp_line_text(line, &soft);
            while (t.size() > LONG_LINE) {
                // Cut where no "=" and its two characters are cut apart.
                auto splits = [&t](std::size_t c) { return t[c - 1] == '=' || (c > 1 && t[c - 2] == '='); };
                std::size_t cut = LONG_LINE;
                while (cut > 0 && splits(cut)) cut--;
                if (cut == 0)
                    for (cut = LONG_LINE; cut < t.size() && splits(cut);) cut++;
                decode_qp_text(t.substr(0, cut), buf);
                t.remove_prefix(cut);
                flush(false);
            }
            decode_qp_text(t, buf);
            if (!soft) buf += '\n';
            flush(false);
        }
    } else {
        while (next_line(text, pos, to, line)) {
            mark.at(pos);
            if (!sink) {
                total += line.size() + 1;
                continue;
            }
            for (; line.size() > LONG_LINE; line.remove_prefix(LONG_LINE)) {
                buf.append(line.substr(0, LONG_LINE));
                flush(false);
            }
            buf.append(line);
            buf += '\n';
            flush(false);
        }
    }
    flush(true);
    return total;
}

}  // namespace

void mime_decode(std::string_view text, std::size_t from, std::size_t to, std::string_view encoding,
                 const mime_sink& sink, const std::function<void(std::string_view)>& bad_line,
                 const mime_progress* progress)
{
    (void)decode_body(text, from, to, encoding, &sink, bad_line, progress);
}

std::size_t mime_decoded_size(std::string_view text, std::size_t from, std::size_t to, std::string_view encoding,
                              const mime_progress* progress)
{
    return decode_body(text, from, to, encoding, nullptr, nullptr, progress);
}

std::string mime_part_text(std::string_view text, const mime_part& part)
{
    std::string out;
    mime_decode(text, part.body_at, part.body_end, part.encoding, [&](std::string_view b) { out.append(b); });
    return out;
}

void mime_uu_decode_section(std::string_view text, const mime_uu_section& s, const mime_sink& sink,
                            const mime_progress* progress)
{
    progress_mark mark{progress};
    std::string buf;
    std::string_view line;
    std::size_t pos = s.data_at;
    while (next_line(text, pos, s.end, line)) {
        mark.at(pos);
        if (line.substr(0, 3) == "end" || line == "`" || line.find("-----END PGP") != std::string_view::npos) break;
        decode_uu(line, buf);
        if (buf.size() >= DECODE_CHUNK) {
            sink(buf);
            buf.clear();
        }
    }
    if (!buf.empty()) sink(buf);
}

// ---------------------------------------------------------------------
// Names.

std::size_t strstrnc(std::string_view text, std::string_view pattern)
{
    return text.empty() ? std::string_view::npos : nl_find_nc(text, pattern);
}

std::string mime_strip_brackets(std::string_view text)
{
    if (!text.empty() && text[0] == '<') {
        text.remove_prefix(1);
        text = text.substr(0, text.find('>'));
    }
    return std::string(text.substr(0, MIME_NAME_MAX));
}

std::string mime_nice_fname(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.')
            out += c;
    }
    if (out.empty() || out == "." || out == "..") return "attach";
    return out.substr(0, MIME_NAME_MAX);
}

std::string_view mime_nopath(std::string_view name)
{
    const std::size_t p = name.find_last_of("/\\:");
    return p == std::string_view::npos ? name : name.substr(p + 1);
}

std::string mime_jpg_filename(std::string_view name, bool is_jpg)
{
    if (!name.empty()) return std::string(name);
    return is_jpg ? "view.jpg" : "view.gif";
}
