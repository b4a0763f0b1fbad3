// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/response_head.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/decimal_integer.h"

#include <utility>

namespace scraper::fetch {
namespace {

// Characters 9 to 13 and the space.
bool isWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view stripWhitespace(std::string_view text) {
    while (!text.empty() && isWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 200 OK": the version, then the status after any whitespace.
void parseStatusLine(std::string_view line, Response& response) {
    TRACE_PROC("parseStatusLine");
    if (line.size() < 5 || !base::equalsIgnoringCase(line.substr(0, 5), "HTTP/")) {
        std::string message = "invalid http version, `";
        message += line;
        message += '`';
        base::raise("ProtocolError", std::move(message));
    }
    std::string_view version = line.substr(5, 3);
    if (version != "1.1" && version != "1.0")
        base::raise("ProtocolError", "unsupported http version");
    response.version = version;
    std::string_view rest = line.substr(8);
    while (!rest.empty() && isWhitespace(rest.front()))
        rest.remove_prefix(1);
    response.status = rest;
}

// "Name: value": the name as sent, the value without surrounding whitespace.
void parseHeaderLine(std::string_view line, HttpHeaders& headers) {
    TRACE_PROC("parseHeaderLine");
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        base::raise("ProtocolError", "invalid headers");
    headers.add(line.substr(0, colon), stripWhitespace(line.substr(colon + 1)));
    if (headers.len() > maxHeaderNames)
        base::raise("ProtocolError", "too many headers");
}

} // namespace

std::size_t ResponseHeadParser::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (!complete_ && used < bytes.size()) {
        used += lines_.take(bytes.substr(used));
        if (lines_.complete())
            acceptLine();
    }
    return used;
}

void ResponseHeadParser::endLineHere() {
    lines_.endHere();
    acceptLine();
}

void ResponseHeadParser::acceptLine() {
    const std::string& line = lines_.line();
    // Every line counts with a CR LF end; the blank line comes as that end alone.
    headBytes_ += line == "\r\n" ? 2 : line.size() + 2;
    if (headBytes_ > maxHeadBytes)
        base::raise("ProtocolError", "too many headers");
    if (line == "\r\n") {
        complete_ = true;
    } else if (statusParsed_) {
        parseHeaderLine(line, response_.headers);
    } else {
        parseStatusLine(line, response_);
        statusParsed_ = true;
    }
    lines_.next();
}

// Reads the number from the first three characters of the status text, so "200 OK" gives 200. A
// shorter text or a value outside 0 to 599 raises a defect.
int code(const Response& response) {
    TRACE_PROC("code");
    auto length = static_cast<std::int64_t>(response.status.size());
    if (length < 3)
        base::raiseIndexDefect(length, length);
    TRACE_LINE();
    std::int64_t value = parseDecimalInteger(std::string_view(response.status).substr(0, 3));
    if (value < 0 || value > 599)
        base::raiseRangeDefect(value, 0, 599);
    return static_cast<int>(value);
}

// 101 is left out because it switches protocols and is itself the final response, whereas the
// other 1xx statuses precede one.
bool isInterim(int status) {
    return status >= 100 && status <= 199 && status != 101;
}

// 300 and 304 are not counted, although they are in the 3xx range.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

BodyFraming bodyFraming(const Response& head) {
    TRACE_PROC("bodyFraming");
    // Both tokens are case-insensitive in HTTP: "Chunked" and "Close" mean the same.
    if (base::equalsIgnoringCase(head.headers.firstValue("Transfer-Encoding"), "chunked"))
        return {BodyFraming::Kind::chunked};
    std::string_view lengthText = head.headers.firstValue("Content-Length");
    if (!lengthText.empty()) {
        TRACE_LINE();
        std::int64_t length = parseDecimalInteger(lengthText);
        if (length <= 0)
            return {};
        return {BodyFraming::Kind::length, length};
    }
    std::string_view connection = head.headers.firstValue("Connection");
    if (announcesClose(head) || head.version == "1.0" ||
        (head.version == "1.1" && connection.empty()))
        return {BodyFraming::Kind::toClose};
    return {};
}

bool announcesClose(const Response& head) {
    return base::equalsIgnoringCase(head.headers.firstValue("Connection"), "close");
}

bool endsConnection(const Response& head) {
    return head.version == "1.0" &&
           !base::equalsIgnoringCase(head.headers.firstValue("Connection"), "keep-alive");
}

} // namespace scraper::fetch
