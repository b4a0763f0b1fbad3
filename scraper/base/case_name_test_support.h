// SPDX-License-Identifier: Apache-2.0
// Test helper: GoogleTest names a row of a test table by its name field in its messages.
// A test file brings it into the namespace of its rows with
//     using scraper::base::test::PrintTo;
#pragma once

#include <ostream>
#include <string_view>

namespace scraper::base::test {

// A row of a test table: it has a name that reads as text.
template <typename Row>
concept NamedRow = requires(const Row& row) {
    std::string_view(row.name);
};

// Prints a row by its name. More constrained than GoogleTest's own PrintTo, so it wins for
// every named row.
template <NamedRow Row> void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace scraper::base::test
