// SPDX-License-Identifier: Apache-2.0
// Compressed fixtures for tests, made at test time by the system's zlib through the same
// handle the decoder uses, so the build needs no zlib header and the tool no compressor.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace scraper::fetch::testing {

enum class Wrapper { gzip, zlib, raw };

// piece repeated times times, compressed at level (0 stores, 9 compresses most) in one stream
// with the given wrapper. Aborts the test program when the system's zlib cannot be opened.
std::string compressRepeated(std::string_view piece, std::size_t times, Wrapper wrapper,
                             int level = 6);

// count zero bytes, compressed as compressRepeated does.
std::string compressZeros(std::size_t count, Wrapper wrapper, int level = 6);

inline std::string compress(std::string_view data, Wrapper wrapper, int level = 6) {
    return compressRepeated(data, 1, wrapper, level);
}

} // namespace scraper::fetch::testing
