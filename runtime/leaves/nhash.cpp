// User-name encodings and work-area paths (see nhash.h).
#include "nhash.h"

#include "nlib.h"

#include <array>

namespace {

// Code character of every character 0..127; "*" marks characters that are
// copied (letters, digits) or dropped (control characters).
constexpr std::string_view trans =
    "****************************0123456789ABCDEFGHIJ**********0KLMNOP"
    "**************************QRST_U**************************VWXYZ";
static_assert(trans.size() == 128);

bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Character for each code, built from the printable half of the table so
// that the code "0" means ":" and never one of the unused control slots.
constexpr std::array<char, 128> make_untrans()
{
    std::array<char, 128> t{};
    for (int c = 32; c < 128; c++)
        if (trans[c] != '*') t[static_cast<unsigned char>(trans[c])] = static_cast<char>(c);
    return t;
}
constexpr std::array<char, 128> untrans = make_untrans();

std::string encode(std::string_view text, std::size_t size, bool keep_star)
{
    std::string out;
    if (size == 0) return out;
    // A dropped byte costs one unit of the budget like a copied one.
    std::size_t budget = size - 1, used = 0;
    out.reserve(std::min(budget, text.size() * 2));
    for (std::size_t i = 0; i < text.size() && used < budget; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        used++;
        if (c < 32 || c >= 128) continue;
        if (is_alnum(c) || (keep_star && c == '*')) {
            out += static_cast<char>(c);
            continue;
        }
        out += '_';
        if (used < budget) {
            out += trans[c];
            used++;
        }
    }
    return out;
}

}  // namespace

std::string rencode(std::string_view text, std::size_t size) { return encode(text, size, false); }
std::string rencodew(std::string_view text, std::size_t size) { return encode(text, size, true); }

std::string rdecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '_' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        unsigned char code = static_cast<unsigned char>(text[i + 1]);
        char c = code < 128 ? untrans[code] : 0;
        if (c) {
            out += c;
        } else {
            out += '_';
            out += static_cast<char>(code);
        }
        i++;
    }
    return out;
}

std::string nhash(std::string_view name)
{
    // The sums run over one character more than the name that is kept.
    std::string_view summed = name.substr(0, NHASH_NAME_MAX + 1);
    unsigned a = 0, b = 0;
    for (std::size_t i = 0; i < summed.size(); i++) {
        unsigned char c = static_cast<unsigned char>(summed[i]);
        if (i % 2 == 0) a += c;
        else b += c;
    }
    a %= 256;
    b %= 256;
    std::string out = "n_";
    out += static_cast<char>('a' + a / 10);
    out += static_cast<char>('0' + a % 10);
    out += '/';
    out += static_cast<char>('a' + b / 10);
    out += static_cast<char>('0' + b % 10);
    out += '/';
    out.append(name.substr(0, NHASH_NAME_MAX));
    return out;
}

std::string makenice2(std::string_view name)
{
    std::string out(name);
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!is_alnum(c) && c != '%' && c != '@' && c != '-') ch = '_';
    }
    return out;
}

std::string work_join(std::string_view dir, std::string_view name)
{
    std::string out(dir.substr(0, FILE_WORK_MAX));
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    out.append(name);
    if (out.size() > FILE_WORK_MAX) out.resize(FILE_WORK_MAX);
    ifix_slash(out);
    return out;
}
