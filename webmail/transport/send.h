// Sending over SMTP: the send command and its dialogue with the relay
// (greeting, optional AUTH LOGIN, sender, recipients, message text, end),
// the recipient lists with the permitted-recipient patterns and the daily
// limit, the sent copy, and the user's own addresses (the login address,
// the reply address).
//
// Sending changes state: it takes a form posted with the session token in
// the request itself (a link never sends), refuses a read-only request, and
// names as sender only the user's own configured addresses. Recipients,
// header values and SMTP commands never carry a control character from
// outside. The sent copy is filed only once the relay has accepted the
// message.
//
// The dialogue goes through an SMTP client of its own (smtp.h). Functions
// return fresh values.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class smtp_client;

inline constexpr std::size_t SEND_TO_MAX = 2047;      // the To list
inline constexpr std::size_t SEND_CC_MAX = 511;       // the Cc and Bcc lists
inline constexpr std::size_t SEND_COPY_MAX = 2048;    // working copy of a list (addr_strnqcpy bound)
inline constexpr std::size_t SEND_LOCAL_TO = 2048;    // abook_fix_local bound of the To list
inline constexpr std::size_t SEND_LOCAL_CC = 512;     // abook_fix_local bound of the others
inline constexpr std::size_t SEND_CTYPE_MAX = 99;     // the form's content_type
inline constexpr std::size_t REPLY_FORM_MAX = 1999;   // the form field "reply"
inline constexpr std::size_t REPLY_VAR_MAX = 511;     // the reply address as a page variable

// The first entry of a recipient list (entries are separated by commas
// outside quotes and comments) that is no mail address, trimmed and cut to
// FIX_ADDR_MAX; none when every entry is one. An entry is an address when
// it is local@domain, or such an address in angle brackets after a display
// name, or one word without "@": a local name that the mail domain
// completes, or an address book's name for its addresses. Words without
// brackets around an address ("Ann ann@example.org", "not an address")
// are no address: the tokenizer would send to pieces of them.
std::optional<std::string> send_not_an_address(std::string_view list);
// False, with the page error naming the entry, when a list holds an entry
// that is no mail address: the message then goes to nobody.
bool send_recipients_ok(std::initializer_list<std::string_view> lists);

// A Cc or Bcc list completed by the address books and the mail domain
// (abook_fix_local): none, with a page error that says so, when the field
// or what it completes to is longer than SEND_CC_MAX characters, for a
// list is never cut. label names the list in the message ("Cc", "Bcc").
std::optional<std::string> send_copy_list(std::string_view field, std::string_view label);

// The login address: the login name, "@" and the mail domain (the name
// alone when it holds an "@" already).
std::string send_login_reply();
// The same address of another user of this site, by its user id.
std::string send_login_reply_of(std::string_view id);
// The user's reply address: the login address with `replyto_fixed`; else
// the form's "reply" when it is one of the user's own addresses
// (send_reply_choice); else the saved default, built as the login address when
// empty. Cut at a second "@".
std::string send_reply();
// The user's own address that a form value names (the same text, or the
// same bare address in any letter case), or none: the saved default and
// each account's reply address (its user name at its host when it has
// none), which the compose page offers.
std::optional<std::string> send_reply_choice(std::string_view value);

// 1 when `valid_to` is empty or the address matches its patterns.
int send_took(std::string_view address);
// The daily limit `max_sends` over the recipients of one message: each
// recipient counts with today's count and those given before it in this
// message (a count of another day starts again at 0), and is refused once
// that reaches the limit. Only what the relay has taken counts: the
// message's recipients join the day's count (a user setting, then marked
// changed) when its text was accepted (sent); a message refused or cut
// short counts nothing.
class send_day_count {
public:
    // 1 when one more recipient must be refused; otherwise it is counted
    // for this message.
    int too_many();
    // The count that too_many compared last (for the page's message).
    int count() const { return last_; }
    // The relay has taken the message.
    void sent();

private:
    static int today();
    int pending_ = 0;
    int last_ = 0;
};

// The recipients of one list given to the relay (smtp.h): each address of
// the list (addr_strnqcpy, addr_next, addr_fix) joins the recent addresses
// and the automatic address book as the user's settings ask (not the copy
// to oneself), passes send_took and the daily limit, and is given with
// RCPT TO. At the first that fails, fault is told (refused by send_took,
// or failed at the relay; the daily limit records its own page error) and
// the result is -1; otherwise the number of recipients given.
enum class send_list { to, cc, bcc, self };
enum class send_fault { refused, failed };
using send_fault_fn = std::function<void(send_fault, const std::string& address)>;
int send_give_recipients(smtp_client& c, std::string_view list, send_list kind, send_day_count& day,
                         const send_fault_fn& fault);

// The send command without its page (compose.h's r_send shows "sentok"):
// 1 when the relay accepted the message, its sent copy filed, the message
// it answers (the form's "item" of "fld") marked "replied," or, from the
// forward-as-edit page (the field "fwdedit"), "forwarded,", and the page
// variables h_to, h_cc, h_bcc and h_date set; 0 with a page error.
int send_form();
