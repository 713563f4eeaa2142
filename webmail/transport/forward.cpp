// Forwarding over SMTP (see forward.h).
#include "forward.h"

#include "abook.h"
#include "addr.h"
#include "cgilib.h"
#include "fld.h"
#include "ini.h"
#include "lang.h"
#include "mime.h"
#include "msgfile.h"
#include "nlib.h"
#include "outmsg.h"
#include "output.h"
#include "pick.h"
#include "pop.h"
#include "send.h"
#include "smtp.h"
#include "tcplib.h"
#include "user.h"
#include "utf8.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_continuation(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Header lines that never travel with a forwarded message. The routing
// lines of a child account are written by the forward itself: one that
// came with the message would stand before ours, and the first of a name
// is the one the receiving fetch keeps.
constexpr std::array<std::string_view, 6> DROPPED = {"message-id:", "status:", "x-uidl:", "zrflags:",
                                                     "x-child-to:", "delivered-to:"};
// Lines a forward as if from the user replaces.
constexpr std::array<std::string_view, 6> MYFROM_DROPPED = {"to:", "date:", "reply:", "reply-to:", "sender:",
                                                            "cc:"};

// The value of a header line after its name and the blanks that follow.
std::string_view value_after(std::string_view line, std::size_t name_len)
{
    std::string_view v = line.substr(std::min(name_len, line.size()));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    return v;
}

// Whether line is a delimiter line of boundary bnd ("--" and the value):
// the delimiter, or its closing form, then only blanks and tabs.
bool is_delimiter(std::string_view line, std::string_view bnd)
{
    if (bnd.empty() || !line.starts_with(bnd)) return false;
    std::string_view rest = line.substr(bnd.size());
    if (rest.starts_with("--")) rest.remove_prefix(2);
    return rest.find_first_not_of(" \t") == std::string_view::npos;
}

bool child_routed(const fwd_text& t) { return t.zrflags && (*t.zrflags & 1); }

// One more header line, folded.
void header(msg_out& w, std::string_view name, std::string_view value) { w.line(out_header(name, value)); }

}  // namespace

int fwd_looped(std::string_view user)
{
    msg_get_line_rewind();
    std::string name(FWD_LOOP_HEADER);
    name += ':';
    int found = 0;
    while (auto l = msg_get_line()) {
        if (l->empty()) break;
        if (nl_starts_nc(*l, name) && value_after(*l, name.size()) == user) found = 1;
    }
    msg_get_line_rewind();
    return found;
}

