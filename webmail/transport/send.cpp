// Sending over SMTP (see send.h).
#include "send.h"

#include "abook.h"
#include "addr.h"
#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "fld.h"
#include "fldops.h"
#include "ini.h"
#include "lang.h"
#include "msgfile.h"
#include "nlib.h"
#include "outmsg.h"
#include "output.h"
#include "pick.h"
#include "pop.h"
#include "session.h"
#include "reqstate.h"
#include "smtp.h"
#include "tcplib.h"
#include "user.h"
#include "userdir.h"
#include "var.h"
#include "wild.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// ---- The user's addresses ----------------------------------------------------

namespace {

bool addr_char_ok(unsigned char c)
{
    return c > 0x20 && c != 0x7f && std::string_view("<>(),;:\\\"[]").find(static_cast<char>(c)) == std::string_view::npos;
}

// local@domain: one "@" with something on each side. A quoted local part
// is none: the recipient tokenizer drops quoted stretches.
bool addr_spec_ok(std::string_view a)
{
    const std::size_t at = a.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
    for (unsigned char c : a)
        if (c != '@' && !addr_char_ok(c)) return false;
    return a.find('@', at + 1) == std::string_view::npos;
}

// A local name, which the mail domain completes: one word.
bool local_name_ok(std::string_view name)
{
    for (unsigned char c : name)
        if (!addr_char_ok(c)) return false;
    return true;
}

// One entry of a list, its comments already taken out.
bool entry_ok(std::string_view raw, std::string_view entry)
{
    const std::size_t lt = entry.rfind('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = entry.find('>', lt);
        if (gt == std::string_view::npos || !nl_trim(entry.substr(gt + 1), " \t").empty()) return false;
        entry = entry.substr(lt + 1, gt - lt - 1);
        if (entry.find('@') == std::string_view::npos) return !entry.empty() && local_name_ok(entry);
        return addr_spec_ok(entry);
    }
    if (entry.find('@') != std::string_view::npos) return addr_spec_ok(entry);
    return abook_find(raw) || local_name_ok(entry);
}

}  // namespace

std::optional<std::string> send_not_an_address(std::string_view list)
{
    std::string raw, bare;  // the entry as typed, and without its comments
    bool quoted = false;
    int comment = 0;
    auto finish = [&]() -> std::optional<std::string> {
        const std::string_view e = nl_trim(bare, " \t");
        std::optional<std::string> bad;
        if (!e.empty() && !entry_ok(raw, e)) bad = std::string(nl_trim(raw, " \t").substr(0, FIX_ADDR_MAX));
        raw.clear();
        bare.clear();
        return bad;
    };
    for (char c : list) {
        if (!quoted && comment == 0 && c == ',') {
            if (auto bad = finish()) return bad;
            continue;
        }
        raw += c;
        if (c == '"' && comment == 0) quoted = !quoted;
        else if (!quoted && c == '(') comment++;
        else if (!quoted && c == ')' && comment > 0) {
            comment--;
            continue;
        }
        if (comment == 0) bare += c;
    }
    if (quoted || comment > 0) return std::string(nl_trim(raw, " \t").substr(0, FIX_ADDR_MAX));
    return finish();
}

bool send_recipients_ok(std::initializer_list<std::string_view> lists)
{
    for (std::string_view list : lists)
        if (std::optional<std::string> bad = send_not_an_address(list)) {
            f_error(lang_get("Send failed: %s is not a mail address\n"), bad->c_str());
            return false;
        }
    return true;
}

std::optional<std::string> send_copy_list(std::string_view field, std::string_view label)
{
    std::optional<std::string> list;
    if (field.size() <= SEND_CC_MAX) list = abook_fix_local(field, 0);
    if (!list || list->size() > SEND_CC_MAX) {
        f_error(lang_get("Send failed: the %s list is longer than %d characters\n"), std::string(label).c_str(),
                static_cast<int>(SEND_CC_MAX));
        return std::nullopt;
    }
    return list;
}

std::string send_login_reply() { return send_login_reply_of(g_user.xuser); }

