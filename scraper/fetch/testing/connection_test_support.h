// SPDX-License-Identifier: Apache-2.0
// Reading a connection the simple ways its tests read it: a number of bytes, or one line.
#pragma once

#include "scraper/fetch/net/connection.h"

#include <cstddef>
#include <string>

namespace scraper::fetch::testing {

// Up to size bytes: fewer only when the peer closed, "" when it had closed already. A peer
// reset counts as closed. Other failures raise OSError or SslError.
std::string recv(Connection& connection, std::size_t size);

// One line without its terminator (CR LF, LF or a lone CR). An empty line is given as "\r\n";
// "" means the peer closed (bytes of an unterminated last line are dropped). A line longer than
// maxLength is cut after maxLength + 1 bytes and the rest comes as the next line. A CR that the
// stream ends right after is a read failure: it raises (OSError "No valid socket error code
// available" on a plain connection).
std::string recvLine(Connection& connection, std::size_t maxLength);

} // namespace scraper::fetch::testing