namespace {

// The message's own header as it travels.
struct own_header {
    struct line {
        std::string_view text;  // a line of msg_buf that is copied
        bool content;           // of a Content-* field: it describes the body
    };
    std::vector<line> kept;
    std::string subject;        // its Subject, unfolded
    bool ended = false;         // an empty line ends it: a body follows
};

// Reads the header of the message in msg_buf, less the lines that must not
// travel; the boundary table is filled from it.
own_header copy_header(const fwd_text& t)
{
    own_header h;
    const bool note = !t.note.empty();
    bool in_subject = false, dropping = false, content = false;
    msg_get_line_rewind();
    while (auto l = msg_get_line()) {
        if (l->empty()) {
            h.ended = true;
            break;
        }
        mime_boundary_add(*l);
        if (is_continuation(*l)) {
            // A folded Subject keeps its continuation (unfolded into one line).
            if (in_subject && h.subject.size() < FWD_SUBJECT_MAX)
                h.subject.append(l->substr(0, FWD_SUBJECT_MAX - h.subject.size()));
            if (!dropping) h.kept.push_back({*l, content});
            continue;
        }
        in_subject = false;
        dropping = false;
        const std::string_view line = *l;
        content = nl_starts_nc(line, "content-");
        if (nl_starts_nc(line, "subject:")) {
            h.subject = std::string(value_after(line, 8).substr(0, FWD_SUBJECT_MAX));
            in_subject = dropping = true;
            continue;
        }
        for (std::string_view d : DROPPED) dropping = dropping || nl_starts_nc(line, d);
        if (child_routed(t) && nl_starts_nc(line, "received:")) dropping = true;
        if (note && nl_starts_nc(line, "content-type:") && line.find("multipart") != std::string_view::npos)
            dropping = true;
        if (t.myfrom) {
            for (std::string_view d : MYFROM_DROPPED) dropping = dropping || nl_starts_nc(line, d);
            if (nl_starts_nc(line, "from:")) dropping = true;
        }
        if (!dropping) h.kept.push_back({line, content});
    }
    return h;
}

// Moves get_line past the header of the message in msg_buf.
void skip_header()
{
    msg_get_line_rewind();
    while (auto l = msg_get_line())
        if (l->empty()) break;
}

// Whether the body holds a delimiter line of the outer boundary bnd: a
// boundary that never comes is no structure to keep.
bool is_multipart(const own_header& h, std::string_view bnd)
{
    if (bnd.empty() || !h.ended) return false;
    skip_header();
    while (auto l = msg_get_line())
        if (is_delimiter(*l, bnd)) return true;
    return false;
}

// The copied header lines, the From of a forward as if from the user, and
// the new lines after them, up to the empty line that ends the header.
// new_mime: the header gets a MIME-Version line of ours; wrap: and the
// message's Content-* lines move to the part that holds its body.
void write_header(msg_out& w, const fwd_text& t, const own_header& h, std::string_view bnd, bool new_mime,
                  bool wrap)
{
    for (const own_header::line& l : h.kept) {
        if (new_mime && nl_starts_nc(l.text, "mime-version:")) continue;
        if (wrap && l.content) continue;
        w.line(l.text);
    }
    // Values from a form are read as UTF-8, the real name as a setting.
    auto enc = [](std::string_view v) { return out_rfc1522s(utf8_fixed(v)); };
    if (t.myfrom) {
        const std::string& reply = t.mail_from;
        const std::string real_name = utf8_from(g_user.xreal_name, "");
        if (!real_name.empty() && reply.find('<') == std::string::npos)
            header(w, "From", out_display_name(real_name) + " <" + enc(reply) + ">");
        else
            header(w, "From", enc(reply));
    }

    std::string subject;
    if (t.subject.empty() || strcmpnc(t.subject, lang_get("(From message)")) == 0)
        subject = h.subject;
    else if (strcmpnc(t.subject, lang_get("(Fwd: From message)")) == 0)
        subject = "Fwd: " + h.subject;
    else
        subject = out_rfc1522s(utf8_fixed(t.subject), om_words::text);
    header(w, "Subject", subject);
    const std::string to = enc(t.to);
    header(w, "Resent-to", to);
    if (t.myfrom) header(w, "To", to);
    if (!t.cc.empty()) header(w, "Resent-cc", enc(t.cc));
    header(w, "Resent-from", enc(t.resent_from));
    header(w, t.myfrom ? "Date" : "Resent-date", t.date);
    header(w, "Message-id", t.mid);
    if (t.zrflags) {
        if (*t.zrflags & 1) header(w, "X-Child-To", t.user);
        header(w, "Zrflags", std::to_string(*t.zrflags));
    }
    if (!t.user.empty()) header(w, FWD_LOOP_HEADER, t.user);
    if (new_mime) {
        const std::string_view value = bnd.substr(std::min<std::size_t>(2, bnd.size()));
        w.line("MIME-Version: 1.0");
        w.line("Content-Type: multipart/mixed;\r\n\tboundary=\"" + std::string(value) + "\"");
    }
    w.line("");
}

// The note, the first part of a multipart structure (bnd its delimiter),
// in UTF-8 as the form gives it.
void write_note(msg_out& w, const fwd_text& t, std::string_view bnd)
{
    std::string text = utf8_fixed(t.note);
    out_wrap(text);
    const std::vector<std::string> lines = out_lines(text);
    bool qp = !out_printable(text);
    for (const std::string& l : lines) qp = qp || l.size() > OM_7BIT_LINE;
    w.line("This is a multi-part message in MIME format.");
    w.line("");
    w.line(bnd);
    if (qp) {
        w.line("Content-Type: text/plain; charset=\"" + std::string(OM_CHARSET) + "\"");
        w.line("Content-Transfer-Encoding: quoted-printable");
    } else {
        w.line("Content-Type: text/plain");
        w.line("Content-Transfer-Encoding: 7bit");
    }
    w.line("");
    for (const std::string& l : lines) {
        imsg("Note line: %s\n", l.c_str());
        w.line(qp ? out_qprint(l) : l);
    }
    w.line(lang_get("****** Forwarded Message is in next mime section *******"));
    w.line("");
}

// A boundary for the structure around a single-part message: one that no
// line of its body begins with.
std::string wrap_boundary()
{
    const std::string base = out_boundary();
    for (int k = 0;; k++) {
        const std::string b = k ? base + "." + std::to_string(k) : base;
        const std::string delim = "--" + b;
        bool used = false;
        skip_header();
        while (auto l = msg_get_line())
            if (l->starts_with(delim)) used = true;
        if (!used) return b;
    }
}

// The body as it stands; behind a note of a multipart message, from the
// first delimiter line of its outer boundary on.
void write_body(msg_out& w, std::string_view bnd, bool from_delimiter)
{
    skip_header();
    bool copying = !from_delimiter;
    while (auto l = msg_get_line()) {
        // The text after the last line end is no line of its own.
        if (l->empty() && msg_buf.atend) break;
        if (!copying) {
            if (!is_delimiter(*l, bnd)) continue;
            copying = true;
        }
        w.line(*l);
    }
}

}  // namespace

