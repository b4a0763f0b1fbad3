// SPDX-License-Identifier: Apache-2.0
// How the bytes under a parser ended, as the connection tells the parser, which decides what
// that means for what it was reading.
#pragma once

#include "scraper/base/export.h"

namespace scraper::fetch {

enum class StreamEnd {
    // The peer closed the stream in order, or went away: no byte will come.
    orderlyClose,
    // The stream ended right after a CR: for a parser whose line that CR may end, the line end
    // is cut in two, and the stream reports the end as a failed read.
    cutAfterCr,
    // A read failed, and the stream neither raised for it nor took it for a disconnection: a
    // line in progress ends where it stands.
    failedRead,
};

} // namespace scraper::fetch
