// Message body renderer (see showitem.h).
#include "showitem.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdarg>

#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "mime64.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"

#include "fld.h"
#include "msgfile.h"
#include "noscript.h"
#include "user.h"

showitem_state g_show;

void showitem_reset() { g_show = showitem_state{}; }

void showitem_install() { g_tpl_hooks.tpl_show_item = showitem_show; }

void show_csp()
{
    std::string policy =
        "default-src 'self'; script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'self'; "
        "frame-ancestors 'self'";
    unsigned char raw[16];
    std::string nonce;
    if (getrandom(raw, sizeof raw, 0) == static_cast<ssize_t>(sizeof raw))
        sencode_base64(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw), nonce);
    policy += nonce.empty() ? "; style-src 'self'" : "; style-src 'self' 'nonce-" + nonce + "'";
    if (g_user.v_exec) policy += "; img-src 'self' http: https:";
    g_out.csp = policy;
    var_set("csp_nonce", nonce);
    var_set("v_exec", g_user.v_exec ? "checked" : "");
}

namespace {

constexpr std::size_t PART_NAMES_MAX = 502;
constexpr std::string_view MIME_NOTICE = "This is a multi-part message in MIME format.";
constexpr const char* PLACEHOLDER_NOTICE =
    "I9: This message was too large to cache (%d kbytes) so it has been left on the server.";
constexpr std::size_t PLACEHOLDER_PREFIX = 20;

void trace_mime(const char* format, ...) NL_PRINTF(1, 2);
void trace_mime(const char* format, ...)
{
    if (!ini_log("mime")) return;
    std::string text;
    va_list ap;
    va_start(ap, format);
    vformat_max(text, NL_MSG_MAX, format, ap);
    va_end(ap);
    emsg_do(MSG_INFO, text);
}

// Case-insensitive "type/" prefix test of a lower-case type.
bool type_is(const std::string& type, std::string_view prefix) { return type.compare(0, prefix.size(), prefix) == 0; }

bool is_image(const std::string& type) { return type_is(type, "image/") && type.find("svg") == std::string::npos; }

// The lines of a decoded text (LF, CR LF or a lone CR end a line); the
// text after the last line end counts as a line when it is not empty.
template <class F>
void each_line(std::string_view text, F f)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t e = nl_find_eol(text, pos);
        if (e == std::string_view::npos) {
            f(text.substr(pos));
            return;
        }
        if (!f(text.substr(pos, e - pos))) return;
        pos = e + 1;
        if (text[e] == '\r' && pos < text.size() && text[pos] == '\n') pos++;
    }
}

// Encodes a line of any length onto out in pieces that the encoders take
// whole, cut at a blank where one is near.
template <class Enc>
void encode_long(std::string& out, std::string_view line, Enc enc)
{
    while (line.size() > SHOW_LINE_CHUNK) {
        std::size_t cut = line.rfind(' ', SHOW_LINE_CHUNK);
        if (cut == std::string_view::npos || cut < SHOW_LINE_CHUNK / 2) cut = SHOW_LINE_CHUNK;
        enc(out, line.substr(0, cut));
        line.remove_prefix(cut);
    }
    enc(out, line);
}

// The text of a part as its lines are shown, made once per part (the one
// pass over a part's characters before they are escaped). A part without a
// transfer encoding is shown from the message itself (the lines split as
// decoding would split them); any other is decoded into holder.
std::string_view part_text(std::string_view text, const mime_part& p, std::string& holder)
{
    if (!p.base64() && !p.quoted_printable()) {
        if (p.body_at >= p.body_end || p.body_at >= text.size()) return {};
        return text.substr(p.body_at, std::min(p.body_end, text.size()) - p.body_at);
    }
    holder = mime_part_text(text, p);
    return holder;
}

std::string attr(std::string_view s) { return value_encode_all(s); }

class renderer {
public:
    renderer(std::string_view text, int quote, std::string_view eol)
        : text_(text), tree_(mime_parse(text)), quote_(quote), eol_(eol)
    {
        wml_ = g_req.gwml;
    }