void forward_text(msg_out& w, const fwd_text& t)
{
    const own_header h = copy_header(t);
    const std::string bnd = mime_boundary_table.nbound > 0 ? mime_get_boundary(0) : std::string();
    const bool multi = is_multipart(h, bnd);
    if (t.note.empty()) {
        write_header(w, t, h, bnd, false, false);
        if (h.ended) write_body(w, bnd, false);
        return;
    }
    if (multi) {
        // The note goes before the message's own parts, in its structure.
        write_header(w, t, h, bnd, true, false);
        write_note(w, t, bnd);
        write_body(w, bnd, true);
        return;
    }
    // A single-part message with a note: the note and the message become
    // two parts of a new structure, the message's part with its own
    // Content-* lines and its body as they were.
    const std::string outer = wrap_boundary();
    write_header(w, t, h, "--" + outer, true, true);
    write_note(w, t, "--" + outer);
    w.line("--" + outer);
    for (const own_header::line& l : h.kept)
        if (l.content) w.line(l.text);
    w.line("");
    if (h.ended) write_body(w, "", false);
    w.line("");
    w.line("--" + outer + "--");
}


// ---- The relay dialogue ----------------------------------------------------------------

namespace {

// A list field as the forward takes it: its own name in any letter case
// counts as empty.
std::string list_value(std::string_view v, std::string_view name, std::size_t max)
{
    std::string s(v.substr(0, max));
    if (s.size() == name.size() && strncmpnc(s, name, s.size()) == 0) s.clear();
    return s;
}

// What a forward says when a recipient of a list fails.
void say_fault(send_fault f, send_list kind, const std::string& address, const smtp_client& c)
{
    const char* a = address.c_str();
    if (f == send_fault::refused) {
        if (kind == send_list::to) f_error(lang_get("W6: Send failed: invalid to address %s\n"), a);
        else if (kind == send_list::cc) f_error(lang_get("W8: Send failed: invalid to address %s\n"), a);
        else f_error("Send failed: invalid to address %s", a);
        return;
    }
    if (kind == send_list::to) f_error(lang_get("W7: Didn't like to address %s\n"), a);
    else if (kind == send_list::self) f_error("auto cc to sender %s failed %s", a, c.reason().c_str());
    else f_error(lang_get("W7: Didn't like to addr %s\n"), a);
}

}  // namespace

