// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/codings/content_coding.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/body_room.h"
#include "scraper/fetch/http/chunked_body.h"
#include "scraper/fetch/http/coding_names.h"

#include <algorithm>
#include <new>
#include <optional>

namespace scraper::fetch {
namespace {

// zlib takes at most 4 GiB - 1 per call; a gigabyte keeps the arithmetic plain.
constexpr std::size_t maxPiece = std::size_t{1} << 30;
// The decoded text is resized (and so zero-filled) this much at a time ahead of inflate, so
// that room reserved but never reached is never touched. Room is never made past the budget,
// so that a text at the limit is not moved once more only to fail.
constexpr std::size_t outputStep = std::size_t{256} << 10;
// No deflate data decodes to more than about 1032 times its size.
constexpr std::size_t deflateRatio = 1032;

// Releases the inflate state on every exit.
class InflateStream {
public:
    InflateStream(const ZlibLibrary& zlib, int windowBits) : zlib_(zlib) {
        int result = zlib_.inflateInit2(&stream_, windowBits, zlib_.version(),
                                        static_cast<int>(sizeof(ZStream)));
        if (result == zlib::memError)
            throw std::bad_alloc();
        // Only a mismatched version or bad arguments are left, and open() ruled both out.
        BASE_ASSERT(result == zlib::ok, "inflateInit2_ refused a checked zlib");
    }
    ~InflateStream() { zlib_.inflateEnd(&stream_); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    ZStream& operator*() noexcept { return stream_; }

private:
    const ZlibLibrary& zlib_;
    ZStream stream_;
};

bool isZlibHeader(std::string_view data) {
    if (data.size() < 2)
        return false;
    auto cmf = static_cast<unsigned char>(data[0]);
    auto flg = static_cast<unsigned char>(data[1]);
    return (cmf & 0x0f) == zlib::deflated && (cmf >> 4) <= zlib::maxWindowBits - 8 &&
           ((cmf << 8) | flg) % 31 == 0;
}

bool startsGzipMember(const unsigned char* next, std::size_t left) {
    return left > 0 && next[0] == 0x1f && (left == 1 || next[1] == 0x8b);
}

// The size a gzip trailer states for its member (the last four bytes, little-endian), for the
// decoded text's first room.
std::optional<std::size_t> statedSize(Coding coding, std::string_view input) {
    if (coding != Coding::gzip || input.size() < 18)
        return std::nullopt;
    const auto* end = reinterpret_cast<const unsigned char*>(input.data() + input.size());
    return std::size_t{end[-4]} | std::size_t{end[-3]} << 8 | std::size_t{end[-2]} << 16 |
           std::size_t{end[-1]} << 24;
}

[[noreturn]] void raiseTruncated(Coding coding) {
    base::raise(coding == Coding::gzip ? base::ErrorMessage::truncatedGzipBody
                                       : base::ErrorMessage::truncatedDeflateBody);
}

[[noreturn]] void raiseCorrupt(Coding coding) {
    base::raise(coding == Coding::gzip ? base::ErrorMessage::corruptGzipBody
                                       : base::ErrorMessage::corruptDeflateBody);
}

// Inflates input whole into a new text of at most budget bytes.
std::string inflateBody(const ZlibLibrary& zlib, Coding coding, std::string_view input,
                        std::size_t budget) {
    TRACE_PROC("inflateBody");
    int windowBits = coding == Coding::gzip ? zlib::gzipWrapper
                     : isZlibHeader(input)  ? zlib::zlibWrapper
                                            : zlib::rawDeflate;
    InflateStream inflater(zlib, windowBits);
    ZStream& stream = *inflater;
    const auto* next = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t left = input.size(); // bytes not yet handed to zlib

    std::string out;
    BodyRoom(out).reserveDecoded(input.size(), statedSize(coding, input), deflateRatio, budget);
    std::size_t produced = 0;
    // Once the text holds budget bytes, inflate writes here: one byte more is one too many.
    unsigned char beyond = 0;
    bool full = false;
    while (true) {
        if (stream.avail_out == 0 && produced == budget) {
            full = true;
            stream.next_out = &beyond;
            stream.avail_out = 1;
        } else if (stream.avail_out == 0) {
            // Only a full room grows: room made for a gzip member's stated size is not moved
            // for its last step.
            if (produced == out.capacity())
                BodyRoom(out).makeRoom(std::min(outputStep, budget - produced));
            out.resize(std::min({out.capacity(), produced + outputStep, budget}));
            stream.next_out = reinterpret_cast<unsigned char*>(out.data()) + produced;
            stream.avail_out = static_cast<unsigned int>(out.size() - produced);
        }
        if (stream.avail_in == 0 && left > 0) {
            std::size_t piece = std::min(left, maxPiece);
            stream.next_in = next;
            stream.avail_in = static_cast<unsigned int>(piece);
            next += piece;
            left -= piece;
        }
        int result = zlib.inflate(&stream, zlib::noFlush);
        if (full && stream.avail_out == 0)
            base::raise(base::ErrorMessage::decodedBodyTooLarge);
        if (!full)
            produced = static_cast<std::size_t>(stream.next_out -
                                                reinterpret_cast<unsigned char*>(out.data()));
        switch (result) {
        case zlib::ok:
            break;
        case zlib::streamEnd:
            // Another gzip member may follow; anything else after the end is ignored.
            if (coding == Coding::gzip &&
                startsGzipMember(stream.next_in, stream.avail_in + left)) {
                zlib.inflateReset(&stream);
                break;
            }
            out.resize(produced);
            return out;
        case zlib::bufError:
            // No progress: either the room is full, which the loop grows, or the input is done.
            if (stream.avail_out != 0 && stream.avail_in == 0 && left == 0)
                raiseTruncated(coding);
            break;
        case zlib::memError:
            throw std::bad_alloc();
        default: // a data error, or a preset dictionary that no response can supply
            raiseCorrupt(coding);
        }
    }
}

// Where the chunked framing inside other transfer codings is undone: the bytes past the last
// chunk's trailer section are ignored, as bytes past a gzip member are.
std::string dechunk(std::string_view input) {
    TRACE_PROC("dechunk");
    ChunkedDecoder decoder;
    std::string out;
    // The data is never longer than its chunks.
    BodyRoom(out).reserve(input.size());
    feedInto(decoder, input, out);
    if (!decoder.complete()) {
        TRACE_LINE();
        decoder.finish(StreamEnd::orderlyClose);
    }
    return out;
}

// Which codings a stage may undo, and how it names the ones it cannot.
struct Stage {
    bool undoesChunked;
    base::ErrorMessage unsupported;
    base::ErrorMessage withoutZlib;
};

constexpr Stage transferStage{true, base::ErrorMessage::unsupportedTransferCoding,
                              base::ErrorMessage::transferCodingWithoutZlib};
constexpr Stage contentStage{false, base::ErrorMessage::unsupportedContentCoding,
                             base::ErrorMessage::contentCodingWithoutZlib};

// Undoes members on body, the last first, spending from budget what inflating produces.
std::string decodeMembers(const Stage& stage, const std::vector<CodingMember>& members,
                          std::string body, DecodingBudget& budget, ZlibLoader& zlibLoader) {
    TRACE_PROC("decodeMembers");
    if (body.empty())
        return body;
    const ZlibLibrary* zlib = nullptr;
    // Every member is checked before any work is done, in the order they would be undone.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        if (member->coding == Coding::chunked && stage.undoesChunked)
            continue;
        if (member->coding != Coding::gzip && member->coding != Coding::deflate)
            base::raise(stage.unsupported, {member->sent});
        if (zlib == nullptr && (zlib = zlibLoader.get()) == nullptr)
            base::raise(stage.withoutZlib,
                        {member->sent, zlibLoader.fileName(), zlibLoader.reason()});
    }
    for (auto member = members.rbegin(); member != members.rend() && !body.empty(); ++member) {
        TRACE_LINE();
        if (member->coding == Coding::chunked) {
            body = dechunk(body);
            continue;
        }
        body = inflateBody(*zlib, member->coding, body, budget.left());
        budget.spend(body.size());
    }
    return body;
}

} // namespace

std::string decodeTransfer(std::span<const std::string> codings, std::string body,
                           DecodingBudget& budget, ZlibLoader& zlibLoader) {
    TRACE_PROC("decodeTransfer");
    TRACE_LINE();
    return decodeMembers(transferStage, codingMembers(codings), std::move(body), budget,
                         zlibLoader);
}

std::string decodeContent(std::span<const std::string> contentEncodingValues, std::string body,
                          DecodingBudget& budget, ZlibLoader& zlibLoader) {
    TRACE_PROC("decodeContent");
    TRACE_LINE();
    return decodeMembers(contentStage, codingMembers(contentEncodingValues), std::move(body),
                         budget, zlibLoader);
}

std::string decodeContent(std::span<const std::string> contentEncodingValues, std::string body,
                          ZlibLoader& zlibLoader) {
    DecodingBudget budget(body.size());
    return decodeContent(contentEncodingValues, std::move(body), budget, zlibLoader);
}

} // namespace scraper::fetch
