// SPDX-License-Identifier: Apache-2.0
// Catching a raised error in a test and matching its kind and message.
#pragma once

#include "scraper/base/error_test_support.h"

#include <gmock/gmock.h>

#include <string>

namespace scraper::fetch::testing {

using base::test::Raised;
using base::test::raisedBy;

MATCHER_P2(ErrorIs, kind, message, "raises " + std::string(kind) + " \"" + message + "\"") {
    return arg.raised && arg.kind == kind && arg.message == message;
}

} // namespace scraper::fetch::testing
