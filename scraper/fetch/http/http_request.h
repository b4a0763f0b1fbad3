// SPDX-License-Identifier: Apache-2.0
// What a request goes to and the bytes of its head.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/http_headers.h"
#include "scraper/fetch/http/uri.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace scraper::fetch {

// Whether host holds a byte from 0x80 up, and so is an international name to convert.
SCRAPER_API bool isInternationalHost(std::string_view host);

// Converts an international host name to its A-label form, or raises.
using HostToAscii = std::function<std::string(std::string_view host)>;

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
// integer; "port out of range: " + the port text outside 0 .. 65535; then, for a host with a
// byte from 0x80 up, what toAscii raises, or "invalid host name: " + the host for such a host
// in brackets. No port text means 443 for a secure connection and 80 otherwise. The target's
// url carries the host in A-label form (toAscii, which the client makes toAsciiHost) when it had
// such a byte, so that the connection, SNI, the certificate check, the Host line and the reuse
// decision all name it alike; every other part stays as typed.
SCRAPER_API Target checkTarget(Uri url, const HostToAscii& toAscii);

// The request head: request line (bytes 0x00 to 0x20 and from 0x7F up of path and query
// percent-encoded as "%XX" in upper case, a "%" already there kept), Host (brackets kept for an
// IPv6 literal, port as typed) and Connection unless the table has them, every table line, and
// the blank line.
SCRAPER_API std::string generateHeaders(const Uri& url, std::string_view method,
                                        const HttpHeaders& headers);

} // namespace scraper::fetch
