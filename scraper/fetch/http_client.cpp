// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http_client.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/base/memory_pages.h"
#include "scraper/fetch/decimal_integer.h"
#include "scraper/fetch/time_limit.h"
#include "scraper/fetch/tls_context.h"
#include "scraper/fetch/tls_library.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>

namespace scraper::fetch {
namespace {

// Characters 9 to 13 and the space.
bool isWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view stripWhitespace(std::string_view text) {
    while (!text.empty() && isWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool containsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The space, the control bytes and DEL: a request line or a host name cannot carry them as they
// are.
bool isSpaceOrControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Two upper-case hexadecimal digits.
std::string hexByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return {base::upperHexDigit(byte >> 4), base::upperHexDigit(byte)};
}

// A path or query as the request line carries it. A space would end the target early and a
// control byte may be read as a line end, so those bytes go percent-encoded; the rest as typed.
void appendTarget(std::string& head, std::string_view text) {
    for (char c : text) {
        if (isSpaceOrControl(c)) {
            head += '%';
            head += hexByte(c);
        } else {
            head += c;
        }
    }
}

// The resolver and SNI read the host only up to a zero byte, while the certificate check reads
// it whole, so a host with such bytes could be checked against another name than it connects to.
void checkHostName(std::string_view host) {
    TRACE_PROC("checkHostName");
    auto bad = std::find_if(host.begin(), host.end(), isSpaceOrControl);
    if (bad != host.end())
        base::raise("ValueError", "invalid byte in host name: 0x" + hexByte(*bad));
}

// An HTTP/1.0 server closes the connection after its response unless it says otherwise, often
// without announcing it.
bool endsConnection(const Response& response) {
    return response.version == "1.0" &&
           !base::equalsIgnoringCase(response.headers.firstValue("Connection"), "keep-alive");
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "HTTP/1.1 200 OK": the version, then the status after any whitespace.
void parseStatusLine(std::string_view line, Response& response) {
    TRACE_PROC("parseStatusLine");
    if (line.size() < 5 || !base::equalsIgnoringCase(line.substr(0, 5), "HTTP/")) {
        std::string message = "invalid http version, `";
        message += line;
        message += '`';
        base::raise("ProtocolError", std::move(message));
    }
    std::string_view version = line.substr(5, 3);
    if (version != "1.1" && version != "1.0")
        base::raise("ProtocolError", "unsupported http version");
    response.version = version;
    std::string_view rest = line.substr(8);
    while (!rest.empty() && isWhitespace(rest.front()))
        rest.remove_prefix(1);
    response.status = rest;
}

// "Name: value": the name as sent, the value without surrounding whitespace.
void parseHeaderLine(std::string_view line, HttpHeaders& headers) {
    TRACE_PROC("parseHeaderLine");
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        base::raise("ProtocolError", "invalid headers");
    headers.add(line.substr(0, colon), stripWhitespace(line.substr(colon + 1)));
    if (headers.len() > maxHeaderNames)
        base::raise("ProtocolError", "too many headers");
}

// HttpRequestError with the status text for a status from 400 to 599.
void checkStatus(const Response& response) {
    int status = code(response);
    if (status >= 400 && status <= 599)
        base::raise("HttpRequestError", response.status);
}

} // namespace

namespace {

// Milliseconds as the streams take them: negative for none, at most INT_MAX.
int timeLimitMs(const std::optional<std::chrono::milliseconds>& limit) {
    if (!limit || limit->count() < 0)
        return noTimeLimit;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit->count(), INT_MAX));
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : headers_(options.headers ? std::move(options.headers) : newHttpHeaders()),
      maxRedirects_(options.maxRedirects), userAgent_(std::move(options.userAgent)),
      sslContext_(options.tlsContext), timeLimitMs_(timeLimitMs(options.timeLimit)) {}

HttpClient::HttpClient(std::string userAgent, int maxRedirects, TlsContext& sslContext,
                       std::shared_ptr<HttpHeaders> headers)
    : HttpClient(HttpClientOptions{.userAgent = std::move(userAgent),
                                   .maxRedirects = maxRedirects,
                                   .tlsContext = &sslContext,
                                   .headers = std::move(headers)}) {}

HttpClient newHttpClient(std::string userAgent, int maxRedirects, TlsContext& sslContext,
                         std::nullopt_t, int timeout, std::shared_ptr<HttpHeaders> headers) {
    TRACE_PROC("newHttpClient");
    // The tool's -1 means no limit, and then no connection ever polls.
    std::optional<std::chrono::milliseconds> limit;
    if (timeout >= 0)
        limit = std::chrono::milliseconds(timeout);
    return HttpClient(HttpClientOptions{.userAgent = std::move(userAgent),
                                        .maxRedirects = maxRedirects,
                                        .tlsContext = &sslContext,
                                        .timeLimit = limit,
                                        .headers = std::move(headers)});
}

HttpClient newHttpClient(HttpClientOptions options) {
    return HttpClient(std::move(options));
}

std::string HttpClient::getContent(std::string_view url) {
    TRACE_PROC("getContent");
    BASE_ASSERT(!containsLineBreak(url), "url shouldn't contain any newline characters");
    TRACE_LINE();
    Response response = get(url);
    // A page may be as large as memory allows: it is handed over, not copied.
    TRACE_LINE();
    return responseContent(std::move(response));
}

Response HttpClient::get(std::string_view url) {
    TRACE_PROC("get");
    TRACE_LINE();
    return request(url, "GET");
}

Response HttpClient::request(std::string_view url, std::string_view method, std::string_view body,
                             const HttpHeaders* perRequestHeaders) {
    TRACE_PROC("request");
    Uri lastUrl = parseUri(url);
    std::string currentMethod(method);
    std::string currentBody(body);
    TRACE_LINE();
    Response response = requestAux(lastUrl, currentMethod, currentBody, perRequestHeaders);
    for (int i = 1; i <= maxRedirects_; ++i) {
        TRACE_LINE();
        int status = code(response);
        if (!isRedirect(status))
            break;
        TRACE_LINE();
        Uri nextUrl = getNewLocation(lastUrl, response.headers);
        if (status == 301 || status == 302 || status == 303) {
            if (currentMethod != "HEAD")
                currentMethod = "GET";
            currentBody.clear();
        }
        TRACE_LINE();
        response = requestAux(nextUrl, currentMethod, currentBody, perRequestHeaders);
        lastUrl = std::move(nextUrl);
    }
    return response;
}

Response HttpClient::requestAux(const Uri& url, std::string_view method, std::string_view body,
                                const HttpHeaders* perRequestHeaders) {
    TRACE_PROC("requestAux");
    if (url.scheme.empty())
        base::raise("ValueError", "No uri scheme supplied.");
    bool reused = keepsConnection(url);
    TRACE_LINE();
    newConnection(url);

    HttpHeaders headers;
    for (const auto& [key, values] : *headers_) {
        for (std::string_view value : values)
            headers.add(key, value);
    }
    if (perRequestHeaders != nullptr) {
        for (const auto& [key, values] : *perRequestHeaders) {
            headers.del(key);
            for (std::string_view value : values)
                headers.add(key, value);
        }
    }
    if (!headers.hasKey("Content-Length")) {
        if (!body.empty())
            headers.set("Content-Length", std::to_string(body.size()));
        else if (method != "GET" && method != "HEAD")
            headers.set("Content-Length", "0");
    }
    if (!headers.hasKey("user-agent") && !userAgent_.empty())
        headers.set("User-Agent", userAgent_);

    std::string head = generateHeaders(url, method, headers);
    try {
        TRACE_LINE();
        sendRequest(head, body);
        // A kept-alive connection may have been dropped by the server while it lay idle:
        // nothing of the request was answered, so it goes once more on a new connection.
        if (reused && !socket_->awaitInput()) {
            TRACE_LINE();
            close();
            TRACE_LINE();
            newConnection(url);
            TRACE_LINE();
            sendRequest(head, body);
        }
        bool readBody = method != "HEAD" && method != "CONNECT";
        TRACE_LINE();
        return parseResponse(readBody);
    } catch (base::Error& error) {
        TRACE_LINE();
        dropFailedConnection(error);
        base::reraise(error);
    }
}

void HttpClient::dropFailedConnection(const base::Error& error) noexcept {
    // Whatever is left of the exchange may still arrive: the next request must not read it.
    broken_ = true;
    // A peer that stalled would stall a close notify as well.
    if (error.kind() == "TimeoutError") {
        connected_ = false;
        socket_.reset();
    }
}

// Whether the open connection serves a request for url: same hostname, scheme and port texts.
bool HttpClient::keepsConnection(const Uri& url) const {
    return connected_ && !broken_ && url.hostname == currentUrl_.hostname &&
           url.scheme == currentUrl_.scheme && url.port == currentUrl_.port;
}

void HttpClient::sendRequest(std::string_view head, std::string_view body) {
    TRACE_PROC("sendRequest");
    TRACE_LINE();
    socket_->send(head);
    if (!body.empty()) {
        TRACE_LINE();
        socket_->send(body);
    }
}

void HttpClient::newConnection(const Uri& url) {
    TRACE_PROC("newConnection");
    if (keepsConnection(url))
        return;
    bool secure = base::equalsIgnoringCase(url.scheme, "https");
    if (connected_) {
        TRACE_LINE();
        close();
    }
    TRACE_LINE();
    checkHostName(url.hostname);
    std::uint16_t port = secure ? 443 : 80;
    if (!url.port.empty()) {
        TRACE_LINE();
        std::int64_t number = parseDecimalInteger(url.port);
        if (number < 0 || number > 65535)
            base::raise("ValueError", "port out of range: " + url.port);
        port = static_cast<std::uint16_t>(number);
    }
    TRACE_LINE();
    Socket socket = Socket::dial(url.hostname, port, timeLimitMs_);
    if (secure) {
        try {
            if (sslContext_ == nullptr) {
                TRACE_LINE();
                loadTlsLibrary();
            }
            TlsContext& context = sslContext_ != nullptr ? *sslContext_ : getDefaultSSL();
            TRACE_LINE();
            socket.wrapConnectedSocket(context, url.hostname);
        } catch (base::Error& error) {
            TRACE_LINE();
            socket.close();
            base::reraise(error);
        }
    }
    adoptConnection(std::move(socket), url);
}

void HttpClient::adoptConnection(Socket socket, const Uri& url) {
    socket_ = std::move(socket);
    currentUrl_ = url;
    connected_ = true;
    broken_ = false;
}

void HttpClient::close() {
    TRACE_PROC("close");
    if (!connected_)
        return;
    // Marked first, so that a failed close notify leaves no half-open client behind.
    connected_ = false;
    TRACE_LINE();
    socket_->close();
}

std::string generateHeaders(const Uri& url, std::string_view method, const HttpHeaders& headers) {
    std::string head;
    head += method;
    head += ' ';
    if (!url.path.starts_with('/'))
        head += '/';
    appendTarget(head, url.path);
    if (!url.query.empty()) {
        head += '?';
        appendTarget(head, url.query);
    }
    head += " HTTP/1.1\r\n";
    if (!headers.hasKey("Host")) {
        // An IPv6 literal is only a valid Host value inside its brackets.
        head += "Host: ";
        if (url.isIpv6)
            head += '[';
        head += url.hostname;
        if (url.isIpv6)
            head += ']';
        if (!url.port.empty()) {
            head += ':';
            head += url.port;
        }
        head += "\r\n";
    }
    if (!headers.hasKey("Connection"))
        head += "Connection: Keep-Alive\r\n";
    for (const auto& [key, values] : headers) {
        for (std::string_view value : values) {
            head += key;
            head += ": ";
            head += value;
            head += "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

Response HttpClient::parseResponse(bool getBody) {
    TRACE_PROC("parseResponse");
    Response response;
    bool statusParsed = false;
    bool headComplete = false;
    std::size_t headBytes = 0;
    while (true) {
        TRACE_LINE();
        std::string line = socket_->recvLine(maxLineLength);
        if (line.empty()) {
            TRACE_LINE();
            close();
            break;
        }
        // Every line counts with a CR LF end; the blank line comes as that end alone.
        headBytes += line == "\r\n" ? 2 : line.size() + 2;
        if (headBytes > maxHeadBytes)
            base::raise("ProtocolError", "too many headers");
        if (line == "\r\n") {
            headComplete = true;
            break;
        }
        TRACE_LINE();
        if (statusParsed) {
            parseHeaderLine(line, response.headers);
        } else {
            parseStatusLine(line, response);
            statusParsed = true;
        }
    }
    if (!headComplete)
        base::raise("ProtocolError", "Connection was closed before full request has been made");

    TRACE_LINE();
    if (getBody && code(response) != 204) {
        TRACE_LINE();
        parseBody(response.body, response.headers, response.version);
    }
    if (endsConnection(response)) {
        TRACE_LINE();
        close();
    }
    return response;
}

void HttpClient::parseBody(std::string& body, const HttpHeaders& headers,
                           std::string_view version) {
    TRACE_PROC("parseBody");
    // Both tokens are case-insensitive in HTTP: "Chunked" and "Close" mean the same.
    std::string_view connection = headers.firstValue("Connection");
    bool closeAnnounced = base::equalsIgnoringCase(connection, "close");
    std::string_view lengthText = headers.firstValue("Content-Length");
    if (base::equalsIgnoringCase(headers.firstValue("Transfer-Encoding"), "chunked")) {
        TRACE_LINE();
        parseChunks(body);
    } else if (!lengthText.empty()) {
        TRACE_LINE();
        std::int64_t length = parseDecimalInteger(lengthText);
        if (length > 0) {
            // Read into room made once: grown as it fills, the body would be copied and its
            // pages touched anew at every step.
            base::reserveText(body, body.size() +
                                        static_cast<std::size_t>(std::min(length, maxBodyReserve)));
            TRACE_LINE();
            std::int64_t received = recvFull(&body, length);
            if (received == 0) {
                TRACE_LINE();
                close();
                base::raise("ProtocolError", "Got disconnected while trying to read body.");
            }
            if (received != length) {
                base::raise("ProtocolError",
                            "Received length doesn't match expected length. Wanted " +
                                std::to_string(length) + " got: " + std::to_string(received));
            }
        }
    } else if (closeAnnounced || version == "1.0" || (version == "1.1" && connection.empty())) {
        // Nothing frames this body, so only an orderly end completes it: a reset or a TLS end
        // without close notify may have cut it anywhere, and raises.
        auto piece = static_cast<std::size_t>(bodyPieceSize);
        TRACE_LINE();
        while (socket_->recvInto(body, piece, Socket::EndRule::orderlyEnd) == piece) {
        }
        close();
    }
    if (closeAnnounced) {
        TRACE_LINE();
        close();
    }
}

void HttpClient::parseChunks(std::string& body) {
    TRACE_PROC("parseChunks");
    while (true) {
        TRACE_LINE();
        std::string line = socket_->recvLine(maxLineLength);
        if (line.empty())
            base::raise("ProtocolError", "Server terminated connection prematurely");
        // A size beyond the signed 64-bit range is no size: wrapped around, it could come out as
        // 0 or less and pass for the last chunk of a body that is cut short.
        std::int64_t size = 0;
        for (char c : line) {
            if (c == ';')
                break;
            int digit = base::hexDigitValue(c);
            if (digit < 0 || size > (std::numeric_limits<std::int64_t>::max() - digit) / 16)
                base::raise("ProtocolError", "Invalid chunk size: " + line);
            size = size * 16 + digit;
        }
        if (size == 0) {
            TRACE_LINE();
            recvFull(nullptr, 2);
            return;
        }
        TRACE_LINE();
        if (recvFull(&body, size) != size || recvFull(nullptr, 2) != 2)
            base::raise("ProtocolError", "Server terminated connection prematurely");
    }
}

std::int64_t HttpClient::recvFull(std::string* body, std::int64_t size) {
    TRACE_PROC("recvFull");
    std::int64_t count = 0;
    std::string discarded;
    while (count < size) {
        auto piece = static_cast<std::size_t>(std::min(size - count, bodyPieceSize));
        std::string& into = body != nullptr ? *body : discarded;
        TRACE_LINE();
        std::size_t received = socket_->recvInto(into, piece);
        if (received == 0) {
            TRACE_LINE();
            close();
            break;
        }
        count += static_cast<std::int64_t>(received);
        discarded.clear();
    }
    return count;
}

int code(const Response& response) {
    TRACE_PROC("code");
    auto length = static_cast<std::int64_t>(response.status.size());
    if (length < 3)
        base::raiseIndexDefect(length, length);
    TRACE_LINE();
    std::int64_t value = parseDecimalInteger(std::string_view(response.status).substr(0, 3));
    if (value < 0 || value > 599)
        base::raiseRangeDefect(value, 0, 599);
    return static_cast<int>(value);
}

Uri getNewLocation(const Uri& lastUrl, const HttpHeaders& headers) {
    TRACE_PROC("getNewLocation");
    std::string_view location = headers.firstValue("Location");
    if (location.empty())
        base::raise("ProtocolError", "location header expected");
    Uri next = parseUri(location);
    if (next.hostname.empty() && !next.path.empty()) {
        Uri merged = lastUrl;
        merged.path = std::move(next.path);
        merged.query = std::move(next.query);
        merged.anchor = std::move(next.anchor);
        return merged;
    }
    return next;
}

std::string responseContent(const Response& response) {
    TRACE_PROC("responseContent");
    TRACE_LINE();
    checkStatus(response);
    return response.body;
}

std::string responseContent(Response&& response) {
    TRACE_PROC("responseContent");
    TRACE_LINE();
    checkStatus(response);
    return std::move(response.body);
}

} // namespace scraper::fetch
