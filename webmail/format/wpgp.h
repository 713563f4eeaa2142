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
// Decrypts file `in` into file `out` with the key ring and pass phrase;
// 1, or 0 with the engine's message in msg. This interface has no engine:
// every operation fails.
int wpgp_decode(std::string_view keyring, std::string_view pass, std::string_view in, std::string_view out,
                std::string& msg);
