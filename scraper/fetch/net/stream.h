// SPDX-License-Identifier: Apache-2.0
// The byte stream under a connection: a TCP connection, a TLS session over one, or in tests a
// script in memory. Reads and writes are single calls that give their result as the system
// calls do; the stream alone knows what a failed result means and raises its error.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/net/time_limit.h"

#include <cerrno>
#include <cstddef>

namespace scraper::fetch {

class SCRAPER_API Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    // One read of up to size bytes: the count, 0 at the end of the stream, negative on failure.
    // The caller clears errno before; a failure leaves its error number there.
    virtual long read(char* destination, std::size_t size) = 0;

    // One write of up to size bytes: the count written, or 0 or less on failure, which leaves
    // its error number in errno.
    virtual long write(const char* data, std::size_t size) = 0;

    // Raises the error that a failed read or write (result, with errorNumber) stands for;
    // returns for a disconnection and for a result above 0.
    virtual void socketError(long result, int errorNumber) = 0;

    // Raises unless the read that gave result (0 or less, with errorNumber) met an orderly end:
    // a close (FIN) on a plain connection, a close notify over TLS.
    virtual void requireOrderlyEnd(long result, int errorNumber) = 0;

    // Ends the stream and releases what it holds, even when ending it in order fails and raises.
    virtual void close() = 0;

    virtual bool isOpen() const noexcept = 0;

    // Replaces the time limits of the stream's waits, as a request over a kept connection
    // starts or ends (TcpStream::setTimeLimit). A stream with no waits of its own (one in
    // memory) has no limits to replace: by default nothing happens.
    virtual void setTimeLimit(const TimeLimit& limit) { static_cast<void>(limit); }

    // Whether the stream runs a TLS session.
    virtual bool isTls() const noexcept { return false; }
};

// EPIPE, ECONNRESET and ENETRESET mean the peer went away: a read sees the end of the stream
// and a write just stops.
inline bool isDisconnection(int errorNumber) {
    return errorNumber == EPIPE || errorNumber == ECONNRESET || errorNumber == ENETRESET;
}

} // namespace scraper::fetch
