// The PGP engine interface: every key, encryption and decryption step of the
// pages goes through these operations, so that an engine can be put behind
// them without touching the pages.
//
// This build has no engine. Every operation that could succeed returns 0
// and writes no file and no error text; the listing has no keys and
// wpgp_list_data gives the empty text. The pages therefore always end in
// their failure paths.
//
// Arguments are the caller's; nothing is kept between calls except what
// wpgp_list gathers for wpgp_list_n and wpgp_list_data, which
// wpgp_freeall releases at the end of the request.
#pragma once

#include <string>
#include <string_view>

// Columns of a listed key: 0..2 key type, size and date as the engine words
// them, 3 the key id, 4 the user id (name and address).
inline constexpr int WPGP_COLUMNS = 5;
inline constexpr int WPGP_COL_KEYID = 3;
inline constexpr int WPGP_COL_NAME = 4;

// Random source of the engine (the `randomdevice` setting).
void wpgp_setrandom(std::string_view device);
// Releases what the engine holds at the end of a request.
void wpgp_freeall();

// Makes a key pair in the key ring of ring_dir for user_id: key type, size
// in bits, life in days and pass phrase as the form gave them. Non-zero on
// success, else 0 with the engine's text in err.
int wpgp_generate(std::string_view ring_dir, std::string_view key_type, int key_size, std::string_view user_id,
                  int key_life, std::string_view pass, std::string& err);
// Lists the key ring of ring_dir for wpgp_list_n / wpgp_list_data; non-zero
// when it could be listed.
int wpgp_list(std::string_view ring_dir);
// Keys of the last listing.
int wpgp_list_n();
// Column col (0 .. WPGP_COLUMNS-1) of listed key n; "" outside the listing.
std::string wpgp_list_data(int n, int col);
// Deletes key_id from the ring; non-zero on success, else 0 with err.
int wpgp_del(std::string_view ring_dir, std::string_view key_id, std::string& err);
// Writes the public key key_id into the file `out`; non-zero on success.
int wpgp_extract(std::string_view ring_dir, std::string_view key_id, const std::string& out, std::string& err);
// Adds the keys found in the message file `msg_file` to the ring; non-zero
// when keys were added.
int wpgp_addkeys(std::string_view ring_dir, const std::string& msg_file, std::string& err);

// Encrypts (and signs with sign_key) the file `in` for the recipients into
// the file `out`, with the key ring in ring_dir; non-zero on success, else 0
// with the engine's text in msg.
int wpgp_encrypt(std::string_view ring_dir, std::string_view recipients, std::string_view sign_key,
                 const std::string& in, const std::string& out, std::string_view dflt_key, std::string& msg);
// Decrypts file `in` into file `out` with the key ring and pass phrase;
// 1, or 0 with the engine's message in msg.
int wpgp_decode(std::string_view keyring, std::string_view pass, std::string_view in, std::string_view out,
                std::string& msg);
