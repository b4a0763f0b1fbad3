// SPDX-License-Identifier: Apache-2.0
// The head parser and the chunked decoder over bytes in memory, each reply given whole and one
// byte at a time; and the framing rules a head gives its body.
#include "scraper/fetch/http/body_framing.h"
#include "scraper/fetch/http/chunked_body.h"
#include "scraper/fetch/http/response_head.h"
#include "scraper/fetch/testing/error_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using scraper::fetch::BodyFraming;
using scraper::fetch::ChunkedDecoder;
using scraper::fetch::feedInto;
using scraper::fetch::Response;
using scraper::fetch::ResponseHeadParser;
using scraper::fetch::StreamEnd;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::raisedBy;

// How a reply reaches the parser: in one piece, or one byte per call, which puts a piece boundary
// at every possible place, such as between a CR and its LF.
enum class Delivery { whole, bytewise };

// A table row's name, then "_Whole" or "_Bytewise".
template <class Case>
std::string nameWithDelivery(const testing::TestParamInfo<std::tuple<Case, Delivery>>& info) {
    // The suffix keeps the two runs of one row apart, as test names within a suite must differ.
    // Row names use letters and digits, which GoogleTest accepts in a name.
    return std::get<0>(info.param).name +
           (std::get<1>(info.param) == Delivery::whole ? "_Whole" : "_Bytewise");
}

// Feeds the bytes whole or one at a time until the parser is complete; the count it took.
template <class Feed> std::size_t feedAll(std::string_view bytes, Delivery delivery, Feed feed) {
    std::size_t used = 0;
    // Empty input gives a step of 0 in whole delivery, but then the loop below does not run at
    // all.
    std::size_t step = delivery == Delivery::whole ? bytes.size() : 1;
    while (used < bytes.size()) {
        std::string_view piece = bytes.substr(used, step);
        std::size_t taken = feed(piece);
        used += taken;
        // Taking less than was offered means that the message ended. In bytewise delivery this
        // shows one call later, when the parser takes 0 of the next byte, so that byte is not
        // counted.
        if (taken < piece.size())
            break;
    }
    return used;
}

// --- Heads ---------------------------------------------------------------------------------

struct HeadCase {
    std::string name;
    std::string bytes;
    std::string status; // expected when kind is empty
    // Looked up with firstValue(), so for a repeated name the first value counts. Headers not
    // listed here are not compared, and an empty value also stands for a name that must be absent.
    std::vector<std::pair<std::string, std::string>> headers = {};
    // The error kind expected. Empty means that the head must parse, and the fields for status,
    // headers and leftover bytes are then compared.
    std::string kind = {};
    std::string message = {};
    std::string left = {}; // bytes after the head, not taken
};

// Runs once for each pair of a table row and a delivery, so that how the bytes are split cannot
// change the result.
class HeadTest : public testing::TestWithParam<std::tuple<HeadCase, Delivery>> {};

TEST_P(HeadTest, StatusHeadersOrError) {
    const auto& [c, delivery] = GetParam();
    ResponseHeadParser parser;
    std::size_t used = 0;
    // Errors are caught here instead of ending the test, so rows that expect one and rows that do
    // not share the same path. If feeding raises, used stays 0, and the error branch does not look
    // at it.
    auto raised = raisedBy([&] {
        used =
            feedAll(c.bytes, delivery, [&](std::string_view piece) { return parser.feed(piece); });
    });
    if (!c.kind.empty()) {
        EXPECT_THAT(raised, ErrorIs(c.kind, c.message));
        return;
    }
    // A fatal check: after an unexpected error or an unfinished head, the comparisons below would
    // only add misleading failures.
    ASSERT_FALSE(raised.raised) << raised;
    ASSERT_TRUE(parser.complete());
    // What the parser did not take must be exactly the bytes meant for the body, such as "hello"
    // in the first row.
    EXPECT_EQ(c.bytes.substr(used), c.left);
    Response head = parser.take();
    EXPECT_EQ(head.status, c.status);
    for (const auto& [name, value] : c.headers)
        EXPECT_EQ(head.headers.firstValue(name), value) << name;
}

