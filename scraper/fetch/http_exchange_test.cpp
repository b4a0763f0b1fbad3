// SPDX-License-Identifier: Apache-2.0
// The exchange against scripted peers: canned replies, the exact request bytes, framing,
// failures, redirects and connection reuse.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/base/memory_pages.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/testing/http_test_support.h"
#include "scraper/fetch/testing/zlib_test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using scraper::base::test::PrintTo;

using namespace std::string_literals;
using scraper::fetch::HttpClient;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::LoopbackServer;
using scraper::fetch::testing::raisedBy;
using scraper::fetch::testing::ScriptedPeer;
using scraper::fetch::testing::ScriptEnd;

const std::string userAgentLine = "user-agent: scraper/"s + SCRAPER_VERSION + "\r\n";

HttpClient makeClient() {
    return scraper::fetch::newHttpClient({});
}

// A client whose connections are all to the peer.
HttpClient clientOn(ScriptedPeer& peer) {
    return scraper::fetch::newHttpClient(
        {.openStream = [&peer](std::string_view, std::uint16_t) { return peer.takeStream(); }});
}

std::string expectedRequest(std::string_view target, std::string_view host) {
    return "GET "s + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: Keep-Alive\r\n" + userAgentLine + "\r\n";
}

// Fetches http://h/ and expects the body when kind is empty, else the error; name labels the
// case in a failure.
void expectBodyOrError(HttpClient& client, std::string_view name, const std::string& body,
                       const std::string& kind = {}, const std::string& message = {}) {
    std::string got;
    auto raised = raisedBy([&] { got = client.getContent("http://h/"); });
    if (kind.empty()) {
        EXPECT_FALSE(raised.raised) << name << ": " << raised;
        EXPECT_EQ(got, body) << name;
    } else {
        EXPECT_THAT(raised, ErrorIs(kind, message)) << name;
    }
}

// --- Whole exchanges over a scripted connection, every reply delivered whole and one byte at a
// time: framing, status rules and failures (the head and chunk rules alone are in
// response_head_test.cpp) ---

struct ReplyCase {
    std::string name;
    std::string reply;
    std::string body; // expected result when kind is empty
    std::string kind = {};
    std::string message = {};
    bool closeAtEnd = true;
};

enum class Delivery { whole, bytewise };

std::vector<std::string> piecesOf(const std::string& reply, Delivery delivery) {
    if (delivery == Delivery::whole)
        return {reply};
    std::vector<std::string> pieces;
    for (char c : reply)
        pieces.emplace_back(1, c);
    return pieces;
}

class ReplyTest : public testing::TestWithParam<std::tuple<ReplyCase, Delivery>> {};

TEST_P(ReplyTest, BodyOrError) {
    const auto& [c, delivery] = GetParam();
    ScriptedPeer peer(piecesOf(c.reply, delivery),
                      c.closeAtEnd ? ScriptEnd::close : ScriptEnd::silence);
    HttpClient client = clientOn(peer);
    expectBodyOrError(client, c.name, c.body, c.kind, c.message);
    EXPECT_EQ(peer.request(), expectedRequest("/", "h"));
    client.close();
}

std::string chunked(std::string chunks) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

const std::string letters26 = "abcdefghijklmnopqrstuvwxyz";
const std::string bigBody = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}();

