// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/codings/content_coding.h"
#include "scraper/fetch/testing/zlib_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scraper::fetch {
namespace {

using namespace std::string_literals;
using base::test::raisedBy;
using testing::compress;
using testing::compressRepeated;
using testing::compressZeros;
using testing::Wrapper;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// The s suffix keeps the length of 31 bytes. Without it the string would end at the zero byte in
// the middle, and the tests would no longer show that decoding carries zero bytes through.
const std::string page = "<div><a href=\"x\">a\0b</a></div>\n"s;

std::string gzip(std::string_view data) {
    return compress(data, Wrapper::gzip);
}

// The gzip trailer ends in the CRC-32 (8 bytes from the end) and the length (4 bytes).
std::string withByteFlipped(std::string text, std::ptrdiff_t fromEnd) {
    // fromEnd counts from 1, the last byte, up to the text's size. The xor with a nonzero value
    // always changes the byte: the low length byte of a gzipped page, 31 or 0x1f, becomes 0x4a,
    // which states 74 bytes.
    text[text.size() - static_cast<std::size_t>(fromEnd)] ^= 0x55;
    return text;
}

std::string withoutLast(std::string text, std::size_t count) {
    // count must not exceed the text's size, or the subtraction wraps round and resize throws.
    text.resize(text.size() - count);
    return text;
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> contentEncoding;
    // A function rather than a string, so that a large compressed body is built only when its own
    // test runs, not when the cases are registered.
    std::function<std::string()> body;
    std::string decoded;
};

class DecodeContentTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeContentTest, Decodes) {
    const DecodeCase& c = GetParam();
    // This overload makes its own budget from the size of the encoded body, so the cases here run
    // under the limit a lone body gets.
    EXPECT_EQ(decodeContent(c.contentEncoding, c.body()), c.decoded);
}