std::string send_login_reply_of(std::string_view id)
{
    const std::string name = user_only_ns(id);
    if (name.find('@') != std::string::npos) return user_only(id);
    return name + "@" + user_domain();
}

namespace {

// A reply address cut at the second "@" after a quoted display name.
std::string cut_second_at(std::string s, bool after_quotes)
{
    std::size_t from = 0;
    if (after_quotes) {
        const std::size_t q1 = s.find('"');
        const std::size_t q2 = q1 == std::string::npos ? q1 : s.find('"', q1 + 1);
        if (q2 != std::string::npos) from = q2;
    }
    const std::size_t a1 = s.find('@', from);
    if (a1 == std::string::npos) return s;
    const std::size_t a2 = s.find('@', a1 + 1);
    if (a2 != std::string::npos) s.resize(a2);
    return s;
}

bool has_host(int n) { return g_user.xpop_name[n] && !g_user.xpop_name[n]->empty(); }

}  // namespace

std::optional<std::string> send_reply_choice(std::string_view value)
{
    std::vector<std::string> own;
    own.push_back(g_user.xdflt_reply.empty() ? send_login_reply() : g_user.xdflt_reply);
    for (int n = 0; n < POP_MAX; n++) {
        if (!has_host(n)) continue;
        own.push_back(g_user.xpop_reply[n].empty() ? g_user.xpop_user[n] + "@" + *g_user.xpop_name[n]
                                                   : g_user.xpop_reply[n]);
    }
    for (const std::string& a : own)
        if (a == value) return a;
    const std::optional<std::string> bare = addr_only(value);
    if (!bare) return std::nullopt;
    for (const std::string& a : own) {
        const std::optional<std::string> b = addr_only(a);
        if (b && b->size() == bare->size() && strncmpnc(*b, *bare, b->size()) == 0) return a;
    }
    return std::nullopt;
}

std::string send_reply()
{
    if (ini_true(INI_REPLYTO_FIXED)) {
        user_set_dflt_reply(send_login_reply());
        return g_user.xdflt_reply;
    }
    const std::string form = form_find("reply").substr(0, REPLY_FORM_MAX);
    if (!form.empty()) {
        if (std::optional<std::string> own = send_reply_choice(form)) return cut_second_at(*own, true);
        imsg("get_reply: (%s) is not one of the user's addresses", form.c_str());
    }
    if (g_user.xdflt_reply.empty()) user_set_dflt_reply(send_login_reply());
    return cut_second_at(g_user.xdflt_reply, false);
}

// ---- Permitted recipients and the daily limit --------------------------------------

int send_took(std::string_view address)
{
    const std::string& valid = wm_ini_get(INI_VALID_TO);
    return valid.empty() || list_match(valid, address) ? 1 : 0;
}

int send_day_count::today()
{
    const time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    return lt.tm_yday;
}

int send_day_count::too_many()
{
    // The count is of today: a count of another day starts again first, so
    // that no count carried over from an earlier day can be reset by
    // reaching the limit.
    last_ = user_sends_on(today()) + pending_ + 1;
    if (last_ >= ini_number(INI_MAX_SENDS)) return 1;
    pending_++;
    return 0;
}

void send_day_count::sent()
{
    if (pending_ > 0) user_count_sends(today(), pending_);
    pending_ = 0;
}

int send_give_recipients(smtp_client& c, std::string_view list, send_list kind, send_day_count& day,
                         const send_fault_fn& fault)
{
    int given = 0;
    const std::string copy = addr_strnqcpy(list, SEND_COPY_MAX);
    addr_next tok(copy, ", <>");
    while (std::optional<std::string_view> t = tok()) {
        const std::optional<std::string> a = addr_fix(*t);
        if (!a) continue;
        if (kind != send_list::self) {
            if (g_user.xautoadd) user_addfrom(1, *a);
            if (g_user.xautoadda) user_addfroma(1, *a);
        }
        if (!send_took(*a)) {
            fault(send_fault::refused, *a);
            return -1;
        }
        // Every recipient counts against the daily limit.
        if (day.too_many()) {
            f_error("send failed not allowed > %d messages in 1 day", day.count());
            return -1;
        }
        if (!c.rcpt_to(addr_brkt(a))) {
            fault(send_fault::failed, *a);
            return -1;
        }
        given++;
    }
    return given;
}

