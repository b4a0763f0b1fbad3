// SPDX-License-Identifier: Apache-2.0
// The HTTP/1.1 client: one GET with redirects over a kept connection, the response read
// through the head parser and the chunked decoder, and the status check.
#pragma once

#include "scraper/base/error.h"
#include "scraper/base/export.h"
#include "scraper/fetch/http/body_room.h"
#include "scraper/fetch/http/http_headers.h"
#include "scraper/fetch/http/http_request.h"
#include "scraper/fetch/http/response_head.h"
#include "scraper/fetch/http/uri.h"
#include "scraper/fetch/net/connection.h"
#include "scraper/fetch/net/stream.h"
#include "scraper/fetch/net/time_limit.h"
#include "scraper/version.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scraper::fetch {

class TlsContext;

// The product token sent as the user agent.
inline constexpr std::string_view defaultUserAgent = scraper::userAgent;

// Largest piece a body is read in. Pieces are asked of the connection, which reads them in steps
// as the data arrives, so a large piece costs nothing until its bytes come.
inline constexpr std::int64_t bodyPieceSize = 1 << 20;

// Opens the byte stream of a plain connection to host and port.
using StreamOpener =
    std::function<std::unique_ptr<Stream>(std::string_view host, std::uint16_t port)>;

// How a client is set up. Every member has a default initializer, so designated initializers
// name only what differs, without a missing-initializer warning:
//     HttpClient client({.maxRedirects = 2, .timeLimit = std::chrono::milliseconds(300)});
// There is no proxy: every request goes straight to the host it names.
struct HttpClientOptions {
    // Sent as the User-Agent value unless the headers hold one; empty for none.
    std::string userAgent{defaultUserAgent};
    // Redirects followed after the first response; the response after the last is final,
    // whatever its status.
    int maxRedirects = 5;
    // The context of every https connection; it must outlive the client. Null: the shared
    // default context, loaded and made (loadTlsLibrary, getDefaultSSL) at the first https
    // connection, which then raises what they raise.
    TlsContext* tlsContext = nullptr;
    // The limit on each wait: resolving a host name, connecting to each address, each TLS
    // handshake, each wait for data or for room to send data. When it passes, TimeoutError with
    // the limit and the wait (base::ErrorMessage::timedOut, the waits in waitFor). None (or a
    // negative limit): no limit on each wait.
    std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
    // The limit on a whole request or getContent call: from its start to its final response,
    // over every hop, every connection, every name resolution, TLS handshake and wait. When it
    // passes, TimeoutError with the limit and waitFor::wholeRequest. With both limits
    // each wait ends at the nearer of its own limit and the time left of the whole, and raises
    // the message of the limit that ended it. None (or a negative limit): no such limit.
    // With neither limit every call blocks until it completes or fails, with no poll, no timer
    // and no thread: name resolution is one getaddrinfo call. With either, name resolution runs
    // in the background (getaddrinfo_a) so that the client can stop waiting for it.
    std::optional<std::chrono::milliseconds> requestTimeLimit = std::nullopt;
    // Headers sent with every request; the client keeps this reference. Null: an empty table.
    std::shared_ptr<HttpHeaders> headers = nullptr;
    // Where plain connections come from. Null: TCP connections, made with the time limits. A
    // stream given here carries http only (https needs TCP under its TLS session), and no time
    // limit reaches it; tests pass streams that play a scripted server.
    StreamOpener openStream = nullptr;
};

// The client owns its one connection, made for the first request and kept while the server
// keeps it open. It is move-only. Its TLS context must outlive it.
class SCRAPER_API HttpClient {
public:
    // A client set up as options say.
    explicit HttpClient(HttpClientOptions options);

    // Fetches the URL text with GET, following redirects, and returns the final body.
    // Raises AssertionDefect for a URL with CR or LF (nothing is sent), ValueError for a URL
    // that checkTarget rejects, ProtocolError for a malformed or cut response, HttpRequestError
    // with the status text (and the code as httpStatus()) for a final status from 400 to 599,
    // TimeoutError when a time limit passes (see HttpClientOptions), and what the connection
    // layer raises (OSError, IOError, SslError). After a failure, a standard exception such as
    // std::bad_alloc too, the next request makes a new connection; a TimeoutError drops the
    // stalled one at once, without a close notify.
    std::string getContent(std::string_view url);

