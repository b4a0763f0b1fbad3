// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/testing/connection_test_support.h"

#include "scraper/base/frame.h"
#include "scraper/fetch/http/line_splitter.h"

namespace scraper::fetch::testing {

std::string recv(Connection& connection, std::size_t size) {
    std::string data;
    connection.recvInto(data, size);
    return data;
}

// Feeds a splitter of its own, one read at a time, until it holds a whole line.
std::string recvLine(Connection& connection, std::size_t maxLength) {
    TRACE_PROC("recvLine");
    LineSplitter lines(maxLength);
    while (!lines.complete()) {
        TRACE_LINE();
        // The stream ended first: the part collected so far is discarded with the splitter.
        if (!connection.feedOnce(lines))
            return {};
    }
    return lines.takeLine();
}

} // namespace scraper::fetch::testing
