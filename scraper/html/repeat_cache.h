// SPDX-License-Identifier: Apache-2.0
// The builder's memory of the short texts and attribute tables it made last, by their bytes. A
// page repeats a few of them very often (a line feed between elements, the same link class on
// every line), and handing each repetition the one made before saves most of what those nodes
// and tables cost. Direct-mapped and small, so that a lookup stays in the nearest caches: a
// repetition that comes back after others took its slot is simply made again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace scraper::html {

// A 64-bit hash of a short byte string, a word at a time.
inline std::uint64_t hashShortBytes(std::string_view bytes) noexcept {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t h = (left + 1) * multiplier;
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
    }
    if (left != 0) {
        std::uint64_t word = 0;
        if (left >= 4) {
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + left - 4, 4);
            word = head | std::uint64_t{tail} << 32;
        } else {
            word = static_cast<unsigned char>(p[0]) |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(p[left / 2])) << 8 |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(p[left - 1])) << 16;
        }
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);
}

// Values by keys of at most longestKey bytes, one per slot of slotCount (a power of two).
// Value is a handle that is empty when default-made.
template <typename Value, std::size_t longestKeyBytes, std::size_t slotCount> class RepeatCache {
    static_assert((slotCount & (slotCount - 1)) == 0);

public:
    static constexpr std::size_t longestKey = longestKeyBytes;

    // The value kept for key (at most longestKey bytes), or null. Remembers key's slot for keep().
    const Value* find(std::string_view key) noexcept {
        const std::uint64_t h = hashShortBytes(key);
        slot_ = static_cast<std::size_t>(h) & (slotCount - 1);
        hash_ = h;
        const Slot& s = slots_[slot_];
        if (s.hash == h && s.length == key.size() &&
            std::memcmp(keys_[slot_].data(), key.data(), key.size()) == 0 && s.value)
            return &s.value;
        return nullptr;
    }

    // Keeps value for key, which the last find() was given and found nothing for.
    void keep(std::string_view key, Value value) noexcept {
        Slot& s = slots_[slot_];
        s.hash = hash_;
        s.length = static_cast<std::uint32_t>(key.size());
        if (!key.empty())
            std::memcpy(keys_[slot_].data(), key.data(), key.size());
        s.value = std::move(value);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t length = 0;
        Value value;
    };

    std::array<Slot, slotCount> slots_{};
    std::array<std::array<char, longestKey>, slotCount> keys_;
    std::size_t slot_ = 0;
    std::uint64_t hash_ = 0;
};

} // namespace scraper::html
