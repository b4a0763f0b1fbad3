// SPDX-License-Identifier: Apache-2.0
// The builder's memory of the short texts and attribute tables it made last, by their bytes. A
// page repeats a few of them very often (a line feed between elements, the same link class on
// every line), and handing each repetition the one made before saves most of what those nodes
// and tables cost. Direct-mapped and small, so that a lookup stays in the nearest caches: a
// repetition that comes back after others took its slot is simply made again.
#pragma once

#include "scraper/base/byte_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace scraper::html {

// A 64-bit hash of a short byte string: its length, its first 16 and its last 16 bytes. Keys
// that differ only in between share a slot, which only costs the saving: findOrMake() compares
// every byte.
inline std::uint64_t hashShortBytes(std::string_view bytes) noexcept {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15;
    std::uint64_t h = (bytes.size() + 1) * multiplier;
    const auto mix = [&h](const base::ShortBytes& words) {
        for (std::uint64_t word : {words.low, words.high}) {
            h = (h ^ word) * multiplier;
            h ^= h >> 29;
        }
    };
    mix(base::loadShortBytes(bytes));
    if (bytes.size() > 16)
        mix(base::loadShortBytes(bytes.substr(bytes.size() - 16)));
    // Slots are taken from the low bits: the last round spreads every bit of h into them.
    h ^= h >> 32;
    h *= multiplier;
    return h ^ (h >> 29);
}

// Values by keys of at most longestKey bytes, in a number of slots fixed when the cache is made
// (a power of two). Value is a handle that is empty when default-made, counting its holders in
// 32 bits: a value is handed out at most hitLimit times, then made anew, so that no page can
// make one count wrap.
//
// The sharing contract: findOrMake(key, make) may give every caller with the same key bytes one
// and the same value, so make() must give a value that depends on the key's bytes alone, and
// whoever gets a value only reads it: a change made through one holder would show in all the
// others.
template <typename Value, std::size_t longestKeyBytes,
          std::uint32_t hitLimitValue = std::uint32_t{1} << 30>
class RepeatCache {
public:
    static constexpr std::size_t longestKey = longestKeyBytes;
    static constexpr std::uint32_t hitLimit = hitLimitValue;

    explicit RepeatCache(std::size_t slotCount)
        : slots_(std::make_unique<Slot[]>(slotCount)),
          keys_(std::make_unique_for_overwrite<char[]>(slotCount * longestKey)),
          mask_(slotCount - 1) {}

    // The slots for a page of pageSize bytes: about one per 256 bytes, as a power of two from 64
    // to most, so that a small page does not pay for the room a large one uses.
    static std::size_t slotsFor(std::size_t pageSize, std::size_t most) noexcept {
        std::size_t slots = 64;
        while (slots < most && slots * 256 < pageSize)
            slots *= 2;
        return slots;
    }

    // The value kept for key when the cache holds one; otherwise make()'s value, which is kept
    // for key from then on (in place of whatever held key's slot). A key longer than longestKey
    // is never kept: make() is called for each. When make() throws, the cache stays as it was.
    template <typename Make> Value findOrMake(std::string_view key, Make&& make) {
        if (key.size() > longestKey)
            return make();
        const std::uint64_t h = hashShortBytes(key);
        const std::size_t slot = static_cast<std::size_t>(h) & mask_;
        Slot& s = slots_[slot];
        if (s.hash == h && s.length == key.size() &&
            std::memcmp(keyBytes(slot), key.data(), key.size()) == 0 && s.value &&
            ++s.hits < hitLimit)
            return s.value;
        Value made = make();
        s.hits = 0;
        s.hash = h;
        s.length = static_cast<std::uint32_t>(key.size());
        if (!key.empty())
            std::memcpy(keyBytes(slot), key.data(), key.size());
        s.value = made;
        return made;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t length = 0;
        std::uint32_t hits = 0;
        Value value;
    };

    char* keyBytes(std::size_t slot) const noexcept { return keys_.get() + slot * longestKey; }

    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<char[]> keys_;
    std::size_t mask_;
};

} // namespace scraper::html
