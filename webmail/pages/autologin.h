// Auto-login hand-off: a logged-in user is handed to a partner installation
// (the `auto_login` setting, entries 1..10: the partner's URL, the directory
// of pass files, an extra query text) without typing the password again.
// The sender writes the user's POP3 password, scrambled with the user name,
// as one line into a new pass file "pf_XXXXXX.tmp" (mode 0600) of the
// entry's directory, which the partner reads as its work area, and
// redirects the browser to the partner with cmd=auto_login, the user name
// and the file's base name. The partner (the login handler, login.h) reads
// the file once, removes it and logs the user in with the password.
//
// The scramble is no encryption (its key, the user name, travels in the
// redirect): the pass-file directory must be readable by the web server's
// user alone. A pass file is good for AL_PASS_FILE_AGE seconds: the
// receiver refuses an older one, and every hand-off removes the stale ones
// of its directory. A password that the scramble cannot carry (a byte that
// becomes NUL, CR or LF, or one longer than the file's line) is refused
// rather than handed over cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t AL_PASS_MAX = 127;  // the scrambled password of a pass file
inline constexpr std::size_t AL_KEY_MAX = 511;   // the user name that keys the scramble
inline constexpr std::size_t AL_NAME_MAX = 511;  // path of a pass file
inline constexpr long AL_PASS_FILE_AGE = 60;     // seconds a pass file is good for

// The command `send_auto_login`: hands the user to the partner of entry
// `n`. Writes its own header (a redirect) and returns 1; on failure 0 with
// the page error "Transfer %d failed".
int r_send_auto_login();
// The receiver's read of the pass file `name` (its base name, "pf_" and six
// letters or digits) in this installation's work area, unscrambled with key;
// the file is gone afterwards. "" on any failure.
std::string autologin_pass_file(std::string_view name, std::string_view key);
// True for a pass-file base name: "pf_" and six letters or digits.
bool autologin_pass_file_ok(std::string_view name);
// The scramble: each byte plus (encrypt) or minus (decrypt) the key byte at
// the same position, the key repeated, modulo 256; in place. 0 for an empty
// key, else 1.
int autologin_encrypt(std::string& text, std::string_view key);
int autologin_decrypt(std::string& text, std::string_view key);
