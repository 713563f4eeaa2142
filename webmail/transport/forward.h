// Forwarding of stored messages over SMTP: a message of a folder, loaded
// into the message buffer, sent as it stands to new recipients with
// Resent-* lines and an optional note in front. Used by the forward
// command (compose.h), the filter rule action "Forward" and the routing of
// a child account's mail to its parent.
//
// The forwarded text keeps the message's own header lines, less those that
// must not travel (its Message-ID, Status, X-UIDL, Zrflags, X-Child-To and
// Delivered-To lines, and the Received lines of mail a child account routes), and adds
// the Resent lines after them. The Subject is the message's own, unfolded
// and still encoded as it came, or the form's, header-word encoded; no
// value from a form or a setting reaches a header line with a control
// character in it.
//
// Loops: every forward adds an "X-Loop:" line with the user id, and an
// automatic forward (a rule, the child routing) refuses a message that
// already carries this user's line, so two accounts whose rules forward to
// each other stop after one round.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class msg_out;

inline constexpr std::size_t FWD_SUBJECT_MAX = 511;   // the message's own subject
inline constexpr std::size_t FWD_TO_MAX = 2047;       // the completed To list
inline constexpr std::size_t FWD_CC_MAX = 511;        // the Cc and Bcc lists
inline constexpr std::size_t FWD_LIST_MAX = 511;      // the form's fwd_list
inline constexpr std::size_t FWD_PAGE_LIST_MAX = 502; // the forward page's list of ids
inline constexpr int FWD_IDS_MAX = 1000;              // ids of one forward command
inline constexpr std::size_t FWD_REPLY_MAX = 511;     // the reply address of the forward command
inline constexpr std::string_view FWD_LOOP_HEADER = "X-Loop";

// What the forwarded text has besides the stored message.
struct fwd_text {
    std::string to, cc;            // the completed lists, not encoded
    std::string subject;           // the new Subject as given by the caller (see forward_msg)
    std::string resent_from;
    std::string mail_from;         // the From of a forward as if sent by the user
    std::string note;
    bool myfrom = false;           // forward as if from the user (v_myfrom)
    std::optional<int> zrflags;    // a child account's routing number
    std::string user;              // the user id: X-Child-To and X-Loop
    std::string date, mid;         // Resent-date (Date) and Message-id values
};

// Writes the forwarded text of the message in msg_buf through w, up to the
// final dot (not written). The boundary table is filled from its header.
void forward_text(msg_out& w, const fwd_text& t);
// 1 when the header of the message in msg_buf holds the loop line of user.
int fwd_looped(std::string_view user);

// Forwards the message in msg_buf: 1 when the relay accepted it with its
// final reply, 0 otherwise (an error text was recorded). subject may be
// empty (the message's own subject is kept) or one of the translated
// marker texts "(From message)" and "(Fwd: From message)"; zrflags, when
// given, is the routing number of a child account's message. myfrom
// forwards as if from the user; automatic is a forward no user asked for
// now (a rule, the child routing): it refuses a looped message.
int forward_msg(std::string_view to, std::string_view subject, std::string_view mail_from,
                std::string_view resent_from, std::string_view cc, std::string_view bcc,
                std::optional<std::string_view> zrflags, bool myfrom = false, bool automatic = true);

// One message of the forward command: the form's recipients, subject and
// note, the user's reply address as sender; the POP3 login is checked
// first. The result of forward_msg, or 0.
int forward_msg_form();
