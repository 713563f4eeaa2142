// Sending over SMTP (see send.h).
#include "send.h"

#include "abook.h"
#include "addr.h"
#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "fldops.h"
#include "ini.h"
#include "lang.h"
#include "mime64.h"
#include "nlib.h"
#include "outmsg.h"
#include "output.h"
#include "pick.h"
#include "pop.h"
#include "session.h"
#include "reqstate.h"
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

std::string_view trim_blanks(std::string_view s)
{
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One entry of a list, its comments already taken out.
bool entry_ok(std::string_view raw, std::string_view entry)
{
    const std::size_t lt = entry.rfind('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = entry.find('>', lt);
        if (gt == std::string_view::npos || !trim_blanks(entry.substr(gt + 1)).empty()) return false;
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
        const std::string_view e = trim_blanks(bare);
        std::optional<std::string> bad;
        if (!e.empty() && !entry_ok(raw, e)) bad = std::string(trim_blanks(raw).substr(0, FIX_ADDR_MAX));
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
    if (quoted || comment > 0) return std::string(trim_blanks(raw).substr(0, FIX_ADDR_MAX));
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

std::string send_login_reply()
{
    const std::string name = user_only_ns(g_user.xuser);
    if (name.find('@') != std::string::npos) return user_only(g_user.xuser);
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

int send_too_many()
{
    // The count is of today: a count of another day starts again first, so
    // that no count carried over from an earlier day can be reset by
    // reaching the limit.
    const time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    return user_count_send(lt.tm_yday) < ini_number(INI_MAX_SENDS) ? 0 : 1;
}

// ---- The dialogue --------------------------------------------------------------------

int smtp_code(std::string_view line)
{
    if (line.size() < 3) return -1;
    for (std::size_t i = 0; i < 3; i++)
        if (line[i] < '0' || line[i] > '9') return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int smtp_read()
{
    if (!pop_readln_sm()) {
        g_pop.reason.clear();
        return -1;
    }
    return smtp_code(g_pop.reason);
}

namespace {

bool reply_ok(int code) { return code >= SMTP_CODE_MIN && code < SMTP_CODE_FAIL; }

bool breaks_command(std::string_view arg)
{
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Sends one command line whose argument came from outside; a value that
// would end the line early is never sent. 1 when sent.
int smtp_cmd(const char* format, std::string_view arg, bool secret = false)
{
    if (breaks_command(arg)) {
        imsg("smtp: a command argument holds a control character; not sent");
        g_pop.reason.clear();
        return 0;
    }
    const std::string a(arg);
    const int sent = secret ? tcp_printf_secret(g_pop.sk, format, a.c_str()) : tcp_printf(g_pop.sk, format, a.c_str());
    if (!sent) {
        g_pop.sk = -1;
        g_pop.reason.clear();
    }
    return sent;
}

// A command and its reply; 1 when the reply's code is a success.
int smtp_step(const char* format, std::string_view arg)
{
    if (!smtp_cmd(format, arg)) return 0;
    return reply_ok(smtp_read()) ? 1 : 0;
}

void close_mail_socket()
{
    if (g_pop.sk >= 0) close(g_pop.sk);
    g_pop.sk = -1;
    pop_readln_clear();
}

// QUIT and close; the reply's text goes to the page variable "error" when
// it is a failure.
void smtp_quit()
{
    if (g_pop.sk < 0) return;
    if (tcp_printf(g_pop.sk, "quit\r\n")) {
        const int code = smtp_read();
        if (code >= SMTP_CODE_FAIL) var_set("error", value_encode(g_pop.reason));
    }
    close_mail_socket();
}

}  // namespace

int smtp_auth()
{
    const std::string domain = user_domain();
    if (!smtp_cmd("ehlo %s\r\n", domain)) return 0;
    std::vector<std::string> lines;
    const bool read = pop_readln_sm(&lines) != 0;
    const int status = read ? smtp_code(g_pop.reason) : -1;
    std::string auth;
    for (const std::string& l : lines) {
        std::string lower = nl_lower(l, AUTH_LINE_MAX);
        if (lower.find("auth ") != std::string::npos) auth = std::move(lower);
    }
    if (status < 200 || status > 299) {
        imsg("smtp_auth: ehlo failed status %d\n", status);
        return 0;
    }
    if (auth.empty()) {
        imsg("smtp_auth: smtp server didn't return auth information\n");
        return 0;
    }
    // The mechanism spoken here is LOGIN: the server must offer it.
    if (auth.find("login") == std::string::npos) {
        imsg("smtp_auth: smtp doesn't support auth login\n");
        return 0;
    }
    if (!smtp_cmd("auth login\r\n", "")) return 0;
    for (int round = 0; round < AUTH_ROUNDS_MAX; round++) {
        const int code = smtp_read();
        if (code >= 200 && code < 300) {
            imsg("smtp_auth: auth login, smtp server told us we're done authenticating (%.200s)\n",
                 g_pop.reason.c_str());
            return 1;
        }
        if (code < 300 || code >= SMTP_CODE_FAIL) {
            imsg("smtp_auth: auth login, failed response (%.200s)\n", g_pop.reason.c_str());
            return 0;
        }
        const std::string asked = nl_lower(decode_base64s(std::string_view(g_pop.reason).substr(4)));
        std::string answer;
        if (asked.find("username") != std::string::npos) {
            sencode_base64(g_user.xpop_user[0], answer);
        } else if (asked.find("password") != std::string::npos) {
            sencode_base64(g_user.xpop_pass[0], answer);
        } else {
            imsg("smtp_auth: server requested extra auth information (%.200s)\r\n", g_pop.reason.c_str());
            answer = "*";
        }
        // The answers are credentials: the send log shows them masked.
        if (!smtp_cmd("%s\r\n", answer, true)) return 0;
    }
    imsg("smtp_auth: auth login, too many challenges\n");
    return 0;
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

enum class rcpt_list { to, cc, bcc, self };

// Gives every address of list as a recipient; false when the send must
// end (the page error says why).
bool give_recipients(std::string_view list, rcpt_list kind, int& accepted)
{
    const std::string copy = addr_strnqcpy(list, SEND_COPY_MAX);
    addr_next tok(copy, ", <>");
    while (std::optional<std::string_view> t = tok()) {
        const std::optional<std::string> a = addr_fix(*t);
        if (!a) continue;
        if (kind != rcpt_list::self) {
            if (g_user.xautoadd) user_addfrom(1, *a);
            if (g_user.xautoadda) user_addfroma(1, *a);
        }
        if (!send_took(*a)) {
            f_error("Send failed: invalid to address %s", a->c_str());
            return false;
        }
        if (send_too_many()) {
            f_error("send failed not allowed > %d messages in 1 day", g_user.xsends);
            return false;
        }
        if (!smtp_step("rcpt to:%s\r\n", addr_brkt(a))) {
            const std::string& why = g_pop.reason;
            switch (kind) {
            case rcpt_list::to:
                f_error(lang_get("Rcpt to %s failed:%s\n"), a->c_str(), why.c_str());
                break;
            case rcpt_list::self:
                f_error("auto cc to sender %s failed %s", a->c_str(), why.c_str());
                break;
            default:
                f_error(lang_get("W1: Send failed %s\n"), why.c_str());
            }
            return false;
        }
        accepted++;
    }
    return true;
}

// A form field that names a list: "" when it holds only its own name (the
// placeholder text of the compose page), cut to max characters.
std::string list_field(std::string_view name, std::size_t max)
{
    std::string v = form_find(name).substr(0, max);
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

bool send_failed(const char* text, std::string_view arg)
{
    f_error(lang_get(text), std::string(arg).c_str());
    smtp_quit();
    return false;
}

// A step that recorded its own page error.
bool ended()
{
    smtp_quit();
    return false;
}

// The dialogue and the message; true when the relay accepted it.
bool send_dialogue(const out_msg& m, const std::string& to_list, const std::string& cc, const std::string& bcc,
                   const std::string& reply)
{
    const bool log = g_tcp.glog_send;
    pop_readln_clear();
    if (!reply_ok(smtp_read())) return send_failed("W1: Send failed %s\n", g_pop.reason);

    if (log) imsg("r_send: send helo\n");
    const std::string& auth = wm_ini_get(INI_SMTP_AUTH);
    const bool authed = (ini_true(INI_SMTP_AUTH) || strcmpnc(auth, "plain") == 0) && smtp_auth();
    if (!authed && !smtp_step("helo %s\r\n", user_domain())) return send_failed("W1: Send failed %s\n", g_pop.reason);

    const bool fixed = ini_true(INI_FIX_FROM);
    const std::string sender = fixed ? "<" + user_only_ns(g_user.xuser) + "@" + user_domain() + ">"
                                     : addr_brkt(addr_only(reply));
    if (!smtp_step("mail from:%s\r\n", sender)) return send_failed("W1: Send failed %s\n", g_pop.reason);

    int accepted = 0;
    if (!give_recipients(to_list, rcpt_list::to, accepted)) return ended();
    if (accepted == 0) return send_failed("No valid to addresses %s\n", to_list);
    if (!give_recipients(cc, rcpt_list::cc, accepted)) return ended();
    if (!give_recipients(bcc, rcpt_list::bcc, accepted)) return ended();
    if (g_user.xautocc) {
        const std::string self = abook_fix_local(addr_strnqcpy(reply, SEND_COPY_MAX), SEND_LOCAL_CC);
        if (!give_recipients(self, rcpt_list::self, accepted)) return ended();
    }
    user_changed();

    if (log) imsg("r_send: send data");
    if (!smtp_cmd("data\r\n", "")) return send_failed("W1: Send failed %s\n", "");
    // Only "go ahead" lets the text follow: after any other reply the lines
    // of the message would be read as commands.
    if (const int code = smtp_read(); code < 300 || code >= SMTP_CODE_FAIL)
        return send_failed("W1: Send failed %s\n", g_pop.reason);

    copy_file copy;
    msg_out w(msg_out_socket(g_pop.sk, ini_number(INI_POP_TIMEOUT)));
    if (g_user.xcopyself && copy.open()) w.copy_to(copy.f.get());
    if (!out_write(w, m) || !w.finish()) {
        // Leaving without the final dot makes the relay drop the message.
        f_error(lang_get("Sorry I could not send the message (%s)"),
                (w.ok() ? std::string("attachment") : tcperror()).c_str());
        close_mail_socket();
        return false;
    }
    w.copy_to(nullptr);
    const int code = smtp_read();
    if (!reply_ok(code)) return send_failed("Sorry I could not send the message (%s)", g_pop.reason);
    // The copy is filed only once the relay has taken the message.
    if (copy.f) {
        copy.f.reset();
        fld_copyself(copy.path, m.lines, 0);
    }
    smtp_quit();
    return true;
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
    if (!form_find("item").empty()) {
        user_set_rmove(form_true("rmove") ? 1 : 0);
        if (g_user.xrmove) {
            int dst = g_user.grdst;
            (void)r_moveto_stub(&dst);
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
    const std::string cc_field = list_field("cc", SEND_CC_MAX);
    const std::string bcc_field = list_field("bcc", SEND_CC_MAX);
    if (!list_ok("to", to) || !list_ok("cc", cc_field) || !list_ok("bcc", bcc_field) ||
        !list_ok("reply", form_find("reply")))
        return 0;
    if (to.empty()) {
        f_error("%s", lang_get("To: must be specified\n"));
        return 0;
    }
    if (!send_recipients_ok({to, cc_field, bcc_field})) return 0;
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
    rq.cc = abook_fix_local(cc_field, SEND_LOCAL_CC);
    const std::string bcc = abook_fix_local(bcc_field, SEND_LOCAL_CC);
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
    tcp_set_connect_timeout(ini_number(INI_POP_TIMEOUT));
    int dns = 0;
    g_pop.sk = tcp_openx(host, port, &dns);
    g_pop.curpop = -1;  // not a POP3 session: never reused as one
    if (g_pop.sk < 0) {
        do_content();
        gprintf(lang_get("Cannot connect to SMTP host (%s:%d:%d) %s"), value_encode(host).c_str(), port,
                g_tcp.werrno, g_req.gbr.c_str());
        // The settings file's path is for the log, never for the page.
        imsg("Is that the right smtp host? if not modify config file (%s)", g_ini.config_file.c_str());
        return 0;
    }
    if (!send_dialogue(m, rq.to, rq.cc, bcc, reply)) return 0;

    var_set("h_to", value_encode(rfc1522s(rq.to)));
    var_set("h_cc", value_encode(rfc1522s(cc_field)));
    var_set("h_bcc", value_encode(rfc1522s(bcc_field)));
    var_set("h_date", value_encode(m.date));
    return 1;
}
