// SPDX-License-Identifier: Apache-2.0
// What a request goes to and the bytes of its head.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http_headers.h"
#include "scraper/fetch/uri.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace scraper::fetch {

// A URL checked for a request: where it connects, and how.
struct Target {
    Uri url;
    bool secure = false; // "https", any case; every other scheme is plain TCP
    std::uint16_t port = 80;
};

// Checks a URL before anything is sent for it, raising ValueError for the first fault in this
// order: "No uri scheme supplied." without a scheme; "invalid byte in host name: 0x" + two hex
// digits for a host with a byte from 0x00 to 0x20 or 0x7F; "invalid port: " + the port text
// when it holds a second ":"; what parseDecimalInteger raises for a port that is no decimal
// integer; "port out of range: " + the port text outside 0 .. 65535. No port text means 443
// for a secure connection and 80 otherwise.
SCRAPER_API Target checkTarget(Uri url);

// The request head: request line (bytes 0x00 to 0x20 and 0x7F of path and query percent-encoded),
// Host (brackets kept for an IPv6 literal, port as typed) and Connection unless the table has
// them, every table line, and the blank line.
SCRAPER_API std::string generateHeaders(const Uri& url, std::string_view method,
                                        const HttpHeaders& headers);

} // namespace scraper::fetch
