// SPDX-License-Identifier: Apache-2.0
// Copying the short texts a tree is made of: most names, values and texts are a few bytes long,
// where a call to memcpy costs more than the copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace scraper::base {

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

} // namespace scraper::base
