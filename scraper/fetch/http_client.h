// SPDX-License-Identifier: Apache-2.0
// The HTTP/1.1 client: one GET with redirects, the response framing and the status check.
#pragma once

#include "scraper/base/error.h"
#include "scraper/base/export.h"
#include "scraper/fetch/http_headers.h"
#include "scraper/fetch/socket.h"
#include "scraper/fetch/uri.h"
#include "scraper/version.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scraper::fetch {

class TlsContext;

// The product token sent as the user agent.
inline constexpr std::string_view defaultUserAgent = scraper::userAgent;

// Longest response line, in bytes, before the connection cuts it.
inline constexpr std::size_t maxLineLength = 1'000'000;

// Most distinct header names a response head may carry.
inline constexpr std::size_t maxHeaderNames = 10'000;

// Most bytes a response head may take, from the status line to the blank line, each line
// counted with a CR LF end.
inline constexpr std::size_t maxHeadBytes = std::size_t{64} << 20;

// Largest piece a body is read in. Pieces are asked of the connection, which reads them in steps
// as the data arrives, so a large piece costs nothing until its bytes come.
inline constexpr std::int64_t bodyPieceSize = 1 << 20;

// Most bytes reserved for a body on the word of its Content-Length: a server's figure is no
// reason to take more memory than that before the bytes come.
inline constexpr std::int64_t maxBodyReserve = std::int64_t{64} << 20;

// One response.
struct Response {
    std::string version; // "1.0" or "1.1"
    std::string status;  // what follows the version, e.g. "404 Not Found"
    HttpHeaders headers; // lowercase keys
    std::string body;
};

// How a client is set up. Every member has a default initializer, so designated initializers
// name only what differs, without a missing-initializer warning:
//     HttpClient client({.maxRedirects = 2, .timeLimit = std::chrono::milliseconds(300)});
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
    // The limit on connecting to each address, on each TLS handshake and on each wait for data
    // or for room to send data; when it passes, TimeoutError "timed out after <limit> ms " and
    // what was waited for: "connecting to <host> port <port>", "waiting for the TLS
    // handshake", "waiting for data" or "waiting to send data". None (or a negative limit):
    // every call blocks until it completes or fails. Name resolution has no limit.
    std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
    // Headers sent with every request; the client keeps this reference. Null: an empty table.
    std::shared_ptr<HttpHeaders> headers = nullptr;
};

// The client owns its one connection, made for the first request and kept while the server
// keeps it open. It is move-only. Its TLS context must outlive it.
class SCRAPER_API HttpClient {
public:
    // A client set up as options say.
    explicit HttpClient(HttpClientOptions options);

    // The client keeps its own reference to the header table, a new one when none is given, and
    // uses sslContext for every https connection. No time limit.
    HttpClient(std::string userAgent, int maxRedirects, TlsContext& sslContext,
               std::shared_ptr<HttpHeaders> headers);

    // Fetches the URL text with GET, following redirects, and returns the final body.
    // Raises AssertionDefect for a URL with CR or LF (nothing is sent), ValueError for a URL
    // without scheme or a bad port, ProtocolError for a malformed or cut response,
    // HttpRequestError with the status text for a final status from 400 to 599, TimeoutError
    // when a time limit passes (see HttpClientOptions), and what the connection layer raises
    // (OSError, IOError, SslError). After a failure the next request makes a new connection;
    // a TimeoutError drops the stalled one at once, without a close notify.
    std::string getContent(std::string_view url);

    // GET of the URL text with redirects; the final response.
    Response get(std::string_view url);

    // One request with redirects. A 301, 302 or 303 turns every method but HEAD into GET
    // without body; 307 and 308 repeat method and body. perRequestHeaders, when given, override
    // the client's.
    Response request(std::string_view url, std::string_view method, std::string_view body = {},
                     const HttpHeaders* perRequestHeaders = nullptr);

    // One request and its response, no redirects. When the server closes a kept connection
    // before any byte of the answer, the request goes once more on a new connection.
    Response requestAux(const Uri& url, std::string_view method, std::string_view body,
                        const HttpHeaders* perRequestHeaders);