const HeadCase headCases[] = {
    {"StatusAndHeaders",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello",
     "200 OK",
     {{"content-length", "5"}, {"X-A", "b"}},
     "",
     "",
     "hello"},
    {"StatusWithoutReason", "HTTP/1.1 200\r\n\r\n", "200"},
    {"VersionIgnoresCase", "http/1.0 200 OK\r\n\r\n", "200 OK"},
    {"NoSeparatorAfterVersion", "HTTP/1.1200 OK\r\n\r\n", "200 OK"},
    {"WhitespaceBeforeStatus", "HTTP/1.1 \t\x0b 204 No Content\r\n\r\n", "204 No Content"},
    {"BareLineFeeds", "HTTP/1.1 200 OK\nA: 1\n\nrest", "200 OK", {{"a", "1"}}, "", "", "rest"},
    {"LoneCarriageReturns",
     "HTTP/1.1 200 OK\rA: 1\r\rrest",
     "200 OK",
     {{"a", "1"}},
     "",
     "",
     "rest"},
    {"ValuesTrimmed", "HTTP/1.1 200 OK\r\nA: \t 2 \x0b\r\n\r\n", "200 OK", {{"a", "2"}}},
    {"SpaceBeforeColonStaysInName",
     "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n",
     "200 OK",
     {{"content-length ", "5"}, {"content-length", ""}}},
    {"RepeatedNameFirstValue", "HTTP/1.1 200 OK\r\nA: 1\r\na: 2\r\n\r\n", "200 OK", {{"A", "1"}}},
    {"EmptyValue", "HTTP/1.1 200 OK\r\nA:\r\n\r\n", "200 OK", {{"a", ""}}},
    {"NotHttp",
     "FTP/1.1 200 OK\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "invalid http version, `FTP/1.1 200 OK`"},
    // A few empty lines before the status line are skipped, as after a body a server framed
    // with one CR LF too many; more are no status line.
    {"BlankLinesBeforeStatus", "\r\n\n\r\r\nHTTP/1.1 200 OK\r\n\r\n", "200 OK"},
    {"TooManyBlankLinesBeforeStatus",
     "\r\n\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "invalid http version, ``"},
    {"UnsupportedVersion",
     "HTTP/2 200 OK\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "unsupported http version"},
    {"UnsupportedMajorVersion",
     "HTTP/2.0 200 OK\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "unsupported http version"},
    {"MinorVersionNotADigit",
     "HTTP/1.x 200 OK\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "unsupported http version"},
    {"HeaderWithoutColon",
     "HTTP/1.1 200 OK\r\nbroken\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "invalid headers"},
    {"HeaderWithEmptyName",
     "HTTP/1.1 200 OK\r\n: x\r\n\r\n",
     "",
     {},
     "ProtocolError",
     "invalid headers"},
    // Folded lines continue the value before them; before any header they are dropped.
    {"FoldedLineContinuesTheValue",
     "HTTP/1.1 200 OK\r\nX-Long: part one\r\n \tpart two \r\n\r\n",
     "200 OK",
     {{"x-long", "part one part two"}}},
    {"FoldedEmptyValue",
     "HTTP/1.1 200 OK\r\nLocation:\r\n /next\r\nA: 1\r\n\r\n",
     "200 OK",
     {{"location", "/next"}, {"a", "1"}}},
    {"FoldedBeforeAnyHeaderIsDropped",
     "HTTP/1.1 200 OK\r\n folded\r\nA: 1\r\n\r\n",
     "200 OK",
     {{"a", "1"}, {" folded", ""}}},
    {"LaterMinorVersion", "HTTP/1.2 200 OK\r\n\r\n", "200 OK"},
    {"MinorVersionTen", "HTTP/1.10 200 OK\r\n\r\n", "0 200 OK"},
};

// Combine makes the product of rows and deliveries, so a new row in the table is tested both ways
// without further code.
INSTANTIATE_TEST_SUITE_P(Heads, HeadTest,
                         testing::Combine(testing::ValuesIn(headCases),
                                          testing::Values(Delivery::whole, Delivery::bytewise)),
                         nameWithDelivery<HeadCase>);

// Checks the state kept between calls when a piece ends on a CR: the line cannot be closed until
// the next byte shows whether an LF belongs to it.
TEST(Head, IncompleteUntilTheBlankLineAndACrWaitsForItsLineFeed) {
    ResponseHeadParser parser;
    // The status line takes 17 bytes with its end and "A: 1" with its CR takes 5, so the CR is
    // already consumed and counted.
    EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\nA: 1\r"), 22u);
    EXPECT_FALSE(parser.complete());
    // The cut is passed back unchanged and does not end the line, so feeding can go on afterwards
    // as if nothing had happened.
    EXPECT_EQ(parser.finish(StreamEnd::cutAfterCr), StreamEnd::cutAfterCr);
    // The LF completes the end of the "A: 1" line, and the CR opens the blank line, which stays
    // undecided in the same way.
    EXPECT_EQ(parser.feed("\n\r"), 2u);
    EXPECT_FALSE(parser.complete());
    // The LF after the blank line's CR belongs to it; what follows is the body's.
    EXPECT_EQ(parser.feed("\nbody"), 1u);
    EXPECT_TRUE(parser.complete());
    // The header was held back until the blank line, so finding it shows that completing the head
    // stored it.
    EXPECT_EQ(parser.take().headers.firstValue("A"), "1");
}

TEST(Head, LongLineIsCutAfterTheMaximum) {
    // The cut line's rest is read as a line of its own: here a header without a colon.
    const std::string name(scraper::fetch::maxLineLength - 1, 'n');
    for (Delivery delivery : {Delivery::whole, Delivery::bytewise}) {
        ResponseHeadParser fits;
        // The name has 999,999 characters, so with its colon the line is exactly 1,000,000 bytes
        // and is not cut.
        feedAll("HTTP/1.1 200 OK\r\n" + name + ":\r\n\r\n", delivery,
                [&](std::string_view piece) { return fits.feed(piece); });
        EXPECT_TRUE(fits.complete());
        ResponseHeadParser cut;
        EXPECT_THAT(raisedBy([&] {
                        // With "xy:" the line has 1,000,002 bytes and its colon comes last. The
                        // first 1,000,000 bytes hold no colon, so the piece cut off is refused as
                        // a header.
                        feedAll("HTTP/1.1 200 OK\r\n" + name + "xy:\r\n\r\n", delivery,
                                [&](std::string_view piece) { return cut.feed(piece); });
                    }),
                    ErrorIs("ProtocolError", "invalid headers"));
    }
}

// Both limits are tested at the last value that passes and at the first that fails, because the
// parser compares with "greater than".
TEST(Head, LimitsCountNamesAndBytesWithTheHeadsBefore) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    // The names h0 to h9999 are 10,000 distinct ones with empty values. Repeating a name would not
    // do, since the limit counts names and not lines.
    for (std::size_t i = 0; i < scraper::fetch::maxHeaderNames; ++i)
        head += "h" + std::to_string(i) + ":\r\n";
    ResponseHeadParser tenThousand;
    tenThousand.feed(head + "\r\n");
    EXPECT_TRUE(tenThousand.complete());
    ResponseHeadParser oneMore;
    // The extra header is held back like the others, so the count reaches 10,001 and raises only
    // when the blank line stores it.
    EXPECT_THAT(raisedBy([&] { oneMore.feed(head + "one-more:\r\n\r\n"); }),
                ErrorIs("ProtocolError", "too many headers"));

    // Both lines end in CR LF, so the string's 19 bytes are also what the parser counts: 15 and 2
    // for the status line, 2 for the blank line.
    const std::string small = "HTTP/1.1 200 OK\r\n\r\n";
    // The constructor argument plays the part of earlier interim heads. It leaves room for exactly
    // 19 bytes, so the blank line brings the count to the limit and not past it.
    ResponseHeadParser atLimit(scraper::fetch::maxHeadBytes - small.size());
    atLimit.feed(small);
    EXPECT_TRUE(atLimit.complete());
    EXPECT_EQ(atLimit.headBytes(), scraper::fetch::maxHeadBytes);
    // With one byte less of room, the status line still fits, and the blank line takes the count
    // to one above the limit.
    ResponseHeadParser overLimit(scraper::fetch::maxHeadBytes - small.size() + 1);
    EXPECT_THAT(raisedBy([&] { overLimit.feed(small); }),
                ErrorIs("ProtocolError", "too many headers"));
}

// --- Framing ------------------------------------------------------------------------------

struct FramingCase {
    std::string name;
    // The status line and headers, without the blank line, which the test adds.
    std::string head;
    BodyFraming::Kind kind;
    std::int64_t length = 0;
    // The codings still to be undone by the reader. A final "chunked" is not among them, as the
    // kind tells of it, and neither is "identity".
    std::vector<std::string> codings = {};
    // Independent of the kind: a body can run to the close while this is false, as in the
    // keep-alive rows without a length.
    bool closesAfter = false;
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

// Joins the real head parser to bodyFraming() and closesAfter(), so the rules are tested on
// headers stored the way a connection would store them.
TEST_P(FramingTest, KindLengthCodingsAndClose) {
    const FramingCase& c = GetParam();
    ResponseHeadParser parser;
    // Given whole, because splitting is covered by the head tests. The added CR LF is the blank
    // line that completes the head.
    parser.feed(c.head + "\r\n");
    ASSERT_TRUE(parser.complete());
    Response head = parser.take();
    BodyFraming framing = scraper::fetch::bodyFraming(head);
    EXPECT_EQ(framing.kind, c.kind);
    EXPECT_EQ(framing.length, c.length);
    EXPECT_EQ(framing.codings, c.codings);
    EXPECT_EQ(scraper::fetch::closesAfter(head), c.closesAfter);
}

using Kind = BodyFraming::Kind;

// The rows fix which header wins. Chunked beats a length, and a coding list that does not end in
// chunked runs to the close even with a length present. Of two Content-Length lines the first
// counts, while values within one list must agree as numbers, so "62, 62,062" gives 62. Lengths of
// zero and below give no body, with length 0. Statuses 204 and 304 have no body whatever length
// they state.
INSTANTIATE_TEST_SUITE_P(
    Heads, FramingTest,
    testing::Values(
        FramingCase{"Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", Kind::length, 5},
        FramingCase{"LengthWithUnderscores", "HTTP/1.1 200 OK\r\nContent-Length: 1_0\r\n",
                    Kind::length, 10},
        FramingCase{"FirstOfTwoLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n", Kind::length,
                    3},
        FramingCase{"ListOfEqualLengths", "HTTP/1.1 200 OK\r\nContent-Length: 62, 62,062\r\n",
                    Kind::length, 62},
        FramingCase{"ZeroLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", Kind::none},
        FramingCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n", Kind::none},
        FramingCase{"ChunkedAnyCase", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n",
                    Kind::chunked},
        FramingCase{"ChunkedOverLength",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n",
                    Kind::chunked},
        FramingCase{"CodingsOverLines",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                    Kind::chunked,
                    0,
                    {"gzip"}},
        FramingCase{"CodingsInOneList",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-gzip , identity,, chunked\r\n",
                    Kind::chunked,
                    0,
                    {"x-gzip"}},
        FramingCase{"ChunkedNotLastRunsToTheClose",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 9\r\n",
                    Kind::toClose,
                    0,
                    {"chunked", "gzip"}},
        FramingCase{"IdentityAloneIsNoCoding",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 9\r\n",
                    Kind::length, 9},
        FramingCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n",
                    Kind::none},
        FramingCase{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n",
                    Kind::none},
        FramingCase{"Http10ToTheClose", "HTTP/1.0 200 OK\r\n", Kind::toClose, 0, {}, true},
        FramingCase{"Http10KeepAlive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n",
                    Kind::toClose},
        FramingCase{"Http10KeepAliveAmongTokens",
                    "HTTP/1.0 200 OK\r\nConnection: foo, keep-alive\r\nContent-Length: 1\r\n",
                    Kind::length, 1},
        FramingCase{"Http11WithoutConnection", "HTTP/1.1 200 OK\r\n", Kind::toClose},
        FramingCase{"Http11EmptyConnection", "HTTP/1.1 200 OK\r\nConnection:\r\n", Kind::toClose},
        FramingCase{"KeepAliveWithoutLengthRunsToTheClose",
                    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", Kind::toClose},
        FramingCase{
            "CloseAnyCase", "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\n", Kind::toClose, 0, {}, true},
        FramingCase{"CloseAfterAnotherToken",
                    "HTTP/1.1 301 Moved\r\nConnection: Upgrade, close\r\nContent-Length: 0\r\n",
                    Kind::none,
                    0,
                    {},
                    true},
        FramingCase{
            "CloseOnASecondLine",
            "HTTP/1.1 200 OK\r\nConnection: TE\r\nConnection: close\r\nContent-Length: 1\r\n",
            Kind::length,
            1,
            {},
            true}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// The head itself parses in these rows; the error comes from bodyFraming(), which reads the
// values. The messages quote the offending element as it was sent, not the whole header: "62, 6x"
// reports "6x".
TEST(Framing, BadLengthsAndCodingsRaise) {
    struct Case {
        std::string head;
        std::string kind;
        std::string message;
    };
    const Case cases[] = {
        {"Content-Length: 5x", "ValueError", "invalid integer: 5x"},
        {"Content-Length: 62, 6x", "ValueError", "invalid integer: 6x"},
        {"Content-Length: 62, 63", "ProtocolError", "conflicting Content-Length values"},
        {"Transfer-Encoding: br, chunked", "ProtocolError", "unsupported transfer coding: br"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: Compress", "ProtocolError",
         "unsupported transfer coding: Compress"},
    };
    for (const Case& c : cases) {
        ResponseHeadParser parser;
        // The first CR LF ends the last header of the row and the second is the blank line. A row
        // may itself hold two header lines, as the last one does.
        parser.feed("HTTP/1.1 200 OK\r\n" + c.head + "\r\n\r\n");
        Response head = parser.take();
        // Parsing stays outside raisedBy, so an error from the head parser cannot be mistaken for
        // the one expected here.
        EXPECT_THAT(raisedBy([&] { scraper::fetch::bodyFraming(head); }),
                    ErrorIs(c.kind, c.message))
            << c.head;
    }
}

// --- Chunks -------------------------------------------------------------------------------

struct ChunkCase {
    std::string name;
    std::string bytes;
    std::string body; // expected when kind is empty
    bool complete = true;
    std::string kind = {};
    std::string message = {};
    // What must remain untaken after the body, such as the start of the next response on the same
    // connection.
    std::string left = {};
};

class ChunkTest : public testing::TestWithParam<std::tuple<ChunkCase, Delivery>> {};

// Feeds the encoded bytes, then ends the stream if the decoder still waits for more, so one path
// covers complete bodies, permitted early closes and bodies cut short.
TEST_P(ChunkTest, BodyOrError) {
    const auto& [c, delivery] = GetParam();
    ChunkedDecoder decoder;
    std::string body;
    std::size_t used = 0;
    auto raised = raisedBy([&] {
        // feedInto() handles the framing and moves the data into body, so the count covers both.
        used = feedAll(c.bytes, delivery,
                       [&](std::string_view piece) { return feedInto(decoder, piece, body); });
        // The close decides what an unfinished body means: accepted once the last chunk's size
        // line is read, even inside the trailers, and an error before that.
        if (!decoder.complete())
            decoder.finish(StreamEnd::orderlyClose);
    });
    if (!c.kind.empty()) {
        // The body is not compared here, though data from before the error may already have been
        // added to it.
        EXPECT_THAT(raised, ErrorIs(c.kind, c.message));
        return;
    }
    ASSERT_FALSE(raised.raised) << raised;
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(c.bytes.substr(used), c.left);
}

// Its length, 26, is 1a in hexadecimal, the size that the chunks below state. It must be defined
// before chunkCases, which reads it while being initialized: within one file, such objects are
// initialized in the order of their definitions.
const std::string letters26 = "abcdefghijklmnopqrstuvwxyz";

// Sizes are hexadecimal: 3e announces 62 bytes. The two bytes after the data are skipped unread,
// so "XY" passes in place of CR LF. The s suffix keeps the zero byte that a plain literal would
// end at. A blank line is quoted in the message as its CR LF, while other lines are quoted without
// their end. The last row is a 1 with sixteen zeros, 2 to the power 64, one more than 64 bits can
// hold.
const ChunkCase chunkCases[] = {
    {"Chunks", "5\r\nhello\r\n1a;name=value\r\n" + letters26 + "\r\n0\r\n\r\n",
     "hello" + letters26},
    {"UpperHexAndLeadingZeros", "001A\r\n" + letters26 + "\r\n0\r\n\r\n", letters26},
    // Trailer lines after the last chunk are read up to the empty line and dropped.
    {"TrailersDropped", "3\r\nabc\r\n0\r\nX-Checksum: abc\r\nX-Two: 2\r\n\r\nHTTP/1.1", "abc", true,
     "", "", "HTTP/1.1"},
    {"NoTrailers", "3\r\nabc\r\n0\r\n\r\nnext", "abc", true, "", "", "next"},
    {"ClosedInTrailers", "3\r\nabc\r\n0\r\nX-Cut: a", "abc"},
    {"SpacesBeforeExtensions",
     "3 \t;ext=1\r\nabc\r\n3e ;x\r\n" + std::string(62, 'y') + "\r\n0\r\n\r\n",
     "abc" + std::string(62, 'y')},
    {"CrLfAfterDataNotExamined", "3\r\nabcXY0\r\n\r\n", "abc"},
    {"ZeroBytesInData", "3\r\na\0b\r\n0\r\n\r\n"s, "a\0b"s},
    {"ClosedAfterTheLastSize", "3\r\nabc\r\n0\r\n", "abc"},
    {"ClosedAtSizeLine", "3\r\nabc\r\n", "", false, "ProtocolError",
     "Server terminated connection prematurely"},
    {"ShortChunk", "5\r\nhel", "", false, "ProtocolError",
     "Server terminated connection prematurely"},
    {"ShortChunkEnd", "5\r\nhello\r", "", false, "ProtocolError",
     "Server terminated connection prematurely"},
    {"SizeTrailingSpace", "1a \r\n", "", false, "ProtocolError", "Invalid chunk size: 1a "},
    {"SizeNotHex", "xyz\r\n", "", false, "ProtocolError", "Invalid chunk size: xyz"},
    {"SizeBlankLine", "\r\n", "", false, "ProtocolError", "Invalid chunk size: \r\n"},
    // A size needs a digit before its extensions; without one it is no last chunk.
    {"SizeExtensionAlone", "3\r\nabc\r\n;ext=1\r\n\r\n", "", false, "ProtocolError",
     "Invalid chunk size: ;ext=1"},
    {"SizeSemicolonAlone", ";\r\n\r\n", "", false, "ProtocolError", "Invalid chunk size: ;"},
    {"SizeSpacesThenExtension", " \t;x\r\n\r\n", "", false, "ProtocolError",
     "Invalid chunk size:  \t;x"},
    {"SizeBlankLineAfterData", "3\r\nabc\r\n\r\n\r\n", "", false, "ProtocolError",
     "Invalid chunk size: \r\n"},
    {"SizeBeyond64Bits", "10000000000000000\r\n", "", false, "ProtocolError",
     "Invalid chunk size: 10000000000000000"},
};

// Bytewise delivery matters here too, as it splits size lines, data and the two bytes after the
// data.
INSTANTIATE_TEST_SUITE_P(Chunks, ChunkTest,
                         testing::Combine(testing::ValuesIn(chunkCases),
                                          testing::Values(Delivery::whole, Delivery::bytewise)),
                         nameWithDelivery<ChunkCase>);

// The decoder is told how many bytes the head took and goes on counting from there, so endless
// trailers meet the same limit and message as endless headers.
TEST(Chunks, TrailersCountTowardTheHeadLimit) {
    const std::string trailer = "X-Checksum: abc\r\n"; // counted as 17 bytes
    for (std::size_t over : {0, 1}) {
        // Leaves room for the trailer's 17 bytes and the blank line's 2, less over. With over at 0
        // the count ends exactly at the limit, which also shows that the size line "0" is not
        // counted.
        ChunkedDecoder decoder(scraper::fetch::maxHeadBytes - trailer.size() - 2 + over);
        std::string body;
        auto raised = raisedBy([&] { feedInto(decoder, "0\r\n" + trailer + "\r\n", body); });
        if (over == 0) {
            EXPECT_FALSE(raised.raised) << raised;
            EXPECT_TRUE(decoder.complete());
        } else {
            EXPECT_THAT(raised, ErrorIs("ProtocolError", "too many headers"));
        }
    }
}

// A stream that fails right after a CR ends the line there: where a size belongs, an empty
// line is no size, so the body is cut and not complete.
TEST(Chunks, SizeLineEndedAtItsCarriageReturn) {
    struct Case {
        std::string bytes;
        std::string message; // empty: the line is a size that is taken
    };
    // The first two rows end in a line that is no size; in the third, the CR ends a valid last
    // size of 0.
    for (const Case& c : std::vector<Case>{{"3\r\nabc\r\n\r", "Invalid chunk size: "},
                                           {"3\r\nabc\r\n;x\r", "Invalid chunk size: ;x"},
                                           {"3\r\nabc\r\n0\r", ""}}) {
        ChunkedDecoder decoder;
        std::string body;
        auto raised = raisedBy([&] {
            // A fatal assertion here leaves the lambda and not the test, and the checks after it
            // still run.
            ASSERT_EQ(feedInto(decoder, c.bytes, body), c.bytes.size());
            // On its own, a CR at the cut settles nothing, since an LF might follow. The decoder
            // hands the cut back and leaves the line open.
            ASSERT_EQ(decoder.finish(StreamEnd::cutAfterCr), StreamEnd::cutAfterCr);
            // Now no LF can come, so the line ends at its CR and is read as a size. In the first
            // two rows this is the call that raises.
            ASSERT_EQ(decoder.finish(StreamEnd::failedRead), StreamEnd::failedRead);
        });
        if (c.message.empty()) {
            EXPECT_FALSE(raised.raised) << raised;
            EXPECT_EQ(body, "abc");
            // The last chunk has been announced, so a close is accepted although no blank line
            // followed.
            EXPECT_NO_THROW(decoder.finish(StreamEnd::orderlyClose));
        } else {
            EXPECT_THAT(raised, ErrorIs("ProtocolError", c.message)) << c.bytes;
        }
    }
}

// The decoder takes framing alone and says how much data comes next, for the reader to put
// into the body from wherever it reads.
TEST(Chunks, DataIsAnnouncedForTheReaderToMove) {
    ChunkedDecoder decoder;
    ChunkedDecoder::Step step = decoder.feed("5\r\nhello\r\n");
    // The three bytes are "5", CR and LF. The decoder stops in front of the data, although it was
    // offered along with them.
    EXPECT_EQ(step.taken, 3u);
    EXPECT_EQ(step.dataNext, 5);
    // Nothing is taken while data is due.
    EXPECT_EQ(decoder.feed("hello").taken, 0u);
    // Data may be reported in parts: 5 due less 2 moved leaves 3, and the next call brings it to
    // 0, after which feed() takes bytes again.
    EXPECT_EQ(decoder.feedData(2).dataNext, 3);
    EXPECT_EQ(decoder.feedData(3).dataNext, 0);
    step = decoder.feed("\r\n4\r\nabcd\r\n0\r\n\r\n");
    // Two bytes that close the previous data and three for the size line "4".
    EXPECT_EQ(step.taken, 5u);
    EXPECT_EQ(step.dataNext, 4);
    // Must come before the next feed(), which would otherwise take nothing, as data is still due.
    decoder.feedData(4);
    // Two bytes after the data, three for the last size and two for the blank line make 7, so
    // "next" is left for the following response.
    EXPECT_EQ(decoder.feed("\r\n0\r\n\r\nnext").taken, 7u);
    EXPECT_TRUE(decoder.complete());
}

// What an end of the bytes means depends on where the decoder stands.
TEST(Chunks, EndsMeanWhatTheDecoderSays) {
    struct Case {
        // Fed first, to bring the decoder to the place where the stream then ends.
        std::string bytes;
        StreamEnd end;
        StreamEnd meaning;
    };
    // The rows with "3" and "3\r" differ in whether a CR was really read: without one, a cut after
    // a CR has no line to concern and counts as a close. A failed read inside a size line ends
    // that line, so it is reported as such; inside data, or between lines, it counts as a close.
    for (const Case& c : std::vector<Case>{
             // Inside the bytes after data, which are not looked at, a CR cuts no line.
             {"3\r\nabc\r", StreamEnd::cutAfterCr, StreamEnd::orderlyClose},
             {"3\r\nab", StreamEnd::failedRead, StreamEnd::orderlyClose},
             {"3\r\nabc\r\n", StreamEnd::failedRead, StreamEnd::orderlyClose},
             {"3", StreamEnd::cutAfterCr, StreamEnd::orderlyClose},
             {"3\r", StreamEnd::cutAfterCr, StreamEnd::cutAfterCr},
             {"3", StreamEnd::failedRead, StreamEnd::failedRead},
         }) {
        // A new decoder for each row, since the result depends on the state that the bytes leave
        // behind.
        ChunkedDecoder decoder;
        std::string body;
        feedInto(decoder, c.bytes, body);
        // finish() only says what the end means here. A result of orderlyClose does not mean that
        // the body is complete, as these rows all stop before the last chunk.
        EXPECT_EQ(decoder.finish(c.end), c.meaning) << c.bytes;
    }
}

} // namespace
