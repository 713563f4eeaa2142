// String hiding and number tokens.
//
// x_hide/x_unhide scramble a short text under a key and a seed into lower-case
// hexadecimal and back; they keep casual readers from a stored password or a
// login code, they are no cipher. tencode/tdecode frame an integer with two
// check digits. hide_random draws the numbers that guard a session.
//
// Results are returned by value. Texts to hide and keys are cut to
// HIDE_MAX_TEXT characters. The default key (the `hide_key` setting) is
// handed in by the settings module whenever that setting changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t HIDE_KEY_BUF = 100;       // salted key buffer
inline constexpr std::size_t HIDE_MAX_TEXT = 99;       // text and key length
inline constexpr std::size_t HIDE_SALT_LEN = 20;       // salted key positions
inline constexpr int HIDE_MODULUS = 127;               // every scrambled byte is 7-bit
inline constexpr long HIDE_PASSWORD_SEED = 17;         // seed of stored passwords
inline constexpr std::size_t BINTOSTR_MAX = 255;       // bytes bintostr renders
// Used only when neither a key nor the hide_key setting is given.
inline constexpr std::string_view HIDE_DEFAULT_KEY = "qmvrtkzpwhxeboanfsjdlgcuiyrpo";

struct hide_state {
    std::string key;  // the default key: the `hide_key` setting
};
extern hide_state g_hide;

// Sets the default key (the settings module, from `hide_key`).
void hide_set_key(std::string_view key);

// The hidden form of text under key (the default key when key is empty,
// HIDE_DEFAULT_KEY when that is empty too) and seed: two hex digits per
// scrambled byte, then "00".
std::string x_hide(std::string_view key, std::string_view text, long seed);
// The text back from its hidden form.
std::string x_unhide(std::string_view key, std::string_view hidden, long seed);

// Two lower-case hex digits per byte; at most BINTOSTR_MAX bytes are rendered.
std::string bintostr(const unsigned char* bytes, std::size_t count);
// The bytes of a hex text (half its length; a last odd digit is ignored).
std::vector<unsigned char> strtobin(std::string_view hex);
// Value of two hex digits; "0"-"9" are 0-9, any other character its code
// minus 87 (so "a"-"f" are 10-15).
int hextobin(std::string_view pair);

// Number token: check digit, decimal of twice n (32-bit, wrapping), check digit.
std::string tencode(int n);
// The number of a token; 0 when missing, shorter than three characters or
// failing a check digit.
int tdecode(std::string_view token);

// An unpredictable number from 1 to 2^30 - 1, from the system's random source.
// Survives tencode/tdecode unchanged. Returns 0 only when no random source
// answers (callers treat 0 as "none").
[[nodiscard]] int hide_random();
