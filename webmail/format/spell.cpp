// The spell checker's word table (see spell.h).
#include "spell.h"

#include "fsio.h"
#include "nlib.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

spell_state g_spell;

void spell_reset() { g_spell = spell_state{}; }

namespace {

constexpr bool is_sep(char c) { return c == ' ' || c == '\r' || c == '\n'; }
constexpr bool is_personal_sep(char c) { return is_sep(c) || c == '\t'; }

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// A byte's part of a bucket number: the byte taken as a signed char,
// widened and read as an unsigned 32-bit number (so 128 and more count as
// 2^32 - 256 + b), modulo 26; a table, as every word of a load needs two.
constexpr std::array<std::uint8_t, 256> BYTE_MOD = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; b++)
        t[b] = static_cast<std::uint8_t>(
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(b))) % 26);
    return t;
}();

constexpr int bucket_of(const char* w, std::size_t len)
{
    const unsigned char b0 = len > 0 ? static_cast<unsigned char>(w[0]) : 0;
    const unsigned char b1 = len > 1 ? static_cast<unsigned char>(w[1]) : 0;
    return BYTE_MOD[b0] * 26 + BYTE_MOD[b1];
}

// The lower-cased first SPELL_LOOKUP_MAX characters of a word, on the stack.
struct lookup_copy {
    char text[SPELL_LOOKUP_MAX];
    std::size_t len;
    explicit lookup_copy(std::string_view w) : len(std::min(w.size(), SPELL_LOOKUP_MAX))
    {
        for (std::size_t i = 0; i < len; i++) text[i] = lower(w[i]);
    }
    std::string_view view() const { return {text, len}; }
};

// Splits text at separators and adds each piece, lower-cased when asked.
template <typename Sep>
void add_pieces(std::string_view text, Sep sep, bool lower_case)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && sep(text[i])) i++;
        const std::size_t start = i;
        while (i < n && !sep(text[i])) i++;
        if (i == start) continue;
        std::string_view w = text.substr(start, i - start);
        if (!lower_case) {
            spell_add_one(w);
            continue;
        }
        std::string low(w);
        strlwr(low);
        spell_add_one(low);
    }
}

// The pairs the suggestions are ranked by.
struct scored {
    const spell_word* word;
    int score;
};

bool spell_cmp(const scored& a, const scored& b) { return a.score > b.score; }

}  // namespace

namespace {

// Pushes a node for the text at the front of its bucket.
inline void add_node(const char* text, std::size_t len)
{
    if (len > SPELL_WORD_MAX) return;
    auto* node = static_cast<spell_word*>(g_spell.mykeep.take(sizeof(spell_word), alignof(spell_word)));
    spell_word*& head = g_spell.wtable[static_cast<std::size_t>(bucket_of(text, len))];
    *node = spell_word{text, static_cast<std::uint32_t>(len), head};
    head = node;
    g_spell.words++;
}

// The high bit set in each byte of x below 0x21, where every separator
// is; a byte above a flagged one may be flagged too (a borrow), so each
// flag is tested, and no byte below 0x21 is ever missed.
constexpr std::uint64_t bytes_below_0x21(std::uint64_t x)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    return (x - ones * 0x21) & ~x & (ones * 0x80);
}

// Adds the words of a dictionary text in place: one pass, the separators
// looked for eight bytes at a time (a word list is mostly letters, so most
// eight-byte pieces hold one separator or none).
void add_words(const char* text, std::size_t size)
{
    const char* const end = text + size;
    const char* start = text;  // the run since the last separator
    const char* p = text;
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            for (std::uint64_t m = bytes_below_0x21(x); m; m &= m - 1) {
                const char* sep = p + std::countr_zero(m) / 8;
                if (!is_sep(*sep)) continue;
                if (sep > start) add_node(start, static_cast<std::size_t>(sep - start));
                start = sep + 1;
            }
        }
    }
    for (; p < end; p++) {
        if (!is_sep(*p)) continue;
        if (p > start) add_node(start, static_cast<std::size_t>(p - start));
        start = p + 1;
    }
    if (end > start) add_node(start, static_cast<std::size_t>(end - start));
}

}  // namespace

void* spell_pool::refill(std::size_t n)
{
    if (n > SPELL_BLOCK) std::abort();  // callers never ask for more than a block
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(SPELL_BLOCK));
    cur_ = blocks_.back().get() + n;  // a block is aligned for any node
    left_ = SPELL_BLOCK - n;
    return blocks_.back().get();
}