int forward_msg(std::string_view to_in, std::string_view subject, std::string_view mail_from_in,
                std::string_view resent_from, std::string_view cc_in, std::string_view bcc_in,
                std::optional<std::string_view> zrflags, bool myfrom, bool automatic)
{
    fwd_text t;
    const std::string to_field = list_value(to_in, "to", FWD_TO_MAX);
    const std::string cc_field = list_value(cc_in, "cc", std::string_view::npos);
    const std::string bcc_field = list_value(bcc_in, "bcc", std::string_view::npos);
    std::string mail_from(mail_from_in);
    if (mail_from.empty()) mail_from = send_reply();
    // No value from a form or a setting reaches a header line or a command
    // with a control character in it.
    const std::pair<const char*, std::string_view> values[] = {
        {"to", to_field}, {"cc", cc_field}, {"bcc", bcc_field}, {"reply", mail_from}, {"resent-from", resent_from}};
    for (const auto& [label, v] : values)
        if (nl_has_control(v, "\t")) {
            f_error(lang_get("Send failed: a control character in %s\n"), label);
            return 0;
        }
    if (!out_header_ok(subject)) {
        f_error(lang_get("Send failed: a control character in %s\n"), "subject");
        return 0;
    }
    if (automatic && fwd_looped(g_user.xuser)) {
        imsg("forward_msg: message already forwarded by %s, not forwarded again", g_user.xuser.c_str());
        f_error("%s", lang_get("Not forwarded: the message was forwarded by this account before\n"));
        return 0;
    }
    t.to = abook_fix_local(to_field, SEND_LOCAL_TO);
    if (t.to.empty()) {
        f_error("%s", lang_get("To: must be specified"));
        return 0;
    }
    const std::optional<std::string> cc = send_copy_list(cc_field, "Cc");
    const std::optional<std::string> bcc_list = cc ? send_copy_list(bcc_field, "Bcc") : std::nullopt;
    if (!bcc_list) return 0;
    t.cc = *cc;
    const std::string& bcc = *bcc_list;
    t.subject = std::string(subject.substr(0, FWD_SUBJECT_MAX));
    t.resent_from = std::string(resent_from);
    t.mail_from = mail_from;
    t.note = form_find("fwd_note");
    t.myfrom = myfrom;
    if (zrflags && !zrflags->empty()) t.zrflags = nl_atoi(*zrflags);
    t.user = g_user.xuser;

    std::string host = pop_smtp_host();
    const int port = pop_smtp_port();
    imsg("Open smtp host %s\n", host.c_str());
    int dns = 0;
    // The forward's own connection, apart from the mail connection (a
    // fetch keeps its POP3 session open meanwhile). Every way out of the
    // dialogue ends it with QUIT when the relay still listens.
    smtp_client c(smtp_faults::reply, ini_number(INI_POP_TIMEOUT));
    if (!c.connect(host, port, &dns)) {
        f_error(lang_get("Cannot connect to SMTP host (%s): Error %d:%s"), host.c_str(), g_tcp.werrno,
                std::strerror(g_tcp.werrno));
        return 0;
    }
    if (!c.greeting()) {
        f_error("didn't like open response (%s)", c.reason().c_str());
        return 0;
    }
    imsg("r_forward, helo\n");
    if (!c.helo(user_domain())) {
        f_error("didn't like helo response (%s)", c.reason().c_str());
        return 0;
    }
    if (!c.mail_from(ini_true(INI_FIX_FROM) ? "<" + send_login_reply() + ">" : addr_brkt(addr_only(mail_from)))) {
        f_error("didn't like from resposne (%s)", c.reason().c_str());
        return 0;
    }
    send_day_count day;
    auto give = [&](std::string_view list, send_list kind) {
        return send_give_recipients(c, list, kind, day,
                                    [&](send_fault f, const std::string& a) { say_fault(f, kind, a, c); }) >= 0;
    };
    if (!give(t.to, send_list::to) || !give(t.cc, send_list::cc) || !give(bcc, send_list::bcc)) return 0;
    // The copy to oneself is the forward command's: a copy of an automatic
    // forward would come back through the same rules.
    if (g_user.xautocc && !automatic &&
        !give(abook_fix_local(addr_strnqcpy(send_reply(), SEND_COPY_MAX), SEND_LOCAL_CC), send_list::self))
        return 0;
    if (!c.data()) {
        f_error("smtp error %s", c.reason().c_str());
        return 0;
    }
    t.date = out_email_date();
    t.mid = out_email_mid();
    msg_out w(msg_out_socket(c.fd(), c.seconds()));
    mime_boundary_clear();
    forward_text(w, t);
    if (!w.finish()) {
        // Without the final dot the relay drops the message; QUIT would be
        // read as more of the text.
        c.drop();
        f_error("smtp error %s", tcperror().c_str());
        return 0;
    }
    if (!c.text_taken()) {
        f_error("%s", c.reason().c_str());
        return 0;
    }
    day.sent();
    // The message has gone: a refused or unanswered QUIT is only told.
    if (const int code = c.quit(); code < 0 || code >= SMTP_CODE_FAIL) f_error("%s", c.reason().c_str());
    return 1;
}

// ---- The forward command ---------------------------------------------------------------

int forward_msg_form()
{
    const std::string subject = form_find("subject").substr(0, FWD_SUBJECT_MAX);
    const std::string reply = send_reply().substr(0, FWD_REPLY_MAX);
    std::string to = form_find("tolist").substr(0, FWD_TO_MAX);
    if (to.starts_with('(') || !form_find("to").empty()) to = form_find("to").substr(0, FWD_TO_MAX);
    if (to.size() == 2 && strncmpnc(to, "to", 2) == 0) to.clear();
    if (to.empty()) {
        f_error("%s", lang_get("To: must be specified"));
        return 0;
    }
    if (!send_recipients_ok({to, form_find("cc"), form_find("bcc")})) return 0;
    imsg("forward_msg, subject %s\n", subject.c_str());
    if (!pop_open(0)) {
        imsg("forward_msg: pop_open failed so wont forward msg\n");
        return 0;
    }
    pop_close();
    return forward_msg(to, subject, reply, reply, form_find("cc"), form_find("bcc"), std::nullopt,
                       g_user.v_myfrom != 0, false);
}
