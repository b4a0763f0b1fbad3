// SPDX-License-Identifier: Apache-2.0
// The chunked transfer coding decoded from bytes as they arrive, without knowing where they
// come from.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/line_splitter.h"
#include "scraper/fetch/http/stream_end.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scraper::fetch {

// Decodes a chunked body the way a push parser does: each call takes what it can of the framing
// and says how much it took and how much chunk data comes next, for the reader to put into the
// body. A
// chunk-size line is one or more hexadecimal digits, then, before a ";" that starts extensions
// (which are ignored), any spaces and tabs. After each chunk's data two bytes are skipped without
// being looked at. After the last chunk (size 0) the trailer lines are read up to the empty line
// and dropped; they count toward the head limit with the head before them. A size line with any
// other byte, or without a digit (empty, or an extension alone), raises ProtocolError "Invalid
// chunk size: " + the line, as does a size beyond the signed 64-bit range; trailer lines beyond the
// limit raise ProtocolError "too many headers".
class SCRAPER_API ChunkedDecoder {
public:
    // headBytes: what the response's head took, as the limit counts it.
    explicit ChunkedDecoder(std::size_t headBytes = 0)
        : lines_(maxSizeLineLength), headBytes_(headBytes) {}

    // What a step of decoding did.
    struct Step {
        std::size_t taken;     // bytes of the input taken
        std::int64_t dataNext; // bytes of chunk data that come right after them (0: none)
    };

    // Takes the framing in bytes (size lines, the two bytes after each chunk's data, trailer
    // lines) up to where chunk data starts or the bytes end. Where data starts, dataNext says how
    // many of the bytes that follow are data: the reader moves them into the body itself, from
    // these bytes or straight from its source, and hands them over with feedData.
    Step feed(std::string_view bytes);

    // Counts count bytes of chunk data that the reader moved into the body: at most the
    // dataNext of the step before. The step's dataNext is the data still to come.
    Step feedData(std::int64_t count) noexcept;

    // Whether the last chunk has been read with the trailer section after it.
    bool complete() const noexcept { return state_ == State::done; }

    // The bytes ended as end says; what that means for the body: an orderly close raises
    // ProtocolError "Server terminated connection prematurely" anywhere before the last chunk,
    // and completes the body after it, trailer lines or not; inside a size or trailer line, a cut
    // after a CR stays StreamEnd::cutAfterCr, for the stream to report, and a failed read ends
    // the line there and reads it (StreamEnd::failedRead, decoding goes on); anything else gives
    // StreamEnd::orderlyClose.
    StreamEnd finish(StreamEnd end);

private:
    static constexpr std::size_t maxSizeLineLength = 1'000'000;

    enum class State { sizeLine, data, dataEnd, trailers, done };

    void acceptSizeLine();
    void acceptTrailerLine();

    LineSplitter lines_;
    State state_ = State::sizeLine;
    std::int64_t remaining_ = 0; // data bytes, or end bytes to skip
    std::size_t headBytes_;
};

// Feeds bytes held in memory to decoder, appending the chunk data among them to body: the count
// taken, all of bytes unless the body's last chunk and trailers end inside them.
SCRAPER_API std::size_t feedInto(ChunkedDecoder& decoder, std::string_view bytes,
                                 std::string& body);

} // namespace scraper::fetch
