// SPDX-License-Identifier: Apache-2.0
// The small text rules of the fetch, over the whole input each: parseUri (never raises; every
// part is a piece of the text) and resolveReference, the request line made of the parts (every
// byte of path and query there as itself or as its "%XX"), checkTarget of an international host
// (ValueError, or A-labels of printable ASCII that end no host), isIpAddress (against the C
// library's address parser) and the decimal integers (against a plain reference: the value, or
// which of the two errors).
#include "fuzz/support.h"
#include "scraper/base/ascii.h"
#include "scraper/fetch/http/decimal_integer.h"
#include "scraper/fetch/http/http_headers.h"
#include "scraper/fetch/http/http_request.h"
#include "scraper/fetch/http/uri.h"
#include "scraper/fetch/net/idn_library.h"
#include "scraper/fetch/net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkUri(std::string_view text) {
    scraper::fetch::Uri uri;
    fuzz::mustNotRaise([&] { uri = scraper::fetch::parseUri(text); });
    std::size_t total = 0;
    for (const std::string* part : {&uri.scheme, &uri.username, &uri.password, &uri.hostname,
                                    &uri.port, &uri.path, &uri.query, &uri.anchor}) {
        // The authority's parts may lose brackets; the others are whole pieces of the text.
        if (part == &uri.scheme || part == &uri.path || part == &uri.query || part == &uri.anchor)
            require(text.find(*part) != std::string_view::npos);
        total += part->size();
    }
    require(total <= text.size());
    require(!uri.isIpv6 || text.find('[') != std::string_view::npos);
    fuzz::mustNotRaise([&] { scraper::fetch::isIpAddress(uri.hostname); });

    // Read as a redirect's Location: never raises, and no dot segment is left to resolve.
    static const scraper::fetch::Uri base = scraper::fetch::parseUri("http://a/b/c/d;p?q");
    scraper::fetch::Uri next;
    fuzz::mustNotRaise([&] { next = scraper::fetch::resolveReference(base, text); });
    require(scraper::fetch::removeDotSegments(next.path) == next.path);
}

// Whether a byte goes percent-encoded in the request line: the space, the controls, DEL and every
// byte from 0x80 up.
bool encodedInTarget(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F;
}

// The request line is "GET " + target + " HTTP/1.1" with a target of printable ASCII alone, and
// reading it back byte by byte gives "/" (unless the path starts with one), the path, and "?" and
// the query when there is one: each byte as itself, or as "%" and its two upper-case digits.
void checkRequestLine(const scraper::fetch::Uri& uri) {
    static const scraper::fetch::HttpHeaders noHeaders;
    const std::string head = scraper::fetch::generateHeaders(uri, "GET", noHeaders);
    const std::size_t end = head.find("\r\n");
    require(end != std::string::npos);
    std::string_view line(head.data(), end);
    require(line.starts_with("GET ") && line.ends_with(" HTTP/1.1"));
    line.remove_prefix(4);
    line.remove_suffix(9);
    std::string source = uri.path.starts_with('/') ? "" : "/";
    source += uri.path;
    if (!uri.query.empty())
        source += "?" + uri.query;
    std::size_t at = 0;
    for (char c : source) {
        if (encodedInTarget(c)) {
            const auto byte = static_cast<unsigned char>(c);
            require(line.substr(at, 3) == std::string{'%', scraper::base::upperHexDigit(byte >> 4),
                                                      scraper::base::upperHexDigit(byte)});
            at += 3;
        } else {
            require(at < line.size() && line[at] == c);
            ++at;
        }
    }
    require(at == line.size());
    for (char c : line)
        require(!encodedInTarget(c));
}

// The address rules as the C library's parser applies them; it reads a C string, so a text
// with a zero byte has no reference answer.
std::optional<bool> referenceIsIpAddress(std::string_view host) {
    if (host.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string text(host);
    unsigned char address[sizeof(in6_addr)];
    const int family = host.find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    return ::inet_pton(family, text.c_str(), address) == 1;
}

void checkIpAddress(std::string_view host) {
    bool isAddress = false;
    fuzz::mustNotRaise([&] { isAddress = scraper::fetch::isIpAddress(host); });
    if (const std::optional<bool> expected = referenceIsIpAddress(host))
        require(isAddress == *expected);
}

// The reference integer: valid when the text is one (a sign, digits, "_" runs after a digit);
// overflow when the digits read up to the end or to the first byte that does not belong leave
// the signed 64-bit range.
struct ReferenceInteger {
    bool valid = false;
    bool overflow = false;
    std::int64_t value = 0;
};

// Whether the decimal digits (no leading zeros) stand for more than the given bound's digits.
bool exceeds(const std::string& digits, std::string_view bound) {
    return digits.size() != bound.size() ? digits.size() > bound.size() : digits > bound;
}

ReferenceInteger referenceInteger(std::string_view text) {
    ReferenceInteger r;
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        ++i;
    std::string digits;
    bool sawDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            sawDigit = true;
            if (!digits.empty() || c != '0')
                digits += c;
        } else if (c != '_' || !sawDigit) {
            break;
        }
    }
    r.valid = sawDigit && i == text.size();
    r.overflow = exceeds(digits, negative ? "9223372036854775808" : "9223372036854775807");
    if (r.valid && !r.overflow) {
        std::uint64_t magnitude = 0;
        for (char c : digits)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        r.value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    }
    return r;
}

// A text that is no integer and whose digits overflow before the bad byte may report either.
void checkInteger(std::string_view text) {
    const ReferenceInteger expected = referenceInteger(text);
    const std::string invalid = "invalid integer: " + std::string(text);
    const std::string range = "Parsed integer outside of valid range";
    try {
        const std::int64_t value = scraper::fetch::parseDecimalInteger(text);
        require(expected.valid && !expected.overflow && value == expected.value);
    } catch (const scraper::base::Error& error) {
        require(error.kind() == scraper::base::ErrorKind::valueError);
        if (expected.valid)
            require(expected.overflow && error.message() == range);
        else if (!expected.overflow)
            require(error.message() == invalid);
        else
            require(error.message() == invalid || error.message() == range);
    }
}

} // namespace

// A host with a byte from 0x80 up is converted (libidn2 opened on first need) or refused with a
// ValueError; a converted host holds nothing that would end it or start another part of a URL,
// so that the connection and the Host line name the same host.
void checkInternationalTarget(const scraper::fetch::Uri& uri) {
    if (uri.scheme.empty() || !scraper::fetch::isInternationalHost(uri.hostname))
        return;
    try {
        const scraper::fetch::Target target = scraper::fetch::checkTarget(
            uri, [](std::string_view host) { return scraper::fetch::toAsciiHost(host); });
        require(!target.url.hostname.empty());
        for (char c : target.url.hostname) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte > 0x20 && byte < 0x7F);
            require(std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos);
        }
        require(target.url.path == uri.path && target.url.query == uri.query);
    } catch (const scraper::base::Error& error) {
        require(error.kind() == scraper::base::ErrorKind::valueError);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkUri(text);
    const scraper::fetch::Uri uri = scraper::fetch::parseUri(text);
    checkRequestLine(uri);
    checkInternationalTarget(uri);
    checkIpAddress(text);
    checkInteger(text);
    return 0;
}
