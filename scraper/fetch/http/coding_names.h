// SPDX-License-Identifier: Apache-2.0
// The codings that Transfer-Encoding and Content-Encoding name. A header value is a
// comma-separated list: members are compared ignoring ASCII case, spaces and tabs around a member
// are dropped, empty members are skipped, and "identity" means no coding. Messages quote a member
// as sent: trimmed, in its own case.
#pragma once

#include "scraper/base/export.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

enum class Coding { none, chunked, gzip, deflate, unknown };

// What one member names: none for "identity", unknown for a coding this client cannot undo.
SCRAPER_API Coding codingOf(std::string_view member);

struct CodingMember {
    std::string_view sent; // the member as sent, trimmed
    Coding coding;
};

// The codings of every line, in order, without identity and empty members. The views point into
// values.
SCRAPER_API std::vector<CodingMember> codingMembers(std::span<const std::string> values);

} // namespace scraper::fetch
