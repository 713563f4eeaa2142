// The PGP interface (stub until the module lands).
#pragma once

#include <string>
#include <string_view>

// Random source of the engine (the `randomdevice` setting).
void wpgp_setrandom(std::string_view device);
// Releases what the engine holds at the end of a request.
void wpgp_freeall();
// Encrypts (and signs with sign_key) the file `in` for the recipients into
// the file `out`, with the key ring in ring_dir; non-zero on success, else 0
// with the engine's text in msg. The engine here is empty: always 0.
int wpgp_encrypt(std::string_view ring_dir, std::string_view recipients, std::string_view sign_key,
                 const std::string& in, const std::string& out, std::string_view dflt_key, std::string& msg);
