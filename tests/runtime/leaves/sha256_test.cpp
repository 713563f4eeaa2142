#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const sha256_digest& d, std::size_t bytes = SHA256_DIGEST)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string bytes(std::size_t n, unsigned char c) { return std::string(n, static_cast<char>(c)); }

}  // namespace

// The examples of the secure hash standard (FIPS 180-4 and its example
// set): one block, two blocks, a padding that needs a block of its own,
// the empty message and a million bytes.
TEST(Sha256, StandardExamples)
{
    struct {
        std::string msg, want;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (auto& c : cases) EXPECT_EQ(hex(sha256(c.msg)), c.want) << c.msg.substr(0, 40);
}

TEST(Sha256, PiecesHashAsTheWhole)
{
    const std::string msg(1000, 'x');
    const std::string whole = hex(sha256(msg));
    for (std::size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        sha256_ctx c;
        c.update(std::string_view(msg).substr(0, cut));
        c.update(std::string_view(msg).substr(cut));
        EXPECT_EQ(hex(c.final()), whole) << cut;
    }
}

// The test cases of RFC 4231: short and long keys, keys longer than a
// block (hashed first), data longer than a block, a truncated result.
TEST(Sha256, HmacTestCases)
{
    std::string key4;
    for (int i = 1; i <= 25; i++) key4 += static_cast<char>(i);
    struct {
        std::string key, data, want;
        std::size_t bytes = SHA256_DIGEST;
    } cases[] = {
        {bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {bytes(20, 0xaa), bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b", 16},
        {bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {bytes(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. The key "
         "needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data), c.bytes), c.want) << c.data;
}
