// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http_client.h"

#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/codings/content_coding.h"
#include "scraper/fetch/http/body_framing.h"
#include "scraper/fetch/http/chunked_body.h"
#include "scraper/fetch/http/stream_end.h"
#include "scraper/fetch/net/idn_library.h"
#include "scraper/fetch/net/time_limit.h"
#include "scraper/fetch/net/tls_context.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace scraper::fetch {
namespace {

// International host names become A-labels through the process's libidn2.
std::string toAsciiLabels(std::string_view host) {
    return toAsciiHost(host);
}

bool containsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// HttpRequestError with the status text and code (httpStatus) for a status from 400 to 599.
void checkStatus(const Response& response) {
    int status = code(response);
    if (status >= 400 && status <= 599)
        base::raise(base::Error(
            base::ErrorMessage::httpStatus,
            base::formatMessage(base::ErrorMessage::httpStatus, {response.status}), status));
}

// What is left of the response's decoding budget, or a budget for the body as it stands.
DecodingBudget contentBudget(const Response& response) {
    return response.decoding.value_or(DecodingBudget(response.body.size()));
}

// The body (response.body, copied or moved) with its content codings undone: the one frame of
// both forms of responseContent. The body is taken over only once the status has passed.
template <class Body> std::string contentOf(const Response& response, Body&& body) {
    TRACE_PROC("responseContent");
    TRACE_LINE();
    checkStatus(response);
    DecodingBudget budget = contentBudget(response);
    TRACE_LINE();
    return decodeContent(response.headers.getOrDefault("Content-Encoding"),
                         std::forward<Body>(body), budget);
}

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
      sslContext_(options.tlsContext), timeLimitMs_(timeLimitMs(options.timeLimit)),
      requestTimeLimitMs_(timeLimitMs(options.requestTimeLimit)), limit_(timeLimitMs_),
      openStream_(std::move(options.openStream)) {}

HttpClient newHttpClient(HttpClientOptions options) {
    TRACE_PROC("newHttpClient");
    return HttpClient(std::move(options));
}

std::string HttpClient::getContent(std::string_view url) {
    TRACE_PROC("getContent");
    BASE_ASSERT(!containsLineBreak(url), base::ErrorMessage::urlWithLineBreak);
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
    // The whole request's deadline runs from here to the final response, over every hop.
    struct RequestLimit {
        HttpClient& client;
        ~RequestLimit() {
            if (client.requestTimeLimitMs_ >= 0)
                client.endRequestLimit();
        }
    } requestLimit{*this};
    if (requestTimeLimitMs_ >= 0)
        limit_ = TimeLimit(timeLimitMs_, requestTimeLimitMs_);
    std::string currentMethod(method);
    std::string currentBody(body);
    TRACE_LINE();
    Target target = checkTarget(parseUri(url), toAsciiLabels);
    TRACE_LINE();
    Response response = requestAux(target, currentMethod, currentBody, perRequestHeaders);
    for (int i = 1; i <= maxRedirects_; ++i) {
        TRACE_LINE();
        int status = code(response);
        if (!isRedirect(status))
            break;
        TRACE_LINE();
        Uri nextUrl = getNewLocation(target.url, response.headers);
        if (status == 301 || status == 302 || status == 303) {
            if (currentMethod != "HEAD")
                currentMethod = "GET";
            currentBody.clear();
        }
        TRACE_LINE();
        target = checkTarget(std::move(nextUrl), toAsciiLabels);
        TRACE_LINE();
        response = requestAux(target, currentMethod, currentBody, perRequestHeaders);
    }
    return response;
}

Response HttpClient::requestAux(const Target& target, std::string_view method,
                                std::string_view body, const HttpHeaders* perRequestHeaders) {
    TRACE_PROC("requestAux");
    bool reused = keepsConnection(target.url);
    TRACE_LINE();
    newConnection(target);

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

    std::string head = generateHeaders(target.url, method, headers);
    try {
        TRACE_LINE();
        sendRequest(head, body);
        // A kept-alive connection may have been dropped by the server while it lay idle:
        // nothing of the request was answered, so it goes once more on a new connection.
        if (reused && !connection_->awaitInput()) {
            TRACE_LINE();
            close();
            TRACE_LINE();
            newConnection(target);
            TRACE_LINE();
            sendRequest(head, body);
        }
        bool wantsBody = method != "HEAD" && method != "CONNECT";
        TRACE_LINE();
        return readResponse(wantsBody);
    } catch (base::Error& error) {
        TRACE_LINE();
        dropFailedConnection(&error);
        base::reraise(error);
    } catch (...) {
        // Not one of ours (std::bad_alloc for a body's room, say), but it stopped the exchange
        // all the same.
        dropFailedConnection(nullptr);
        throw;
    }
}

void HttpClient::endRequestLimit() noexcept {
    limit_ = TimeLimit(timeLimitMs_);
    if (!connected_)
        return;
    try {
        connection_->setTimeLimit(limit_);
    } catch (base::Error&) {
        // A descriptor whose blocking mode cannot be set back would not read as its limits say.
        connected_ = false;
        connection_.reset();
    }
}

void HttpClient::dropFailedConnection(const base::Error* error) noexcept {
    // Whatever is left of the exchange may still arrive, or be buffered already: the next
    // request must not read it.
    broken_ = true;
    // A peer that stalled would stall a close notify as well.
    if (error != nullptr && error->kind() == base::ErrorKind::timeoutError) {
        connected_ = false;
        connection_.reset();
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
    connection_->send(head);
    if (!body.empty()) {
        TRACE_LINE();
        connection_->send(body);
    }
}

void HttpClient::newConnection(const Target& target) {
    TRACE_PROC("newConnection");
    if (keepsConnection(target.url)) {
        if (requestTimeLimitMs_ >= 0) {
            TRACE_LINE();
            connection_->setTimeLimit(limit_);
        }
        return;
    }
    if (connected_) {
        TRACE_LINE();
        close();
    }
    TRACE_LINE();
    Connection connection = openStream_
                                ? Connection(openStream_(target.url.hostname, target.port))
                                : Connection::dial(target.url.hostname, target.port, limit_);
    if (target.secure) {
        try {
            TRACE_LINE();
            TlsContext& context = sslContext_ != nullptr ? *sslContext_ : getDefaultSSL();
            TRACE_LINE();
            connection.wrapConnectedSocket(context, target.url.hostname);
        } catch (base::Error& error) {
            TRACE_LINE();
            connection.close();
            base::reraise(error);
        }
    }
    connection_ = std::move(connection);
    currentUrl_ = target.url;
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
    connection_->close();
}

Response HttpClient::readResponse(bool getBody) {
    TRACE_PROC("parseResponse");
    std::size_t headBytes = 0;
    Response response;
    do {
        ResponseHeadParser head(headBytes);
        while (!head.complete()) {
            TRACE_LINE();
            if (!connection_->feedOnce(head)) {
                TRACE_LINE();
                close();
                head.finish(StreamEnd::orderlyClose);
            }
        }
        headBytes = head.headBytes();
        response = head.take();
        TRACE_LINE();
    } while (isInterim(code(response)));

    if (getBody) {
        TRACE_LINE();
        readBody(response, headBytes);
    }
    // Bytes already here past the response would be read as the next one's head.
    if (connected_ && (closesAfter(response) || !connection_->buffered().empty())) {
        TRACE_LINE();
        close();
    }
    return response;
}

void HttpClient::readBody(Response& response, std::size_t headBytes) {
    TRACE_PROC("parseBody");
    TRACE_LINE();
    BodyFraming framing = bodyFraming(response);
    std::string& body = response.body;
    switch (framing.kind) {
    case BodyFraming::Kind::none:
        return;
    case BodyFraming::Kind::chunked:
        TRACE_LINE();
        readChunks(body, headBytes);
        break;
    case BodyFraming::Kind::length: {
        BodyRoom(body).reserveForLength(framing.length);
        TRACE_LINE();
        std::int64_t received = recvFull(body, framing.length);
        if (received == 0) {
            TRACE_LINE();
            close();
            base::raise(base::ErrorMessage::disconnectedBeforeBody);
        }
        if (received != framing.length) {
            base::raise(base::ErrorMessage::bodyLengthMismatch,
                        {std::to_string(framing.length), std::to_string(received)});
        }
        break;
    }
    case BodyFraming::Kind::toClose: {
        // Nothing frames this body, so only an orderly end completes it: a reset or a TLS end
        // without close notify may have cut it anywhere, and raises.
        auto piece = static_cast<std::size_t>(bodyPieceSize);
        TRACE_LINE();
        while (connection_->recvInto(body, piece, Connection::EndRule::orderlyEnd) == piece) {
        }
        close();
        break;
    }
    }
    // One budget for every decoding of this body, made from what the wire brought, so that
    // codings spread over the transfer and the content stages decode no more than one would.
    response.decoding.emplace(body.size());
    // Transfer codings belong to the exchange: undone here, whatever the caller asks of the
    // content.
    if (!framing.codings.empty()) {
        TRACE_LINE();
        body = decodeTransfer(framing.codings, std::move(body), *response.decoding);
    }
}

void HttpClient::readChunks(std::string& body, std::size_t headBytes) {
    TRACE_PROC("parseChunks");
    ChunkedDecoder decoder(headBytes);
    while (!decoder.complete()) {
        // Chunk data goes into the body through the connection's own reads, straight from the
        // stream where it is large.
        TRACE_LINE();
        std::optional<ChunkedDecoder::Step> step = connection_->feedOnce(decoder);
        if (step && step->dataNext > 0) {
            TRACE_LINE();
            std::int64_t received = recvFull(body, step->dataNext);
            decoder.feedData(received);
            if (received == step->dataNext)
                continue;
        } else if (step) {
            continue;
        }
        // The connection ended: after the last chunk that is its end, trailers or not; anywhere
        // else a cut.
        close();
        TRACE_LINE();
        decoder.finish(StreamEnd::orderlyClose);
    }
}

std::int64_t HttpClient::recvFull(std::string& body, std::int64_t size) {
    TRACE_PROC("recvFull");
    std::int64_t count = 0;
    while (count < size) {
        auto piece = static_cast<std::size_t>(std::min(size - count, bodyPieceSize));
        TRACE_LINE();
        std::size_t received = connection_->recvInto(body, piece);
        if (received == 0) {
            TRACE_LINE();
            close();
            break;
        }
        count += static_cast<std::int64_t>(received);
    }
    return count;
}

Uri getNewLocation(const Uri& lastUrl, const HttpHeaders& headers) {
    TRACE_PROC("getNewLocation");
    std::string_view location = headers.firstValue("Location");
    if (location.empty())
        base::raise(base::ErrorMessage::noLocation);
    return resolveReference(lastUrl, location);
}

std::string responseContent(const Response& response) {
    return contentOf(response, response.body);
}

std::string responseContent(Response&& response) {
    return contentOf(response, std::move(response.body));
}

} // namespace scraper::fetch