int spell_hash(std::string_view word) { return bucket_of(word.data(), word.size()); }

int spell_add_one(std::string_view word)
{
    if (word.size() > SPELL_WORD_MAX) return 1;
    char* text = static_cast<char*>(g_spell.mykeep2.take(word.size(), 1));
    std::memcpy(text, word.data(), word.size());
    add_node(text, word.size());
    return 1;
}

int spell_add(std::string_view text)
{
    add_pieces(text, [](char c) { return is_sep(c); }, false);
    return 1;
}

int spell_init(const std::string& dictionary, const std::string& personal, std::string& error_text)
{
    nl_fd fd(open(dictionary.c_str(), O_RDONLY | O_CLOEXEC));
    std::size_t size = 0;
    std::shared_ptr<const char[]> text;
    if (fd) text = fd_map_shared(fd.get(), SPELL_DICTIONARY_MAX, size);
    if (!text) {
        error_text = "Could not read " + dictionary + " " + std::strerror(errno) + "\n";
        return 0;
    }
    fd.reset();
    add_words(text.get(), size);
    g_spell.texts.push_back(std::move(text));

    if (personal.empty()) return 1;
    file_ptr f(std::fopen(personal.c_str(), "r"));
    if (!f) return 1;
    std::string line;
    while (nl_getline(f.get(), line, SPELL_PERSONAL_LINE_MAX))
        add_pieces(line, [](char c) { return is_personal_sep(c); }, true);
    return 1;
}

int spell_find(std::string_view word)
{
    const lookup_copy w(word);
    const std::string_view want = w.view();
    for (const spell_word* p = g_spell.wtable[static_cast<std::size_t>(spell_hash(want))]; p; p = p->next)
        if (p->len == want.size() && std::memcmp(p->text, want.data(), want.size()) == 0) return 1;
    return 0;
}

int spell_score(std::string_view word, std::string_view candidate)
{
    // Working copies are marks of what has been matched. A letter of the
    // candidate can only match one of the word at most two places before
    // it, so no position past the word's length + 2 ever matches: the
    // candidate (up to SPELL_WORD_MAX) is walked no further, and neither
    // copy is read past its end.
    const std::size_t wl = std::min(word.size(), SPELL_LOOKUP_MAX);
    const std::size_t cl = candidate.size();
    const std::size_t reach = std::min(cl, wl + 2);
    bool w_used[SPELL_LOOKUP_MAX] = {};
    bool c_used[SPELL_LOOKUP_MAX + 2] = {};
    int score = 0;
    // w[j] against c[i], each not yet matched; a place past the word's end
    // matches nothing.
    auto match = [&](std::size_t j, std::size_t i) {
        if (j >= wl || w_used[j] || c_used[i] || word[j] != candidate[i]) return false;
        w_used[j] = c_used[i] = true;
        return true;
    };
    for (std::size_t i = 0; i < reach; i++)
        if (match(i, i)) score += 3;
    for (std::size_t i = 1; i < reach; i++)
        if (match(i - 1, i)) score += 2;
    for (std::size_t i = 2; i < reach; i++)
        if (match(i - 2, i)) score += 1;
    const long diff = static_cast<long>(word.size()) - static_cast<long>(cl);
    return score - static_cast<int>(std::min(std::labs(diff), static_cast<long>(SPELL_WORD_MAX)));
}

std::vector<std::string> spell_similar(std::string_view word)
{
    const lookup_copy w(word);
    const std::string_view want = w.view();
    std::vector<scored> list;
    for (const spell_word* p = g_spell.wtable[static_cast<std::size_t>(spell_hash(want))];
         p && static_cast<int>(list.size()) < SPELL_SCORED_MAX; p = p->next)
        list.push_back({p, spell_score(want, std::string_view(p->text, p->len))});
    const std::size_t n = std::min(list.size(), static_cast<std::size_t>(SPELL_SUGGEST_MAX));
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(), spell_cmp);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; i++) out.emplace_back(list[i].word->text, list[i].word->len);
    return out;
}

int spell_run(std::FILE* in, std::FILE* out)
{
    std::string err;
    (void)spell_init("words.dat", "", err);
    std::string line;
    for (;;) {
        std::fputs("Enter word ", out);
        std::fflush(out);
        if (!nl_getline(in, line, SPELL_TEST_LINE_MAX)) break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::fputs(spell_find(line) ? "Right\n" : "Wrong\n", out);
    }
    std::fflush(out);
    return 0;
}
