// The pages from which mail leaves: the compose page (the send form and
// what it offers: the recipients a link names, the user's own addresses to
// send from), the reply and reply-to-all pages (the compose page filled
// from a stored message: its sender or its whole list of recipients, the
// "Re: " subject, the quoted body with an attribution line, and the ids
// that make the reply's In-Reply-To and References), and the
// forward-as-edit page (a stored message opened for editing, whose
// attachments can travel along); and the commands that send from them:
// the send (send.h does the sending), the forward page and the forward
// command (forward.h does the forwarding).
//
// Every value of the stored message that these pages put into a form field
// is decoded and then escaped for the attribute or text it lands in. The
// compose views record "sw" in the settings, which spares the idle time-out
// of the send (or spell check) that follows them and of nothing else (the
// driver tells the session which requests those are).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t TIDY_MAX = 511;        // a tidied address list
constexpr std::size_t REPLYALL_MAX = 1023;   // the reply-to-all list before tidying
constexpr std::size_t ATTRIBUTION_MAX = 511; // the line that opens a quotation

// The compose page ("send", or the template the request's `page` names).
int f_send();
// The reply page: the message of the request's "fld" and "item", its
// header variables, then the compose page. The message is marked
// "replied," by the send that answers it (send_form), not here.
int f_reply();
// The reply-to-all page: as the reply page, offering the sender and every
// To and Cc address.
int f_replyall();
// The forward-as-edit page ("fwdedit", or `page`): the message, its body
// unquoted for editing, its attachments offered; the send of its form
// marks it "forwarded,".
int f_forward_edit();
// The send command: the form sent (send_form), then "sentok", or the
// template the form's `page` names.
int r_send();
// The forward command: every message of the form's fwd_list, in order,
// stopping at the first that fails ("Forwarding failed"); with
// action_senddel the forwarded messages are then deleted (on the server
// too). Needs a form posted with the session token; shows "sentok".
int r_doforward();
// The forward page: the messages to forward (the request's `item`, else
// the selection of the list page) and the recipients' form, which posts
// to the forward command. No page when nothing is to be forwarded.
int r_forward();

// The bare addresses of list, without the user's own reply address, joined
// by "," (at most TIDY_MAX characters).
std::string compose_replyall_tidy(std::string_view list);
// list itself when it holds no "@"; else its bare addresses joined by ","
// (at most TIDY_MAX characters).
std::string compose_addr_list_tidy(std::string_view list);
