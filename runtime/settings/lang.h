// Translation table: English texts of the code and their translations
// from the translation file named by the `language_file` setting.
//
// The module sits below the output module, which translates the leaf
// modules' messages through it: it reports its own messages through the
// message sink of nlib.h, never by calling the output module.
//
// lang_get returns a pointer that stays valid until the next lang_read
// (a translation) or for as long as the caller's text lives (the text
// itself). A translation whose printf conversions differ from its English
// text is not used: the English text stands in for it, since callers use
// the result as a format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "nlib.h"

constexpr std::size_t LANG_MAX_PAIRS = 1000;
constexpr std::size_t LANG_LINE_MAX = 511;   // one line of the file
constexpr std::size_t LANG_BUF = 512;        // slashn result buffer
constexpr std::size_t LANG_WIDTH_DIGITS_MAX = 4;  // digits of a translation's width or precision

struct lang_state {
    // Storage is made when a translation file is loaded.
    nl_lazy_array<std::string, LANG_MAX_PAIRS> name;   // English texts
    nl_lazy_array<std::string, LANG_MAX_PAIRS> value;  // translations
    std::size_t np = 0;      // pairs loaded
    bool english = false;    // translation switched off
    bool foreign = false;    // a translation file is loaded
    std::string llfile;      // path loaded last
};
extern lang_state g_lang;

void lang_reset();

// Loads a translation file; 1 when loaded (or already loaded from that
// path), 0 when the path is empty or the file cannot be opened.
int lang_read(const char* path);
// Loads pairs from an open file (the reading half of lang_read).
void lang_load(FILE* f);
// Switches translation off.
void lang_english();
// The translation of text, or text itself.
const char* lang_get(const char* text);
// The translation of the first pair whose English text is text; text
// itself when there is none; null for null.
const char* lang_find(const char* text);
// Converts the escapes backslash-n and backslash-r to LF and CR; at most
// LANG_BUF-1 characters.
std::string slashn(std::string_view text);
// 1 when two formats take the same arguments (same conversions, in order).
int lang_formats_match(std::string_view a, std::string_view b);
