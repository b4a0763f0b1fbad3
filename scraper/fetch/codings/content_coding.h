// SPDX-License-Identifier: Apache-2.0
// The codings of a response body undone once the body is read: the transfer and content codings
// (gzip, deflate, and chunked inside other transfer codings), all within one decoding budget.
// Pure functions over header values and bytes; the caller reads the connection. How the lists
// are read is in coding_names.h, how the transfer codings frame a body in body_framing.h.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/codings/zlib_library.h"
#include "scraper/fetch/http/decoding_budget.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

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
//                                                    reason its reason())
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
