// SPDX-License-Identifier: Apache-2.0
// A hash of bytes seeded once per process from the system's random source, for the indexes that
// page input fills: names crafted to collide under a fixed hash do not collide under this one in
// another run.
#pragma once

#include "scraper/base/export.h"

#include <cstdint>
#include <string_view>

namespace scraper::base {

SCRAPER_API std::uint64_t seededHash(std::string_view bytes) noexcept;

} // namespace scraper::base
