// SPDX-License-Identifier: Apache-2.0
// The response reader over a connection whose peer sends the fuzz input and closes: a
// socketpair in this process, fed by fuzz::DescriptorFeed, so no network is involved. Failures
// are data; a crash, a hang or a body larger than what was sent is a finding.
//
// The first byte picks the reader (its value modulo 4): '0' parseResponse with a body, '1'
// parseResponse without one, '2' parseChunks alone, '3' parseResponse with a body again and
// again, as responses follow each other on a kept-alive connection. The rest is what the peer
// sends.
#include "fuzz/support.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/http_headers.h"
#include "scraper/fetch/socket.h"
#include "scraper/fetch/tls_context.h"
#include "scraper/fetch/uri.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// Responses read from one connection in the kept-alive mode; each takes at least one byte.
constexpr int maxResponses = 8;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// What is done with a response read whole: its status code, its redirect target and its body.
void use(scraper::fetch::Response& response, std::size_t sent) {
    require(response.body.size() <= sent);
    try {
        scraper::fetch::getNewLocation(scraper::fetch::parseUri("http://h:1/p?q#a"),
                                       response.headers);
    } catch (const scraper::base::Error&) {
    }
    try {
        scraper::fetch::responseContent(response);
    } catch (const scraper::base::Error&) {
    }
}

// Plain connections never touch the context.
scraper::fetch::HttpClient unconnectedClient() {
    static scraper::fetch::TlsContext context{nullptr};
    return scraper::fetch::HttpClient(std::string(scraper::fetch::defaultUserAgent), 5, context,
                                      nullptr);
}

void run(unsigned mode, std::string_view peerBytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    fuzz::DescriptorFeed feed(ends[1], peerBytes);
    scraper::fetch::HttpClient client = unconnectedClient();
    client.adoptConnection(scraper::fetch::Socket::adopt(ends[0]),
                           scraper::fetch::parseUri("http://h/"));
    std::string chunks;
    try {
        switch (mode) {
        case 0:
        case 1: {
            scraper::fetch::Response response = client.parseResponse(mode == 0);
            use(response, peerBytes.size());
            break;
        }
        case 2:
            client.parseChunks(chunks);
            require(chunks.size() <= peerBytes.size());
            break;
        case 3:
            for (int i = 0; i < maxResponses && client.isConnected(); ++i) {
                scraper::fetch::Response response = client.parseResponse(true);
                use(response, peerBytes.size());
            }
            break;
        }
    } catch (const scraper::base::Error&) {
    }
    // The feed's destructor waits for its writer, which stops once this end is closed.
    client.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    run(static_cast<unsigned char>(input[0]) % 4u, input.substr(1));
    return 0;
}
