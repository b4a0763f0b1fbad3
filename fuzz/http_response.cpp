// SPDX-License-Identifier: Apache-2.0
// The response readers over bytes in memory: no socket, no thread. Failures are data; a crash,
// a hang, a decoder that makes more than the decoding budget of what was sent allows, or a reader
// that answers differently when the same bytes come in other pieces is a finding.
//
// The first byte picks the reader (its value modulo 4): '0' the head parser, the bytes whole
// against one at a time, then what the head says of its body; '1' the chunked decoder, whole
// against one at a time; '2' the client reading one response from a connection that sends the
// rest; '3' the client again and again, as responses follow each other on a kept-alive
// connection.
#include "fuzz/support.h"
#include "scraper/fetch/http/body_framing.h"
#include "scraper/fetch/http/chunked_body.h"
#include "scraper/fetch/http/response_head.h"
#include "scraper/fetch/http/uri.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Requests read from one connection in the kept-alive mode; each takes at least one byte.
constexpr int maxResponses = 8;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// What a reader made of the bytes: how far it got, and the error that stopped it.
struct Outcome {
    bool complete = false;
    std::size_t consumed = 0;
    std::string body;
    std::optional<std::string> error;

    bool operator==(const Outcome&) const = default;
};

template <class Feed> Outcome fed(std::string_view bytes, bool oneAtATime, Feed&& feed) {
    Outcome outcome;
    try {
        std::size_t step = oneAtATime ? 1 : bytes.size();
        while (outcome.consumed < bytes.size()) {
            std::string_view piece = bytes.substr(outcome.consumed, step);
            std::size_t used = feed(piece, outcome);
            outcome.consumed += used;
            if (outcome.complete || used < piece.size())
                break;
        }
    } catch (const scraper::base::Error& error) {
        // Where the error came, pieces given before it may have been taken: only the error
        // counts.
        outcome = Outcome();
        outcome.error = std::string(error.kindName()) + ": " + error.message();
    }
    return outcome;
}

void checkHead(std::string_view bytes) {
    auto parse = [&](bool oneAtATime, scraper::fetch::Response* head) {
        scraper::fetch::ResponseHeadParser parser;
        Outcome outcome = fed(bytes, oneAtATime, [&](std::string_view piece, Outcome& o) {
            std::size_t used = parser.feed(piece);
            o.complete = parser.complete();
            return used;
        });
        if (head != nullptr && outcome.complete)
            *head = parser.take();
        return outcome;
    };
    scraper::fetch::Response head;
    Outcome whole = parse(false, &head);
    require(whole == parse(true, nullptr));
    if (!whole.complete)
        return;
    try {
        scraper::fetch::code(head);
        scraper::fetch::bodyFraming(head);
        scraper::fetch::getNewLocation(scraper::fetch::parseUri("http://h:1/p?q#a"), head.headers);
    } catch (const scraper::base::Error&) {
    }
}

void checkChunks(std::string_view bytes) {
    auto decode = [&](bool oneAtATime) {
        scraper::fetch::ChunkedDecoder decoder;
        return fed(bytes, oneAtATime, [&](std::string_view piece, Outcome& o) {
            std::size_t used = scraper::fetch::feedInto(decoder, piece, o.body);
            o.complete = decoder.complete();
            return used;
        });
    };
    Outcome whole = decode(false);
    require(whole.body.size() <= bytes.size());
    require(whole == decode(true));
}

// A connection whose peer sends the bytes in reads of varying size, then closes.
class BytesStream : public scraper::fetch::Stream {
public:
    explicit BytesStream(std::string_view bytes) : rest_(bytes) {}

    long read(char* destination, std::size_t size) override {
        std::size_t piece = std::min({size, rest_.size(), nextPiece_});
        if (piece == 0)
            return 0;
        nextPiece_ = nextPiece_ % 4093 * 7 + 1;
        std::memcpy(destination, rest_.data(), piece);
        rest_.remove_prefix(piece);
        return static_cast<long>(piece);
    }
    long write(const char*, std::size_t size) override { return static_cast<long>(size); }
    void socketError(long, int) override {}
    void requireOrderlyEnd(long, int) override {}
    void close() override { open_ = false; }
    bool isOpen() const noexcept override { return open_; }

private:
    std::string_view rest_;
    std::size_t nextPiece_ = 1;
    bool open_ = true;
};

// A body holds no more than its bytes on the wire (at most all that was sent), or, with its
// transfer codings undone, what the decoding budget of those bytes allows; its content codings
// spend from what is left of the same budget.
void checkBudget(const scraper::fetch::Response& response, std::size_t sent) {
    const std::size_t limit = scraper::fetch::decodedSizeLimit(sent);
    const bool transferCoded = !scraper::fetch::bodyFraming(response).codings.empty();
    require(response.body.size() <= (transferCoded ? limit : sent));
    if (!response.decoding) {
        require(response.body.empty());
        return;
    }
    const std::size_t left = response.decoding->left();
    // Undoing the transfer codings spent at least what the body holds.
    require(!transferCoded || response.body.empty() || response.body.size() + left <= limit);
    std::string content;
    try {
        content = scraper::fetch::responseContent(response);
    } catch (const scraper::base::Error&) {
        return;
    }
    require(content == response.body || content.size() <= left);
}

void checkClient(std::string_view bytes, int responses) {
    bool opened = false;
    scraper::fetch::HttpClient client({.openStream = [&](std::string_view, std::uint16_t) {
        // One connection: a second one finds its peer gone at once.
        std::string_view sent = opened ? std::string_view() : bytes;
        opened = true;
        return std::make_unique<BytesStream>(sent);
    }});
    try {
        for (int i = 0; i < responses; ++i) {
            scraper::fetch::Response response = client.get("http://h/");
            checkBudget(response, bytes.size());
        }
    } catch (const scraper::base::Error&) {
    }
    client.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view bytes = input.substr(1);
    switch (static_cast<unsigned char>(input[0]) % 4u) {
    case 0:
        checkHead(bytes);
        break;
    case 1:
        checkChunks(bytes);
        break;
    case 2:
        checkClient(bytes, 1);
        break;
    case 3:
        checkClient(bytes, maxResponses);
        break;
    }
    return 0;
}
