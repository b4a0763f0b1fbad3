// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/response_head.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/decimal_integer.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace scraper::fetch {
namespace {

// Characters 9 to 13 and the space.
bool isWhitespace(char c) {
    // The range takes in line feed, vertical tab and form feed too. It does not depend on the
    // locale, and a negative char falls outside it.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Returns a view into the caller's text, so it lasts no longer than that text does. Text of
// nothing but whitespace gives an empty view.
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
        base::raise(base::ErrorMessage::invalidHttpVersion, {line});
    }
    // Cut by position, not at a space: "HTTP/2 200" gives "2 2", which is refused below, and
    // "HTTP/1.10 200 OK" gives "1.1" and leaves "0 200 OK" as the status.
    std::string_view version = line.substr(5, 3);
    // A later minor version of HTTP/1 speaks as 1.1 does.
    bool laterMinor = version.size() == 3 && version.substr(0, 2) == "1." && version[2] > '1' &&
                      version[2] <= '9';
    // Passing this check also proves that the line has at least 8 characters, which substr(8)
    // below needs to stay in range.
    if (version != "1.1" && version != "1.0" && !laterMinor)
        base::raise(base::ErrorMessage::unsupportedHttpVersion);
    response.version = laterMinor ? "1.1" : version;
    std::string_view rest = line.substr(8);
    while (!rest.empty() && isWhitespace(rest.front()))
        rest.remove_prefix(1);
    // Taken unchecked: it may be empty or hold no number, which comes out when code() reads it.
    response.status = rest;
}

} // namespace

// A piece may hold part of a line or many lines. The loop stops once complete_ is set, so the
// count returned leaves the body's bytes to the caller.
std::size_t ResponseHeadParser::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (!complete_ && used < bytes.size()) {
        used += lines_.feed(bytes.substr(used));
        if (lines_.complete())
            acceptLine();
    }
    return used;
}

StreamEnd ResponseHeadParser::finish(StreamEnd end) {
    if (end == StreamEnd::orderlyClose) {
        if (!complete_)
            base::raise(base::ErrorMessage::closedBeforeResponse);
        return end;
    }
    // After the blank line, a failure no longer concerns the head, so the line splitter is not
    // asked.
    StreamEnd meaning = complete_ ? StreamEnd::orderlyClose : lines_.finish(end);
    // The line cut short is parsed like the others, so this call can raise the same errors as
    // feed().
    if (meaning == StreamEnd::failedRead)
        acceptLine();
    return meaning;
}

// Called when the next header line starts and at the blank line, since until then a folded line
// may still extend the value.
void ResponseHeadParser::addPendingHeader() {
    if (!havePending_)
        return;
    havePending_ = false;
    TRACE_PROC("parseHeaderLine");
    response_.headers.add(pendingName_, pendingValue_);
    if (response_.headers.len() > maxHeaderNames)
        base::raise(base::ErrorMessage::tooManyHeaders);
}

void ResponseHeadParser::acceptLine() {
    const std::string& line = lines_.line();
    bool blank = line == "\r\n";
    // Every line counts with a CR LF end; the blank line comes as that end alone.
    headBytes_ += blank ? 2 : line.size() + 2;
    if (headBytes_ > maxHeadBytes)
        base::raise(base::ErrorMessage::tooManyHeaders);
    if (!statusParsed_) {
        // The count goes up for blank lines alone. Four are skipped; the fifth makes it 5, fails
        // the test and is parsed as an empty status line.
        if (blank && ++blankLines_ <= maxBlankLinesBeforeStatus) {
            // This return bypasses the next() at the end, so the line has to be released here.
            lines_.next();
            return;
        }
        parseStatusLine(blank ? std::string_view() : std::string_view(line), response_);
        statusParsed_ = true;
    } else if (blank) {
        // No later line would store the last header, so it is added before the head counts as
        // complete.
        addPendingHeader();
        complete_ = true;
    } else if (line[0] == ' ' || line[0] == '\t') {
        // A folded line: the value goes on, or, before any header, the line is dropped.
        std::string_view more = stripWhitespace(line);
        // A folded line of whitespace alone adds nothing, not even the joining space.
        if (havePending_ && !more.empty()) {
            if (!pendingValue_.empty())
                pendingValue_ += ' ';
            pendingValue_ += more;
        }
    } else {
        addPendingHeader();
        TRACE_PROC("parseHeaderLine");
        std::size_t colon = line.find(':');
        // An empty line that is not the CR LF form also ends here: line[0] is then the terminating
        // null, and no colon is found.
        if (colon == std::string_view::npos || colon == 0)
            base::raise(base::ErrorMessage::invalidHeaders);
        pendingName_.assign(line, 0, colon);
        // The value is trimmed but the name is not, so "Content-Length : 5" is stored under a name
        // that ends in a space.
        pendingValue_ = stripWhitespace(std::string_view(line).substr(colon + 1));
        havePending_ = true;
    }
    lines_.next();
}

int code(const Response& response) {
    TRACE_PROC("code");
    auto length = static_cast<std::int64_t>(response.status.size());
    if (length < 3)
        base::raiseIndexDefect(length, length);
    TRACE_LINE();
    std::int64_t value = parseDecimalInteger(std::string_view(response.status).substr(0, 3));
    // Three digits can reach 999, so 600 and above are stopped here, and the cast to int below
    // loses nothing.
    if (value < 0 || value > 599)
        base::raiseRangeDefect(value, 0, 599);
    return static_cast<int>(value);
}

bool isInterim(int status) {
    // 101 is final for HTTP: the connection then changes protocol, and no further response head
    // follows.
    return status >= 100 && status <= 199 && status != 101;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

// Calls take with each element of the comma lists in the header's values, over all its lines.
template <class Take>
void forEachToken(const HttpHeaders& headers, std::string_view name, Take take) {
    if (const HeaderValues* values = headers.values(name)) {
        for (std::string_view value : *values)
            forEachListElement(value, take);
    }
}

} // namespace

bool hasToken(const HttpHeaders& headers, std::string_view name, std::string_view token) {
    bool found = false;
    forEachToken(headers, name, [&](std::string_view element) {
        // The walk does not stop at a match; found stays true and later elements are not compared.
        found = found || base::equalsIgnoringCase(element, token);
    });
    return found;
}

bool closesAfter(const Response& head) {
    // Tested first, so "close" wins even when "keep-alive" is listed as well.
    if (hasToken(head.headers, "connection", "close"))
        return true;
    return head.version == "1.0" && !hasToken(head.headers, "connection", "keep-alive");
}

} // namespace scraper::fetch
