// SPDX-License-Identifier: Apache-2.0
// Room for a text that a connection fills: a body can run to many megabytes, and how its memory
// is taken decides much of what reading it costs.
#pragma once

#include <cstddef>
#include <string>

namespace scraper::fetch {

// Rooms from this capacity on are backed by huge pages where the system offers them. The
// allocator maps blocks this large each on their own, so the advice reaches no other memory.
inline constexpr std::size_t hugeRoomFrom = std::size_t{32} << 20;

// A text that makeRoom grows past largeTextFrom gets at least largeTextRoom bytes of room.
inline constexpr std::size_t largeTextFrom = std::size_t{1} << 20;
inline constexpr std::size_t largeTextRoom = std::size_t{64} << 20;

// Makes room in text for at least capacity bytes in all.
void reserveText(std::string& text, std::size_t capacity);

// Makes room in text for extra more bytes; when it runs out, the capacity at least doubles, so
// that a text grown in many steps is moved only a few times.
void makeRoom(std::string& text, std::size_t extra);

} // namespace scraper::fetch
