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

// A 64-bit hash of a short byte string: its length, its first 16 and its last 16 bytes. Keys
// that differ only in between share a slot, which only costs the saving: find() compares every
// byte.
inline std::uint64_t hashShortBytes(std::string_view bytes) noexcept {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15;
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t h = (n + 1) * multiplier;
    const auto mix = [&h](std::uint64_t word) {
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
    };
    const auto load64 = [p](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, p + at, 8);
        return word;
    };
    if (n >= 8) {
        mix(load64(0));
        mix(load64(n - 8));
        if (n > 16) {
            mix(load64(8));
            mix(load64(n - 16));
        }
    } else if (n >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        mix(head | std::uint64_t{tail} << 32);
    } else if (n != 0) {
        mix(static_cast<unsigned char>(p[0]) |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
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
