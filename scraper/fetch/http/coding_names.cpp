// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/coding_names.h"

#include "scraper/base/ascii.h"
#include "scraper/fetch/http/http_headers.h"

namespace scraper::fetch {

// Maps the names of codings to Coding values and flattens the lines of a header into one ordered
// list of members, each classified by codingOf.
Coding codingOf(std::string_view member) {
    if (base::equalsIgnoringCase(member, "identity"))
        return Coding::none;
    if (base::equalsIgnoringCase(member, "chunked"))
        return Coding::chunked;
    if (base::equalsIgnoringCase(member, "gzip") || base::equalsIgnoringCase(member, "x-gzip"))
        return Coding::gzip;
    if (base::equalsIgnoringCase(member, "deflate"))
        return Coding::deflate;
    return Coding::unknown;
}

std::vector<CodingMember> codingMembers(std::span<const std::string> values) {
    std::vector<CodingMember> members;
    for (std::string_view value : values) {
        forEachListElement(value, [&](std::string_view member) {
            // Identity is dropped, but an unknown coding is kept so that the caller can refuse it
            // by name: {"gzip, identity", "br"} gives gzip and br.
            if (Coding coding = codingOf(member); coding != Coding::none)
                members.push_back(CodingMember{member, coding});
        });
    }
    return members;
}

} // namespace scraper::fetch
