// SPDX-License-Identifier: Apache-2.0
// Byte strings a word or sixteen bytes at a time. Most names, values and texts of a page are a
// few bytes long, where a call costs more than the work, and long texts are mostly runs that
// none of a few bytes interrupts. Little-endian, as x86-64 is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scraper::base {

// The bytes of a text of at most 16 bytes as two words, low first, zero past its end.
struct ShortBytes {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// The first 16 bytes of bytes (all of them when shorter) in two overlapping loads per word,
// which cover every length without reading a byte outside them; the bytes two loads share are
// the same, so ORing them is harmless.
inline ShortBytes loadShortBytes(std::string_view bytes) noexcept {
    const char* p = bytes.data();
    const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
    const auto load64 = [p](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, p + at, 8);
        return word;
    };
    const auto load32 = [p](std::size_t at) {
        std::uint32_t word;
        std::memcpy(&word, p + at, 4);
        return std::uint64_t{word};
    };
    ShortBytes words;
    if (n >= 8) {
        words.low = load64(0);
        if (n > 8)
            words.high = load64(n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        words.low = load32(0) | load32(n - 4) << (8 * (n - 4));
    } else if (n != 0) {
        const auto byte = [p](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        };
        words.low = byte(0) | byte(n / 2) | byte(n - 1);
    }
    return words;
}

// Copies bytes to out, those of up to 16 without a call; the two may not overlap.
inline void copyBytes(char* out, std::string_view bytes) noexcept {
    const char* in = bytes.data();
    const std::size_t n = bytes.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, in, 8);
        std::memcpy(&tail, in + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, in, 4);
        std::memcpy(&tail, in + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        const char first = in[0];
        const char middle = in[n / 2];
        const char last = in[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    } else if (n > 16) {
        std::memcpy(out, in, n);
    }
}

#if defined(__SSE2__)
// The bits of the 16 bytes at p that equal any of the given bytes, bit i for byte i.
template <unsigned char... bytes> unsigned matchMask(const unsigned char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(bytes))))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}
#endif

} // namespace scraper::base
