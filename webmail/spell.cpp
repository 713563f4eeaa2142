// The spell checker's word table (see spell.h).
#include "spell.h"

#include "nlib.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

spell_state g_spell;

void spell_reset() { g_spell = spell_state{}; }

namespace {

// The dictionary is read in blocks of this size; a word cut by a block's
// end is carried to the next. A larger block than the 10000 bytes of old
// means fewer system calls for a list of a megabyte.
constexpr std::size_t READ_BLOCK = 64 * 1024;

constexpr bool is_sep(char c) { return c == ' ' || c == '\r' || c == '\n'; }
constexpr bool is_personal_sep(char c) { return is_sep(c) || c == '\t'; }

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

std::uint32_t byte_value(unsigned char b)
{
    // A byte of 128 or more counts as 2^32 - 256 + b, as a signed char
    // widened and read unsigned.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(b)));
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

void* spell_pool::take(std::size_t n, std::size_t align)
{
    used_ = (used_ + align - 1) & ~(align - 1);
    if (n > SPELL_BLOCK) std::abort();  // callers never ask for more than a block
    if (used_ > SPELL_BLOCK || SPELL_BLOCK - used_ < n) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(SPELL_BLOCK));
        used_ = 0;
    }
    void* p = blocks_.back().get() + used_;
    used_ += n;
    return p;
}

int spell_hash(std::string_view word)
{
    const unsigned char b0 = word.empty() ? 0 : static_cast<unsigned char>(word[0]);
    const unsigned char b1 = word.size() < 2 ? 0 : static_cast<unsigned char>(word[1]);
    return static_cast<int>((byte_value(b0) % 26) * 26 + byte_value(b1) % 26);
}

int spell_add_one(std::string_view word)
{
    if (word.size() > SPELL_WORD_MAX) return 1;
    auto* node = static_cast<spell_word*>(g_spell.mykeep.take(sizeof(spell_word), alignof(spell_word)));
    char* text = static_cast<char*>(g_spell.mykeep2.take(word.size(), 1));
    std::memcpy(text, word.data(), word.size());
    spell_word*& head = g_spell.wtable[static_cast<std::size_t>(spell_hash(word))];
    *node = spell_word{text, static_cast<std::uint32_t>(word.size()), head};
    head = node;
    g_spell.words++;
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
    if (!fd) {
        error_text = "Could not read " + dictionary + " " + std::strerror(errno) + "\n";
        return 0;
    }
    // One pass: each block is split where it stands; the piece after the
    // block's last separator is moved to the front and read on.
    const auto buf = std::make_unique_for_overwrite<char[]>(READ_BLOCK + SPELL_WORD_MAX + 1);
    std::size_t carry = 0;
    bool overlong = false;  // the carried piece is part of a word too long to keep
    for (;;) {
        ssize_t got = read(fd.get(), buf.get() + carry, READ_BLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t end = carry + static_cast<std::size_t>(got);
        std::size_t last = end;
        while (last > 0 && !is_sep(buf[last - 1])) last--;
        if (last == 0 && end > SPELL_WORD_MAX) {
            // No separator in the block and the word already too long:
            // drop what there is and skip to the word's end.
            overlong = true;
            carry = 0;
            continue;
        }
        std::size_t from = 0;
        if (overlong && last > 0) {
            while (from < last && !is_sep(buf[from])) from++;
            overlong = false;
        }
        if (last > from) spell_add(std::string_view(buf.get() + from, last - from));
        carry = end - last;
        if (carry > SPELL_WORD_MAX) {
            overlong = true;
            carry = 0;
        } else {
            std::memmove(buf.get(), buf.get() + last, carry);
        }
    }
    if (carry && !overlong) spell_add(std::string_view(buf.get(), carry));
    fd.reset();

    if (personal.empty()) return 1;
    file_ptr f(std::fopen(personal.c_str(), "r"));
    if (!f) return 1;
    std::string line;
    while (nl_getline(f.get(), line, SPELL_PERSONAL_LINE_MAX)) add_pieces(line, [](char c) { return is_personal_sep(c); }, true);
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

int do_spell(std::FILE* in, std::FILE* out)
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
