// The spell checker's word table: a site dictionary and a user's personal
// words loaded into memory, asked whether a word is known and which known
// words come closest to a misspelt one.
//
// The table is loaded afresh by each request that needs it and is only
// ever added to: 729 buckets chosen by a word's first two bytes, each a
// singly linked list with the word loaded last first. Duplicates are kept.
// Nodes come from a bump allocator of SPELL_BLOCK-byte blocks; the
// dictionary file is mapped whole (read only) and its words stay where
// they are in it, and the personal words are copied into a second
// allocator of such blocks. So a load of a hundred thousand words makes a
// few dozen allocations and no per-word one; mapping and blocks live until
// spell_reset. A dictionary is replaced by a rename, never rewritten in
// place: a file cut short under a mapping ends the process that reads it.
//
// Look-ups and suggestions lower-case at most SPELL_LOOKUP_MAX characters of
// the word asked for; dictionary words are compared as they were loaded, so
// a site word holding a capital letter is never found (the personal words
// are lower-cased as they are loaded). Suggestions come only from the
// word's own bucket: a word whose first two letters are wrong gets none
// that helps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int SPELL_BUCKETS = 729;
inline constexpr std::size_t SPELL_BLOCK = 60000;        // bytes of one allocator block
inline constexpr std::size_t SPELL_DICTIONARY_MAX = 64 << 20;  // a larger dictionary is refused
inline constexpr std::size_t SPELL_WORD_MAX = 10000;     // a longer dictionary word is left out
inline constexpr std::size_t SPELL_LOOKUP_MAX = 100;     // characters of a word looked up
inline constexpr int SPELL_SCORED_MAX = 4001;            // bucket words scored for suggestions
inline constexpr int SPELL_SUGGEST_MAX = 20;             // suggestions returned
inline constexpr std::size_t SPELL_PERSONAL_LINE_MAX = 998;  // a line of the personal file
inline constexpr std::size_t SPELL_TEST_LINE_MAX = 999;  // a line of the interactive test

// One word of the table.
struct spell_word {
    const char* text;  // not terminated; `len` bytes
    std::uint32_t len;
    spell_word* next;
};

// A bump allocator: hands out pieces of its current block and takes a
// fresh block when a piece does not fit in what is left (the rest of the
// old block is abandoned). Blocks are freed only with the allocator.
class spell_pool {
public:
    // n bytes (n <= SPELL_BLOCK) at a multiple of align (a power of two).
    void* take(std::size_t n, std::size_t align)
    {
        const std::size_t pad = -reinterpret_cast<std::uintptr_t>(cur_) & (align - 1);
        if (pad + n > left_) return refill(n);
        char* p = cur_ + pad;
        cur_ = p + n;
        left_ -= pad + n;
        return p;
    }
    std::size_t blocks() const { return blocks_.size(); }

private:
    void* refill(std::size_t n);  // a fresh block, its first n bytes taken
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    std::size_t left_ = 0;
};

struct spell_state {
    std::array<spell_word*, SPELL_BUCKETS> wtable{};
    spell_pool mykeep;   // nodes
    spell_pool mykeep2;  // texts of the words added one by one
    std::vector<std::shared_ptr<const char[]>> texts;  // the dictionaries read
    long words = 0;      // words added (duplicates counted)
};
extern spell_state g_spell;

// Empties the table and frees its blocks (tests; the program never does).
void spell_reset();

// The bucket of a word: (b0 mod 26) * 26 + (b1 mod 26) of its first two
// bytes (b1 is 0 for a one-letter word), each taken as a signed byte
// widened and read as an unsigned 32-bit number.
int spell_hash(std::string_view word);

// Loads the dictionary file (words split at blanks, CR and LF, added as
// they stand; a word longer than SPELL_WORD_MAX is left out) and then, when
// `personal` is not empty and opens, the personal file (lines split at
// blanks, tabs, CR and LF, each word lower-cased). 1, or 0 when the
// dictionary cannot be read (or is larger than SPELL_DICTIONARY_MAX), with
// "Could not read <path> <reason>\n" in error_text (the personal file is
// then not read). A missing personal file is no error.
[[nodiscard]] int spell_init(const std::string& dictionary, const std::string& personal, std::string& error_text);
// Adds each piece of text split at blanks, CR and LF; 1.
int spell_add(std::string_view text);
// Adds one word as it stands; 1.
int spell_add_one(std::string_view word);
// 1 when the word (its first SPELL_LOOKUP_MAX characters, lower-cased) is
// in the table.
int spell_find(std::string_view word);
// The best suggestions for the word, best first (at most
// SPELL_SUGGEST_MAX, from its bucket's first SPELL_SCORED_MAX words; equal
// scores in no set order).
std::vector<std::string> spell_similar(std::string_view word);
// How close the candidate is to the word: 3 for each letter in the same
// place, then 2 for a letter of the candidate one place after the same
// letter of the word, then 1 for one two places after, each letter
// counted once; less the difference of the lengths. Higher is closer.
int spell_score(std::string_view word, std::string_view candidate);

// The interactive test of the "-spell" switch: loads "words.dat" of the
// current directory (a failed load leaves the table empty, unreported),
// then for each line read from `in` (at most SPELL_TEST_LINE_MAX
// characters) prompts "Enter word " and answers "Right\n" or "Wrong\n" on
// `out`, until the end of the input. Returns 0, the exit status.
int spell_run(std::FILE* in, std::FILE* out);
