// SPDX-License-Identifier: Apache-2.0
// The body codings: decodeContent and decodeTransfer over compressed bytes and
// classifyTransferEncoding over header lines. Only the documented ProtocolErrors may come out; a
// crash, another error, decoding beyond the budget of the bytes received, or a classified coding
// that could not be undone is a finding.
//
// The first byte picks what the rest is (its value modulo 8): 0 to 4 a body in the fixed
// codings of codingSets; 5 Content-Encoding lines, up to the first line feed and split at each
// carriage return, then the body; 6 Transfer-Encoding lines split at each line feed; 7
// Transfer-Encoding lines up to the first line feed, Content-Encoding lines up to the second
// (both split at each carriage return), then the body in those codings, undone as a response's
// are, the transfer codings as classified first, with one budget. The seeds in
// corpus/content_coding/ are made by fuzz/content_coding_seeds.py.
#include "scraper/fetch/codings/content_coding.h"

#include "fuzz/support.h"
#include "scraper/base/ascii.h"
#include "scraper/fetch/http/body_framing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

const std::array<std::vector<std::string>, 5> codingSets = {{
    {"gzip"},
    {"deflate"},
    {"x-gzip, identity"},
    {"deflate", "gzip"},
    {"gzip, deflate"},
}};

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> lines;
    while (true) {
        std::size_t end = text.find(separator);
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The members of the header lines, trimmed, without empty ones: what messages may quote.
std::vector<std::string_view> membersOf(const std::vector<std::string>& lines) {
    std::vector<std::string_view> members;
    for (const std::string& line : lines)
        for (std::size_t start = 0; start <= line.size();) {
            std::size_t comma = std::min(line.find(',', start), line.size());
            std::string_view member(line.data() + start, comma - start);
            std::size_t first = member.find_first_not_of(" \t");
            if (first != std::string_view::npos)
                members.push_back(member.substr(first, member.find_last_not_of(" \t") + 1 - first));
            start = comma + 1;
        }
    return members;
}

bool isDecodable(std::string_view member) {
    using scraper::base::equalsIgnoringCase;
    return equalsIgnoringCase(member, "gzip") || equalsIgnoringCase(member, "x-gzip") ||
           equalsIgnoringCase(member, "deflate");
}

// What gzip and deflate may raise, whichever header named them.
bool isDecodingFailure(const std::string& message) {
    return message == "truncated gzip body" || message == "corrupt gzip body" ||
           message == "truncated deflate body" || message == "corrupt deflate body" ||
           message == "decoded body too large";
}

// Undoes the content codings within budget; false when decoding raised, as it may.
bool decode(const std::vector<std::string>& codings, std::string& body,
            scraper::fetch::DecodingBudget& budget) {
    const std::size_t left = budget.left();
    try {
        std::string decoded = scraper::fetch::decodeContent(codings, body, budget);
        // What a coding produced is spent, and nothing beyond what was left; without a coding
        // to undo, the body comes back as it is.
        require(budget.left() <= left &&
                (decoded == body || decoded.size() <= left - budget.left()));
        body = std::move(decoded);
        return true;
    } catch (const scraper::base::Error& error) {
        const std::string& message = error.message();
        require(error.kind() == scraper::base::ErrorKind::protocolError);
        constexpr std::string_view unsupported = "unsupported content coding: ";
        if (startsWith(message, unsupported)) {
            // zlib is there wherever the fuzzer runs, so only a listed member that is not
            // gzip, x-gzip, deflate or identity is unsupported, and it is quoted as sent.
            std::string_view quoted = std::string_view(message).substr(unsupported.size());
            bool listed = false;
            for (std::string_view member : membersOf(codings))
                listed = listed || member == quoted;
            require(listed && !isDecodable(quoted) &&
                    !scraper::base::equalsIgnoringCase(quoted, "identity"));
            return false;
        }
        require(isDecodingFailure(message));
        return false;
    }
}

void decode(const std::vector<std::string>& codings, std::string_view body) {
    std::string decoded(body);
    scraper::fetch::DecodingBudget budget(body.size());
    if (decode(codings, decoded, budget))
        require(decoded.size() <= scraper::fetch::decodedSizeLimit(body.size()));
}

// Undoes classified transfer codings within budget, as the client does; false when decoding
// raised. Every coding classified can be undone: no "unsupported" may come out.
bool decodeTransfer(const std::vector<std::string>& codings, std::string& body,
                    scraper::fetch::DecodingBudget& budget) {
    const std::size_t left = budget.left();
    try {
        std::string decoded = scraper::fetch::decodeTransfer(codings, body, budget);
        // The last coding undone first is gzip or deflate, whose output was spent; what follows
        // it (chunks, or more inflating) is never larger than that.
        require(codings.empty() ? decoded == body
                                : decoded.empty() || decoded.size() <= left - budget.left());
        body = std::move(decoded);
        return true;
    } catch (const scraper::base::Error& error) {
        const std::string& message = error.message();
        require(error.kind() == scraper::base::ErrorKind::protocolError);
        require(isDecodingFailure(message) || startsWith(message, "Invalid chunk size: ") ||
                message == "Server terminated connection prematurely" ||
                message == "too many headers");
        return false;
    }
}

std::optional<scraper::fetch::BodyFraming> classify(const std::vector<std::string>& lines,
                                                    bool& raised) {
    raised = false;
    try {
        std::optional<scraper::fetch::BodyFraming> framing =
            scraper::fetch::classifyTransferEncoding(lines);
        if (!framing)
            return framing;
        const scraper::fetch::BodyFraming& result = *framing;
        // Chunked stands among the codings to undo only once, and only where it does not frame
        // the body.
        int chunked = 0;
        for (const std::string& coding : result.codings) {
            bool isChunked = scraper::base::equalsIgnoringCase(coding, "chunked");
            chunked += isChunked ? 1 : 0;
            require(isDecodable(coding) || isChunked);
        }
        require(chunked == 0 ||
                (chunked == 1 && result.kind == scraper::fetch::BodyFraming::Kind::toClose));
        require(result.kind == scraper::fetch::BodyFraming::Kind::chunked ||
                result.kind == scraper::fetch::BodyFraming::Kind::toClose);
        return framing;
    } catch (const scraper::base::Error& error) {
        require(error.kind() == scraper::base::ErrorKind::protocolError);
        constexpr std::string_view unsupported = "unsupported transfer coding: ";
        require(startsWith(error.message(), unsupported));
        std::string_view quoted = std::string_view(error.message()).substr(unsupported.size());
        bool listed = false;
        for (std::string_view member : membersOf(lines))
            listed = listed || member == quoted;
        require(listed && !isDecodable(quoted) &&
                !scraper::base::equalsIgnoringCase(quoted, "identity"));
        raised = true;
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const unsigned mode = static_cast<unsigned char>(input[0]) % 8u;
    const std::string_view rest = input.substr(1);
    if (mode < codingSets.size()) {
        decode(codingSets[mode], rest);
        return 0;
    }
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view head = rest.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    bool raised = false;
    switch (mode) {
    case 5:
        decode(splitAt(head, '\r'), body);
        break;
    case 6:
        classify(splitAt(rest, '\n'), raised);
        break;
    case 7: {
        std::optional<scraper::fetch::BodyFraming> framing = classify(splitAt(head, '\r'), raised);
        scraper::fetch::BodyFraming transfer = framing.value_or(scraper::fetch::BodyFraming{});
        const std::size_t contentEnd = body.find('\n');
        if (raised || contentEnd == std::string_view::npos)
            break;
        std::string decoded(body.substr(contentEnd + 1));
        scraper::fetch::DecodingBudget budget(decoded.size());
        if (transfer.kind == scraper::fetch::BodyFraming::Kind::toClose)
            require(!transfer.codings.empty() && isDecodable(transfer.codings.back()));
        if (decodeTransfer(transfer.codings, decoded, budget))
            decode(splitAt(body.substr(0, contentEnd), '\r'), decoded, budget);
        break;
    }
    }
    return 0;
}
