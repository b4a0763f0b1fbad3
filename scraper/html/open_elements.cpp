// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/open_elements.h"

namespace scraper::html {

// Builds the per-tag table once, on first call, and numbers unknown names per parse through a map
// that spares repeat registrations. In both, 0 means no shared number, so makeElement() passes the
// name itself.
const std::array<TagFacts, htmlTagCount>& tagFacts() {
    static const auto facts = [] {
        std::array<TagFacts, htmlTagCount> all{};
        for (int c = 0; c < htmlTagCount; ++c) {
            const auto code = static_cast<HtmlTag>(c);
            TagFacts& f = all[static_cast<std::size_t>(c)];
            f.name = htmlTagName(code);
            f.interned = c == tagUnknown ? 0 : tree::internName(f.name);
            f.single = isSingleElement(code);
            // Code 70 as start sets bit 6 of closedBy[1], the bit closedByStartOf() tests.
            for (int start = 0; start < htmlTagCount; ++start)
                if (closesImplicitly(code, static_cast<HtmlTag>(start)))
                    f.closedBy[start / 64] |= std::uint64_t{1} << (start % 64);
        }
        return all;
    }();
    return facts;
}

std::uint8_t OpenElements::unknownNameNumber(std::string_view name) {
    if (registryFull_ || name.empty() || name.size() > longestRegisteredName)
        return 0;
    if (const auto known = unknownNumbers_.find(name); known != unknownNumbers_.end())
        return known->second;
    const std::uint8_t number = tree::internNameCopy(name);
    // From here on the first check returns 0 for every name, even those already in
    // unknownNumbers_.
    if (number == 0) {
        registryFull_ = true;
        return 0;
    }
    unknownNumbers_.emplace(name, number);
    return number;
}

} // namespace scraper::html
