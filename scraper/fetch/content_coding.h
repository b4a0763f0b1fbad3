// SPDX-License-Identifier: Apache-2.0
// The codings of a response body: which transfer codings frame it, and undoing the content
// codings (gzip, deflate) once the body is read. Pure functions over header values and bytes;
// the caller reads the connection.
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
    // decodeContent() ahead of the Content-Encoding values. For chunked, the members before
    // the last chunked; for untilClose, every member when none is chunked, and none when a
    // chunked stands before other codings, since such a body cannot be undone.
    std::vector<std::string> codings;
};

// Reads the Transfer-Encoding values (every line of the header, in arrival order). A member
// other than chunked, gzip, x-gzip, deflate and identity raises ProtocolError "unsupported
// transfer coding: " + the member as sent; so does a chunked before a last chunked (chunked
// twice), naming the earlier one.
SCRAPER_API TransferCodings
classifyTransferEncoding(std::span<const std::string> transferEncodingValues);

// The largest decoded body for a received body of receivedSize bytes: 64 times that, at least
// 64 MiB.
SCRAPER_API std::size_t decodedSizeLimit(std::size_t receivedSize) noexcept;

// Undoes the content codings listed in contentEncodingValues (every Content-Encoding line, in
// arrival order) on body, the last listed first, and returns the decoded body. The body is
// taken over: each coding's input is released once its output is complete.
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
//   "decoded body too large"                         the bytes decoded, summed over all the
//                                                    codings, pass decodedSizeLimit() of the
//                                                    body as received; decoding stops there
// zlib running out of memory throws std::bad_alloc.
SCRAPER_API std::string decodeContent(std::span<const std::string> contentEncodingValues,
                                      std::string body, ZlibLoader& zlibLoader = processZlib());

} // namespace scraper::fetch
