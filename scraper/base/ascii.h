// SPDX-License-Identifier: Apache-2.0
// ASCII byte classes and case folding. Only "A".."Z" and "a".."z" have a case; every other
// byte, including the bytes from 128 up, is kept as it is. All inline: the HTML reader and the
// attribute tables call these once per byte.
#pragma once

#include "scraper/base/export.h"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace scraper::base {

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool isAsciiLower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}

constexpr bool isAsciiUpper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

// For any integer type, so that a byte already widened to a word is folded in the word.
template <std::integral Byte> constexpr Byte toLowerAscii(Byte c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<Byte>(c + ('a' - 'A')) : c;
}

constexpr char toUpperAscii(char c) noexcept {
    return isAsciiLower(c) ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Lower-cases the ASCII letters of text where it stands.
inline void lowerAsciiInPlace(std::string& text) noexcept {
    for (char& c : text)
        c = toLowerAscii(c);
}

// Whether two texts are equal when ASCII letters are compared without case.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLowerAscii(a[i]) != toLowerAscii(b[i]))
            return false;
    return true;
}

// The value of a hexadecimal digit in either case, or -1 for any other byte.
constexpr int hexDigitValue(unsigned char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digit, "0".."9" or "A".."F", of the value's lowest four bits.
constexpr char upperHexDigit(unsigned value) noexcept {
    return "0123456789ABCDEF"[value & 0xF];
}

} // namespace scraper::base
