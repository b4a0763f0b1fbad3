// SPDX-License-Identifier: Apache-2.0
// Name resolution for TCP connections: the system resolver, waited for no longer than a time
// limit allows.
#pragma once

#include "scraper/fetch/net/time_limit.h"

#include <netdb.h>

#include <memory>
#include <string>

namespace scraper::fetch {

struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// The resolver's list of addresses, in its order.
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The stream-socket TCP addresses of host and port (getaddrinfo, any family, no flags). Raises
// OSError when resolution fails: the text of the error number the resolver left (none when 0),
// then the resolver's text as additional info.
//
// Without a limit, and for a host that is an IP address (isIpAddress), this is one blocking
// getaddrinfo call and nothing else. Otherwise, under a limit, the lookup runs in the background
// (getaddrinfo_a) and the wait for it ends where limit.waitFromNow()
// says, with TimeoutError for waitFor::resolving and host for the per-wait limit,
// or the whole request's message. A lookup given up on is cancelled; one the resolver cannot
// cancel any more finishes in the background, and its memory is reclaimed by a later limited
// lookup. A limited lookup reports no error number: the resolver's thread keeps it.
AddressList resolveHost(const std::string& host, const std::string& port, const TimeLimit& limit);

} // namespace scraper::fetch