    // GET of the URL text with redirects; the final response.
    Response get(std::string_view url);

    // One request with redirects. A 301, 302 or 303 turns every method but HEAD into GET
    // without body; 307 and 308 repeat method and body. A Location is read against the URL it
    // answered (resolveReference). perRequestHeaders, when given, override the client's.
    Response request(std::string_view url, std::string_view method, std::string_view body = {},
                     const HttpHeaders* perRequestHeaders = nullptr);

    // Closes the connection if one is open.
    void close();

    // Whether a connection is open, for the next request to reuse.
    bool isConnected() const noexcept { return connected_; }

private:
    // One request and its response, no redirects. When the server closes a kept connection
    // before any byte of the answer, the request goes once more on a new connection.
    Response requestAux(const Target& target, std::string_view method, std::string_view body,
                        const HttpHeaders* perRequestHeaders);
    // Keeps the open connection when hostname, scheme and port texts all equal those of the
    // last connection; else makes a new one. A failed TLS set-up closes the new connection and
    // raises its error again.
    void newConnection(const Target& target);
    bool keepsConnection(const Uri& url) const;
    // Ends the whole-request deadline: a kept connection goes back to the per-wait limit alone,
    // for what it does between requests (a close notify). Drops the connection if that fails.
    void endRequestLimit() noexcept;
    // Keeps the connection that an exception interrupted from serving another request, whatever
    // the exception: error is null for one that is not a base::Error.
    void dropFailedConnection(const base::Error* error) noexcept;
    void sendRequest(std::string_view head, std::string_view body);
    // The read loops: each feeds a parser from the connection until it is complete. Their
    // traces keep the names failure reports have always shown (parseResponse, parseBody,
    // parseChunks).
    //
    // Reads heads up to the final one (interim heads are dropped), then its body unless
    // getBody is false or the status has none. The connection is closed after a response
    // that says so, and where bytes past the response have arrived already.
    Response readResponse(bool getBody);
    // Reads the body the head frames into the response, makes its decoding budget from what
    // was read, and undoes its transfer codings within it.
    // headBytes: what the heads took, which trailer lines count with.
    void readBody(Response& response, std::size_t headBytes);
    // Reads a chunked body, chunk data straight into body.
    void readChunks(std::string& body, std::size_t headBytes);
    // Reads up to size bytes in pieces of at most bodyPieceSize, appending them to body. Closes
    // the client when the peer has closed. Returns the count read.
    std::int64_t recvFull(std::string& body, std::int64_t size);

    // Set while a connection is open; a failed close notify still clears it, so that no
    // half-open client is left behind.
    bool connected_ = false;
    // Set when an exchange failed on the open connection: it is not reused.
    bool broken_ = false;
    std::optional<Connection> connection_; // none until the first connection
    Uri currentUrl_;                       // the URL of the last connection made; decides reuse
    std::shared_ptr<HttpHeaders> headers_;
    int maxRedirects_;
    std::string userAgent_;
    TlsContext* sslContext_; // null: the default context
    int timeLimitMs_;        // each wait's; negative: none
    int requestTimeLimitMs_; // the whole request's; negative: none
    TimeLimit limit_;        // the limits new connections get: the request's while one runs
    StreamOpener openStream_;
};

// Makes the client as options say.
SCRAPER_API HttpClient newHttpClient(HttpClientOptions options);

// The URL a redirect goes to: the first Location value resolved against the previous URL
// (resolveReference). ProtocolError "location header expected" without one.
SCRAPER_API Uri getNewLocation(const Uri& lastUrl, const HttpHeaders& headers);

// The body text with its Content-Encoding undone (decodeContent), within what is left of the
// response's decoding budget (Response::decoding); HttpRequestError with the status text for a
// status from 400 to 599, before anything is decoded.
SCRAPER_API std::string responseContent(const Response& response);

// The same, handing the body over instead of copying it.
SCRAPER_API std::string responseContent(Response&& response);

} // namespace scraper::fetch
