// SHA-256 and HMAC-SHA-256: the keyed hash that session-token keys are
// derived from. A leaf: it includes nothing of the runtime, reports
// nothing and keeps no state between calls.
//
// Results are returned by value as 32 raw bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t SHA256_DIGEST = 32;  // bytes of a digest
inline constexpr std::size_t SHA256_BLOCK = 64;   // bytes of one block

using sha256_digest = std::array<unsigned char, SHA256_DIGEST>;

// A running hash: update with any number of pieces, then final once.
class sha256_ctx {
public:
    sha256_ctx();
    void update(std::string_view data);
    sha256_digest final();

private:
    void block(const unsigned char* p);
    std::array<uint32_t, 8> h_;
    std::array<unsigned char, SHA256_BLOCK> buf_{};
    std::size_t used_ = 0;   // bytes waiting in buf_
    uint64_t total_ = 0;     // bytes hashed so far
};

// The digest of data.
sha256_digest sha256(std::string_view data);
// HMAC-SHA-256 of data under key (a key longer than a block is hashed
// first, as the construction says).
sha256_digest hmac_sha256(std::string_view key, std::string_view data);