    void run();

private:
    std::string_view text_;
    mime_tree tree_;
    int quote_;
    std::string eol_;
    bool wml_ = false;
    std::string prefix_;
    long start_ = 0;       // offset of this page of the body
    long sent_ = 0;        // bytes of text met so far
    bool stopped_ = false; // the body limit was reached
    bool first_line_ = true;
    std::vector<std::vector<int>> children_;
    std::vector<char> visible_;
    std::vector<std::string> html_;   // filtered HTML by part index
    std::vector<char> html_done_;

    // Page text collects in out_ and goes out in large writes: at the end,
    // when it has grown, and before anything that may write to the page
    // itself. The bytes of the page so far are g_out.gsent and out_.
    std::string out_;
    body_encoder enc_;     // made once the view flags of the body are set
    std::string line_end_;
    static constexpr std::size_t OUT_FLUSH = 1 << 16;
    void put(std::string_view s)
    {
        if (s.size() >= OUT_FLUSH) {
            flush();
            gputs(s);
            return;
        }
        out_.append(s);
        if (out_.size() >= OUT_FLUSH) flush();
    }
    void flush()
    {
        if (out_.empty()) return;
        gputs(out_);
        out_.clear();
    }
    long page_sent() const { return g_out.gsent + static_cast<long>(out_.size()); }
    bool quoting() const { return quote_ || g_show.dont_quote; }
    const std::string& line_end() const { return line_end_; }
    void encode(std::string& out, std::string_view line) const
    {
        if (quoting()) encode_long(out, line, [this](std::string& o, std::string_view l) { enc_.text3(o, l); });
        else encode_long(out, line, [this](std::string& o, std::string_view l) { enc_.text(o, l); });
    }

    bool shown_as_text(const mime_part& p) const { return p.textual() && p.disposition != "attachment"; }
    bool is_html(const mime_part& p) const
    {
        return !wml_ && (p.type == "text/html" || (g_user.v_asis && p.textual()));
    }
    bool hidden(const mime_part& p) const
    {
        return p.number > 0 && static_cast<std::size_t>(p.number) < g_show.ishide.size() && g_show.ishide[p.number];
    }

    void select(int idx, bool on);
    std::string cid_link(std::string_view cid);
    const std::string& filtered(int idx, std::string_view html_text);
    void prefilter(int idx);

    void header_block();
    bool text_line(std::string_view line, bool plain);
    void text_lines(std::string_view decoded, bool plain);
    void render(int idx, bool in_alt);
    void render_text(int idx, bool in_alt);
    // How an HTML part stands among the text: after a rule (a part of a
    // multipart), or bare in the caller's block (a single-part body).
    enum html_frame { HTML_RULE, HTML_BARE };
    void render_html(int idx, html_frame frame, std::string_view html_text);
    void render_attachment(int idx);
    void render_message(int idx);
    void single_attachment();
    void plain_body();
    void repair_placeholder();
};

// Which parts are shown: of a multipart/alternative one child, the HTML
// form (or the last multipart) on a page, the plain one on WML pages and
// when quoting.
void renderer::select(int idx, bool on)
{
    visible_[idx] = on;
    const mime_part& p = tree_.parts[idx];
    const std::string& type = p.is_message ? p.inner_type : p.type;
    const std::vector<int>& kids = children_[idx];
    int chosen = -1;
    if (type == "multipart/alternative" && !kids.empty()) {
        const bool want_html = !wml_ && !quoting();
        for (int k : kids) {
            const std::string& t = tree_.parts[k].type;
            if (want_html && (t == "text/html" || type_is(t, "multipart/"))) chosen = k;
        }
        if (chosen < 0)
            for (int k : kids)
                if (tree_.parts[k].type == "text/plain") {
                    chosen = k;
                    if (!want_html) break;
                }
        if (chosen < 0) chosen = kids.back();
    }
    for (int k : kids) select(k, on && (chosen < 0 || k == chosen));
}

