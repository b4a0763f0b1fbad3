// SPDX-License-Identifier: Apache-2.0
// Test helper: runs a call and records the base::Error it raised, if any, as plain values that
// tests compare and print.
#pragma once

#include "scraper/base/error.h"

#include <functional>
#include <ostream>
#include <string>

namespace scraper::base::test {

// What a call raised: raised false when it returned normally.
struct Raised {
    bool raised = false;
    std::string kind;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& out, const Raised& r) {
    if (!r.raised)
        return out << "nothing raised";
    return out << r.kind << " \"" << r.message << "\"";
}

// Runs call and returns the base::Error it raised, if any.
inline Raised raisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return {true, std::string(error.kindName()), error.message()};
    }
    return {};
}

} // namespace scraper::base::test
