// SPDX-License-Identifier: Apache-2.0
// The response head as bytes read from a connection make it: the status line, the header lines
// and the blank line, parsed without knowing where the bytes come from; and the rules that the
// head gives for the body that follows.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/decoding_budget.h"
#include "scraper/fetch/http/http_headers.h"
#include "scraper/fetch/http/line_splitter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

// Longest response line, in bytes, before it is cut.
inline constexpr std::size_t maxLineLength = 1'000'000;

// Most distinct header names a response head may carry.
inline constexpr std::size_t maxHeaderNames = 10'000;

// Most bytes a response head may take, from the status line to the blank line, each line
// counted with a CR LF end. Interim heads before a final one count toward the same limit.
inline constexpr std::size_t maxHeadBytes = std::size_t{64} << 20;

// One response.
struct Response {
    std::string version; // "1.0" or "1.1"
    std::string status;  // what follows the version, e.g. "404 Not Found"
    HttpHeaders headers; // lowercase keys
    std::string body;    // with its transfer codings undone
    // What decoding the body's content codings may still produce: set by the client once the
    // body is read, from the bytes the body took on the wire, less what undoing its transfer
    // codings produced. None (a response put together by hand): responseContent() makes one from
    // the body as it stands.
    std::optional<DecodingBudget> decoding = std::nullopt;
};

// Most empty lines skipped before a status line, as a server may send after a body it framed.
inline constexpr int maxBlankLinesBeforeStatus = 4;

// Reads one head from bytes given in any pieces, the way a push parser does: each call takes
// what it can and says how much it took, so that the bytes after the head stay for the body.
// Up to maxBlankLinesBeforeStatus empty lines before the status line are skipped. A header
// line that starts with a space or a tab continues the value before it, joined with one space
// (before the first header line, such a line is dropped). "HTTP/1.x" with a digit x above 1 is
// read as 1.1. Raises ProtocolError "invalid http version, `<line>`" (an empty line after
// those skipped gives "``"), "unsupported http version", "invalid headers", or "too many
// headers" (more than maxHeaderNames distinct names, or more than maxHeadBytes with the heads
// before it on the connection).
class SCRAPER_API ResponseHeadParser {
public:
    // headBytesBefore: what interim heads before this one took.
    explicit ResponseHeadParser(std::size_t headBytesBefore = 0)
        : lines_(maxLineLength), headBytes_(headBytesBefore) {}

    // Takes bytes up to the end of the head: the count taken, all of bytes unless the head
    // ends inside them.
    std::size_t feed(std::string_view bytes);

    // Whether the blank line has been read.
    bool complete() const noexcept { return complete_; }

    // The bytes ended as end says; what that means for the head: before the blank line, an
    // orderly close raises ProtocolError "Connection was closed before full request has been
    // made" (nothing more will come); a cut after a CR of a line stays StreamEnd::cutAfterCr, for
    // the stream to report; a failed read inside a line ends it there and the line is read
    // (StreamEnd::failedRead, and the head may go on); anything else gives
    // StreamEnd::orderlyClose.
    StreamEnd finish(StreamEnd end);

    // Bytes of this head and of those before it, as the limit counts them.
    std::size_t headBytes() const noexcept { return headBytes_; }

    // The head read, once complete; the body is empty.
    Response take() noexcept { return std::move(response_); }

private:
    void acceptLine();
    // Adds the header line held back for continuation lines, if any.
    void addPendingHeader();

    LineSplitter lines_;
    std::size_t headBytes_;
    Response response_;
    std::string pendingName_;
    std::string pendingValue_;
    int blankLines_ = 0;
    bool havePending_ = false;
    bool statusParsed_ = false;
    bool complete_ = false;
};

// The status code: the first three characters of the status text. IndexDefect when it is
// shorter, ValueError when they are no integer, RangeDefect outside 0 .. 599.
SCRAPER_API int code(const Response& response);

// An informational answer (100 to 199 but 101) that announces the real one on the same
// connection.
SCRAPER_API bool isInterim(int status);

SCRAPER_API bool isRedirect(int status);

// Whether the comma list of the header's values, over all its lines, holds the token (case
// ignored).
SCRAPER_API bool hasToken(const HttpHeaders& headers, std::string_view name,
                          std::string_view token);

// Whether the server closes the connection after this response: "close" among the Connection
// tokens, or HTTP/1.0 without "keep-alive" among them.
SCRAPER_API bool closesAfter(const Response& head);

} // namespace scraper::fetch