std::string renderer::cid_link(std::string_view cid)
{
    const std::string want = mime_strip_brackets(cid);
    for (std::size_t i = 1; i < tree_.parts.size(); i++) {
        const mime_part& p = tree_.parts[i];
        if (p.content_id.empty() || p.content_id != want) continue;
        if (static_cast<std::size_t>(p.number) >= g_show.ishide.size()) g_show.ishide.resize(p.number + 1);
        g_show.ishide[p.number] = 1;
        trace_mime("Src replace (%s) \n", want.c_str());
        return showitem_part_link(p.number, mime_nice_fname(mime_nopath(p.name)), false);
    }
    trace_mime("can't find part (%s)\n", want.c_str());
    return "";
}

const std::string& renderer::filtered(int idx, std::string_view html_text)
{
    if (!html_done_[idx]) {
        noscript_opts o;
        o.remote_images = g_user.v_exec;
        o.cid_link = [this](std::string_view cid) { return cid_link(cid); };
        noscript_result r = noscript(html_text, o);
        g_show.remote_blocked += r.remote_blocked;
        html_[idx] = std::move(r.html);
        html_done_[idx] = 1;
    }
    return html_[idx];
}

// HTML parts are filtered before anything is written, so that the parts
// their cid: references show are hidden wherever they stand.
void renderer::prefilter(int idx)
{
    const mime_part& p = tree_.parts[idx];
    if (!visible_[idx] || p.multipart() || p.is_message || !is_html(p)) return;
    if (!shown_as_text(p) && !(g_user.v_inline && p.type == "text/html")) return;
    filtered(idx, mime_part_text(text_, p));
}

void renderer::header_block()
{
    put(showitem_pre(0) + "\n");
    const bool asis = g_enc.v_asis;
    g_enc.v_asis = false;
    const body_encoder header_enc;
    each_line(text_.substr(0, tree_.parts[0].body_at), [&](std::string_view l) {
        if (l.empty()) return false;
        encode_long(out_, rfc1522s(l), [&](std::string& o, std::string_view piece) { header_enc.text(o, piece); });
        put("\n");
        return true;
    });
    g_enc.v_asis = asis;
    put(showitem_post(0) + "\n");
}

// One line of text under the body-limit paging; false once the limit ends
// the rendering. plain: the single-part variant (prefix kept, a margin of
// 4), else the multipart one (a margin of 3, no reference cut in half).
bool renderer::text_line(std::string_view line, bool plain)
{
    if (stopped_) return false;
    g_show.done = true;
    if (quoting() && !plain && line == MIME_NOTICE) return true;
    const long limit = g_user.body_limit;
    const bool prefixed = quote_ && !wml_;
    if (!limit && !(first_line_ && plain)) {
        // The common line: straight onto the page text.
        if (prefixed) out_ += prefix_;
        const std::size_t mark = out_.size();
        encode(out_, line);
        sent_ += static_cast<long>(out_.size() - mark);
        put(line_end_);
        return true;
    }
    std::string t;
    encode(t, line);
    std::string pre = prefixed ? prefix_ : std::string();
    if (first_line_ && plain) {
        first_line_ = false;
        const std::string notice = lang_get(PLACEHOLDER_NOTICE);
        if (line.substr(0, PLACEHOLDER_PREFIX) == std::string_view(notice).substr(0, PLACEHOLDER_PREFIX) &&
            line.size() >= PLACEHOLDER_PREFIX) {
            const int pos = fld_findid(nl_atoi(form_find("item")));
            if (pos >= 0 && fld_get_remote(pos)) {
                flush();  // the repair may write to the page
                repair_placeholder();
                t = value_encode(lang_get("Message was cached but not flagged. Repairing"));
            }
        }
    }
    const long len = static_cast<long>(t.size());
    if (limit) {
        if (sent_ + len < start_) {
            sent_ += len;
            return true;
        }
        if (sent_ < start_) {
            long from = start_ - sent_;
            for (int back = 0; back < SHOW_PAGE_BACK && from > 0 && t[from] != ' '; back++) from--;
            t = t.substr(static_cast<std::size_t>(from));
        }
        const int margin = plain ? 4 : 3;
        if (page_sent() > limit) {
            imsg(plain ? "++item page too big or body_limit too small no room for body"
                       : "+item page too big or body_limit too small no room for body");
            var_set("roffset", std::to_string(sent_ + 1));
            stopped_ = true;
            return false;
        }
        if (page_sent() + static_cast<long>(t.size()) + margin >= limit) {
            long keep = std::max(0L, limit - page_sent() - margin);
            t.resize(std::min<std::size_t>(t.size(), static_cast<std::size_t>(keep)));
            if (!plain) {
                const std::size_t from = t.size() > 4 ? t.size() - 4 : 0;
                const std::size_t amp = t.find('&', from);
                if (amp != std::string::npos) t.resize(amp);
            }
            if (ini_log("body_limit"))
                imsg("%sbody_limit=%ld roffset=%ld sent=%ld gsent=%ld", plain ? "++" : "+", limit, start_, sent_,
                     page_sent());
            put(pre + t + "...");
            var_set("roffset", std::to_string(sent_ + static_cast<long>(t.size())));
            stopped_ = true;
            return false;
        }
    }
    sent_ += len;
    put(pre + t + line_end());
    return true;
}

