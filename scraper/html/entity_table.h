// SPDX-License-Identifier: Apache-2.0
// The named character reference table, laid out as an open-addressing hash table with linear
// probing. The data lives in entity_table.cpp, which tools/gen_entities.py generates; the hash
// and the slot count here must stay in step with that script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scraper::html::detail {

// One slot: a name in entityNamePool (offset, length) and its code point. Length 0 marks an
// empty slot, which ends a probe.
struct EntitySlot {
    std::uint16_t offset;
    std::uint8_t length;
    std::uint32_t rune;
};

inline constexpr std::size_t entitySlotCount = 4096;

// FNV-1a over the name's bytes, 32 bits.
constexpr std::uint32_t entityNameHash(std::string_view name) noexcept {
    std::uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

extern const char entityNamePool[];
extern const EntitySlot entitySlots[entitySlotCount];

inline std::string_view slotName(const EntitySlot& slot) noexcept {
    return {entityNamePool + slot.offset, slot.length};
}

} // namespace scraper::html::detail