// ---- The send command ------------------------------------------------------------------

namespace {

// The request's upload files that carry a client file name.
void remove_uploads()
{
    for (int k = 0; k < CGI_SLOTS; k++) {
        const std::string& f = attach_fname(k);
        if (!f.empty() && !attach_name(k).empty()) unlink(f.c_str());
    }
}

bool list_ok(std::string_view label, std::string_view value)
{
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            f_error(lang_get("Send failed: a control character in %s\n"), std::string(label).c_str());
            return false;
        }
    return true;
}

// What a send says when a recipient of a list fails.
void say_fault(send_fault f, send_list kind, const std::string& address, const smtp_client& c)
{
    if (f == send_fault::refused) {
        f_error("Send failed: invalid to address %s", address.c_str());
        return;
    }
    switch (kind) {
    case send_list::to:
        f_error(lang_get("Rcpt to %s failed:%s\n"), address.c_str(), c.reason().c_str());
        break;
    case send_list::self:
        f_error("auto cc to sender %s failed %s", address.c_str(), c.reason().c_str());
        break;
    default:
        f_error(lang_get("W1: Send failed %s\n"), c.reason().c_str());
    }
}

// A form field that names a list: "" when it holds only its own name (the
// placeholder text of the compose page).
std::string list_field(std::string_view name)
{
    std::string v = form_find(name);
    if (v.size() == name.size() && strncmpnc(v, name, v.size()) == 0) v.clear();
    return v;
}

// The sent copy's file: private to this process, removed whatever happens.
struct copy_file {
    std::string path;
    file_ptr f;
    ~copy_file()
    {
        f.reset();
        if (!path.empty()) unlink(path.c_str());
    }
    bool open()
    {
        std::string p = user_fname("selfXXXXXX");
        nl_fd fd = nl_mkstemp(p);
        if (!fd) {
            imsg("Could not open copy self temp file %s %s\n", p.c_str(), std::strerror(errno));
            return false;
        }
        path = p;
        f.reset(fdopen(fd.get(), "wb"));
        if (!f) return false;
        fd.release();
        return true;
    }
};

// QUIT, and its reply's text in the page variable "error" when it is a
// failure.
void send_quit(smtp_client& c)
{
    if (c.quit() >= SMTP_CODE_FAIL) var_set("error", value_encode(c.reason()));
}

bool send_failed(smtp_client& c, const char* text, std::string_view arg)
{
    f_error(lang_get(text), std::string(arg).c_str());
    send_quit(c);
    return false;
}

// A step that recorded its own page error.
bool ended(smtp_client& c)
{
    send_quit(c);
    return false;
}