// The lines of a text under the body-limit paging, as text_line shows
// them. Without a limit, a line that the encoder gives back as it stands
// (most lines of most mail) goes onto the page in one piece, found by the
// same scan that finds its end.
void renderer::text_lines(std::string_view text, bool plain)
{
    const std::size_t n = text.size();
    const bool no_limit = g_user.body_limit == 0;
    const bool prefixed = quote_ && !wml_;
    const bool drop_notice = quoting() && !plain;
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t e = std::string_view::npos;
        if (no_limit && !(first_line_ && plain)) e = enc_.verbatim_end(text, pos, quoting());
        if (e != std::string_view::npos && !(drop_notice && text.substr(pos, e - pos) == MIME_NOTICE)) {
            if (stopped_) return;
            g_show.done = true;
            if (prefixed) out_ += prefix_;
            const std::size_t mark = out_.size();
            enc_.verbatim(out_, text.substr(pos, e - pos));
            sent_ += static_cast<long>(out_.size() - mark);
            put(line_end_);
        } else {
            e = nl_find_eol(text, pos);
            if (e == std::string_view::npos) e = n;
            if (!text_line(text.substr(pos, e - pos), plain)) return;
        }
        if (e >= n) return;
        pos = e + 1;
        if (text[e] == '\r' && pos < n && text[pos] == '\n') pos++;
    }
}

void renderer::render_text(int idx, bool in_alt)
{
    const mime_part& p = tree_.parts[idx];
    const bool block = !quoting() && !in_alt;
    if (block) put(showitem_pre(0) + "\n");
    std::string decoded;
    text_lines(part_text(text_, p, decoded), false);
    if (block) put(showitem_post(0) + "\n");
}

void renderer::render_html(int idx, html_frame frame, std::string_view html_text)
{
    g_show.done = true;
    const std::string& out = filtered(idx, html_text);
    if (frame == HTML_RULE) put("<hr>");
    // On the page the part stands in a block of its own, which the
    // stylesheet keeps on the light background the sender chose colours
    // for; a quotation in a form field is left as it is.
    const bool block = !quoting() && !wml_;
    if (block) put("<div>");
    put(out);
    if (block) put("</div>");
    put("\n");
}

void renderer::render_attachment(int idx)
{
    const mime_part& p = tree_.parts[idx];
    if (!g_user.v_inline || wml_) return;
    std::string name(mime_nopath(p.name));
    if (quoting()) {
        put("Attachment: " + value_encode(name) + line_end());
        return;
    }
    if (p.type == "text/html") {  // shown in place, through the filter
        render_html(idx, HTML_RULE, mime_part_text(text_, p));
        return;
    }
    if (is_image(p.type)) {
        const bool jpg = p.type.find("jpeg") != std::string::npos || p.type.find("jpg") != std::string::npos;
        name = mime_jpg_filename(name, jpg);
        put("<img src=\"" + attr(showitem_part_link(p.number, mime_nice_fname(name), false)) + "\" alt=\"" + value_encode(name) +
            "\">" + g_req.gbr);
        return;
    }
    if (type_is(p.type, "audio/")) {
        if (name.empty()) name = "sound.wav";
        put("<audio controls src=\"" + attr(showitem_part_link(p.number, mime_nice_fname(name), false)) + "\">" +
            value_encode(name) + "</audio>" + g_req.gbr);
        return;
    }
    if (name.empty()) name = type_is(p.type, "message/") ? "message" : "attachment";
    put("<a href=\"" + attr(showitem_part_link(p.number, mime_nice_fname(name), true)) + "\">" + value_encode(name) + "</a>" +
        g_req.gbr);
}

