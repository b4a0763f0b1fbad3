// SPDX-License-Identifier: Apache-2.0
// Character references: the fixed table of 2031 named references and the UTF-8 encoder that
// named and numeric references go through.
#pragma once

#include "scraper/base/export.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace scraper::html {

// The number of names in the named-reference table.
inline constexpr int entityCount = 2031;

// The code point of a table name (exact, case-sensitive, without "&" and ";"), or 0 when the
// name is not in the table. Looked up by hash.
SCRAPER_API std::int32_t entityToRune(std::string_view name) noexcept;

// Appends the UTF-8 form of v, taken as an unsigned 32-bit number: one to six bytes for 0 to
// 0x7FFFFFFF (no value is rejected: surrogates, values above U+10FFFF and 0, which gives one
// zero byte, all have their form), nothing for a negative v.
SCRAPER_API void appendUtf8(std::string& out, std::int32_t v);

} // namespace scraper::html
