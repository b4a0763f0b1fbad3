// SPDX-License-Identifier: Apache-2.0
// Handing memory that will never be read again back to the system before it is freed.
#pragma once

#include <cstddef>

namespace scraper::base {

// Gives the whole memory pages inside [begin, end) back to the system: their bytes read as zeros
// from then on, and they stop counting against the process until written again. Memory that the
// caller's allocator gave it stays the allocator's; only bytes the caller owns may be passed.
// Does nothing where the system cannot, and for a range holding no whole page.
void discardPages(char* begin, char* end) noexcept;

} // namespace scraper::base
