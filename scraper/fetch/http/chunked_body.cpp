// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/chunked_body.h"

#include "scraper/base/ascii.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/response_head.h"

#include <algorithm>
#include <limits>

namespace scraper::fetch {

// Decodes chunked framing with a state machine that keeps its place between calls, so the input
// may be split at any byte. feed takes framing and stops where chunk data begins; the caller moves
// that data itself and reports it through feedData, which turns to the two bytes after the chunk
// once none is left. A completed size line leads to data or, for size 0, to the trailers, where a
// blank line ends the body. finish settles what the end of the stream means in the current state.
ChunkedDecoder::Step ChunkedDecoder::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (used < bytes.size()) {
        std::string_view rest = bytes.substr(used);
        switch (state_) {
        case State::sizeLine:
        case State::trailers:
            used += lines_.feed(rest);
            // The line may still be partial when the input runs out; the state moves on only once
            // it is whole.
            if (lines_.complete())
                state_ == State::sizeLine ? acceptSizeLine() : acceptTrailerLine();
            break;
        case State::dataEnd: {
            // Here remaining_ counts the bytes still to skip, so the two may arrive in separate
            // calls.
            auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(rest.size())));
            used += piece;
            remaining_ -= static_cast<std::int64_t>(piece);
            if (remaining_ == 0)
                state_ = State::sizeLine;
            break;
        }
        case State::data:
            return {used, remaining_};
        case State::done:
            return {used, 0};
        }
    }
    // An input that ends right after the size line "5" still reports 5 bytes of data to come.
    return {used, state_ == State::data ? remaining_ : 0};
}

ChunkedDecoder::Step ChunkedDecoder::feedData(std::int64_t count) noexcept {
    remaining_ -= count;
    if (remaining_ == 0) {
        state_ = State::dataEnd;
        remaining_ = 2;
    }
    return {0, state_ == State::data ? remaining_ : 0};
}

std::size_t feedInto(ChunkedDecoder& decoder, std::string_view bytes, std::string& body) {
    std::size_t used = 0;
    while (true) {
        ChunkedDecoder::Step step = decoder.feed(bytes.substr(used));
        used += step.taken;
        // The second test also keeps the loop finite: with data due but no input left, each round
        // would move 0 bytes and change nothing.
        if (step.dataNext == 0 || used == bytes.size())
            return used;
        auto data = static_cast<std::size_t>(
            std::min<std::int64_t>(step.dataNext, static_cast<std::int64_t>(bytes.size() - used)));
        body.append(bytes.substr(used, data));
        used += data;
        decoder.feedData(static_cast<std::int64_t>(data));
    }
}

StreamEnd ChunkedDecoder::finish(StreamEnd end) {
    if (end == StreamEnd::orderlyClose) {
        if (state_ != State::trailers && state_ != State::done)
            base::raise(base::ErrorMessage::chunkedCut);
        state_ = State::done;
        return end;
    }
    // The state is left alone, so complete() still tells a finished body from one cut inside a
    // chunk.
    if (state_ != State::sizeLine && state_ != State::trailers)
        return StreamEnd::orderlyClose;
    StreamEnd meaning = lines_.finish(end);
    if (meaning == StreamEnd::failedRead)
        state_ == State::sizeLine ? acceptSizeLine() : acceptTrailerLine();
    return meaning;
}

void ChunkedDecoder::acceptTrailerLine() {
    const std::string& line = lines_.line();
    bool blank = line == "\r\n";
    // The blank line is held as "\r\n" itself, so it counts 2 and not its size plus 2.
    headBytes_ += blank ? 2 : line.size() + 2;
    lines_.next();
    if (headBytes_ > maxHeadBytes)
        base::raise(base::ErrorMessage::tooManyHeaders);
    if (blank)
        state_ = State::done;
}

void ChunkedDecoder::acceptSizeLine() {
    TRACE_PROC("acceptSizeLine");
    std::string line = lines_.takeLine();
    lines_.next();
    // A size beyond the signed 64-bit range is no size: wrapped around, it could come out as
    // 0 or less and pass for the last chunk of a body that is cut short.
    std::int64_t size = 0;
    std::string_view digits = line;
    // Spaces and tabs may come between the size and its extensions, and nowhere else.
    if (std::size_t extensions = digits.find(';'); extensions != std::string_view::npos) {
        digits = digits.substr(0, extensions);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
    }
    // A size needs a digit: an empty line or a bare extension would pass for the last chunk.
    if (digits.empty())
        base::raise(base::ErrorMessage::invalidChunkSize, {line});
    for (char c : digits) {
        int digit = base::hexDigitValue(c);
        // Tested before multiplying, so size cannot overflow: 7fffffffffffffff passes, while
        // 8000000000000000 is refused at its last digit.
        if (digit < 0 || size > (std::numeric_limits<std::int64_t>::max() - digit) / 16)
            base::raise(base::ErrorMessage::invalidChunkSize, {line});
        size = size * 16 + digit;
    }
    // Tested by value, so "000" is a last chunk just as "0" is.
    if (size == 0) {
        state_ = State::trailers;
    } else {
        state_ = State::data;
        remaining_ = size;
    }
}

} // namespace scraper::fetch