// The dialogue and the message; true when the relay accepted it.
bool send_dialogue(smtp_client& c, const out_msg& m, const std::string& to_list, const std::string& cc,
                   const std::string& bcc, const std::string& reply)
{
    const bool log = g_tcp.glog_send;
    if (!c.greeting()) return send_failed(c, "W1: Send failed %s\n", c.reason());

    if (log) imsg("r_send: send helo\n");
    const std::string& auth = wm_ini_get(INI_SMTP_AUTH);
    const bool authed = (ini_true(INI_SMTP_AUTH) || strcmpnc(auth, "plain") == 0) &&
                        smtp_auth(c, user_domain(), g_user.xpop_user[0], g_user.xpop_pass[0]);
    if (!authed && !c.helo(user_domain())) return send_failed(c, "W1: Send failed %s\n", c.reason());

    const bool fixed = ini_true(INI_FIX_FROM);
    const std::string sender = fixed ? "<" + user_only_ns(g_user.xuser) + "@" + user_domain() + ">"
                                     : addr_brkt(addr_only(reply));
    if (!c.mail_from(sender)) return send_failed(c, "W1: Send failed %s\n", c.reason());

    send_day_count day;
    auto give = [&](std::string_view list, send_list kind) {
        return send_give_recipients(c, list, kind, day,
                                    [&](send_fault f, const std::string& a) { say_fault(f, kind, a, c); });
    };
    const int to_count = give(to_list, send_list::to);
    if (to_count < 0) return ended(c);
    if (to_count == 0) return send_failed(c, "No valid to addresses %s\n", to_list);
    if (give(cc, send_list::cc) < 0 || give(bcc, send_list::bcc) < 0) return ended(c);
    if (g_user.xautocc &&
        give(abook_fix_local(addr_strnqcpy(reply, SEND_COPY_MAX), SEND_LOCAL_CC), send_list::self) < 0)
        return ended(c);
    user_changed();

    if (log) imsg("r_send: send data");
    // Only "go ahead" lets the text follow: after any other reply the lines
    // of the message would be read as commands.
    if (!c.data()) return send_failed(c, "W1: Send failed %s\n", c.reason());

    copy_file copy;
    msg_out w(msg_out_socket(c.fd(), c.seconds()));
    if (g_user.xcopyself && copy.open()) w.copy_to(copy.f.get());
    if (!out_write(w, m) || !w.finish()) {
        // Leaving without the final dot makes the relay drop the message.
        f_error(lang_get("Sorry I could not send the message (%s)"),
                (w.ok() ? std::string("attachment") : tcperror()).c_str());
        c.drop();
        return false;
    }
    w.copy_to(nullptr);
    if (!c.text_taken()) return send_failed(c, "Sorry I could not send the message (%s)", c.reason());
    day.sent();
    // The copy is filed only once the relay has taken the message.
    if (copy.f) {
        copy.f.reset();
        fld_copyself(copy.path, m.lines, 0);
    }
    send_quit(c);
    return true;
}

// The stored message a send answers: the form's "item" of folder "fld",
// which the reply and forward-as-edit pages carry. It is marked "replied,"
// (or "forwarded,", when the form is the forward-as-edit page's: the field
// "fwdedit") only once the relay has taken the message.
struct answered {
    int folder = -1;
    int id = -1;
    std::string msgid;  // to find it again in the folder a reply moved it to
    std::string_view word;
};

answered answered_message()
{
    answered a;
    const std::string& item = form_find("item");
    if (item.empty() || !fld_req_folder("fld", g_user.xfolder, true, a.folder) || !fld_readxov(a.folder)) return a;
    a.id = nl_atoi(item);
    if (const idx_rec* r = fld_getrec(fld_findid(a.id))) a.msgid = r->str(H_MSGID);
    a.word = form_find("fwdedit").empty() ? "replied," : "forwarded,";
    return a;
}

// Marks the answered message where it is now: its folder, or the folder
// the reply moved it to (found there by its Message-ID, the last copy).
void mark_answered(const answered& a, int moved_to)
{
    if (a.id < 0 || !fld_readxov(a.folder)) return;
    if (fld_findid(a.id) >= 0) {
        msg_flags_add(a.folder, a.id, a.word);
        return;
    }
    if (moved_to < 0 || a.msgid.empty() || !fld_readxov(moved_to)) return;
    for (int pos = mainidx.count() - 1; pos >= 0; pos--)
        if (fld_getrec(pos)->get(H_MSGID) == a.msgid) {
            msg_flags_add(moved_to, rec_id(*fld_getrec(pos)), a.word);
            return;
        }
}

}  // namespace

