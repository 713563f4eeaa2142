// Password change: the form page for one of the user's POP3 accounts and
// its handler, which changes the password at the poppassd server on that
// account's host (port: the `poppass_port` setting) and then stores the new
// password in every account slot of the same host and user name.
//
// The host and the user name always come from the user's own account slot,
// never from the form, and a user may start at most CHPASS_TRIES_PER_HOUR
// dialogues an hour (counted in CHPASS_TRIES_FILE of the user directory), so
// the page cannot relay password guesses to another server or in bulk. The
// submitted form is must-lock (mylock.h): a request that could not save the
// new password never contacts the server.
#pragma once

#include <cstddef>

inline constexpr int CHPASS_TRIES_PER_HOUR = 5;
inline constexpr std::size_t CHPASS_ERROR_MAX = 511;   // server error text in the message
inline constexpr const char* CHPASS_TRIES_FILE = "chpass.dat";

// The form page of account slot n (0..3 from the buttons): template
// "ch_pass" with `pop_name`, `pop_user` and the slot number `pass_n`.
int f_ch_pass(int n);
// The submitted form (button `do_ch_pass`): fields `n`, `old_pass`,
// `new_pass1`, `new_pass2`. Shows the message list (or the frame set) after
// a change, the form again after a refusal; the outcome is the information
// message.
int r_ch_pass();
