// SPDX-License-Identifier: Apache-2.0
// Test helper: GoogleTest names a row of a test table by its name field in its messages.
// A test file brings it into the namespace of its rows with
//     using scraper::base::test::PrintTo;
#pragma once

#include <ostream>
#include <string_view>

namespace scraper::base::test {

// Prints a row by its name. More constrained than GoogleTest's own PrintTo, so it wins for
// every type with a name that reads as text.
template <typename Row>
    requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace scraper::base::test
