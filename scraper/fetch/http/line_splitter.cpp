// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/line_splitter.h"

#include <algorithm>

namespace scraper::fetch {

void LineSplitter::finishLine() {
    if (line_.empty())
        line_ = "\r\n";
    complete_ = true;
}

StreamEnd LineSplitter::finish(StreamEnd end) noexcept {
    switch (end) {
    case StreamEnd::orderlyClose:
        break;
    case StreamEnd::cutAfterCr:
        if (afterCr_)
            return StreamEnd::cutAfterCr;
        break;
    case StreamEnd::failedRead:
        if (afterCr_ || !line_.empty()) {
            // Ended where it stands: a CR alone gives an empty line, not "\r\n".
            afterCr_ = false;
            complete_ = true;
            return StreamEnd::failedRead;
        }
        break;
    }
    return StreamEnd::orderlyClose;
}

std::size_t LineSplitter::feed(std::string_view bytes) {
    std::size_t used = 0;
    if (complete_)
        return 0;
    if (afterCr_) {
        if (bytes.empty())
            return 0;
        afterCr_ = false;
        if (bytes[0] == '\n')
            used = 1;
        finishLine();
        return used;
    }
    // The bytes up to the next end, or up to the cut, are appended in one piece.
    std::size_t room = maxLength_ + 1 - line_.size();
    std::string_view window = bytes.substr(0, room);
    std::size_t end = window.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        line_.append(window);
        if (line_.size() > maxLength_)
            complete_ = true;
        return window.size();
    }
    line_.append(window.substr(0, end));
    used = end + 1;
    if (window[end] == '\n') {
        finishLine();
        return used;
    }
    if (used < bytes.size()) {
        if (bytes[used] == '\n')
            ++used;
        finishLine();
        return used;
    }
    afterCr_ = true;
    return used;
}

} // namespace scraper::fetch