// An attached message: its main header lines, then its body.
void renderer::render_message(int idx)
{
    const mime_part& p = tree_.parts[idx];
    std::vector<mime_field> fields;
    mime_header(text_, p.body_at, fields);
    const bool block = !quoting();
    if (block) put(showitem_pre(0) + "\n");
    for (std::string_view name : {"From", "To", "Cc", "Date", "Subject"}) {
        const std::string& v = mime_field_value(fields, name);
        if (!v.empty()) text_line(std::string(name) + ": " + rfc1522s_line(v), false);
    }
    if (block) put(showitem_post(0) + "\n");
    if (!children_[idx].empty()) {
        for (int k : children_[idx]) render(k, p.inner_type == "multipart/alternative");
        return;
    }
    mime_part inner;
    inner.type = p.inner_type;
    inner.encoding = p.inner_encoding;
    inner.body_at = p.inner_body_at;
    inner.body_end = p.body_end;
    if (is_html(inner)) {
        if (!quoting()) render_html(idx, HTML_RULE, mime_part_text(text_, inner));
        return;
    }
    if (block) put(showitem_pre(0) + "\n");
    std::string decoded;
    text_lines(part_text(text_, inner, decoded), false);
    if (block) put(showitem_post(0) + "\n");
}

void renderer::render(int idx, bool in_alt)
{
    if (stopped_ || !visible_[idx]) return;
    const mime_part& p = tree_.parts[idx];
    if (hidden(p)) return;
    trace_mime("End of MIME header, part %d ishtml %d alt=%d gwml=%d", p.number, is_html(p) ? 1 : 0, in_alt ? 1 : 0,
               wml_ ? 1 : 0);
    if (p.multipart()) {
        for (int k : children_[idx]) render(k, p.type == "multipart/alternative");
    } else if (p.is_message) {
        render_message(idx);
    } else if (shown_as_text(p)) {
        if (!is_html(p)) render_text(idx, in_alt);
        else if (!quoting()) render_html(idx, HTML_RULE, mime_part_text(text_, p));
    } else {
        render_attachment(idx);
    }
}

// A single-part message that is not text: its image or a link to it.
void renderer::single_attachment()
{
    const mime_part& top = tree_.parts[0];
    std::string name(mime_nopath(top.name));
    if (g_user.v_inline && is_image(top.type) && !quote_) {
        const bool jpg = top.type.find("jpeg") != std::string::npos || top.type.find("jpg") != std::string::npos;
        name = mime_jpg_filename(name, jpg);
        if (wml_) put("Attached image " + value_encode(mime_nice_fname(name)));
        else
            put("<img src=\"" + attr(showitem_part_link(MIME_PART_BODY, mime_nice_fname(name), false)) + "\" alt=\"" +
                value_encode(name) + "\">" + g_req.gbr);
        return;
    }
    if (name.empty()) name = "attachment";
    if (quoting()) {
        put("Attachment: " + value_encode(name) + eol_);
        return;
    }
    put("<a href=\"" + attr(showitem_part_link(MIME_PART_BODY, mime_nice_fname(name), true)) + "\">" + value_encode(name) +
        "</a>" + g_req.gbr);
}

