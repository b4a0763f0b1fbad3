// SPDX-License-Identifier: Apache-2.0
// How the body after a response head is framed: by chunks, by a length, or by the close of the
// connection, with the transfer codings to undo once it is read.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/response_head.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace scraper::fetch {

// How the body after a head is framed.
struct BodyFraming {
    enum class Kind {
        none,    // no body
        chunked, // chunked transfer coding
        length,  // exactly `length` bytes (Content-Length greater than 0)
        toClose, // everything up to the end of the connection
    };
    Kind kind = Kind::none;
    std::int64_t length = 0;
    // Transfer codings applied over the content, in the order listed, but a final chunked
    // that frames the body: they are undone after it is read (decodeTransfer), before the
    // content codings.
    std::vector<std::string> codings = {};
};

// The framing of a response's body as the head gives it. The Transfer-Encoding values of all
// lines form one comma list (case ignored): chunked last frames the body in chunks; any other
// list leaves it to run to the close, its codings (a chunked inside them included) to be undone
// afterwards; "identity" counts for nothing, and a coding other than chunked, gzip, x-gzip and
// deflate, or chunked listed twice, raises ProtocolError "unsupported transfer coding: " and the
// coding as sent (classifyTransferEncoding). Without Transfer-Encoding, the first Content-Length
// value frames it: a decimal integer (ValueError otherwise), or a comma list of equal ones
// (ProtocolError "conflicting Content-Length values" where they differ), 0 or less meaning no
// body. Without either the body runs to the close, whatever Connection says. A 204, a 304 and an
// interim response have no body.
SCRAPER_API BodyFraming bodyFraming(const Response& head);

// How the Transfer-Encoding values (every line of the header, in arrival order) frame a body:
// none when they list no coding, so that Content-Length or the close decides; Kind::chunked when
// chunked is the last coding, the members before it in codings; Kind::toClose otherwise, with
// every member (a chunked among them included) in codings. The codings are as sent, for
// decodeTransfer(). A member other than chunked, gzip, x-gzip, deflate and identity raises
// ProtocolError "unsupported transfer coding: " + the member as sent; so does a chunked listed
// twice, naming the first.
SCRAPER_API std::optional<BodyFraming>
classifyTransferEncoding(std::span<const std::string> transferEncodingValues);

} // namespace scraper::fetch
