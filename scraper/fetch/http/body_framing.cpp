// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/body_framing.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/coding_names.h"
#include "scraper/fetch/http/decimal_integer.h"

#include <algorithm>
#include <utility>

namespace scraper::fetch {
namespace {

// "62" or "62, 62": a proxy may have merged repeated lines into one list.
std::int64_t parseContentLength(std::string_view text) {
    TRACE_PROC("parseContentLength");
    // A single value goes to the parser untrimmed, and the parser refuses spaces and tabs; list
    // elements arrive already trimmed.
    if (text.find(',') == std::string_view::npos)
        return parseDecimalInteger(text);
    std::optional<std::int64_t> length;
    forEachListElement(text, [&](std::string_view element) {
        TRACE_LINE();
        std::int64_t value = parseDecimalInteger(element);
        // Elements are compared as numbers, not as text: "62, 062" agrees, while "62, 63" raises
        // at the second element.
        if (length && *length != value)
            base::raise(base::ErrorMessage::conflictingContentLength);
        length = value;
    });
    // A list of nothing but empty elements, such as ",", leaves length unset and counts as 0,
    // which bodyFraming reads as no body.
    return length.value_or(0);
}

} // namespace

BodyFraming bodyFraming(const Response& head) {
    TRACE_PROC("bodyFraming");
    int status = code(head);
    // Decided before a header is looked at, so a malformed Transfer-Encoding or Content-Length on
    // a 304 raises nothing.
    if (status == 204 || status == 304 || isInterim(status))
        return {};
    BodyFraming framing;
    TRACE_LINE();
    // Once Transfer-Encoding lists a coding, Content-Length is not even parsed, so a bad one
    // beside it raises nothing.
    if (std::optional<BodyFraming> transfer =
            classifyTransferEncoding(head.headers.getOrDefault("Transfer-Encoding")))
        return std::move(*transfer);
    std::string_view lengthText = head.headers.firstValue("Content-Length");
    if (!lengthText.empty()) {
        TRACE_LINE();
        std::int64_t length = parseContentLength(lengthText);
        // For "0" or "-5" framing keeps its defaults, so Kind::length comes only with a positive
        // length.
        if (length > 0)
            framing = {BodyFraming::Kind::length, length};
        return framing;
    }
    return {BodyFraming::Kind::toClose};
}

std::optional<BodyFraming>
classifyTransferEncoding(std::span<const std::string> transferEncodingValues) {
    TRACE_PROC("classifyTransferEncoding");
    std::vector<CodingMember> members = codingMembers(transferEncodingValues);
    for (const CodingMember& member : members)
        if (member.coding == Coding::unknown)
            base::raise(base::ErrorMessage::unsupportedTransferCoding, {member.sent});
    if (members.empty())
        return std::nullopt;
    auto chunked = [](const CodingMember& member) { return member.coding == Coding::chunked; };
    auto firstChunked = std::find_if(members.begin(), members.end(), chunked);
    if (firstChunked != members.end() &&
        std::find_if(firstChunked + 1, members.end(), chunked) != members.end())
        base::raise(base::ErrorMessage::unsupportedTransferCoding, {firstChunked->sent});
    // Chunks frame the body only as the last coding; otherwise nothing but the close does.
    BodyFraming framing{BodyFraming::Kind::toClose};
    // "gzip, chunked" ends as Kind::chunked with codings {gzip}; "chunked, gzip" stays toClose and
    // keeps both.
    if (chunked(members.back())) {
        framing.kind = BodyFraming::Kind::chunked;
        members.pop_back();
    }
    // Copied into strings the framing owns, because sent only points into the header values.
    for (const CodingMember& member : members)
        framing.codings.emplace_back(member.sent);
    return framing;
}

} // namespace scraper::fetch