// The body of a single-part text or HTML message, with its uuencoded
// sections as links.
void renderer::plain_body()
{
    const mime_part& top = tree_.parts[0];
    const bool html = is_html(top);
    trace_mime("Normal file, israw=%d isimage=%d ishtml=%d isbase64=%d\n", 0, is_image(top.type) ? 1 : 0,
               html ? 1 : 0, top.base64() ? 1 : 0);
    const bool wrap = !quoting();
    if (wrap) put(showitem_pre(html) + "\n");
    if (html) {
        render_html(0, HTML_BARE, mime_part_text(text_, top));
    } else if (!top.quoted_printable() && !top.base64() && !tree_.uu.empty()) {
        std::size_t next = 0;
        std::size_t pos = top.body_at;
        while (pos < top.body_end && !stopped_) {
            if (next < tree_.uu.size() && pos == tree_.uu[next].begin_at) {
                const mime_uu_section& s = tree_.uu[next++];
                std::string name(mime_nopath(s.name));
                bool image = false;
                const std::string lower = nl_lower(name);
                for (auto ext : {".jpg", ".jpeg", ".gif", ".png"})
                    if (lower.find(ext) != std::string::npos) image = true;
                if (ini_true(INI_SHOW_TIFF) && lower.find(".tif") != std::string::npos) image = true;
                g_show.done = true;
                if (quoting() || (wml_ && image)) {
                    put("Attachment: " + value_encode(name) + line_end());
                } else if (image && g_user.v_inline) {
                    put("<img src=\"" + attr(showitem_part_link(s.number, mime_nice_fname(name), false)) + "\" alt=\"" +
                        value_encode(name) + "\">" + g_req.gbr);
                } else {
                    put("<a href=\"" + attr(showitem_part_link(s.number, mime_nice_fname(name), true)) + "\"> Click for UUencoded " +
                        (image ? "Image " : "Attachment ") + value_encode(name) + "</a>" + g_req.gbr);
                }
                pos = s.end;
                continue;
            }
            std::size_t e = text_.find('\n', pos);
            if (e == std::string_view::npos || e >= top.body_end) e = top.body_end;
            std::string_view line = text_.substr(pos, e - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = e + 1;
            text_line(line, true);
        }
    } else {
        std::string decoded;
        text_lines(part_text(text_, top, decoded), true);
    }
    if (wrap) put(showitem_post(html) + "\n");
    trace_mime("Search item done\n");
}

void renderer::repair_placeholder()
{
    const int id = nl_atoi(form_find("item"));
    if (!fld_readxov(g_user.xfolder)) return;
    const int pos = fld_findid(id);
    idx_rec* rec = fld_getrec(pos);
    if (!rec) return;
    flag_add(*rec, "rbody,");
    flag_remove(*rec, "read,");
    fld_write(g_user.xfolder);
}

void renderer::run()
{
    const mime_part& top = tree_.parts[0];
    start_ = nl_atoi(form_find("roffset"));
    prefix_ = g_show.dont_quote ? "" : wm_ini_get(INI_REPLY_PREFIX);
    if (eol_ != "\n") prefix_ = text_encode(prefix_);
    if (g_show.dont_quote) quote_ = 0;
    if (const std::string* wbl = nform_find("wbl")) {
        user_set_body_limit(nl_atoi(*wbl));
        if (ini_log("body_limit"))
            imsg("body_limit set from template file before show item to %d", g_user.body_limit);
    }
    if (quoting()) user_set_v_font(0);
    g_enc.v_font = g_user.v_font;
    if (quote_ && top.type == "text/html") quote_ = 0;  // an HTML message is shown, not quoted
    line_end_ = wml_ && !quote_ ? "<br/>\n" : eol_;

    children_.assign(tree_.parts.size(), {});
    for (std::size_t i = 1; i < tree_.parts.size(); i++) children_[tree_.parts[i].parent].push_back(static_cast<int>(i));
    visible_.assign(tree_.parts.size(), 0);
    html_.assign(tree_.parts.size(), {});
    html_done_.assign(tree_.parts.size(), 0);
    select(0, true);

    if (!wml_ && g_user.v_headers && !quoting()) header_block();

    const bool asis = g_enc.v_asis;
    g_enc.v_asis = false;  // text is always escaped; HTML goes through the filter
    enc_ = body_encoder();
    if (!tree_.multi()) {
        if (!top.textual() || top.disposition == "attachment") single_attachment();
        else plain_body();
    } else {
        if (!wml_ && !quoting())
            for (std::size_t i = 1; i < tree_.parts.size(); i++) prefilter(static_cast<int>(i));
        render(0, false);
    }
    g_enc.v_asis = asis;
    flush();
}

}  // namespace

