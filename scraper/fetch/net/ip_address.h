// SPDX-License-Identifier: Apache-2.0
// Recognising IP address literals in host names, for SNI and the certificate check.
#pragma once

#include "scraper/base/export.h"

#include <string_view>

namespace scraper::fetch {

// Whether host is an IPv4 address (four decimal groups 0-255, no leading zeros) or an IPv6
// address (hex groups, at most one "::", an optional IPv4 tail). Brackets are not accepted.
SCRAPER_API bool isIpAddress(std::string_view host);

} // namespace scraper::fetch
