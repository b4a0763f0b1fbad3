// SPDX-License-Identifier: Apache-2.0
// The codings of a response body: which transfer codings frame it, and undoing the transfer and
// content codings (gzip, deflate, and chunked inside other transfer codings) once the body is
// read, all within one decoding budget. Pure functions over header values and bytes; the caller
// reads the connection.
//
// A header value is a comma-separated list. Members are compared ignoring ASCII case, spaces and
// tabs around a member are dropped, empty members are skipped, and "identity" means no coding.
// Messages quote a member as sent: trimmed, in its own case.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/zlib_library.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

// How the transfer codings frame a body.
enum class TransferFraming {
    notCoded,   // no transfer coding: Content-Length or the close frames the body
    chunked,    // chunked is the last coding: de-chunk
    untilClose, // codings without chunked last: the body runs to the close of the connection
};

struct TransferCodings {
    TransferFraming framing = TransferFraming::notCoded;
    // The codings to undo after framing, in the order listed, as sent; give them to
    // decodeTransfer(). For chunked, the members before the last one; for untilClose, every
    // member, a chunked among them included.
    std::vector<std::string> codings;
};

// Reads the Transfer-Encoding values (every line of the header, in arrival order). A member
// other than chunked, gzip, x-gzip, deflate and identity raises ProtocolError "unsupported
// transfer coding: " + the member as sent; so does a chunked listed twice, naming the first.
SCRAPER_API TransferCodings
classifyTransferEncoding(std::span<const std::string> transferEncodingValues);

// The largest decoded body for a received body of receivedSize bytes: 64 times that, at least
// 64 MiB.
SCRAPER_API std::size_t decodedSizeLimit(std::size_t receivedSize) noexcept;

// What decoding one response's body may still produce. It is made once per response, from the
// bytes its body took on the wire (the chunks' data where chunks frame it), and every stage that
// decodes the body spends from the same budget: the transfer codings, then the content codings.
// So no chain of codings, however it is spread over the two headers, decodes more than
// decodedSizeLimit() of what was received in all. What gzip and deflate produce is spent; undoing
// chunked inside other transfer codings only drops framing and spends nothing.
class SCRAPER_API DecodingBudget {
public:
    explicit DecodingBudget(std::size_t receivedSize) noexcept
        : left_(decodedSizeLimit(receivedSize)) {}

    // The bytes the stages may still produce.
    std::size_t left() const noexcept { return left_; }

    // Counts size bytes produced; size is at most left().
    void spend(std::size_t size);

private:
    std::size_t left_;
};

// Undoes the transfer codings that classifyTransferEncoding() gave (codings, in the order
// listed) on body, the last listed first, and returns the decoded body. The body is taken over,
// and what gzip and deflate produce is spent from budget. gzip, x-gzip and deflate are undone as
// decodeContent() undoes them; chunked by ChunkedDecoder over the bytes decoded so far, with
// its own ProtocolErrors ("Invalid chunk size: " + the line; "Server terminated connection
// prematurely" where the bytes end before the last chunk; "too many headers"), and bytes after
// its trailer section are ignored as those after a gzip member are. Before any decoding, every
// member is checked, the last listed first:
//   "unsupported transfer coding: " + member          a coding other than the four
//   "unsupported transfer coding: " + member + " (" + file + " could not be opened: " + reason
//   + ")"                                             gzip or deflate without zlib, as for
//                                                     decodeContent()
// and then the bodies fail as in decodeContent(). An empty body is returned as it is.
SCRAPER_API std::string decodeTransfer(std::span<const std::string> codings, std::string body,
                                       DecodingBudget& budget,
                                       ZlibLoader& zlibLoader = processZlib());

// Undoes the content codings listed in contentEncodingValues (every Content-Encoding line, in
// arrival order) on body, the last listed first, and returns the decoded body. The body is
// taken over: each coding's input is released once its output is complete. What the codings
// produce is spent from budget, which a response's transfer codings may have spent from before.
//
//   gzip, x-gzip  a gzip file: one or more members back to back; bytes after a member that do
//                 not start another member are ignored, as browsers ignore them.
//   deflate       a zlib stream, or raw deflate data when the first two bytes are not a zlib
//                 header (as some servers send it and browsers accept it); bytes after the end
//                 of the data are ignored.
//
// An empty body is returned as it is whatever its codings, since there is nothing to decode.
// zlib is opened through zlibLoader the first time a gzip or deflate body needs it. Before any
// decoding, every listed member is checked, the last listed first; failures raise ProtocolError:
//   "unsupported content coding: " + member          a coding other than the three
//   "unsupported content coding: " + member + " (" + file + " could not be opened: " + reason
//   + ")"                                            gzip or deflate without zlib (file is
//                                                    the loader's file name, "libz.so.1",
//                                                    reason its failure())
//   "truncated gzip body" / "truncated deflate body" the body ends before its compressed
//                                                    data does ("gzip" for x-gzip too)
//   "corrupt gzip body" / "corrupt deflate body"     a wrong header, block, check value or
//                                                    length, or a preset dictionary
//   "decoded body too large"                         the bytes decoded would pass what is
//                                                    left of budget; decoding stops there
// zlib running out of memory throws std::bad_alloc.
SCRAPER_API std::string decodeContent(std::span<const std::string> contentEncodingValues,
                                      std::string body, DecodingBudget& budget,
                                      ZlibLoader& zlibLoader = processZlib());

// The same for a body decoded on its own: within DecodingBudget(body.size()).
SCRAPER_API std::string decodeContent(std::span<const std::string> contentEncodingValues,
                                      std::string body, ZlibLoader& zlibLoader = processZlib());

} // namespace scraper::fetch
