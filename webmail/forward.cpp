// Forwarding over SMTP (see forward.h).
#include "forward.h"

#include "lang.h"
#include "mime.h"
#include "msgfile.h"
#include "nlib.h"
#include "outmsg.h"
#include "output.h"
#include "user.h"

#include <array>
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
    get_line_rewind();
    std::string name(FWD_LOOP_HEADER);
    name += ':';
    int found = 0;
    while (auto l = get_line()) {
        if (l->empty()) break;
        if (starts_nc(*l, name) && value_after(*l, name.size()) == user) found = 1;
    }
    get_line_rewind();
    return found;
}

void forward_text(msg_out& w, const fwd_text& t)
{
    const bool note = !t.note.empty();
    std::string own_subject;
    bool in_subject = false, dropping = false;

    // The message's own header, less the lines that must not travel.
    get_line_rewind();
    bool ended = false;
    std::vector<std::string_view> kept;
    while (auto l = get_line()) {
        if (l->empty()) {
            ended = true;
            break;
        }
        boundary_add(*l);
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
    const std::string bnd = boundary_table.nbound > 0 ? get_boundary(0) : std::string();
    bool multi = false;
    if (!bnd.empty() && ended) {
        get_line_rewind();
        while (auto l = get_line())
            if (l->empty()) break;
        while (auto l = get_line())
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
            header(w, "From", encode_rfc1522s(reply));
    }

    // The new lines.
    std::string subject;
    if (t.subject.empty() || strcmpnc(t.subject, lang_get("(From message)")) == 0)
        subject = own_subject;
    else if (strcmpnc(t.subject, lang_get("(Fwd: From message)")) == 0)
        subject = "Fwd: " + own_subject;
    else
        subject = encode_rfc1522s(t.subject);
    header(w, "Subject", subject);
    const std::string to = encode_rfc1522s(t.to);
    header(w, "Resent-to", to);
    if (t.myfrom) header(w, "To", to);
    if (!t.cc.empty()) header(w, "Resent-cc", encode_rfc1522s(t.cc));
    header(w, "Resent-from", encode_rfc1522s(t.resent_from));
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
        const bool qp = !printable(t.note);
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
        do_wrap(text);
        for (const std::string& l : out_lines(text)) {
            imsg("Note line: %s\n", l.c_str());
            w.line(qp ? qprint(l) : l);
        }
        w.line(multi ? lang_get("****** Forwarded Message is in next mime section *******")
                     : lang_get("****** Forwarded Message Follows *******"));
        w.line("");
    }
    if (!ended) return;
    get_line_rewind();
    while (auto l = get_line())
        if (l->empty()) break;
    bool copying = !(note && multi);
    while (auto l = get_line()) {
        // The text after the last line end is no line of its own.
        if (l->empty() && msg_buf.atend) break;
        if (!copying) {
            if (!is_delimiter(*l, bnd)) continue;
            copying = true;
        }
        w.line(*l);
    }
}

// The relay dialogue is not part of this build yet: nothing is sent, and
// every caller sees a failed forward (rules stop, nothing is deleted).
int forward_msg(std::string_view to, std::string_view, std::string_view, std::string_view, std::string_view,
                std::string_view, std::optional<std::string_view>, bool, bool)
{
    imsg("forward_msg to %s: no forwarding in this build", std::string(to).c_str());
    return 0;
}
