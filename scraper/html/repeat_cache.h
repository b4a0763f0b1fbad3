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

// A 64-bit hash of a short byte string, given its first 16 bytes as loadShortBytes gives them:
// its length, those bytes and its last 16 bytes, each round one full 64 x 64 -> 128-bit product
// folded to 64 bits. Keys that differ only in between share a slot, which only costs the
// saving: findOrMake() compares every byte.
inline std::uint64_t hashShortBytes(const base::ShortBytes& head, std::string_view bytes) noexcept {
    __extension__ using Product = unsigned __int128;
    const auto fold = [](std::uint64_t a, std::uint64_t b) {
        const Product product = static_cast<Product>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    };
    constexpr std::uint64_t k0 = 0xA0761D6478BD642F;
    constexpr std::uint64_t k1 = 0xE7037ED1A0B428DB;
    constexpr std::uint64_t k2 = 0x8EBC6AF09C88C6E3;
    std::uint64_t h = fold(head.low ^ k0 ^ bytes.size(), head.high ^ k1);
    if (bytes.size() > 16) {
        const base::ShortBytes tail = base::loadShortBytes(bytes.substr(bytes.size() - 16));
        h = fold(h ^ tail.low ^ k2, tail.high ^ k0);
    }
    return h;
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
        // A slot holds its key's first 16 bytes as words: the probe compares a short key whole
        // in the slot's own line, without a call.
        const base::ShortBytes head = base::loadShortBytes(key);
        const std::size_t slot = static_cast<std::size_t>(hashShortBytes(head, key)) & mask_;
        Slot& s = slots_[slot];
        if (s.length == key.size() && s.head.low == head.low && s.head.high == head.high &&
            sameTail(keyBytes(slot), key) && s.value && ++s.hits < hitLimit)
            return s.value;
        Value made = make();
        s.hits = 0;
        s.head = head;
        s.length = static_cast<std::uint32_t>(key.size());
        if (key.size() > 16)
            std::memcpy(keyBytes(slot), key.data(), key.size());
        s.value = made;
        return made;
    }

private:
    struct Slot {
        base::ShortBytes head; // the key's first 16 bytes, zero past its end
        std::uint32_t length = 0;
        std::uint32_t hits = 0;
        Value value;
    };

    // The whole key, kept for keys longer than 16 bytes.
    char* keyBytes(std::size_t slot) const noexcept { return keys_.get() + slot * longestKey; }

    // True when key, whose first 16 bytes matched, has the bytes past them that kept holds:
    // word by word, the last word ending at the key's end.
    static bool sameTail(const char* kept, std::string_view key) noexcept {
        const std::size_t n = key.size();
        if (n <= 16)
            return true;
        const auto word = [](const char* at) {
            std::uint64_t w;
            std::memcpy(&w, at, sizeof w);
            return w;
        };
        for (std::size_t i = 16; i + 8 < n; i += 8)
            if (word(kept + i) != word(key.data() + i))
                return false;
        return word(kept + n - 8) == word(key.data() + n - 8);
    }

    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<char[]> keys_;
    std::size_t mask_;
};

} // namespace scraper::html
