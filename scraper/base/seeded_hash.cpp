// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/seeded_hash.h"

#include <random>

namespace scraper::base {
namespace {

// Each step can be undone (the multipliers are odd), so different inputs never give the same
// result.
std::uint64_t mix64(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return x;
}

} // namespace

std::uint64_t seededHash(std::string_view bytes) noexcept {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    std::uint64_t h = seed;
    std::uint64_t word = 0;
    int filled = 0;
    std::uint64_t count = 0;
    for (char ch : bytes) {
        // The cast keeps a byte from 0x80 up from sign-extending over the bytes already gathered.
        word = word << 8 | static_cast<unsigned char>(ch);
        ++count;
        if (++filled == 8) {
            h = mix64(h ^ word) + 0x9E3779B97F4A7C15ULL;
            word = 0;
            filled = 0;
        }
    }
    // Mixes in the last 0 to 7 bytes. The counts tell apart texts whose words agree: an empty text
    // and a single zero byte both leave word 0.
    return mix64(h ^ word ^ (count << 56) ^ static_cast<std::uint64_t>(filled));
}

} // namespace scraper::base
