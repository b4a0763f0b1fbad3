// SPDX-License-Identifier: Apache-2.0
// The lines of a response head and of chunk-size lines, cut out of bytes as they arrive.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/stream_end.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace scraper::fetch {

// Collects one line at a time from bytes given in any pieces. A line ends at CR LF, a lone LF
// or a lone CR; its end is not part of it, and a line that would be empty is given as "\r\n".
// A CR ends the line only once the next byte is known, since an LF there belongs to it. A line
// longer than maxLength is cut after maxLength + 1 bytes, the rest coming as the next line.
class SCRAPER_API LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLength) : maxLength_(maxLength) {}

    // Takes bytes up to the end of the current line: the count taken. When a line is complete,
    // nothing more is taken until next().
    std::size_t feed(std::string_view bytes);

    // The bytes ended as end says; what that means here: StreamEnd::cutAfterCr when a CR was
    // the last byte taken and its line waits for what follows; StreamEnd::failedRead when a
    // failed read ended a line that had bytes (a CR or more): it is complete as it stands;
    // otherwise StreamEnd::orderlyClose, the end of the bytes, an unfinished line left as it is.
    StreamEnd finish(StreamEnd end) noexcept;

    bool complete() const noexcept { return complete_; }

    // The complete line.
    const std::string& line() const noexcept { return line_; }
    // Hands the complete line over.
    std::string takeLine() noexcept { return std::move(line_); }

    // Starts the next line.
    void next() {
        line_.clear();
        complete_ = false;
    }

private:
    void finishLine();

    std::size_t maxLength_;
    std::string line_;
    bool afterCr_ = false;
    bool complete_ = false;
};

} // namespace scraper::fetch
