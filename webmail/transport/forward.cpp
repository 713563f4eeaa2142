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
#include "tcplib.h"
#include "user.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool starts_nc(std::string_view line, std::string_view name)
{
    return line.size() >= name.size() && strncmpnc(line, name, name.size()) == 0;
}

bool is_continuation(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Header lines that never travel with a forwarded message.
constexpr std::array<std::string_view, 5> DROPPED = {"message-id:", "status:", "x-uidl:", "zrflags:",
                                                     "delivered-to:"};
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

// One more header line, when it fits a line.
void header(msg_out& w, std::string_view name, std::string_view value)
{
    std::string l(name);
    l += ": ";
    l += value;
    w.line(l);
}

}  // namespace

int fwd_looped(std::string_view user)
{
    msg_get_line_rewind();
    std::string name(FWD_LOOP_HEADER);
    name += ':';
    int found = 0;
    while (auto l = msg_get_line()) {
        if (l->empty()) break;
        if (starts_nc(*l, name) && value_after(*l, name.size()) == user) found = 1;
    }
    msg_get_line_rewind();
    return found;
}

void forward_text(msg_out& w, const fwd_text& t)
{
    const bool note = !t.note.empty();
    std::string own_subject;
    bool in_subject = false, dropping = false;

    // The message's own header, less the lines that must not travel.
    msg_get_line_rewind();
    bool ended = false;
    std::vector<std::string_view> kept;
    while (auto l = msg_get_line()) {
        if (l->empty()) {
            ended = true;
            break;
        }
        mime_boundary_add(*l);
        if (is_continuation(*l)) {
            // A folded Subject keeps its continuation (unfolded into one line).
            if (in_subject && own_subject.size() < FWD_SUBJECT_MAX)
                own_subject.append(l->substr(0, FWD_SUBJECT_MAX - own_subject.size()));
            if (!dropping) kept.push_back(*l);
            continue;
        }
        in_subject = false;
        dropping = false;
        const std::string_view line = *l;
        if (starts_nc(line, "subject:")) {
            own_subject = std::string(value_after(line, 8).substr(0, FWD_SUBJECT_MAX));
            in_subject = dropping = true;
            continue;
        }
        for (std::string_view d : DROPPED) dropping = dropping || starts_nc(line, d);
        if (child_routed(t) && starts_nc(line, "received:")) dropping = true;
        if (note && starts_nc(line, "content-type:") && line.find("multipart") != std::string_view::npos)
            dropping = true;
        if (t.myfrom) {
            for (std::string_view d : MYFROM_DROPPED) dropping = dropping || starts_nc(line, d);
            if (starts_nc(line, "from:")) dropping = true;
        }
        if (!dropping) kept.push_back(line);
    }

    // A multipart message is one whose outer boundary has a delimiter line
    // in the body; a boundary that never comes is no structure to keep.
    const std::string bnd = mime_boundary_table.nbound > 0 ? mime_get_boundary(0) : std::string();
    bool multi = false;
    if (!bnd.empty() && ended) {
        msg_get_line_rewind();
        while (auto l = msg_get_line())
            if (l->empty()) break;
        while (auto l = msg_get_line())
            if (is_delimiter(*l, bnd)) {
                multi = true;
                break;
            }
    }
    const bool new_mime = note && multi;

    for (std::string_view l : kept) {
        // With a note a multipart message gets a MIME-Version line of ours.
        if (new_mime && starts_nc(l, "mime-version:")) continue;
        w.line(l);
    }
    if (t.myfrom) {
        std::string reply = t.mail_from;
        if (!g_user.xreal_name.empty() && reply.find('<') == std::string::npos)
            header(w, "From", out_display_name(g_user.xreal_name) + " <" + reply + ">");
        else
            header(w, "From", out_rfc1522s(reply));
    }

    // The new lines.
    std::string subject;
    if (t.subject.empty() || strcmpnc(t.subject, lang_get("(From message)")) == 0)
        subject = own_subject;
    else if (strcmpnc(t.subject, lang_get("(Fwd: From message)")) == 0)
        subject = "Fwd: " + own_subject;
    else
        subject = out_rfc1522s(t.subject);
    header(w, "Subject", subject);
    const std::string to = out_rfc1522s(t.to);
    header(w, "Resent-to", to);
    if (t.myfrom) header(w, "To", to);
    if (!t.cc.empty()) header(w, "Resent-cc", out_rfc1522s(t.cc));
    header(w, "Resent-from", out_rfc1522s(t.resent_from));
    header(w, t.myfrom ? "Date" : "Resent-date", t.date);
    header(w, "Message-id", t.mid);
    if (t.zrflags) {
        if (*t.zrflags & 1) header(w, "X-Child-To", t.user);
        header(w, "Zrflags", std::to_string(*t.zrflags));
    }
    if (!t.user.empty()) header(w, FWD_LOOP_HEADER, t.user);
    const std::string_view bvalue = std::string_view(bnd).substr(std::min<std::size_t>(2, bnd.size()));
    if (new_mime) {
        w.line("MIME-Version: 1.0");
        w.line("Content-Type: multipart/mixed;\r\n\tboundary=\"" + std::string(bvalue) + "\"");
    }
    w.line("");

    // The note, then the body.
    if (note) {
        const bool qp = !out_printable(t.note);
        if (new_mime) {
            w.line("This is a multi-part message in MIME format.");
            w.line("");
            w.line(bnd);
            if (qp) {
                w.line("Content-Type: text/plain; charset=\"iso-8859-1\"");
                w.line("Content-Transfer-Encoding: quoted-printable");
            } else {
                w.line("Content-Type: text/plain");
                w.line("Content-Transfer-Encoding: 7bit");
            }
            w.line("");
        }
        std::string text = t.note;
        out_wrap(text);
        for (const std::string& l : out_lines(text)) {
            imsg("Note line: %s\n", l.c_str());
            w.line(qp ? out_qprint(l) : l);
        }
        w.line(multi ? lang_get("****** Forwarded Message is in next mime section *******")
                     : lang_get("****** Forwarded Message Follows *******"));
        w.line("");
    }
    if (!ended) return;
    msg_get_line_rewind();
    while (auto l = msg_get_line())
        if (l->empty()) break;
    bool copying = !(note && multi);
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


// ---- The relay dialogue ----------------------------------------------------------------

namespace {

// The forward's own connection to the relay, apart from the mail
// connection (a fetch keeps its POP3 session open meanwhile).
struct relay {
    nl_fd fd;
    std::string rest;     // input not yet returned as a line
    std::string reason;   // the last line of the last reply
    int seconds = 0;
};

int relay_timeout()
{
    const int t = ini_number(INI_POP_TIMEOUT);
    return t > 0 ? t : FWD_DEFAULT_TIMEOUT;
}

// One line of the reply into line; false with reason set to a 500 text
// when none could be read.
bool relay_line(relay& c, std::string& line)
{
    while (true) {
        const std::size_t nl = c.rest.find('\n');
        if (nl != std::string::npos) {
            line.assign(c.rest, 0, std::min(nl, POP_LINE_MAX));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            c.rest.erase(0, nl + 1);
            return true;
        }
        if (c.rest.size() > POP_LINE_MAX) {
            // A line longer than any reply: its start is the reply.
            line.assign(c.rest, 0, POP_LINE_MAX);
            c.rest.clear();
            return true;
        }
        char buf[FWD_READ_MAX];
        const int n = pop_tsocket_read(c.fd.get(), buf, sizeof buf, c.seconds);
        if (n > 0) {
            c.rest.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const std::string why = std::strerror(errno);
        switch (n) {
        case TSOCK_TIMEOUT:
            imsg("SMTP Socket timeout error\n");
            c.reason = "500 Timeout";
            break;
        case TSOCK_CLOSED:
            imsg("SMTP Socket closed\n");
            c.reason = "500 Closed";
            break;
        case TSOCK_WAIT_ERROR:
            f_error("smtp select error %s", why.c_str());
            imsg("Error on select from smtp (%s)\n", why.c_str());
            c.reason = "500 ERROR " + why;
            break;
        case TSOCK_EXCEPTION:
            c.reason = "500 ERROR " + why;
            break;
        default:
            f_error("smtp error %s", why.c_str());
            imsg("Error reading from smtp (%s)\n", why.c_str());
            c.reason = "500 ERROR " + why;
        }
        return false;
    }
}

// One whole reply of the relay into reason: 1, or 0 with reason a 500
// text.
int readsk(relay& c)
{
    // Lines until one whose fourth character is not "-": the whole reply,
    // however the relay splits it into reads.
    std::string line;
    for (int n = 0; n < FWD_REPLY_LINES_MAX; n++) {
        if (!relay_line(c, line)) return 0;
        imsg("response: %s\n", line.c_str());
        c.reason = line;
        if (line.size() < 4 || line[3] != '-') return 1;
    }
    return 1;
}


// A command whose argument came from outside; never sent when the argument
// would end the line early.
bool relay_cmd(relay& c, const char* format, std::string_view arg)
{
    for (unsigned char ch : arg)
        if (ch < 0x20 || ch == 0x7f) {
            imsg("forward: a command argument holds a control character; not sent");
            c.reason = "500 Not sent";
            return false;
        }
    if (!tcp_printf(c.fd.get(), format, std::string(arg).c_str())) {
        (void)c.fd.release();  // tcp_printf has closed it
        c.reason = "500 Closed";
        return false;
    }
    return true;
}

int reply_code(const relay& c) { return smtp_code(c.reason); }
bool reply_ok(const relay& c)
{
    const int code = reply_code(c);
    return code >= SMTP_CODE_MIN && code < SMTP_CODE_FAIL;
}

// A command and its whole reply; true when the reply is a success.
bool relay_step(relay& c, const char* format, std::string_view arg)
{
    return relay_cmd(c, format, arg) && readsk(c) && reply_ok(c);
}

bool has_control(std::string_view v)
{
    for (unsigned char ch : v)
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return true;
    return false;
}

// A list field as the forward takes it: its own name in any letter case
// counts as empty.
std::string list_value(std::string_view v, std::string_view name, std::size_t max)
{
    std::string s(v.substr(0, max));
    if (s.size() == name.size() && strncmpnc(s, name, s.size()) == 0) s.clear();
    return s;
}

enum class rcpt_kind { to, cc, bcc, self };

// Gives the addresses of list as recipients; false when the forward must
// end (an error text says why).
bool give(relay& c, std::string_view list, rcpt_kind kind)
{
    const std::string copy = addr_strnqcpy(list, SEND_COPY_MAX);
    addr_next tok(copy, ", <>");
    while (std::optional<std::string_view> t = tok()) {
        const std::optional<std::string> a = addr_fix(*t);
        if (!a) continue;
        if (kind != rcpt_kind::self) {
            if (g_user.xautoadd) user_addfrom(1, *a);
            if (g_user.xautoadda) user_addfroma(1, *a);
        }
        if (!send_took(*a)) {
            if (kind == rcpt_kind::to) f_error(lang_get("W6: Send failed: invalid to address %s\n"), a->c_str());
            else if (kind == rcpt_kind::cc) f_error(lang_get("W8: Send failed: invalid to address %s\n"), a->c_str());
            else f_error("Send failed: invalid to address %s", a->c_str());
            return false;
        }
        // Every forwarded recipient counts against the daily limit.
        if (send_too_many()) {
            f_error("send failed not allowed > %d messages in 1 day", g_user.xsends);
            return false;
        }
        if (!relay_step(c, "rcpt to:%s\r\n", addr_brkt(a))) {
            if (kind == rcpt_kind::to) f_error(lang_get("W7: Didn't like to address %s\n"), a->c_str());
            else if (kind == rcpt_kind::self) f_error("auto cc to sender %s failed %s", a->c_str(), c.reason.c_str());
            else f_error(lang_get("W7: Didn't like to addr %s\n"), a->c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int forward_msg(std::string_view to_in, std::string_view subject, std::string_view mail_from_in,
                std::string_view resent_from, std::string_view cc_in, std::string_view bcc_in,
                std::optional<std::string_view> zrflags, bool myfrom, bool automatic)
{
    fwd_text t;
    const std::string to_field = list_value(to_in, "to", FWD_TO_MAX);
    const std::string cc_field = list_value(cc_in, "cc", FWD_CC_MAX);
    const std::string bcc_field = list_value(bcc_in, "bcc", FWD_CC_MAX);
    std::string mail_from(mail_from_in);
    if (mail_from.empty()) mail_from = send_reply();
    // No value from a form or a setting reaches a header line or a command
    // with a control character in it.
    const std::pair<const char*, std::string_view> values[] = {
        {"to", to_field}, {"cc", cc_field}, {"bcc", bcc_field}, {"reply", mail_from}, {"resent-from", resent_from}};
    for (const auto& [label, v] : values)
        if (has_control(v)) {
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
    t.cc = abook_fix_local(cc_field, SEND_LOCAL_CC);
    const std::string bcc = abook_fix_local(bcc_field, SEND_LOCAL_CC);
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
    tcp_set_connect_timeout(ini_number(INI_POP_TIMEOUT));
    int dns = 0;
    relay c;
    c.seconds = relay_timeout();
    c.fd.reset(tcp_openx(host, port, &dns));
    if (!c.fd) {
        f_error(lang_get("Cannot connect to SMTP host (%s): Error %d:%s"), host.c_str(), g_tcp.werrno,
                std::strerror(g_tcp.werrno));
        return 0;
    }
    // Every way out of the dialogue ends it with QUIT when the relay still
    // listens.
    bool quit_sent = false;
    nl_scope_exit quit([&] {
        if (!c.fd || quit_sent) return;
        if (tcp_printf(c.fd.get(), "quit\r\n")) readsk(c);
        else (void)c.fd.release();  // tcp_printf has closed it
    });
    if (!readsk(c) || !reply_ok(c)) {
        f_error("didn't like open response (%s)", c.reason.c_str());
        return 0;
    }
    imsg("r_forward, helo\n");
    if (!relay_step(c, "helo %s\r\n", user_domain())) {
        f_error("didn't like helo response (%s)", c.reason.c_str());
        return 0;
    }
    const bool from_ok = ini_true(INI_FIX_FROM) ? relay_step(c, "mail from:<%s>\r\n", send_login_reply())
                                                : relay_step(c, "mail from:%s\r\n", addr_brkt(addr_only(mail_from)));
    if (!from_ok) {
        f_error("didn't like from resposne (%s)", c.reason.c_str());
        return 0;
    }
    if (!give(c, t.to, rcpt_kind::to) || !give(c, t.cc, rcpt_kind::cc) || !give(c, bcc, rcpt_kind::bcc)) return 0;
    // The copy to oneself is the forward command's: a copy of an automatic
    // forward would come back through the same rules.
    if (g_user.xautocc && !automatic &&
        !give(c, abook_fix_local(addr_strnqcpy(send_reply(), SEND_COPY_MAX), SEND_LOCAL_CC), rcpt_kind::self))
        return 0;
    if (!relay_cmd(c, "data\r\n", "") || !readsk(c) || reply_code(c) != SMTP_DATA_GO) {
        f_error("smtp error %s", c.reason.c_str());
        return 0;
    }
    t.date = out_email_date();
    t.mid = out_email_mid();
    msg_out w(msg_out_socket(c.fd.get(), c.seconds));
    mime_boundary_clear();
    forward_text(w, t);
    if (!w.finish() || !readsk(c) || !reply_ok(c)) {
        f_error("%s", c.reason.c_str());
        return 0;
    }
    quit_sent = true;
    if (tcp_printf(c.fd.get(), "quit\r\n")) {
        if (!readsk(c) || reply_code(c) >= SMTP_CODE_FAIL) f_error("%s", c.reason.c_str());
    } else {
        (void)c.fd.release();
    }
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
