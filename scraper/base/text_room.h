// SPDX-License-Identifier: Apache-2.0
// Room for texts that grow to many megabytes in many small steps, as a body read from a
// connection does: moved only a few times, and a large room lies on huge pages.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <string>

namespace scraper::base {

// A room from hugeRoomFrom bytes on is a block mapped on its own (memory_advice.h) and is backed
// by huge pages where the system offers them.
inline constexpr std::size_t hugeRoomFrom = std::size_t{32} << 20;

// A text that makeRoom grows past largeTextFrom gets at least largeTextRoom bytes of room.
inline constexpr std::size_t largeTextFrom = std::size_t{1} << 20;
inline constexpr std::size_t largeTextRoom = std::size_t{64} << 20;

// Makes room in text for at least capacity bytes in all.
SCRAPER_API void reserveText(std::string& text, std::size_t capacity);

// Makes room in text for extra more bytes; when it runs out, the capacity at least doubles, so
// that a text grown in many steps is moved only a few times.
SCRAPER_API void makeRoom(std::string& text, std::size_t extra);

} // namespace scraper::base
