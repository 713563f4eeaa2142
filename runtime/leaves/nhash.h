// User-name encodings and work-area paths: the reversible escaping of user
// ids into file names (rencode, rencodew, rdecode), their spreading over a
// two-level directory tree (nhash), the cleaning of address-book names
// (makenice2) and the joining of a work-area path (work_join; file_work in
// ini.h joins the work area of the settings).
//
// Every function returns a new string; nothing is kept between calls and
// nothing is allocated beyond the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Largest escaped name that nhash places in the tree.
constexpr std::size_t NHASH_NAME_MAX = 502;
// Result buffer of nhash and file_work: results hold at most 511 characters.
constexpr std::size_t NHASH_BUF = 512;
constexpr std::size_t FILE_WORK_MAX = NHASH_BUF - 1;

// Escapes every printable character that is not an ASCII letter or digit as
// "_" and its code; control characters and bytes from 128 up are dropped.
// The result holds at most size - 1 characters (size 0 gives "").
std::string rencode(std::string_view text, std::size_t size);
// As rencode, but "*" stays as it is (user-name patterns).
std::string rencodew(std::string_view text, std::size_t size);
// Reverses rencode. A "_" at the very end, or one followed by a character
// that is no code, is kept as it stands together with that character.
std::string rdecode(std::string_view text);

// Relative directory of an escaped name: "n_", letter, digit, "/", letter,
// digit, "/" and the name cut to NHASH_NAME_MAX characters.
std::string nhash(std::string_view name);

// Address-book name cleaning: "." becomes "_", then every character other
// than an ASCII letter, digit, "%", "@" or "-" becomes "_".
std::string makenice2(std::string_view name);

// `dir`, a "/" unless dir is empty or already ends in "/" or "\", and
// `name`; every "\" becomes "/"; cut to FILE_WORK_MAX characters.
std::string work_join(std::string_view dir, std::string_view name);