std::string showitem_pre(int html)
{
    if (get_read_wrap() == 1) return "<p>";
    if (g_user.v_font || html) return wm_ini_get(INI_ITEM_PRE2);
    const std::string& s = wm_ini_get(INI_ITEM_PRE1);
    if (s.empty() && !g_req.gwml) return "<pre>";
    return s;
}

std::string showitem_post(int html)
{
    if (get_read_wrap() == 1) return "</p>";
    if (g_user.v_font || html) return wm_ini_get(INI_ITEM_POST2);
    const std::string& s = wm_ini_get(INI_ITEM_POST1);
    if (s.empty() && !g_req.gwml) return "</pre>";
    return s;
}

std::string showitem_part_link(int part, std::string_view clean_name, bool tail)
{
    std::string u = g_ini.path_script;
    const bool slash = !ini_true(INI_NO_SLASH_FILENAME);
    if (slash) {
        u += '/';
        u += clean_name;
    }
    u += "?cmd=item&item=" + std::to_string(nl_atoi(form_find("item"))) + "&utoken=" + url_encode(g_req.utoken) +
         "&part=" + std::to_string(part) + "&fld=" + std::to_string(g_user.xfolder);
    if (tail) {
        u += "&/";
        u += clean_name;
    }
    return u;
}

void showitem_show(int quote, std::string_view eol)
{
    if (g_show.done) {
        // A second body on the same page: from the spell-checked text, or
        // from the message file again.
        if (g_show.spell_done) {
            msg_get_line_reset();
            msg_add("\r\n");
            msg_add(g_show.s_msg);
            msg_add("\r\n");
        } else if (!msg_get_item(form_find("fld"), form_find("item"))) {
            return;
        }
    }
    renderer r(msg_buf.text, quote, eol);
    r.run();
    // The page offers to load what the filter left out.
    if (g_show.remote_blocked) var_set("remote_blocked", std::to_string(g_show.remote_blocked));
}

int showitem_part_find(std::string_view cid)
{
    const std::string want = mime_strip_brackets(cid.substr(0, MIME_NAME_MAX));
    trace_mime("part find\n");
    const mime_tree t = mime_parse(msg_buf.text, false);
    for (std::size_t i = 1; i < t.parts.size(); i++) {
        if (!t.parts[i].content_id.empty() && t.parts[i].content_id == want) {
            trace_mime("part found %d\n", t.parts[i].number);
            return t.parts[i].number;
        }
    }
    trace_mime("part not found \n");
    return -1;
}

namespace {

// The parts the attachment list shows, in order, with their names.
struct listed_part {
    int number;
    std::string name;
};

std::vector<listed_part> listed(const mime_tree& t)
{
    std::vector<listed_part> out;
    int messages = 0;
    for (std::size_t i = 1; i < t.parts.size(); i++) {
        const mime_part& p = t.parts[i];
        if (!p.name.empty()) out.push_back({p.number, std::string(mime_nopath(p.name))});
        else if (type_is(p.type, "message/")) out.push_back({p.number, "message " + std::to_string(++messages)});
    }
    return out;
}

}  // namespace

int showitem_part_next(std::string& name, int n)
{
    name.clear();
    for (auto& l : listed(mime_parse(msg_buf.text, false))) {
        if (l.number > n) {
            name = l.name;
            return l.number;
        }
    }
    return -1;
}

std::string showitem_part_list(std::string& names)
{
    names.clear();
    std::string list;
    bool first = true;
    for (auto& l : listed(mime_parse(msg_buf.text, false))) {
        const std::string clean = mime_nice_fname(l.name);
        if (names.size() + clean.size() + 1 <= PART_NAMES_MAX) names += clean + " ";
        if (!first) list += ", ";
        first = false;
        if (g_req.gwml) list += clean + " ";
        else list += "<a href=\"" + attr(showitem_part_link(l.number, clean, true)) + "\">" + value_encode(l.name) + "</a> ";
    }
    return list;
}
