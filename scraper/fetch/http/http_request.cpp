// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/http_request.h"

#include "scraper/base/ascii.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/decimal_integer.h"

#include <algorithm>

namespace scraper::fetch {
namespace {

// The space, the control bytes and DEL: a request line or a host name cannot carry them as they
// are.
bool isSpaceOrControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Two upper-case hexadecimal digits.
std::string hexByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return {base::upperHexDigit(byte >> 4), base::upperHexDigit(byte)};
}

// Bytes from 0x80 up: a request line is ASCII, and strict servers and proxies refuse it
// otherwise.
bool isNonAscii(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

// A path or query as the request line carries it. A space would end the target early, a control
// byte may be read as a line end and a byte from 0x80 up is no part of a request line, so those
// bytes go percent-encoded, as browsers send them; the rest, "%" included, as typed, so that a
// "%XX" already there stays one.
void appendTarget(std::string& head, std::string_view text) {
    for (char c : text) {
        if (isSpaceOrControl(c) || isNonAscii(c)) {
            head += '%';
            head += hexByte(c);
        } else {
            head += c;
        }
    }
}

// The resolver and SNI read the host only up to a zero byte, while the certificate check reads
// it whole, so a host with such bytes could be checked against another name than it connects to.
void checkHostName(std::string_view host) {
    TRACE_PROC("checkHostName");
    auto bad = std::find_if(host.begin(), host.end(), isSpaceOrControl);
    if (bad != host.end())
        base::raise(base::ErrorMessage::hostNameByte, {hexByte(*bad)});
}

} // namespace

bool isInternationalHost(std::string_view host) {
    return std::any_of(host.begin(), host.end(), isNonAscii);
}

Target checkTarget(Uri url, const HostToAscii& toAscii) {
    TRACE_PROC("checkTarget");
    if (url.scheme.empty())
        base::raise(base::ErrorMessage::noUriScheme);
    TRACE_LINE();
    checkHostName(url.hostname);
    Target target;
    target.secure = base::equalsIgnoringCase(url.scheme, "https");
    target.port = target.secure ? 443 : 80;
    if (!url.port.empty()) {
        // A second ":" stays in the port text: joined, "h:28:080" would name another port.
        if (url.port.find(':') != std::string::npos)
            base::raise(base::ErrorMessage::invalidPort, {url.port});
        TRACE_LINE();
        std::int64_t number = parseDecimalInteger(url.port);
        if (number < 0 || number > 65535)
            base::raise(base::ErrorMessage::portOutOfRange, {url.port});
        target.port = static_cast<std::uint16_t>(number);
    }
    // From here on every user of the URL (the resolver, SNI, the certificate check, the Host
    // line and the reuse of a connection) sees the one A-label form.
    if (isInternationalHost(url.hostname)) {
        // A bracketed literal is an address, which has no international form.
        if (url.isIpv6)
            base::raise(base::ErrorMessage::invalidHostName, {url.hostname});
        TRACE_LINE();
        url.hostname = toAscii(url.hostname);
    }
    target.url = std::move(url);
    return target;
}

std::string generateHeaders(const Uri& url, std::string_view method, const HttpHeaders& headers) {
    std::string head;
    head += method;
    head += ' ';
    if (!url.path.starts_with('/'))
        head += '/';
    appendTarget(head, url.path);
    if (!url.query.empty()) {
        head += '?';
        appendTarget(head, url.query);
    }
    head += " HTTP/1.1\r\n";
    if (!headers.hasKey("Host")) {
        // An IPv6 literal is only a valid Host value inside its brackets.
        head += "Host: ";
        if (url.isIpv6)
            head += '[';
        head += url.hostname;
        if (url.isIpv6)
            head += ']';
        if (!url.port.empty()) {
            head += ':';
            head += url.port;
        }
        head += "\r\n";
    }
    if (!headers.hasKey("Connection"))
        head += "Connection: Keep-Alive\r\n";
    for (const auto& [key, values] : headers) {
        for (std::string_view value : values) {
            head += key;
            head += ": ";
            head += value;
            head += "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

} // namespace scraper::fetch