const ReplyCase replyCases[] = {
    // Content-Length framing.
    {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
    {"ContentLengthLeavesTheRest", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", "he"},
    {"ContentLengthAcrossReadBuffers", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + bigBody,
     bigBody},
    {"TwoContentLengthsFirstCounts",
     "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello", "hel"},
    {"ContentLengthWithUnderscores", "HTTP/1.1 200 OK\r\nContent-Length: 1_0\r\n\r\n0123456789",
     "0123456789"},
    {"ContentLengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nextra", ""},
    {"ContentLengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nextra", ""},
    {"SpaceBeforeColonDoesNotFrame", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello world",
     "hello world"},
    {"ZeroBytesInBody", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b"s, "a\0b"s},
    // Reading to the close.
    {"Http10ReadsToClose", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it"},
    {"Http11WithoutConnectionReadsToClose", "HTTP/1.1 200 OK\r\n\r\n" + bigBody, bigBody},
    {"Http11EmptyConnectionReadsToClose", "HTTP/1.1 200 OK\r\nConnection:\r\n\r\nrest", "rest"},
    {"ConnectionCloseReadsToClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest", "rest"},
    {"ConnectionCloseIgnoresCase", "HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nrest", "rest"},
    // Nothing but the close ends a body without length or chunks, whatever Connection says.
    {"KeepAliveWithoutLengthReadsToClose",
     "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nall of it", "all of it"},
    {"CloseAmongTokensReadsToClose", "HTTP/1.1 200 OK\r\nConnection: close, TE\r\n\r\nrest",
     "rest"},
    // Chunked framing.
    {"Chunked", chunked("5\r\nhello\r\n1a;name=value\r\n" + letters26 + "\r\n0\r\n\r\n"),
     "hello" + letters26},
    {"ChunkedIgnoresCase",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
    {"ChunkedOverLength",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
     "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     "abc"},
    {"ChunkedTrailersDropped", chunked("3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n"), "abc", "", "",
     false},
    {"ChunkedLastOfTwoLines",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n"
     "3\r\nabc\r\n0\r\n\r\n",
     "abc", "", "", false},
    // Read to the close, then undone: bytes that are not gzip never pass for the page.
    {"ChunkedNotLastReadsToClose",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "",
     "ProtocolError", "corrupt gzip body"},
    {"FoldedHeaderLine",
     "HTTP/1.1 200 OK\r\nX-Long: part one\r\n part two\r\nContent-Length: 2\r\n\r\nok", "ok"},
    {"ListOfEqualLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", "ok"},
    {"ConflictingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok", "", "ProtocolError",
     "conflicting Content-Length values"},
    {"UnsupportedTransferCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: br\r\n\r\nok", "",
     "ProtocolError", "unsupported transfer coding: br"},
    {"ChunkAcrossReadBuffers", chunked("2710\r\n" + bigBody + "\r\n0\r\n\r\n"), bigBody},
    // Status rules.
    {"NoContentReadsNothing", "HTTP/1.1 204 No Content\r\n\r\nnever read", "", "", "", false},
    {"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n", "", "",
     "", false},
    {"NotModifiedWithoutFramingHasNoBody", "HTTP/1.1 304 Not Modified\r\n\r\n", "", "", "", false},
    {"LaterMinorVersion", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
    {"StatusWithoutReason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok"},
    {"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
    {"ValuesTrimmed", "HTTP/1.1 200 OK\r\nContent-Length: \t 2 \x0b\r\n\r\nok", "ok"},
    {"BelowClientErrorsReturnsBody", "HTTP/1.1 399 X\r\nContent-Length: 2\r\n\r\nok", "ok"},
    // Interim heads are read and dropped; the response after them counts.
    {"InterimHeadIsDropped",
     "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     "ok"},
    {"SeveralInterimHeads",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
     "HTTP/1.0 199 Misc\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     "ok"},
    {"SwitchingProtocolsIsNotInterim",
     "HTTP/1.1 101 Switching Protocols\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n",
     "ok"},
    {"InterimThenNotFound",
     "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "",
     "HttpRequestError", "404 Not Found"},
    {"InterimThenClosed", "HTTP/1.1 103 Early Hints\r\n\r\n", "", "ProtocolError",
     "Connection was closed before full request has been made"},
    {"InterimThenNotHttp", "HTTP/1.1 100 Continue\r\n\r\nhello\r\n\r\n", "", "ProtocolError",
     "invalid http version, `hello`"},
    // Failures.
    {"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", "", "HttpRequestError",
     "404 Not Found"},
    {"Unavailable", "HTTP/1.1 503 Service Unavailable\r\n\r\n", "", "HttpRequestError",
     "503 Service Unavailable"},
    {"ClosedBeforeBlankLine", "HTTP/1.1 200 OK\r\nA: b\r\n", "", "ProtocolError",
     "Connection was closed before full request has been made"},
    {"StatusTooShort", "HTTP/1.1 20\r\n\r\n", "", "IndexDefect", "index 2 not in 0 .. 1"},
    {"StatusNotANumber", "HTTP/1.1 abc\r\n\r\n", "", "ValueError", "invalid integer: abc"},
    {"StatusOutOfRange", "HTTP/1.1 600 X\r\n\r\n", "", "RangeDefect",
     "value out of range: 600 notin 0 .. 599"},
    {"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", "",
     "ValueError", "invalid integer: 5x"},
    {"ContentLengthNothingArrived", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "",
     "ProtocolError", "Got disconnected while trying to read body."},
    {"ContentLengthFewerArrived", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "",
     "ProtocolError", "Received length doesn't match expected length. Wanted 5 got: 2"},
    {"ContentLengthHuge", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc", "",
     "ProtocolError",
     "Received length doesn't match expected length. Wanted 1000000000000000000 got: 3"},
    {"ChunkSizeHuge", chunked("de0b6b3a7640000\r\nabc"), "", "ProtocolError",
     "Server terminated connection prematurely"},
    {"ClosedAtChunkSizeLine", chunked("3\r\nabc\r\n"), "", "ProtocolError",
     "Server terminated connection prematurely"},
    {"ShortChunk", chunked("5\r\nhel"), "", "ProtocolError",
     "Server terminated connection prematurely"},
    {"ShortChunkEnd", chunked("5\r\nhello\r"), "", "ProtocolError",
     "Server terminated connection prematurely"},
    // Without a digit a size line is no last chunk.
    {"ChunkSizeExtensionAlone", chunked("5\r\nhello\r\n;ext\r\n\r\n"), "", "ProtocolError",
     "Invalid chunk size: ;ext"},
    {"ChunkSizeEmpty", chunked("5\r\nhello\r\n\r\n\r\n"), "", "ProtocolError",
     "Invalid chunk size: \r\n"},
    {"RedirectWithoutLocation", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", "",
     "ProtocolError", "location header expected", false},
};

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest,
                         testing::Combine(testing::ValuesIn(replyCases),
                                          testing::Values(Delivery::whole, Delivery::bytewise)),
                         [](const testing::TestParamInfo<std::tuple<ReplyCase, Delivery>>& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == Delivery::whole ? "_Whole"
                                                                                : "_Bytewise");
                         });

// --- Codings: transfer codings undone by the exchange, content codings for the final page ----

TEST(Codings, BodiesAreDecodedAfterTheirFramingAndTheStatusComesFirst) {
    using scraper::fetch::testing::compress;
    using scraper::fetch::testing::Wrapper;
    const std::string page = "<div><a href=\"/x\">x</a></div>";
    const std::string gzipped = compress(page, Wrapper::gzip);
    const std::string twice = compress(compress(page, Wrapper::raw), Wrapper::gzip);
    auto length = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto chunkedOf = [](const std::string& body) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return "\r\n\r\n" + std::string(size) + body + "\r\n0\r\n\r\n";
    };
    struct Case {
        std::string name;
        std::string reply;
        std::string body;
        std::string kind = {};
        std::string message = {};
    };
    const Case cases[] = {
        {"content gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + length(gzipped), page},
        {"content x-gzip, any case",
         "HTTP/1.1 200 OK\r\nContent-Encoding: X-GZIP\r\n" + length(gzipped), page},
        {"content deflate then gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Encoding: gzip\r\n" +
             length(twice),
         page},
        {"transfer gzip under chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked" + chunkedOf(gzipped), page},
        {"transfer over content",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: gzip, chunked" +
             chunkedOf(twice),
         page},
        {"unsupported content coding", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n" + length("x"),
         "", "ProtocolError", "unsupported content coding: br"},
        {"client error before decoding",
         "HTTP/1.1 404 Not Found\r\nContent-Encoding: br\r\n" + length("x"), "", "HttpRequestError",
         "404 Not Found"},
        {"truncated",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" +
             length(gzipped.substr(0, gzipped.size() - 4)),
         "", "ProtocolError", "truncated gzip body"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({c.reply}, ScriptEnd::silence);
        HttpClient client = clientOn(peer);
        expectBodyOrError(client, c.name, c.body, c.kind, c.message);
    }
}

// Chunked before other transfer codings: the body runs to the close, then every coding is undone,
// the chunks last; the reply whole and one byte at a time.
TEST(Codings, ChunkedNotLastIsUndoneAfterTheClose) {
    using scraper::fetch::testing::compress;
    using scraper::fetch::testing::Wrapper;
    const std::string page = "<div><a href=\"/x\">x</a></div>";
    auto chunk = [](std::string_view data, std::string_view extension = "") {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return size + std::string(extension) + "\r\n" + std::string(data) + "\r\n";
    };
    const std::string chunks =
        chunk(page.substr(0, 10), ";x=1") + chunk(page.substr(10)) + "0\r\nX-Sum: 1\r\n\r\n";
    const std::string gzipped = compress(page, Wrapper::gzip);
    auto coded = [](std::string_view codings, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + std::string(codings) + "\r\n\r\n" + body;
    };
    struct Case {
        std::string name;
        std::string reply;
        std::string body;
        std::string kind = {};
        std::string message = {};
    };
    const Case cases[] = {
        {"chunked, gzip", coded("chunked, gzip", compress(chunks, Wrapper::gzip)), page},
        {"gzip, chunked, deflate",
         coded("gzip, chunked, deflate", compress(chunk(gzipped) + "0\r\n\r\n", Wrapper::raw)),
         page},
        {"chunked on a line of its own, under a content coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nTransfer-Encoding: deflate\r\n"
         "Content-Encoding: gzip\r\n\r\n" +
             compress(chunk(gzipped) + "0\r\n\r\n", Wrapper::zlib),
         page},
        {"chunks cut short", coded("chunked, gzip", compress("a\r\nabc", Wrapper::gzip)), "",
         "ProtocolError", "Server terminated connection prematurely"},
        {"a size without a digit",
         coded("chunked, gzip", compress(chunk("abc") + ";x\r\n\r\n", Wrapper::gzip)), "",
         "ProtocolError", "Invalid chunk size: ;x"},
        {"chunked twice", coded("chunked, chunked, gzip", compress(chunks, Wrapper::gzip)), "",
         "ProtocolError", "unsupported transfer coding: chunked"},
    };
    for (const Case& c : cases) {
        for (Delivery delivery : {Delivery::whole, Delivery::bytewise}) {
            ScriptedPeer peer(piecesOf(c.reply, delivery));
            HttpClient client = clientOn(peer);
            expectBodyOrError(client, c.name, c.body, c.kind, c.message);
        }
    }
}

// Transfer and content codings spend from one budget: each stage alone stays within 64 MiB of
// output, both together do not.
TEST(Codings, OneDecodingBudgetForTransferAndContentCodings) {
    using scraper::fetch::testing::compress;
    using scraper::fetch::testing::compressZeros;
    using scraper::fetch::testing::Wrapper;
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    const std::string stored = compressZeros(40 * mebibyte, Wrapper::gzip, 0);
    const std::string wire = compress(stored, Wrapper::gzip);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", wire.size());
    const std::string chunked = std::string(size) + wire + "\r\n0\r\n\r\n";
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n";
    {
        ScriptedPeer peer({head + "Content-Encoding: gzip\r\n\r\n" + chunked});
        HttpClient client = clientOn(peer);
        expectBodyOrError(client, "both stages", "", "ProtocolError", "decoded body too large");
    }
    // The transfer stage alone is within the budget, and the response keeps what is left of it.
    ScriptedPeer peer({head + "\r\n" + chunked});
    HttpClient client = clientOn(peer);
    scraper::fetch::Response response = client.get("http://h/");
    EXPECT_EQ(response.body, stored);
    ASSERT_TRUE(response.decoding.has_value());
    EXPECT_EQ(response.decoding->left(), 64 * mebibyte - stored.size());
}

// --- A reset after the reply: an end where the data frames itself, a cut where it does not ---

TEST(ResetAtTheEnd, EndsFramedBodiesAndCutsABodyReadToTheClose) {
    struct Case {
        std::string name;
        std::string reply;
        std::string body; // expected when kind is empty
        std::string kind = {};
        std::string message = {};
    };
    const std::vector<Case> cases = {
        {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"ContentLengthShort", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "",
         "ProtocolError", "Received length doesn't match expected length. Wanted 5 got: 3"},
        {"Chunked", chunked("5\r\nhello\r\n0\r\n\r\n"), "hello"},
        {"ChunkedCut", chunked("5\r\nhel"), "", "ProtocolError",
         "Server terminated connection prematurely"},
        {"HeadCut", "HTTP/1.1 200 OK\r\nA: b\r\n", "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"ToTheClose", "HTTP/1.0 200 OK\r\n\r\nall of it", "", "OSError",
         "Connection reset by peer"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({c.reply}, ScriptEnd::reset);
        HttpClient client = clientOn(peer);
        expectBodyOrError(client, c.name, c.body, c.kind, c.message);
    }
}

// --- A head and chunks that cross the 4000-byte read buffer, split at every position ------

TEST(SplitReply, SameBodyWhereverTheReplyIsSplit) {
    const std::string pad(4100, 'p');
    const std::string chunk1(4000, 'x');
    const std::string reply = "HTTP/1.1 200 OK\r\nX-Pad: " + pad +
                              "\r\nTransfer-Encoding: chunked\r\n\r\nfa0\r\n" + chunk1 +
                              "\r\n7;ext=1\r\nmore!!!\r\n0\r\n\r\n";
    const std::string expected = chunk1 + "more!!!";
    for (std::size_t at = 1; at < reply.size(); ++at) {
        ScriptedPeer peer({reply.substr(0, at), reply.substr(at)});
        HttpClient client = clientOn(peer);
        std::string body;
        auto raised = raisedBy([&] { body = client.getContent("http://h/"); });
        ASSERT_FALSE(raised.raised) << "split at " << at << ": " << raised;
        ASSERT_EQ(body, expected) << "split at " << at;
    }
}

TEST(SplitReply, LongLineIsCutAfterTheMaximum) {
    // A header line three bytes over the maximum is cut after one byte over; its last two bytes
    // come as the next line, which has no colon.
    std::string reply = "HTTP/1.1 200 OK\r\nX: " + std::string(scraper::fetch::maxLineLength, 'v') +
                        "\r\nContent-Length: 0\r\n\r\n";
    ScriptedPeer peer({reply});
    HttpClient client = clientOn(peer);
    EXPECT_THAT(raisedBy([&] { client.getContent("http://h/"); }),
                ErrorIs("ProtocolError", "invalid headers"));

    std::string fits =
        "HTTP/1.1 200 OK\r\nX: " + std::string(scraper::fetch::maxLineLength - 3, 'v') +
        "\r\nContent-Length: 2\r\n\r\nok";
    ScriptedPeer fitting({fits});
    HttpClient second = clientOn(fitting);
    EXPECT_EQ(second.getContent("http://h/"), "ok");
}

// --- Header name limit ------------------------------------------------------------------------

std::string replyWithHeaderNames(int names) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    // Content-Length is one of the names.
    for (int i = 1; i < names; ++i)
        reply += "X-" + std::to_string(i) + ": v\r\nx-" + std::to_string(i) + ": again\r\n";
    return reply + "Content-Length: 2\r\n\r\nok";
}

TEST(HeaderNames, TenThousandAreAcceptedAndOneMoreIsNot) {
    ScriptedPeer peer({replyWithHeaderNames(10000)});
    HttpClient client = clientOn(peer);
    EXPECT_EQ(client.getContent("http://h/"), "ok");

    ScriptedPeer over({replyWithHeaderNames(10001)});
    HttpClient second = clientOn(over);
    EXPECT_THAT(raisedBy([&] { second.getContent("http://h/"); }),
                ErrorIs("ProtocolError", "too many headers"));
}

TEST(HeaderNames, RepeatedNamesCollectInArrivalOrder) {
    ScriptedPeer peer({"HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-COOKIE:b\r\nContent-Length: 0\r\n"
                       "\r\n"},
                      ScriptEnd::silence);
    HttpClient client = clientOn(peer);
    scraper::fetch::Response response = client.get("http://h/");
    EXPECT_EQ(response.version, "1.1");
    EXPECT_EQ(response.status, "200 OK");
    EXPECT_EQ(response.headers.getOrDefault("Set-Cookie"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(response.headers.len(), 2u);
}

// --- Head size limit -------------------------------------------------------------------------

// A reply whose head, counted with a CR LF end for every line, takes exactly `size` bytes; its
// header lines end in `end`. Long lines keep the line count small.
std::string replyWithHeadOf(std::size_t size, std::string_view end) {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    std::size_t counted = reply.size() + 2; // the blank line
    while (counted < size) {
        // Each line is at least "X:" and its end, so no remainder below four may be left over.
        std::size_t line = std::min<std::size_t>(size - counted, scraper::fetch::maxLineLength);
        std::size_t after = size - counted - line;
        if (after > 0 && after < 4)
            line -= 4;
        reply += "X:" + std::string(line - 4, 'v');
        reply += end;
        counted += line;
    }
    return reply + "\r\nok";
}

TEST(HeadSize, SixtyFourMebibytesAreAcceptedAndOneByteMoreIsNot) {
    struct Case {
        std::string name;
        std::size_t size;
        std::string_view end;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"exactly the limit", scraper::fetch::maxHeadBytes, "\r\n", true},
        {"one byte over", scraper::fetch::maxHeadBytes + 1, "\r\n", false},
        // A bare LF counts as two bytes, as a CR LF would.
        {"one byte over with LF ends", scraper::fetch::maxHeadBytes + 1, "\n", false},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({replyWithHeadOf(c.size, c.end)});
        HttpClient client = clientOn(peer);
        if (c.accepted)
            expectBodyOrError(client, c.name, "ok");
        else
            expectBodyOrError(client, c.name, "", "ProtocolError", "too many headers");
    }
}

TEST(HeadSize, InterimHeadsCountTowardTheLimit) {
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::size_t finalHead = final.size() - 2;
    for (std::size_t over : {0, 1}) {
        // The same head as a reply of that size, announced as interim, with no body of its own.
        std::string interim =
            replyWithHeadOf(scraper::fetch::maxHeadBytes - finalHead + over, "\r\n");
        interim.replace(interim.find("200"), 3, "103");
        interim.resize(interim.size() - 2);
        ScriptedPeer peer({interim + final});
        HttpClient client = clientOn(peer);
        if (over == 0)
            expectBodyOrError(client, "at the limit", "ok");
        else
            expectBodyOrError(client, "one byte over", "", "ProtocolError", "too many headers");
    }
}

// --- Failures before anything is sent ---------------------------------------------------------

struct UrlFailureCase {
    std::string name;
    std::string url;
    std::string kind;
    std::string message;
};

class UrlFailureTest : public testing::TestWithParam<UrlFailureCase> {};

TEST_P(UrlFailureTest, NothingIsSent) {
    const UrlFailureCase& c = GetParam();
    ScriptedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    // The open connection is to the URL's own host, so even one that could be reused sees nothing.
    HttpClient client = clientOn(peer);
    auto raised = raisedBy([&] { client.getContent(c.url); });
    EXPECT_TRUE(raised.raised);
    EXPECT_EQ(raised.kind, c.kind);
    EXPECT_TRUE(raised.message.ends_with(c.message)) << raised.message;
    EXPECT_EQ(peer.request(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlFailureTest,
    testing::Values(
        UrlFailureCase{"LineFeed", "http://h/\nx", "AssertionDefect",
                       "url shouldn't contain any newline characters"},
        UrlFailureCase{"CarriageReturn", "http://h/\r", "AssertionDefect",
                       "url shouldn't contain any newline characters"},
        UrlFailureCase{"Empty", "", "ValueError", "No uri scheme supplied."},
        UrlFailureCase{"NoScheme", "example.com/page", "ValueError", "No uri scheme supplied."},
        UrlFailureCase{"NetworkPath", "//h/", "ValueError", "No uri scheme supplied."},
        UrlFailureCase{"PortNotANumber", "http://other:abc/", "ValueError", "invalid integer: abc"},
        UrlFailureCase{"PortEmptyAfterPlus", "http://other:+/", "ValueError", "invalid integer: +"},
        UrlFailureCase{"PortAboveRange", "http://other:99999/", "ValueError",
                       "port out of range: 99999"},
        UrlFailureCase{"PortJustAboveRange", "http://other:65536/", "ValueError",
                       "port out of range: 65536"},
        UrlFailureCase{"PortNegative", "http://other:-1/", "ValueError", "port out of range: -1"},
        UrlFailureCase{"PortOutOfRangeAsTyped", "http://other:+7_0000/", "ValueError",
                       "port out of range: +7_0000"},
        // A second ":" after the host's last "@" is no port: the text after the first ":" is
        // named as typed.
        UrlFailureCase{"SecondColonInPort", "http://127.0.0.1:28:080/", "ValueError",
                       "invalid port: 28:080"},
        UrlFailureCase{"SecondColonAfterHostName", "http://h:80:90/", "ValueError",
                       "invalid port: 80:90"},
        UrlFailureCase{"Ipv6WithoutBrackets", "http://::1:8080/", "ValueError",
                       "invalid port: :1:8080"},
        UrlFailureCase{"SecondColonAfterUserFields", "http://u:p@h:80:90/", "ValueError",
                       "invalid port: 80:90"},
        UrlFailureCase{"SecondColonAfterBrackets", "http://[::1]:80:1/", "ValueError",
                       "invalid port: 80:1"},
        UrlFailureCase{"ZeroByteInHost", "http://127.0.0.1\0:80/"s, "ValueError",
                       "invalid byte in host name: 0x00"},
        UrlFailureCase{"SpaceAfterHost", "http://127.0.0.1 /", "ValueError",
                       "invalid byte in host name: 0x20"},
        UrlFailureCase{"TabAfterHost", "http://127.0.0.1\t/", "ValueError",
                       "invalid byte in host name: 0x09"},
        UrlFailureCase{"DelAfterHost", "http://127.0.0.1\x7f/", "ValueError",
                       "invalid byte in host name: 0x7F"}),
    [](const testing::TestParamInfo<UrlFailureCase>& info) { return info.param.name; });

// --- Exact request bytes over TCP -------------------------------------------------------------

struct RequestCase {
    std::string name;
    std::string url;    // "{port}" stands for the server's port
    std::string target; // expected request target
    std::string host;   // expected Host value, with "{port}"
    const char* address = "127.0.0.1";
};

std::string withPort(std::string text, std::uint16_t port) {
    for (std::size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(port));
    return text;
}

class RequestBytesTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytesTest, ExactRequest) {
    const RequestCase& c = GetParam();
    LoopbackServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, c.address);
    if (!server.listening())
        GTEST_SKIP() << "no loopback address " << c.address;
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent(withPort(c.url, server.port())), "ok");
    client.close();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, expectedRequest(c.target, withPort(c.host, server.port())));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestBytesTest,
    testing::Values(
        RequestCase{"PathAndQuery", "http://127.0.0.1:{port}/p?q", "/p?q", "127.0.0.1:{port}"},
        RequestCase{"NoPath", "http://127.0.0.1:{port}", "/", "127.0.0.1:{port}"},
        RequestCase{"HostName", "http://localhost:{port}/", "/", "localhost:{port}"},
        RequestCase{"AnchorStays", "http://127.0.0.1:{port}/p#sec", "/p", "127.0.0.1:{port}"},
        RequestCase{"NoCredentials", "http://user:secret@127.0.0.1:{port}/", "/",
                    "127.0.0.1:{port}"},
        RequestCase{"UpperCaseHttp", "HTTP://127.0.0.1:{port}/a", "/a", "127.0.0.1:{port}"},
        RequestCase{"FtpIsPlainHttp", "ftp://127.0.0.1:{port}/f", "/f", "127.0.0.1:{port}"},
        RequestCase{"AnyWordIsPlainHttp", "gopher://127.0.0.1:{port}/", "/", "127.0.0.1:{port}"},
        RequestCase{"PortAsTyped", "http://127.0.0.1:0{port}/", "/", "127.0.0.1:0{port}"},
        RequestCase{"QueryWithoutPath", "http://127.0.0.1:{port}?a=b", "/?a=b", "127.0.0.1:{port}"},
        // Spaces and control bytes cannot stand in a request line; every other byte goes as typed.
        RequestCase{"TrailingSpace", "http://127.0.0.1:{port}/index.html ", "/index.html%20",
                    "127.0.0.1:{port}"},
        RequestCase{"TabAndSpaces", "http://127.0.0.1:{port}/a\tb?c d ", "/a%09b?c%20d%20",
                    "127.0.0.1:{port}"},
        RequestCase{"ZeroByte", "http://127.0.0.1:{port}/a\0b?\0"s, "/a%00b?%00",
                    "127.0.0.1:{port}"},
        RequestCase{"ControlsAndDel", "http://127.0.0.1:{port}/\x01\x1f\x7f", "/%01%1F%7F",
                    "127.0.0.1:{port}"},
        RequestCase{"BytesFromHex80Encoded", "http://127.0.0.1:{port}/%41!\x80\xff?%20~\xc3\xbc",
                    "/%41!%80%FF?%20~%C3%BC", "127.0.0.1:{port}"},
        RequestCase{"BracketedUserIsNoIpv6", "http://[::1]@127.0.0.1:{port}/", "/",
                    "127.0.0.1:{port}"},
        RequestCase{"Ipv6Literal", "http://[::1]:{port}/x", "/x", "[::1]:{port}", "::1"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(RequestBytes, PortAboveTheRangeIsNotCutToItsLow16Bits) {
    LoopbackServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string port = std::to_string(65536 + server.port());
    HttpClient client = makeClient();
    EXPECT_THAT(raisedBy([&] { client.getContent("http://127.0.0.1:" + port + "/"); }),
                ErrorIs("ValueError", "port out of range: " + port));
    EXPECT_EQ(server.connections(), 0);
}

TEST(RequestBytes, DefaultPortIs80AndATypedDefaultIsSent) {
    LoopbackServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true}},
                          "127.0.0.1", 80);
    if (!server.listening())
        GTEST_SKIP() << "cannot listen on 127.0.0.1:80: " << std::strerror(errno);
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://127.0.0.1"), "ok");
    EXPECT_EQ(client.getContent("http://127.0.0.1:80/x"), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, expectedRequest("/", "127.0.0.1"));
    EXPECT_EQ(requests[1].bytes, expectedRequest("/x", "127.0.0.1:80"));
}

// --- Redirects and connection reuse -----------------------------------------------------------

std::string redirectTo(std::string_view location,
                       std::string_view extra = "Content-Length: 0\r\n") {
    return "HTTP/1.1 302 Found\r\nLocation: "s + std::string(location) + "\r\n" +
           std::string(extra) + "\r\n";
}

TEST(Redirects, FiveAreFollowedAndTheSixthIsFinal) {
    std::vector<LoopbackServer::Reply> replies;
    for (int hop = 1; hop <= 5; ++hop)
        replies.push_back({redirectTo("/hop" + std::to_string(hop))});
    replies.push_back({redirectTo("/hop6", "Content-Length: 5\r\n") + "sixth"});
    replies.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nnever"});
    LoopbackServer server(replies);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent(base + "/start"), "sixth");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(requests[0].bytes, expectedRequest("/start", host));
    for (int hop = 1; hop <= 5; ++hop) {
        EXPECT_EQ(requests[hop].bytes, expectedRequest("/hop" + std::to_string(hop), host));
        EXPECT_EQ(requests[hop].connection, 0) << "hop " << hop << " reuses the connection";
    }
}

TEST(Redirects, RelativeLocationKeepsHostAndConnection) {
    LoopbackServer server({{redirectTo("next.html")},
                           {redirectTo("/a/b?c=1#frag")},
                           {redirectTo("?page=2")},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/dir/page?x"), "done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].bytes, expectedRequest("/dir/next.html", host));
    EXPECT_EQ(requests[2].bytes, expectedRequest("/a/b?c=1", host));
    EXPECT_EQ(requests[3].bytes, expectedRequest("/a/b?page=2", host));
    EXPECT_EQ(requests[3].connection, 0);
}

// The examples of relative references read against "http://a/b/c/d;p?q": the URL each resolves
// to, and, where that stays on the base's server, the second request the client sends.
struct ReferenceCase {
    std::string reference;
    std::string resolved;
};

const ReferenceCase referenceCases[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // Abnormal ones: ".." above the root, dots inside names, dots in queries and anchors.
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    // Read as browsers do: the same scheme without a host is a relative reference.
    {"http:g", "http://a/b/c/g"},
    // An absolute Location has its dot segments resolved too.
    {"http://a/b/../x/./y", "http://a/x/y"},
};

class ReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceTest, ResolvedAndRequested) {
    const ReferenceCase& c = GetParam();
    scraper::fetch::HttpHeaders headers;
    headers.add("Location", c.reference);
    EXPECT_EQ(
        scraper::fetch::getNewLocation(scraper::fetch::parseUri("http://a/b/c/d;p?q"), headers),
        scraper::fetch::parseUri(c.resolved));
    // The request goes to the base's server: absolute references name another host.
    if (!c.resolved.starts_with("http://a/") || c.reference.starts_with("http://a"))
        return;
    LoopbackServer server(
        {{redirectTo(c.reference)}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/b/c/d;p?q"), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string target = c.resolved.substr(std::string_view("http://a").size());
    target = target.substr(0, target.find('#'));
    EXPECT_EQ(requests[1].bytes, expectedRequest(target, host));
    EXPECT_EQ(requests[1].connection, 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, ReferenceTest, testing::ValuesIn(referenceCases),
                         [](const testing::TestParamInfo<ReferenceCase>& info) {
                             // Test names take letters, digits and "_" only.
                             std::string name = std::to_string(info.index) + "_";
                             for (char c : info.param.reference)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Redirects, InterimHeadsBeforeARedirectThatIsFollowed) {
    LoopbackServer server(
        {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + redirectTo("next")},
         {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/dir/first"), "done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].bytes, expectedRequest("/dir/next", host));
    EXPECT_EQ(requests[1].connection, 0);
}

TEST(Redirects, LocationWithASecondColonFailsBeforeConnecting) {
    LoopbackServer server({{redirectTo("http://127.0.0.1:{port}:1/")}});
    std::string port = std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_THAT(raisedBy([&] { client.getContent("http://127.0.0.1:" + port + "/"); }),
                ErrorIs("ValueError", withPort("invalid port: {port}:1", server.port())));
    EXPECT_EQ(server.connections(), 1);
}

TEST(Redirects, LocationBytesAreEncodedInTheRequestLine) {
    LoopbackServer server({{redirectTo("/next page\t\xc3\xa9?q r\xc3\xbc%41")},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/"), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].bytes, expectedRequest("/next%20page%09%C3%A9?q%20r%C3%BC%41", host));
}

TEST(Redirects, BracketedUserInLocationNamesTheHostAfterIt) {
    // The Host line names the host the client connects to, not an IPv6 literal made of it.
    LoopbackServer target({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, "127.0.0.2");
    if (!target.listening())
        GTEST_SKIP() << "no loopback address 127.0.0.2";
    std::string targetHost = "127.0.0.2:" + std::to_string(target.port());
    LoopbackServer server({{redirectTo("http://[::1]@" + targetHost + "/p")}});
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/"), "ok");
    auto requests = target.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, expectedRequest("/p", targetHost));
}

TEST(Redirects, LocationHostWithZeroByteFailsBeforeConnecting) {
    // The resolver would read "127.0.0.1", but the whole text would be the name checked.
    LoopbackServer target({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    LoopbackServer server(
        {{redirectTo("http://127.0.0.1\0:"s + std::to_string(target.port()) + "/x")}});
    HttpClient client = makeClient();
    EXPECT_THAT(raisedBy([&] {
                    client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/");
                }),
                ErrorIs("ValueError", "invalid byte in host name: 0x00"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(target.connections(), 0);
}

TEST(Redirects, OtherHostOrPortGetsANewConnection) {
    // An absolute URL, and a network-path reference that keeps the scheme.
    for (std::string_view prefix : {"http://", "//"}) {
        LoopbackServer other({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        std::string otherHost = "127.0.0.1:" + std::to_string(other.port());
        LoopbackServer first({{redirectTo(std::string(prefix) + otherHost + "/p/../q?x")}});
        HttpClient client = makeClient();
        EXPECT_EQ(client.getContent("http://127.0.0.1:" + std::to_string(first.port()) + "/"),
                  "ok");
        EXPECT_EQ(first.requests().size(), 1u);
        auto requests = other.requests();
        ASSERT_EQ(requests.size(), 1u) << prefix;
        EXPECT_EQ(requests[0].bytes, expectedRequest("/q?x", otherHost)) << prefix;
    }
}

TEST(Redirects, SchemeAndPortAreComparedAsTyped) {
    // The same server each time, but "HTTP" is not "http" and "0<port>" is not "<port>".
    LoopbackServer server({{redirectTo("HTTP://127.0.0.1:{port}/upper")},
                           {redirectTo("HTTP://127.0.0.1:0{port}/zero")},
                           {redirectTo("HTTP://127.0.0.1:0{port}/same")},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string port = std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://127.0.0.1:" + port + "/"), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].connection, 0);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[2].connection, 2);
    EXPECT_EQ(requests[3].connection, 2);
    EXPECT_EQ(requests[2].bytes, expectedRequest("/zero", "127.0.0.1:0" + port));
}

TEST(Redirects, ClosedConnectionIsDialedAgain) {
    LoopbackServer server(
        {{redirectTo("/again", "Content-Length: 0\r\nConnection: close\r\n"), true},
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/"), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[1].bytes, expectedRequest("/again", host));
}

TEST(Redirects, FinalClientErrorRaises) {
    LoopbackServer server(
        {{redirectTo("/missing")}, {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
    HttpClient client = makeClient();
    EXPECT_THAT(raisedBy([&] {
                    client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/");
                }),
                ErrorIs("HttpRequestError", "404 Not Found"));
}

// --- HTTP/1.0 servers close after each response unless they say keep-alive ------------------

struct Http10Case {
    std::string name;
    std::string reply;
    int secondConnection; // the connection the second request goes on
};

class Http10Test : public testing::TestWithParam<Http10Case> {};

TEST_P(Http10Test, SecondRequestConnection) {
    const Http10Case& c = GetParam();
    // The server would answer on the old connection too, so only the client decides.
    LoopbackServer server({{c.reply}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    HttpClient client = makeClient();
    client.getContent(url);
    EXPECT_EQ(client.isConnected(), c.secondConnection == 0);
    EXPECT_EQ(client.getContent(url), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, c.secondConnection);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Http10Test,
    testing::Values(
        Http10Case{"NoConnectionHeader", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", 1},
        Http10Case{"NoContent", "HTTP/1.0 204 No Content\r\n\r\n", 1},
        Http10Case{"OtherConnectionValue",
                   "HTTP/1.0 200 OK\r\nConnection: upgrade\r\nContent-Length: 1\r\n\r\na", 1},
        Http10Case{"KeepAlive",
                   "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", 0},
        Http10Case{"KeepAliveIgnoresCase",
                   "HTTP/1.0 200 OK\r\nConnection: KEEP-Alive\r\nContent-Length: 1\r\n\r\na", 0},
        Http10Case{"Http11StaysOpen", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", 0}),
    [](const testing::TestParamInfo<Http10Case>& info) { return info.param.name; });

TEST(Http10, RedirectFromAServerThatClosesWithoutSayingSo) {
    // A folder without its trailing slash, as a simple HTTP/1.0 file server answers it.
    LoopbackServer server(
        {{"HTTP/1.0 301 Moved Permanently\r\nLocation: /dir/\r\nContent-Length: 0\r\n\r\n", true},
         {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\npage", true}});
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent("http://" + host + "/dir"), "page");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[1].bytes, expectedRequest("/dir/", host));
}

// --- A kept connection that the server has dropped --------------------------------------------

const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct DroppedCase {
    std::string name;
    std::vector<LoopbackServer::Reply> replies; // the first is "ok", framed by its length
    std::string body;                           // of the second fetch, when kind is empty
    std::string kind;
    int connections;
};

class DroppedConnectionTest : public testing::TestWithParam<DroppedCase> {};

TEST_P(DroppedConnectionTest, SecondFetch) {
    const DroppedCase& c = GetParam();
    LoopbackServer server(c.replies);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/p";
    HttpClient client = makeClient();
    EXPECT_EQ(client.getContent(url), "ok");
    ASSERT_TRUE(client.isConnected());
    std::string body;
    auto raised = raisedBy([&] { body = client.getContent(url); });
    if (c.kind.empty()) {
        EXPECT_FALSE(raised.raised) << raised;
        EXPECT_EQ(body, c.body);
    } else {
        EXPECT_THAT(raised,
                    ErrorIs(c.kind, "Connection was closed before full request has been made"));
    }
    auto requests = server.requests();
    EXPECT_EQ(server.connections(), c.connections);
    for (const auto& request : requests)
        EXPECT_EQ(request.bytes, requests[0].bytes) << "the same request each time";
}

// A reply of no bytes that closes its connection: the server read the request and dropped it.
const LoopbackServer::Reply dropped{"", true};

INSTANTIATE_TEST_SUITE_P(
    Scripts, DroppedConnectionTest,
    testing::Values(
        DroppedCase{"RetriedOnANewConnection",
                    {{okReply}, dropped, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"}},
                    "again",
                    "",
                    2},
        // The server closes right after its answer; the request goes into a closed connection.
        DroppedCase{"ClosedBeforeTheRequest",
                    {{okReply, true}, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"}},
                    "again",
                    "",
                    2},
        DroppedCase{
            "RetriedOnce", {{okReply}, dropped, dropped, {okReply}}, "", "ProtocolError", 2},
        DroppedCase{"PartOfAStatusLineIsAnAnswer",
                    {{okReply}, {"HTTP/1.1 2", true}, {okReply}},
                    "",
                    "ProtocolError",
                    1}),
    [](const testing::TestParamInfo<DroppedCase>& info) { return info.param.name; });

TEST(DroppedConnection, NewConnectionClosedBeforeTheStatusLineIsNotRetried) {
    LoopbackServer server({dropped, {okReply}});
    HttpClient client = makeClient();
    EXPECT_THAT(
        raisedBy(
            [&] { client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/"); }),
        ErrorIs("ProtocolError", "Connection was closed before full request has been made"));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_FALSE(client.isConnected());
}

// --- A failure that is not one of ours --------------------------------------------------------

// Bytes of address space the process has mapped.
std::size_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Under a memory limit, the room for a body that claims a terabyte cannot be had: the
// std::bad_alloc leaves the request with the rest of the reply, here a whole forged response,
// buffered. Runs in a child process, which alone gets the limit; gives what went wrong, if
// anything.
std::string secondRequestAfterAFailedAllocation() {
    ScriptedPeer first({"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"
                        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"},
                       ScriptEnd::silence);
    ScriptedPeer second({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhonest"}, ScriptEnd::silence);
    ScriptedPeer* peers[] = {&first, &second};
    std::size_t opened = 0;
    HttpClient client =
        scraper::fetch::newHttpClient({.openStream = [&](std::string_view, std::uint16_t) {
            return opened < 2 ? peers[opened++]->takeStream() : nullptr;
        }});
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mappedBytes() + (std::size_t{256} << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return "no memory limit could be set";
    try {
        client.getContent("http://h/");
        return "the room for a terabyte was had";
    } catch (const std::bad_alloc&) {
    }
    std::string body;
    auto raised = raisedBy([&] { body = client.getContent("http://h/"); });
    if (raised.raised)
        return "the second request raised " + raised.kind + " " + raised.message;
    if (body != "honest" || opened != 2 || !first.closed())
        return "the second request read \"" + body + "\" on connection " + std::to_string(opened);
    return "";
}

TEST(FailedRequest, StandardExceptionEndsTheConnectionsReuse) {
    if (scraper::base::addressSanitizer)
        GTEST_SKIP() << "AddressSanitizer maps more address space than any memory limit leaves";
    EXPECT_EXIT(
        {
            std::string problem = secondRequestAfterAFailedAllocation();
            std::fputs(problem.c_str(), stderr);
            std::_Exit(problem.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Close, ClosesOnceAndOnlyWhenConnected) {
    ScriptedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, ScriptEnd::silence);
    HttpClient client = clientOn(peer);
    EXPECT_EQ(client.getContent("http://h/"), "ok");
    EXPECT_TRUE(client.isConnected());
    client.close();
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(peer.closed());
    client.close();
    HttpClient fresh = makeClient();
    fresh.close();
    EXPECT_FALSE(fresh.isConnected());
}

TEST(Close, PeerCloseOrAnnouncedCloseClosesTheClient) {
    ScriptedPeer peer({"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 2\r\n\r\nok"},
                      ScriptEnd::silence);
    HttpClient client = clientOn(peer);
    EXPECT_EQ(client.getContent("http://h/"), "ok");
    EXPECT_FALSE(client.isConnected());
}

// --- A final status from 400 to 599: the error carries the code for a program to branch on --

struct StatusErrorCase {
    std::string name;
    std::vector<std::string> replies; // one connection; the last reply is the final one
    int status;
    std::string message;
};

class StatusErrorTest : public testing::TestWithParam<StatusErrorCase> {};

TEST_P(StatusErrorTest, CarriesTheStatusCode) {
    const StatusErrorCase& c = GetParam();
    auto expectStatusError = [&](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "nothing raised";
        } catch (const scraper::base::Error& e) {
            EXPECT_EQ(e.kind(), scraper::base::ErrorKind::httpRequestError);
            EXPECT_EQ(e.messageId(), scraper::base::ErrorMessage::httpStatus);
            EXPECT_EQ(e.httpStatus(), c.status);
            EXPECT_EQ(e.systemErrorNumber(), 0);
            EXPECT_EQ(e.message(), c.message);
        }
    };
    {
        ScriptedPeer peer(c.replies);
        HttpClient client = clientOn(peer);
        expectStatusError([&] { client.getContent("http://h/"); });
    }
    // get() returns the response whatever its status; taking its content raises the same.
    ScriptedPeer peer(c.replies);
    HttpClient client = clientOn(peer);
    scraper::fetch::Response response = client.get("http://h/");
    EXPECT_EQ(scraper::fetch::code(response), c.status);
    expectStatusError([&] { scraper::fetch::responseContent(std::move(response)); });
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusErrorTest,
    testing::Values(StatusErrorCase{"NotFound",
                                    {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
                                    404,
                                    "404 Not Found"},
                    StatusErrorCase{"Unavailable",
                                    {"HTTP/1.1 503 Service Unavailable\r\n\r\n"},
                                    503,
                                    "503 Service Unavailable"},
                    StatusErrorCase{"LowestWithoutReason", {"HTTP/1.0 400\r\n\r\n"}, 400, "400"},
                    StatusErrorCase{
                        "HighestAfterARedirect",
                        {"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n"},
                        599,
                        "599 Odd"}),
    [](const testing::TestParamInfo<StatusErrorCase>& info) { return info.param.name; });

} // namespace
