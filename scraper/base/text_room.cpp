// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/text_room.h"

#include "scraper/base/memory_advice.h"

#include <algorithm>

namespace scraper::base {
namespace {

// The advice covers the whole room, so that the bytes written later land on huge pages too.
void adviseHugePagesFor(std::string& text) {
    adviseHugePages(text.data(), text.data() + text.capacity());
}

} // namespace

void reserveText(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity())
        return;
    if (capacity < hugeRoomFrom) {
        text.reserve(capacity);
        return;
    }
    // Advised before the text moves in, so that its bytes too land on huge pages.
    std::string room;
    room.reserve(capacity);
    adviseHugePagesFor(room);
    room.append(text);
    text.swap(room);
}

void makeRoom(std::string& text, std::size_t extra) {
    std::size_t wanted = text.size() + extra;
    if (wanted <= text.capacity())
        return;
    std::size_t capacity = std::max(wanted, 2 * text.capacity());
    // Room not yet written takes no memory: a text past a megabyte moves once into a large
    // room instead of at each doubling, and holds only what it fills.
    if (capacity > largeTextFrom)
        capacity = std::max(capacity, largeTextRoom);
    reserveText(text, capacity);
}

} // namespace scraper::base
