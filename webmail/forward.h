// Forwarding of stored messages over SMTP: a message of a folder, loaded
// into the message buffer, sent as it stands to new recipients with
// Resent-* lines and an optional note. Used by the forward command, the
// filter rule action "Forward" and the routing of a child account's mail
// to its parent.
#pragma once

#include <optional>
#include <string_view>

// Forwards the message in msg_buf: 1 when the relay accepted it with its
// final reply, 0 otherwise (an error text was recorded). subject may be
// empty (the message's own subject is kept); zrflags, when given, is the
// routing number of a child account's message.
int forward_msg(std::string_view to, std::string_view subject, std::string_view mail_from,
                std::string_view resent_from, std::string_view cc, std::string_view bcc,
                std::optional<std::string_view> zrflags);
