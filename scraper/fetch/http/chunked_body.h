// SPDX-License-Identifier: Apache-2.0
// The chunked transfer coding decoded from bytes as they arrive, without knowing where they
// come from.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/line_splitter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scraper::fetch {

// Decodes a chunked body the way a push parser does: each call takes what it can, appends the
// chunks' data to the body and says how much it took. A chunk-size line is one or more
// hexadecimal digits, then, before a ";" that starts extensions (which are ignored), any spaces
// and tabs. After each chunk's data two bytes are skipped without being looked at. After the
// last chunk (size 0) the trailer lines are read up to the empty line and dropped; they count
// toward the head limit with the head before them. A size line with any other byte, or without
// a digit (empty, or an extension alone), raises ProtocolError "Invalid chunk size: " + the
// line, as does a size beyond the signed 64-bit range; trailer lines beyond the limit raise
// ProtocolError "too many headers".
class SCRAPER_API ChunkedDecoder {
public:
    // headBytes: what the response's head took, as the limit counts it.
    explicit ChunkedDecoder(std::size_t headBytes = 0)
        : lines_(maxSizeLineLength), headBytes_(headBytes) {}

    // Takes bytes, appending the data they carry to body: the count taken. Without a body it
    // stops where a chunk's data starts, for a reader that puts the data into the body itself
    // and reports it with dataReceived.
    std::size_t feed(std::string_view bytes, std::string* body);

    // Whether the last chunk has been read with the trailer section after it.
    bool complete() const noexcept { return state_ == State::done; }

    // Data bytes of the current chunk still to come.
    std::int64_t dataRemaining() const noexcept { return state_ == State::data ? remaining_ : 0; }
    void dataReceived(std::int64_t count) noexcept;

    // Whether the last byte taken was a CR that may be followed by its LF.
    bool awaitingLineFeed() const noexcept { return lines_.awaitingLineFeed(); }
    bool linePending() const noexcept { return lines_.linePending(); }

    // Ends the size line at its CR, for a stream that failed right after it but did not close.
    void endLineHere();

    // The end of the stream: nothing is wrong after the last chunk, trailer lines or not;
    // anywhere before, ProtocolError "Server terminated connection prematurely".
    void finish();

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

} // namespace scraper::fetch
