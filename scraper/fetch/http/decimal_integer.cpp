// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/decimal_integer.h"

#include "scraper/base/ascii.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <cstddef>
#include <string>

namespace scraper::fetch {

// Parses a signed decimal in one pass, building an unsigned magnitude against a limit chosen by
// the sign.
std::int64_t parseDecimalInteger(std::string_view text) {
    TRACE_PROC("parseDecimalInteger");
    auto invalid = [text] { base::raise(base::ErrorMessage::invalidInteger, {text}); };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !base::isDigit(text[i]))
        invalid();
    // The magnitude may reach 2^63 only for a negative number.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    while (i < text.size() && base::isDigit(text[i])) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying: for 9223372036854775808 the last digit finds
        // 922337203685477580 above 922337203685477579 and raises.
        if (magnitude > (limit - digit) / 10)
            base::raise(base::ErrorMessage::integerOutOfRange);
        magnitude = magnitude * 10 + digit;
        ++i;
        // Reached only after a digit, so "12_" is 12 while "_1" has already been refused.
        while (i < text.size() && text[i] == '_')
            ++i;
    }
    if (i != text.size())
        invalid();
    // Negated while unsigned, since 2^63 has no positive signed counterpart; the cast then gives
    // INT64_MIN.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

} // namespace scraper::fetch
