// String hiding and number tokens (see hide.h).
#include "hide.h"

#include "nlib.h"

#include <array>
#include <charconv>
#include <sys/random.h>

hide_state g_hide;


void hide_set_key(std::string_view key) { g_hide.key = key; }

namespace {

using salted_key = std::array<unsigned char, HIDE_KEY_BUF>;

salted_key salt_key(std::string_view key, long seed)
{
    if (key.empty()) key = g_hide.key;
    if (key.empty()) key = HIDE_DEFAULT_KEY;
    salted_key k{};
    std::size_t n = std::min(key.size(), HIDE_MAX_TEXT);
    for (std::size_t i = 0; i < n; i++) k[i] = static_cast<unsigned char>(key[i]);
    long long s = seed;
    for (std::size_t i = 0; i < HIDE_SALT_LEN; i++) {
        long long add = ((s % 256) + 256) % 256;
        k[i] = static_cast<unsigned char>((k[i] + add) % 256);
        s += k[i];
    }
    return k;
}

int mod_nonneg(int v) { return ((v % HIDE_MODULUS) + HIDE_MODULUS) % HIDE_MODULUS; }

int digit_sum(std::string_view d)
{
    int s = 0;
    for (char c : d) s += static_cast<unsigned char>(c) - '0';
    return s;
}

}  // namespace

std::string bintostr(const unsigned char* bytes, std::size_t count)
{
    static constexpr char hex[] = "0123456789abcdef";
    count = std::min(count, BINTOSTR_MAX);
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; i++) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

int hextobin(std::string_view pair)
{
    auto val = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') ? u - '0' : u - 87;
    };
    if (pair.size() < 2) return 0;
    return (val(pair[0]) * 16 + val(pair[1])) & 0xff;
}

std::vector<unsigned char> strtobin(std::string_view hex)
{
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hextobin(hex.substr(i, 2))));
    return out;
}

std::string x_hide(std::string_view key, std::string_view text, long seed)
{
    salted_key k = salt_key(key, seed);
    text = text.substr(0, HIDE_MAX_TEXT);
    std::array<unsigned char, HIDE_KEY_BUF> r{};
    for (std::size_t i = 0; i < text.size(); i++) {
        int t = static_cast<signed char>(text[i]);
        r[i] = static_cast<unsigned char>(mod_nonneg(t + k[i]));
    }
    r[text.size()] = 0;
    return bintostr(r.data(), text.size() + 1);
}

std::string x_unhide(std::string_view key, std::string_view hidden, long seed)
{
    std::vector<unsigned char> b = strtobin(hidden);
    salted_key k = salt_key(key, seed);
    std::string out;
    // The closing zero byte is skipped; the key covers HIDE_MAX_TEXT bytes.
    std::size_t n = b.empty() ? 0 : std::min(b.size() - 1, HIDE_MAX_TEXT);
    for (std::size_t i = 0; i < n; i++) {
        int v = static_cast<signed char>(b[i]);
        int o = mod_nonneg(v - k[i]);
        if (o == 0) break;  // a zero byte ends the text
        out += static_cast<char>(o);
    }
    return out;
}

std::string tencode(int n)
{
    int32_t twice = static_cast<int32_t>(static_cast<uint32_t>(n) * 2u);
    std::string d = std::to_string(twice);
    int s = digit_sum(d);
    std::string out;
    out += static_cast<char>('0' + s % 10);
    out += d;
    out += static_cast<char>('0' + (s / 8) % 10);
    return out;
}

int tdecode(std::string_view token)
{
    if (token.size() < 3) return 0;
    std::string_view mid = token.substr(1, token.size() - 2);
    int s = digit_sum(mid);
    if (token.front() != static_cast<char>('0' + s % 10)) return 0;
    if (token.back() != static_cast<char>('0' + (s / 8) % 10)) return 0;
    // Optional sign, then the digits up to the first other character.
    bool neg = false;
    std::size_t i = 0;
    if (i < mid.size() && (mid[i] == '-' || mid[i] == '+')) neg = mid[i++] == '-';
    long long v = 0;
    auto [p, ec] = std::from_chars(mid.data() + i, mid.data() + mid.size(), v);
    (void)p;
    if (ec != std::errc()) return 0;
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v / 2);
}

int hide_random()
{
    uint32_t v = 0;
    for (int tries = 0; tries < 8; tries++) {
        ssize_t n = getrandom(&v, sizeof v, 0);
        if (n != static_cast<ssize_t>(sizeof v)) continue;
        v &= (1u << 30) - 1;
        if (v != 0) return static_cast<int>(v);
    }
    nl_msg(NL_ERROR, "No random source available");
    return 0;
}