    // Makes the connection for the URL, or keeps the open one when hostname, scheme and port
    // texts all equal those of the last connection. "https" (any case) is TLS, any other scheme
    // plain TCP. Before dialing: ValueError "invalid byte in host name: 0x" + two hex digits for
    // a host with a byte from 0x00 to 0x20 or 0x7F, and "port out of range: " + the port text
    // for a port outside 0 .. 65535. A failed TLS set-up closes the new socket and raises its
    // error again.
    void newConnection(const Uri& url);

    // Takes socket as the open connection made for url, so that a request to url reuses it
    // (for tests and fuzzing: a connection to a scripted peer).
    void adoptConnection(Socket socket, const Uri& url);

    // Reads a status line and header lines up to the blank line, then the body unless getBody
    // is false or the status is 204. A head with more than maxHeaderNames distinct names or
    // more than maxHeadBytes raises ProtocolError "too many headers". An HTTP/1.0 response
    // without "Connection: keep-alive" closes the connection after it.
    Response parseResponse(bool getBody);

    // Reads a chunked body, appending it to body. Trailer lines are not read.
    void parseChunks(std::string& body);

    // Closes the connection if one is open.
    void close();

    // Whether a connection is open, for the next request to reuse.
    bool isConnected() const noexcept { return connected_; }

private:
    bool keepsConnection(const Uri& url) const;
    // Keeps the connection that error interrupted from serving another request.
    void dropFailedConnection(const base::Error& error) noexcept;
    void sendRequest(std::string_view head, std::string_view body);
    // Reads the body that the headers frame, appending it to body: chunked, Content-Length, or
    // up to the close.
    void parseBody(std::string& body, const HttpHeaders& headers, std::string_view version);
    // Reads up to size bytes in pieces of at most bodyPieceSize, appending them to body unless
    // it is null. Closes the client when the peer has closed. Returns the count read.
    std::int64_t recvFull(std::string* body, std::int64_t size);

    // Set while a connection is open; a failed close notify still clears it, so that no
    // half-open client is left behind.
    bool connected_ = false;
    // Set when an exchange failed on the open connection: it is not reused.
    bool broken_ = false;
    std::optional<Socket> socket_; // none until the first connection
    Uri currentUrl_;               // the URL of the last connection made; decides reuse
    std::shared_ptr<HttpHeaders> headers_;
    int maxRedirects_;
    std::string userAgent_;
    TlsContext* sslContext_; // null: the default context
    int timeLimitMs_;        // negative: none
};

// Makes the client with these settings in this order. There is no proxy support, so the proxy
// is always std::nullopt; timeout is the time limit in milliseconds (see HttpClientOptions),
// -1 (any negative value) for none.
SCRAPER_API HttpClient newHttpClient(std::string userAgent, int maxRedirects,
                                     TlsContext& sslContext, std::nullopt_t proxy, int timeout,
                                     std::shared_ptr<HttpHeaders> headers);

// Makes the client as options say.
SCRAPER_API HttpClient newHttpClient(HttpClientOptions options);

// The request head: request line (bytes 0x00 to 0x20 and 0x7F of path and query percent-encoded),
// Host (brackets kept for an IPv6 literal, port as typed) and Connection unless the table has
// them, every table line, and the blank line.
SCRAPER_API std::string generateHeaders(const Uri& url, std::string_view method,
                                        const HttpHeaders& headers);

// The status code: the first three characters of the status text. IndexDefect when it is
// shorter, ValueError when they are no integer, RangeDefect outside 0 .. 599.
SCRAPER_API int code(const Response& response);

// The URL a redirect goes to: the Location value, where one without host but with a path keeps
// the previous scheme, user fields, host and port. ProtocolError without Location.
SCRAPER_API Uri getNewLocation(const Uri& lastUrl, const HttpHeaders& headers);

// The body text; HttpRequestError with the status text for a status from 400 to 599.
SCRAPER_API std::string responseContent(const Response& response);

// The same, handing the body over instead of copying it.
SCRAPER_API std::string responseContent(Response&& response);

} // namespace scraper::fetch
