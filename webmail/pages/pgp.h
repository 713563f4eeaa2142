// The PGP key pages: the key list with its "Use in Sig" and "Delete"
// buttons, the key generation form, adding the keys of a message to the
// key ring, the page that reads a PGP section of a message, and the pick
// list of key-ring entries on the compose page. All key work goes through
// the engine interface of wpgp.h; this build has no engine, so every key
// command ends in its failure path and says so.
//
// The key ring is the directory "pgp" of the user's directory (made with
// mode 0700 by key generation), the signature key the file "pgp.sig". The
// file "ring.txt" lists the ring for the compose page: per key two lines,
// its id and its name; read in pairs (each line cut at its first CR or LF
// and at RING_LINE_MAX characters, an odd last line ignored), written from
// a listing of the engine.
//
// Every value a page shows (key ids and names, the request's `item` and
// `sec`) is HTML-escaped; the numbers of the request (`fld`, `item`, the N
// of "cmd_keysig_N") are checked before use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr std::size_t RING_MAX = 1000;          // pairs of the key-ring list
constexpr std::size_t RING_LINE_MAX = 510;      // a line of "ring.txt"
constexpr std::size_t RING_FILE_MAX = 4u << 20; // a larger "ring.txt" is not read
constexpr std::size_t KEY_UID_MAX = 511;        // "cmd_keyuid_N"
constexpr std::size_t KEY_USER_ID_MAX = 510;    // "name <address>" of a new key
constexpr std::size_t KEY_TYPE_MAX = 99;        // `key_type`
constexpr std::size_t KEYLIST_MAX = 20000;      // the rows of the key list page
constexpr std::size_t PGPTO_MAX = 8000;         // the compose page's pick list

struct pgp_state {
    // The key-ring list: key id and name.
    std::vector<std::pair<std::string, std::string>> ring;
};
extern pgp_state g_pgp;
void pgp_reset();

// The key-ring directory of the current user.
std::string pgp_ring_dir();

// Appends a pair to the key-ring list; pairs beyond RING_MAX are not kept.
void pgp_ring_add(std::string_view uid, std::string_view name);
// Appends the pairs of "ring.txt" (nothing when there is none).
void pgp_ring_read();
// Replaces "ring.txt" by the key-ring list; 1 on success.
int pgp_ring_write();

// Sets the compose page's `pgpto`: "(no encryption)" first, then an option
// per pair of "ring.txt"; chosen (a key id, or "") marks the pairs whose id
// contains it, else "(no encryption)" is the one selected.
void pgp_picklist(std::string_view chosen);

// Handlers.
int f_item_pgp();  // the page that reads a PGP section (`fld`, `item`, `sec`)
int f_keymake();   // the key generation form
int r_keymake();   // generates a key from the form
int f_keylist();   // the key list page
int r_keylist();   // does nothing (0)
// The numbered buttons "cmd_keysig_N" / "cmd_keydel_N" of the key list,
// with the key id in "cmd_keyuid_N": 0 when the form has no such button.
int pgp_keysig();
int pgp_keydel();
int r_keyadd();    // adds the keys of message `item` of folder `fld`
