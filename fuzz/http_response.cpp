// The response reader over a connection whose peer sends the fuzz input and closes: a
// socketpair in this process, fed by fuzz::DescriptorFeed, so no network is involved. Failures
// are data; a crash, a hang or a body larger than what was sent is a finding.
//
// The first byte picks the reader (its value modulo 4): '0' parseResponse with a body, '1'
// parseResponse without one, '2' parseChunks alone, '3' parseResponse with a body again and
// again, as responses follow each other on a kept-alive connection. The rest is what the peer
// sends.
#include "fetch/http_client.h"
#include "fetch/http_headers.h"
#include "fetch/socket.h"
#include "fetch/uri.h"
#include "fuzz/support.h"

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
void use(fetch::Response& response, std::size_t sent) {
    require(response.bodyStream != nullptr && response.bodyStream->size() <= sent);
    try {
        fetch::getNewLocation(fetch::parseUri("http://h:1/p?q#a"), response.headers);
    } catch (const base::Error&) {
    }
    try {
        fetch::responseContent(response);
    } catch (const base::Error&) {
    }
}

void run(unsigned mode, std::string_view peerBytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    fuzz::DescriptorFeed feed(ends[1], peerBytes);
    fetch::HttpClient client;
    client.socket = fetch::Socket::adopt(ends[0]);
    client.connected = true;
    client.headers = fetch::newHttpHeaders();
    client.bodyStream = std::make_shared<std::string>();
    try {
        switch (mode) {
        case 0:
        case 1: {
            fetch::Response response = fetch::parseResponse(client, mode == 0);
            use(response, peerBytes.size());
            break;
        }
        case 2:
            fetch::parseChunks(client);
            require(client.bodyStream->size() <= peerBytes.size());
            break;
        case 3:
            for (int i = 0; i < maxResponses && client.connected; ++i) {
                fetch::Response response = fetch::parseResponse(client, true);
                use(response, peerBytes.size());
            }
            break;
        }
    } catch (const base::Error&) {
    }
    fetch::close(client);
    // The feed's destructor waits for its writer, which stops once this end is closed.
    client.socket.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    run(static_cast<unsigned char>(input[0]) % 4u, input.substr(1));
    return 0;
}