// A body with no coding left to undo must come back unchanged. Deflate has both wrappers because
// the decoder chooses between zlib and raw from the first two bytes. After a gzip member, the
// decoder goes on only if the next bytes look like another member's start: the back-to-back case
// is read as three members, while the trailing zero bytes and newline are dropped without an
// error.
INSTANTIATE_TEST_SUITE_P(
    Codings, DecodeContentTest,
    ::testing::Values(
        DecodeCase{"NoHeader", {}, [] { return page; }, page},
        DecodeCase{"Identity", {"identity"}, [] { return page; }, page},
        DecodeCase{"IdentityAndEmptyMembers", {" ,IDENTITY, ", ""}, [] { return page; }, page},
        DecodeCase{"Gzip", {"gzip"}, [] { return gzip(page); }, page},
        DecodeCase{"XGzipAnyCase", {"X-GZip"}, [] { return gzip(page); }, page},
        DecodeCase{"GzipMembersBackToBack",
                   {"gzip"},
                   [] { return gzip("<div>") + gzip("") + gzip("<a>x</a></div>"); },
                   "<div><a>x</a></div>"},
        DecodeCase{
            "GzipWithBytesAfterTheEnd", {"gzip"}, [] { return gzip(page) + "\0\0\n"s; }, page},
        DecodeCase{"GzipStoredBlocks",
                   {"gzip"},
                   [] { return compressRepeated(page, 5000, Wrapper::gzip, 0); },
                   [] {
                       // 5000 pages of 31 bytes make 155,000 bytes. A stored block holds at most
                       // 65,535, so the decoder has to cross from one block to the next at least
                       // twice.
                       std::string text;
                       for (int i = 0; i < 5000; ++i)
                           text += page;
                       return text;
                   }()},
        DecodeCase{"GzipOfNothing", {"gzip"}, [] { return gzip(""); }, ""},
        DecodeCase{
            "DeflateZlibWrapped", {"deflate"}, [] { return compress(page, Wrapper::zlib); }, page},
        DecodeCase{"DeflateZlibWrappedBestCompression",
                   {"Deflate"},
                   [] { return compress(page, Wrapper::zlib, 9); },
                   page},
        DecodeCase{"DeflateRaw", {"deflate"}, [] { return compress(page, Wrapper::raw); }, page},
        DecodeCase{
            "DeflateRawStored", {"deflate"}, [] { return compress(page, Wrapper::raw, 0); }, page},
        DecodeCase{"GzipThenIdentity", {"gzip, identity"}, [] { return gzip(page); }, page},
        // Listed in the order applied: deflate first, so it is undone last.
        DecodeCase{"TwoOnOneLine",
                   {"deflate, gzip"},
                   [] { return gzip(compress(page, Wrapper::zlib)); },
                   page},
        DecodeCase{"TwoLines",
                   {"deflate", "gzip"},
                   [] { return gzip(compress(page, Wrapper::raw)); },
                   page},
        DecodeCase{"SameCodingTwice", {"gzip", " gzip"}, [] { return gzip(gzip(page)); }, page},
        DecodeCase{"EmptyBodyInAnyCoding", {"gzip, br"}, [] { return ""s; }, ""},
        DecodeCase{"MebibyteOfZeros",
                   {"gzip"},
                   [] { return compressZeros(mebibyte, Wrapper::gzip); },
                   std::string(mebibyte, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::vector<std::string> contentEncoding;
    std::function<std::string()> body;
    // Compared whole, so it must spell the coding as the header sent it, without the spaces around
    // it: " Br " is reported as Br.
    std::string message;
};

class DecodeContentFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecodeContentFailureTest, RaisesProtocolError) {
    const FailureCase& c = GetParam();
    // Built outside raisedBy, so that an error while making the input cannot pass for the one
    // expected from decoding.
    std::string body = c.body();
    auto raised = raisedBy([&] { decodeContent(c.contentEncoding, std::move(body)); });
    EXPECT_EQ(raised.kind, "ProtocolError") << raised;
    EXPECT_EQ(raised.message, c.message);
}

// Truncated means that inflate can make no progress with output room left and no input remaining;
// data that inflate rejects is corrupt. A lone 0x1f after a complete member counts as the start of
// another, so that body is truncated, not ignored like other trailing bytes. In the case with two
// gzip codings, the first one undone spends a little over 40 MiB of the 64 MiB, and the second
// fails when it passes the less than 24 MiB left.
INSTANTIATE_TEST_SUITE_P(
    Codings, DecodeContentFailureTest,
    ::testing::Values(
        FailureCase{
            "UnknownCodingAsSent", {" Br "}, [] { return page; }, "unsupported content coding: Br"},
        FailureCase{
            "Compress", {"compress"}, [] { return page; }, "unsupported content coding: compress"},
        // The last listed is undone first, so it is the one reported.
        FailureCase{"UnknownAfterGzip",
                    {"gzip, zstd"},
                    [] { return gzip(page); },
                    "unsupported content coding: zstd"},
        FailureCase{"UnknownOnAnEarlierLine",
                    {"br", "gzip"},
                    [] { return gzip(page); },
                    "unsupported content coding: br"},
        FailureCase{"GzipTruncatedInTheTrailer",
                    {"gzip"},
                    [] { return withoutLast(gzip(page), 3); },
                    "truncated gzip body"},
        FailureCase{"GzipTruncatedInTheHeader",
                    {"gzip"},
                    [] { return gzip(page).substr(0, 5); },
                    "truncated gzip body"},
        FailureCase{"GzipSecondMemberTruncated",
                    {"gzip"},
                    [] { return gzip(page) + withoutLast(gzip(page), 12); },
                    "truncated gzip body"},
        FailureCase{"GzipOneByteOfASecondMember",
                    {"gzip"},
                    [] { return gzip(page) + "\x1f"; },
                    "truncated gzip body"},
        FailureCase{"XGzipTruncated",
                    {"x-gzip"},
                    [] { return withoutLast(gzip(page), 1); },
                    "truncated gzip body"},
        FailureCase{"DeflateTruncated",
                    {"deflate"},
                    [] { return withoutLast(compress(page, Wrapper::zlib), 5); },
                    "truncated deflate body"},
        FailureCase{"RawDeflateTruncated",
                    {"deflate"},
                    [] { return withoutLast(compress(page, Wrapper::raw), 2); },
                    "truncated deflate body"},
        FailureCase{"GzipBadCrc",
                    {"gzip"},
                    [] { return withByteFlipped(gzip(page), 8); },
                    "corrupt gzip body"},
        FailureCase{"GzipBadLength",
                    {"gzip"},
                    [] { return withByteFlipped(gzip(page), 4); },
                    "corrupt gzip body"},
        FailureCase{"GzipBadMagic",
                    {"gzip"},
                    [] { return "\x1e" + gzip(page).substr(1); },
                    "corrupt gzip body"},
        FailureCase{"GzipBadMethod",
                    {"gzip"},
                    [] {
                        std::string body = gzip(page);
                        // The third byte of a gzip header names the compression method. Deflate is
                        // 8, so with 7 the header is refused before any data is decoded.
                        body[2] = 7;
                        return body;
                    },
                    "corrupt gzip body"},
        FailureCase{"NotGzipAtAll", {"gzip"}, [] { return page; }, "corrupt gzip body"},
        FailureCase{"DeflateBadAdler",
                    {"deflate"},
                    [] { return withByteFlipped(compress(page, Wrapper::zlib), 1); },
                    "corrupt deflate body"},
        // A zlib header asking for a preset dictionary, which no response can supply.
        FailureCase{"DeflatePresetDictionary",
                    {"deflate"},
                    [] { return "\x78\xbb\x00\x00\x00\x01"s + compress(page, Wrapper::raw); },
                    "corrupt deflate body"},
        // Block type 3 does not exist.
        FailureCase{"RawDeflateBadBlockType",
                    {"deflate"},
                    [] { return "\xff\xff\xff"s; },
                    "corrupt deflate body"},
        FailureCase{"CorruptInnerCoding",
                    {"gzip", "deflate"},
                    [] { return compress(withByteFlipped(gzip(page), 8), Wrapper::zlib); },
                    "corrupt gzip body"},
        // 200 MB of zeros in about 200 KB.
        FailureCase{"CompressionBomb",
                    {"gzip"},
                    [] { return compressZeros(200 * mebibyte, Wrapper::gzip); },
                    "decoded body too large"},
        // The bomb's own trailer is wrong, but decoding stops at the limit, long before it.
        FailureCase{"CompressionBombStopsAtTheLimit",
                    {"gzip"},
                    [] { return withByteFlipped(compressZeros(200 * mebibyte, Wrapper::gzip), 8); },
                    "decoded body too large"},
        FailureCase{"OneByteOverTheLimit",
                    {"deflate"},
                    [] { return compressZeros((std::size_t{64} << 20) + 1, Wrapper::zlib); },
                    "decoded body too large"},
        // 40 MiB stored, then compressed again: each coding alone stays below 64 MiB, both
        // together pass it.
        FailureCase{"LimitCountsEveryCoding",
                    {"gzip, gzip"},
                    [] { return gzip(compressZeros(40 * mebibyte, Wrapper::gzip, 0)); },
                    "decoded body too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// The gzip trailer states the size, so that text gets its room at once; the zlib stream grows.
TEST(DecodeContent, ExactlyAtTheLimit) {
    // With the budget used up, the decoder still has to read the end of the stream and its check
    // value. It offers inflate one spare byte meanwhile and fails only if that byte gets filled,
    // so a text of exactly this size passes.
    constexpr std::size_t limit = std::size_t{64} << 20;
    // The two wrappers take different ways to the same limit: only gzip has a trailer from which
    // the decoder can read a size before it starts.
    for (auto [coding, wrapper] : {std::pair{"gzip", Wrapper::gzip}, {"deflate", Wrapper::zlib}}) {
        std::string body = compressZeros(limit, wrapper);
        // Makes sure that the compressed body is small enough for the 64 MiB floor to apply. A
        // body above 1 MiB would have a higher limit, and the next line would no longer test the
        // edge.
        ASSERT_EQ(decodedSizeLimit(body.size()), limit);
        EXPECT_EQ(decodeContent({{coding}}, std::move(body)), std::string(limit, '\0')) << coding;
    }
}

TEST(DecodeContent, LimitIsSixtyFourTimesTheBodyOrSixtyFourMebibytes) {
    // The floor holds even for a size of zero, which is why other tests can use DecodingBudget(0)
    // and still have room to decode.
    EXPECT_EQ(decodedSizeLimit(0), 64 * mebibyte);
    EXPECT_EQ(decodedSizeLimit(mebibyte), 64 * mebibyte);
    // 1 MiB is where the two rules meet, since 64 times 1 MiB is the floor itself. One byte more
    // in the body adds 64 bytes to the limit.
    EXPECT_EQ(decodedSizeLimit(mebibyte + 1), 64 * mebibyte + 64);
    EXPECT_EQ(decodedSizeLimit(100 * mebibyte), 6400 * mebibyte);
    // Saturates instead of wrapping.
    EXPECT_GE(decodedSizeLimit(SIZE_MAX / 32), SIZE_MAX / 32);
}

TEST(DecodeContent, WithoutZlib) {
    // A loader for a library name that does not exist stands in for a system without zlib, and
    // leaves the process's own loader alone.
    ZlibLoader missing("libz-not-here.so.1");
    const std::string body = gzip(page);
    for (const char* coding : {"gzip", "X-Gzip", "deflate"}) {
        // The body is copied into the call, so each coding starts from the same bytes. They are
        // never decoded, as the codings are checked first; this is why a gzip body serves for
        // deflate too.
        auto raised = raisedBy([&] { decodeContent({{coding}}, body, missing); });
        EXPECT_EQ(raised.kind, "ProtocolError");
        // The coding appears as it was sent, so X-Gzip keeps its capitals, and the reason comes
        // from the same loader that failed.
        EXPECT_EQ(raised.message,
                  "unsupported content coding: "s + coding +
                      " (libz-not-here.so.1 could not be opened: " + missing.reason() + ")");
    }
    // Nothing to decode needs no zlib.
    EXPECT_EQ(decodeContent({{"identity"}}, page, missing), page);
    // An empty body is returned before its codings are looked at, so the loader is not asked even
    // though gzip is listed.
    EXPECT_EQ(decodeContent({{"gzip"}}, "", missing), "");
    // An unknown coding is named as such, zlib or not.
    EXPECT_EQ(raisedBy([&] { decodeContent({{"gzip, br"}}, body, missing); }).message,
              "unsupported content coding: br");
}

TEST(ZlibLoader, RefusesALibraryWithoutInflate) {
    // The C library can be opened but does not offer zlib's functions, so this reaches the refusal
    // that comes after a successful open.
    ZlibLoader notZlib("libc.so.6");
    EXPECT_EQ(notZlib.get(), nullptr);
    // Asked a second time because a refusal has to last: a later body must not be given a library
    // that was turned down before.
    EXPECT_EQ(notZlib.get(), nullptr);
    // The counterpart with the real name shows that the null results above come from the library,
    // not from a loader that always refuses.
    ZlibLoader zlib{std::string(zlibLibraryName)};
    EXPECT_NE(zlib.get(), nullptr);
}

// Each test runs in its own process, so this one sees the process as it starts.
TEST(ZlibLoader, OpensTheLibraryOnlyWhenABodyNeedsIt) {
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // If it is there from the start, the test cannot tell who loaded it, hence the skip.
    if (dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "libz.so.1 is loaded into this test program from the start";
    EXPECT_EQ(decodeContent({{"identity"}}, page), page);
    EXPECT_EQ(decodeContent({{"gzip"}}, ""), "");
    // Checked before the gzip body is made, so that nothing done to compress it can affect the
    // answer. Up to here one body had no compressed coding and the other was empty, and neither
    // may open zlib.
    EXPECT_EQ(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
    std::string body = gzip(page);
    EXPECT_EQ(decodeContent({{"gzip"}}, body), page);
    EXPECT_NE(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// --- Transfer codings, a chunked among them, undone after the body is read --------------------

std::string chunks(std::string_view data) {
    std::string out;
    // Two chunks and an extension, so that a size line, data and a chunk end come in between.
    std::size_t half = data.size() / 2;
    // The data must have at least two bytes. With fewer, the first half is empty and its size line
    // reads 0, which a decoder takes for the last chunk.
    for (std::string_view piece : {data.substr(0, half), data.substr(half)}) {
        char size[32];
        // Chunk sizes are hexadecimal. The page's 31 bytes split into 15 and 16, giving the size
        // lines "f;x=1" and "10;x=1", so a decoder reading decimal would fail. Even a size of 16
        // hex digits fits the buffer with the extension and line end.
        std::snprintf(size, sizeof size, "%zx;x=1\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
    }
    // A chunk of size zero ends the data, and the empty line after it closes a trailer section
    // without any lines.
    return out + "0\r\n\r\n";
}

struct TransferDecodeCase {
    const char* name;
    std::vector<std::string> codings; // as classifyTransferEncoding() gives them
    std::function<std::string()> body;
    std::string decoded; // expected when message is empty
    // The default lets the cases that decode leave this out; an empty message is what marks them
    // as expected to succeed.
    std::string message = {};
};

class DecodeTransferTest : public ::testing::TestWithParam<TransferDecodeCase> {};

TEST_P(DecodeTransferTest, DecodesOrRaises) {
    const TransferDecodeCase& c = GetParam();
    std::string body = c.body();
    // The budget depends on the size of the encoded body, so it is made before the body is moved
    // into the call.
    DecodingBudget budget(body.size());
    std::string decoded;
    // If decoding raises, the assignment never happens and the text stays empty.
    auto raised = raisedBy([&] { decoded = decodeTransfer(c.codings, std::move(body), budget); });
    if (c.message.empty()) {
        // Stops here if anything was raised, so the error itself is reported instead of a text
        // that does not match.
        ASSERT_FALSE(raised.raised) << raised;
        EXPECT_EQ(decoded, c.decoded);
    } else {
        EXPECT_EQ(raised.kind, "ProtocolError") << raised;
        EXPECT_EQ(raised.message, c.message);
    }
}

// Codings are listed in the order applied, so the bodies are built from the inside out and undone
// from the last listed. Once a last chunk has come, the data is complete: ending inside the
// trailer lines is accepted. Ending before it is an error, both between chunks and inside one, as
// where size a announces ten bytes and three arrive. Where the body is plain chunks but gzip is
// listed last, gzip is tried first and the body fails as corrupt.
INSTANTIATE_TEST_SUITE_P(
    Codings, DecodeTransferTest,
    ::testing::Values(
        TransferDecodeCase{"None", {}, [] { return page; }, page},
        TransferDecodeCase{"Gzip", {"gzip"}, [] { return gzip(page); }, page},
        TransferDecodeCase{"GzipThenDeflate",
                           {"gzip", "Deflate"},
                           [] { return compress(gzip(page), Wrapper::raw); },
                           page},
        TransferDecodeCase{
            "ChunkedThenGzip", {"chunked", "gzip"}, [] { return gzip(chunks(page)); }, page},
        TransferDecodeCase{"ChunkedAnyCaseThenXGzip",
                           {"CHUNKED", "x-gzip"},
                           [] { return gzip(chunks(page)); },
                           page},
        TransferDecodeCase{"ChunkedBetweenCodings",
                           {"deflate", "chunked", "gzip"},
                           [] { return gzip(chunks(compress(page, Wrapper::zlib))); },
                           page},
        // Trailer lines are dropped, and bytes after them ignored as after a gzip member.
        TransferDecodeCase{"ChunkedTrailersAndBytesAfter",
                           {"chunked", "gzip"},
                           [] { return gzip("3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\nHTTP/1.1"); },
                           "abc"},
        TransferDecodeCase{"ChunkedEndsInTrailers",
                           {"chunked", "gzip"},
                           [] { return gzip("3\r\nabc\r\n0\r\nX-Sum: 1"); },
                           "abc"},
        TransferDecodeCase{"ChunkedAlone", {"chunked"}, [] { return chunks(page); }, page},
        TransferDecodeCase{"EmptyBody", {"chunked", "gzip"}, [] { return ""s; }, ""},
        TransferDecodeCase{"ChunkedCutShort",
                           {"chunked", "gzip"},
                           [] { return gzip("3\r\nabc\r\n"); },
                           "",
                           "Server terminated connection prematurely"},
        TransferDecodeCase{"ChunkedDataCutShort",
                           {"chunked", "gzip"},
                           [] { return gzip("a\r\nabc"); },
                           "",
                           "Server terminated connection prematurely"},
        TransferDecodeCase{"ChunkSizeWithoutDigit",
                           {"chunked", "gzip"},
                           [] { return gzip("3\r\nabc\r\n;last\r\n\r\n"); },
                           "",
                           "Invalid chunk size: ;last"},
        // The still-coded bytes never pass for the page.
        TransferDecodeCase{"GzipNotGzip",
                           {"chunked", "gzip"},
                           [] { return chunks(page); },
                           "",
                           "corrupt gzip body"},
        TransferDecodeCase{"GzipTruncated",
                           {"chunked", "gzip"},
                           [] { return withoutLast(gzip(chunks(page)), 4); },
                           "",
                           "truncated gzip body"},
        TransferDecodeCase{"UnknownCoding",
                           {"gzip", "br"},
                           [] { return gzip(page); },
                           "",
                           "unsupported transfer coding: br"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTransfer, WithoutZlibTheCompressedCodingsAreUnsupported) {
    ZlibLoader missing("libz-not-here.so.1");
    DecodingBudget budget(0);
    for (const char* coding : {"gzip", "X-Gzip", "deflate"}) {
        // The compressed coding is listed last, so it is checked first, and the error comes before
        // any chunk is undone.
        std::vector<std::string> codings = {"chunked", coding};
        auto raised =
            raisedBy([&] { decodeTransfer(codings, gzip(chunks(page)), budget, missing); });
        EXPECT_EQ(raised.kind, "ProtocolError");
        EXPECT_EQ(raised.message,
                  "unsupported transfer coding: "s + coding +
                      " (libz-not-here.so.1 could not be opened: " + missing.reason() + ")");
    }
    // Chunks alone need no zlib.
    EXPECT_EQ(decodeTransfer({{"chunked"}}, chunks(page), budget, missing), page);
}

// --- One budget for every stage of a response -------------------------------------------------

TEST(DecodingBudget, IsSpentByEveryInflatingStageAndNotByChunks) {
    // From the inside out: the page gzipped as its content coding, then chunked and gzipped again
    // as transfer codings. Decoding peels these off in the opposite order, in two calls.
    const std::string received = gzip(chunks(gzip(page)));
    DecodingBudget budget(received.size());
    ASSERT_EQ(budget.left(), decodedSizeLimit(received.size()));
    const std::vector<std::string> codings = {"chunked", "gzip"};
    // Leaves the content still gzipped, since the transfer stage undoes only the codings it is
    // given. The received bytes are copied in and stay usable for the comparison below.
    std::string content = decodeTransfer(codings, received, budget);
    // Only what gzip produced is spent: the chunks' framing, which undoing them drops, counts.
    EXPECT_EQ(budget.left(), decodedSizeLimit(received.size()) - chunks(gzip(page)).size());
    // Read between the stages, so that the last check sees only what the content coding spent: the
    // page's 31 bytes.
    std::size_t before = budget.left();
    EXPECT_EQ(decodeContent({{"gzip"}}, std::move(content), budget), page);
    EXPECT_EQ(budget.left(), before - page.size());
}

TEST(DecodingBudget, CodingsSpreadOverBothStagesShareIt) {
    // 40 MiB of zeros stored in a gzip member, then compressed again as a transfer coding: each
    // stage alone stays below 64 MiB, both together pass it.
    const std::string stored = compressZeros(40 * mebibyte, Wrapper::gzip, 0);
    // The zeros are stored, not compressed, in the inner member, so undoing the outer gzip
    // produces more than 40 MiB, while the received body itself stays small and gets the 64 MiB
    // floor.
    const std::string received = gzip(stored);
    {
        DecodingBudget budget(received.size());
        std::string content = decodeTransfer({{"gzip"}}, received, budget);
        // Shows that the first stage succeeded in full, so the error that follows belongs to the
        // second: less than 24 MiB is left for 40 MiB of zeros.
        ASSERT_EQ(content, stored);
        auto raised = raisedBy([&] { decodeContent({{"gzip"}}, std::move(content), budget); });
        EXPECT_EQ(raised.kind, "ProtocolError");
        EXPECT_EQ(raised.message, "decoded body too large");
    }
    // Each stage on a budget of its own would pass.
    DecodingBudget transfer(received.size());
    // Made from the stored body's size, this budget is 64 times a little over 40 MiB, far more
    // than the second stage needs.
    DecodingBudget content(stored.size());
    EXPECT_EQ(decodeContent({{"gzip"}}, decodeTransfer({{"gzip"}}, received, transfer), content),
              std::string(40 * mebibyte, '\0'));
}

TEST(DecodingBudget, WhatIsLeftIsExactlyWhatAStageMayProduce) {
    const std::string body = compressZeros(mebibyte, Wrapper::gzip);
    for (std::size_t spent : {std::size_t{0}, std::size_t{1}}) {
        DecodingBudget budget(body.size());
        // Spends down to exactly 1 MiB, or to one byte less in the second round. The body is
        // small, so 64 MiB is left at first and the first round spends 63 MiB.
        budget.spend(budget.left() - mebibyte + spent);
        auto raised = raisedBy([&] { decodeContent({{"gzip"}}, body, budget); });
        if (spent == 0) {
            EXPECT_FALSE(raised.raised) << raised;
            // Using the budget up entirely is not an error: the last byte allowed may be produced,
            // and only one beyond it fails.
            EXPECT_EQ(budget.left(), 0u);
        } else {
            // The same body with one byte less to spend is refused, which fixes the limit to the
            // byte.
            EXPECT_EQ(raised.message, "decoded body too large");
        }
    }
}

} // namespace
} // namespace scraper::fetch