int send_form()
{
    // Every way out removes the request's uploads and the work file.
    nl_scope_exit cleanup([] {
        remove_uploads();
        outmsg_reset();
    });
    if (!fld_change_allowed()) return 0;

    // A reply moves the replied-to message first, whatever comes of the send.
    const answered answer = answered_message();
    int moved_to = -1;
    if (!form_find("item").empty()) {
        user_set_rmove(form_true("rmove") ? 1 : 0);
        if (g_user.xrmove) {
            int dst = g_user.grdst;
            if (r_moveto_stub(&dst)) moved_to = dst;
            user_set_rdst(dst);
        }
    }
    const std::string content_type = form_find("content_type").substr(0, SEND_CTYPE_MAX);
    std::string suffix;
    if (content_type.find("html") != std::string::npos && !form_find("add_br").empty())
        suffix = g_req.gbr.substr(0, OM_GBR_MAX);
    if (const std::string* f = nform_find("fld")) {
        const int n = nl_atoi(*f);
        if (n == -1 || (n >= 0 && n < FLD_MAX && g_user.xfld_name[n])) user_set_folder(n);
    }

    // The recipient lists.
    std::string to = form_find("tolist");
    if (!form_find("to").empty() || to.starts_with('(')) to = form_find("to");
    if (to.size() > SEND_TO_MAX) {
        f_error("Too many entries in to field - truncating at %d characters", static_cast<int>(SEND_TO_MAX + 1));
        to.resize(SEND_TO_MAX);
    }
    if (to.size() == 2 && strncmpnc(to, "to", 2) == 0) to.clear();
    const std::string cc_field = list_field("cc");
    const std::string bcc_field = list_field("bcc");
    if (!list_ok("to", to) || !list_ok("cc", cc_field) || !list_ok("bcc", bcc_field) ||
        !list_ok("reply", form_find("reply")))
        return 0;
    if (to.empty()) {
        f_error("%s", lang_get("To: must be specified\n"));
        return 0;
    }
    if (!send_recipients_ok({to, cc_field, bcc_field})) return 0;
    const std::optional<std::string> cc = send_copy_list(cc_field, "Cc");
    const std::optional<std::string> bcc = cc ? send_copy_list(bcc_field, "Bcc") : std::nullopt;
    if (!bcc) return 0;
    const std::string& asked = form_find("reply");
    if (!asked.empty() && !ini_true(INI_REPLYTO_FIXED) && !send_reply_choice(asked.substr(0, REPLY_FORM_MAX))) {
        f_error(lang_get("Send failed: %s is not one of your addresses\n"), asked.c_str());
        return 0;
    }
    const std::string reply = send_reply();

    const int copyself = form_true("copyself") ? 1 : 0, addsig = form_true("addsig") ? 1 : 0;
    const std::string& pgpto = form_find("pgpto");
    const bool encrypt = (!pgpto.empty() && pgpto.find("(no encryption)") == std::string::npos) ||
                         !form_find("send_sign").empty();
    user_set_send_flags(copyself, addsig, form_true("send_autocc") ? 1 : 0);
    if (g_tcp.glog_send) imsg("r_send: Encrypt is set to %d\n", encrypt ? 1 : 0);

    out_request rq;
    rq.to = abook_fix_local(to, SEND_LOCAL_TO);
    rq.cc = *cc;
    rq.reply = reply;
    rq.content_type = content_type;
    rq.suffix = suffix;
    rq.encrypt = encrypt;
    rq.copy_to_self = g_user.xautocc != 0;
    rq.uploads = out_check_attachments();
    out_msg m;
    if (!out_prepare(rq, m)) return 0;

    // The login of the first account is checked before anything is sent.
    if (g_tcp.glog_send) imsg("r_send: check user");
    if (!pop_open(0)) {
        f_error(lang_get("Sorry I could not send the message (%s)"), g_pop.reason.c_str());
        pop_close();
        return 0;
    }
    pop_close();

    std::string host = pop_smtp_host();
    const int port = pop_smtp_port();
    int dns = 0;
    smtp_client c(smtp_faults::page, ini_number(INI_POP_TIMEOUT));
    if (!c.connect(host, port, &dns)) {
        do_content();
        gprintf(lang_get("Cannot connect to SMTP host (%s:%d:%d) %s"), value_encode(host).c_str(), port,
                g_tcp.werrno, g_req.gbr.c_str());
        // The settings file's path is for the log, never for the page.
        imsg("Is that the right smtp host? if not modify config file (%s)", g_ini.config_file.c_str());
        return 0;
    }
    if (!send_dialogue(c, m, rq.to, rq.cc, *bcc, reply)) return 0;
    mark_answered(answer, moved_to);

    var_set("h_to", value_encode(rfc1522s(rq.to)));
    var_set("h_cc", value_encode(rfc1522s(cc_field)));
    var_set("h_bcc", value_encode(rfc1522s(bcc_field)));
    var_set("h_date", value_encode(m.date));
    return 1;
}
