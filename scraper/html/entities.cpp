// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/entities.h"

#include "scraper/html/entity_table.h"

namespace scraper::html {

// Turns character references into text: entityToRune finds a name's code point, and appendUtf8
// writes a code point as bytes. The lookup starts at the slot the hash selects and steps on,
// wrapping at the end, until the name or an empty slot turns up. The 2031 names leave empty slots
// among the 4096, so a search for an absent name ends.
std::int32_t entityToRune(std::string_view name) noexcept {
    using detail::entitySlotCount;
    using detail::entitySlots;
    std::size_t i = detail::entityNameHash(name) & (entitySlotCount - 1);
    while (entitySlots[i].length != 0) {
        if (detail::slotName(entitySlots[i]) == name)
            return static_cast<std::int32_t>(entitySlots[i].rune);
        i = (i + 1) & (entitySlotCount - 1);
    }
    return 0;
}

void appendUtf8(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    // Lead byte, then the count of continuation bytes, which carry 6 bits each, highest first.
    char lead;
    int continuation;
    if (u <= 0x7F) {
        out.push_back(static_cast<char>(u));
        return;
    } else if (u <= 0x7FF) {
        lead = static_cast<char>(0xC0 | (u >> 6));
        continuation = 1;
    } else if (u <= 0xFFFF) {
        lead = static_cast<char>(0xE0 | (u >> 12));
        continuation = 2;
    } else if (u <= 0x1FFFFF) {
        lead = static_cast<char>(0xF0 | (u >> 18));
        continuation = 3;
    } else if (u <= 0x3FFFFFF) {
        lead = static_cast<char>(0xF8 | (u >> 24));
        continuation = 4;
    } else if (u <= 0x7FFFFFFF) {
        lead = static_cast<char>(0xFC | (u >> 30));
        continuation = 5;
    } else {
        return; // negative: nothing
    }
    out.push_back(lead);
    // For 0x2665 the lead is 0xE2, and shifts 6 and 0 give 0x99 and 0xA5.
    for (int shift = 6 * (continuation - 1); shift >= 0; shift -= 6)
        out.push_back(static_cast<char>(0x80 | ((u >> shift) & 0x3F)));
}

} // namespace scraper::html
