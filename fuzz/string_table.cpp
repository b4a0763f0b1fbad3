// SPDX-License-Identifier: Apache-2.0
// The attribute table against a plain reference table built here from the documented rules:
// the hash, 64 slots at first, the slot as hash AND (slots - 1), linear probing by one, growth
// when length * 2 < counter * 3 or length - counter < 4, and doubling that re-inserts the keys in
// old slot order. Membership, values, counts and iteration order (which shows the slots) must
// all agree.
//
// The input is lines. A line "?key" asks for the key; any other line "key=value" (or "key", with
// an empty value) sets it. After the last line every key is asked for and the whole table is
// walked.
#include "scraper/tree/string_table.h"

#include "fuzz/support.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::uint32_t murmur3(std::string_view key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t n = key.size();
    auto scramble = [](std::uint32_t k) { return std::rotl(k * 0xCC9E2D51u, 15) * 0x1B873593u; };
    std::uint32_t h = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t k =
            p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
        h = std::rotl(h ^ scramble(k), 13) * 5 + 0xE6546B64u;
    }
    std::uint32_t tail = 0;
    for (std::size_t j = n; j > i; --j)
        tail = tail << 8 | p[j - 1];
    if (n > i)
        h ^= scramble(tail);
    h ^= static_cast<std::uint32_t>(n);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

struct ReferenceTable {
    struct Slot {
        std::string key;
        std::string value;
        bool filled = false;
    };

    std::vector<Slot> slots = std::vector<Slot>(64);
    std::int64_t counter = 0;

    std::int64_t rawGet(std::string_view key) const {
        const std::uint64_t mask = slots.size() - 1;
        for (std::uint64_t h = murmur3(key) & mask; slots[h].filled; h = (h + 1) & mask)
            if (slots[h].key == key)
                return static_cast<std::int64_t>(h);
        return -1;
    }

    void rawInsert(std::vector<Slot>& into, std::string key, std::string value) const {
        const std::uint64_t mask = into.size() - 1;
        std::uint64_t h = murmur3(key) & mask;
        while (into[h].filled)
            h = (h + 1) & mask;
        into[h] = {std::move(key), std::move(value), true};
    }

    void set(std::string_view key, std::string_view value) {
        if (const std::int64_t i = rawGet(key); i >= 0) {
            slots[static_cast<std::size_t>(i)].value = value;
            return;
        }
        const auto length = static_cast<std::int64_t>(slots.size());
        if (length * 2 < counter * 3 || length - counter < 4) {
            std::vector<Slot> larger(slots.size() * 2);
            for (Slot& slot : slots)
                if (slot.filled)
                    rawInsert(larger, std::move(slot.key), std::move(slot.value));
            slots = std::move(larger);
        }
        rawInsert(slots, std::string(key), std::string(value));
        ++counter;
    }
};

void requireSameKey(const scraper::tree::StringTable& table, const ReferenceTable& reference,
                    std::string_view key) {
    const std::int64_t slot = reference.rawGet(key);
    require(table.get(key) == (slot >= 0
                                   ? std::optional<std::string_view>(
                                         reference.slots[static_cast<std::size_t>(slot)].value)
                                   : std::nullopt));
    require(table.hasKey(key) == (slot >= 0) && scraper::tree::hasKey(table, key) == (slot >= 0));
}

void requireSameTable(const scraper::tree::StringTable& table, const ReferenceTable& reference) {
    require(table.len() == reference.counter);
    auto it = table.begin();
    for (const ReferenceTable::Slot& slot : reference.slots) {
        if (!slot.filled)
            continue;
        require(it != table.end());
        const scraper::tree::StringTable::Pair pair = *it;
        require(pair.key == slot.key && pair.value == slot.value);
        requireSameKey(table, reference, slot.key);
        ++it;
    }
    require(it == table.end());
}

void run(std::string_view input) {
    auto takeLine = [&input] {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    scraper::tree::StringTable table = scraper::tree::newStringTable();
    ReferenceTable reference;
    require(table.useCount() == 1);
    while (!input.empty()) {
        const std::string_view line = takeLine();
        if (line.starts_with('?')) {
            requireSameKey(table, reference, line.substr(1));
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string_view key = line.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
        require(static_cast<std::uint64_t>(scraper::tree::hash(key)) == murmur3(key));
        table.set(key, value);
        reference.set(key, value);
        require(table.len() == reference.counter);
        requireSameKey(table, reference, key);
    }
    // Growth shows in the order of iteration, checked at the end.
    const scraper::tree::StringTable shared = table;
    require(table.useCount() == 2);
    requireSameTable(shared, reference);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::mustNotRaise([&] { run({reinterpret_cast<const char*>(data), size}); });
    return 0;
}
