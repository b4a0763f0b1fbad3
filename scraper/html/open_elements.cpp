// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/open_elements.h"

#include "scraper/base/checks.h"

#include <limits>
#include <span>
#include <utility>

namespace scraper::html {

const std::array<TagFacts, htmlTagCount>& tagFacts() {
    static const auto facts = [] {
        std::array<TagFacts, htmlTagCount> all{};
        for (int c = 0; c < htmlTagCount; ++c) {
            const auto code = static_cast<HtmlTag>(c);
            TagFacts& f = all[static_cast<std::size_t>(c)];
            f.name = htmlTagName(code);
            f.interned = c == tagUnknown ? 0 : tree::internName(f.name);
            f.single = isSingleElement(code);
            for (int start = 0; start < htmlTagCount; ++start)
                if (closesImplicitly(code, static_cast<HtmlTag>(start)))
                    f.closedBy[start / 64] |= std::uint64_t{1} << (start % 64);
        }
        return all;
    }();
    return facts;
}

void OpenElements::open(HtmlTag code, std::string_view name, tree::StringTable attrs) {
    std::uint8_t marks = 0;
    if (code == tagUnknown && (ownNames_.empty() || innermostOwnName() != name)) {
        if (name.size() > std::numeric_limits<NameLength>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        const auto length = static_cast<NameLength>(name.size());
        ownNames_.append(name);
        ownNames_.append(reinterpret_cast<const char*>(&length), sizeof length);
        marks |= OpenElement::ownName;
    }
    if (attrs) {
        openTables_.push_back(std::move(attrs));
        marks |= OpenElement::withTable;
    }
    open_.emplace_back(code, children_.size(), marks);
}

tree::XmlNode OpenElements::close() {
    const OpenElement open = open_.back();
    tree::StringTable attrs;
    if (open.has(OpenElement::withTable)) {
        attrs = std::move(openTables_.back());
        openTables_.pop_back();
    }
    tree::XmlNode element =
        makeElement(open.code(), innermostTag(), std::move(attrs), open.firstChild());
    if (open.has(OpenElement::ownName))
        ownNames_.resize(ownNames_.size() - sizeof(NameLength) - innermostOwnName().size());
    open_.pop_back();
    return element;
}

tree::XmlNode OpenElements::makeElement(HtmlTag code, std::string_view ownName,
                                        tree::StringTable attrs, std::size_t firstChild) {
    const std::size_t count = children_.size() - firstChild;
    std::span<tree::XmlNode> children;
    if (children_.inOneSegment(firstChild)) [[likely]] {
        children = children_.runFrom(firstChild);
    } else {
        gathered_.reserve(count);
        for (std::size_t i = firstChild; i < children_.size(); ++i)
            gathered_.push_back(std::move(children_[i]));
        children = gathered_;
    }
    const std::uint8_t interned = facts_[code].interned;
    tree::XmlNode element = code != tagUnknown && interned != 0
                                ? tree::newElement(interned, std::move(attrs), children)
                                : tree::newElement(code != tagUnknown ? facts_[code].name : ownName,
                                                   std::move(attrs), children);
    children_.truncate(firstChild);
    if (!gathered_.empty()) [[unlikely]] {
        gathered_.clear();
        if (gathered_.capacity() > base::SegmentedStack<tree::XmlNode>::perSegment)
            gathered_.shrink_to_fit();
    }
    element.setClientData(code);
    return element;
}

} // namespace scraper::html
