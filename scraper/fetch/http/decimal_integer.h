// SPDX-License-Identifier: Apache-2.0
// The decimal integers of the HTTP exchange: port texts, Content-Length values, status codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace scraper::fetch {

// A decimal integer: optional sign, digits, where a run of "_" after a digit is skipped.
// ValueError "invalid integer: " + text unless the whole text is such a number, and
// "Parsed integer outside of valid range" outside the signed 64-bit range.
std::int64_t parseDecimalInteger(std::string_view text);

} // namespace scraper::fetch
