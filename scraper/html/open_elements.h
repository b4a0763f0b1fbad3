// SPDX-License-Identifier: Apache-2.0
// Inside the tree builder (not installed): the facts it asks of a tag code, and the elements it
// has open with the children waiting for them.
#pragma once

#include "scraper/base/checks.h"
#include "scraper/base/segmented_stack.h"
#include "scraper/html/html_tags.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scraper::html {

// A hash of names that also takes a string_view, so that a lookup makes no string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// What the builder asks of a tag code, gathered once into one table so that each element costs
// a load instead of calls into the tag table.
struct TagFacts {
    std::string_view name;
    std::uint8_t interned; // the tree's number for the name: elements share it, not copy it
    bool single;
    std::uint64_t closedBy[2]; // the start tags that close it, one bit per code

    bool closedByStartOf(HtmlTag start) const noexcept {
        return (closedBy[start / 64] >> (start % 64)) & 1;
    }
};

static_assert(htmlTagCount <= 128, "closedBy holds 128 codes");

// True when the two names hold the same bytes; names are short, so a loop beats a call.
inline bool sameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The facts of every code, made on first use (which registers the listed names with the tree).
const std::array<TagFacts, htmlTagCount>& tagFacts();

// The elements a parse has open, innermost last, kept on explicit stacks so that any nesting
// depth costs heap, not machine stack: 8 bytes an element, with the tables of those that have
// attributes on a stack of their own and the names of unknown ones in one text. The children of
// all open elements wait on one shared stack; an element is made when it closes, in one block
// with exactly its children, which are moved into it. The stacks are segmented, so that a page
// nested millions deep never holds two copies of one, and give their memory back as they shrink.
class OpenElements {
public:
    OpenElements() : facts_(tagFacts()) {}

    // The longest unknown name that the builder registers with the tree, so that its elements
    // share the registered name instead of each holding a copy.
    static constexpr std::size_t longestRegisteredName = 32;

    // The number of open elements.
    std::size_t depth() const noexcept { return open_.size(); }

    // The innermost open element's code and lower-cased name; at least one must be open.
    HtmlTag innermostCode() const noexcept { return open_.back().code(); }
    std::string_view innermostTag() const noexcept {
        const HtmlTag code = innermostCode();
        return code != tagUnknown ? facts_[code].name : innermostOwnName();
    }

    // Opens an element of code, named name when the code is tagUnknown, with its table or none:
    // the children added from now on are its.
    void open(HtmlTag code, std::string_view name, tree::StringTable&& attrs);

    // Adds a child to the innermost open element.
    [[gnu::always_inline]] void addChild(tree::XmlNode child) {
        children_.push_back(std::move(child));
    }

    // An element of code (named name when tagUnknown) without children, made now: a single one.
    tree::XmlNode makeChildless(HtmlTag code, std::string_view name, tree::StringTable&& attrs) {
        return makeElement(code, name, 0, std::move(attrs), children_.size());
    }

    // Makes the innermost open element with its children and closes it: the element becomes a
    // child of the one innermost then when more than bottom are open, else it goes to root.
    [[gnu::always_inline]] void close(std::size_t bottom, tree::XmlNode& root);

private:
    // An open element: its code, where its children begin on the shared stack, and marks.
    class OpenElement {
    public:
        enum Marks : std::uint8_t {
            withTable = 1, // its table is the top of openTables_
            ownName = 2,   // its name is the top of ownNames_; else an unknown one shares it
        };

        OpenElement(HtmlTag code, std::size_t firstChild, std::uint8_t marks) {
            if (firstChild >> 48 != 0) [[unlikely]]
                base::raiseOverflowDefect();
            word_ = firstChild << 16 | std::uint64_t{marks} << 8 | code;
        }
        HtmlTag code() const noexcept { return static_cast<HtmlTag>(word_ & 0xFF); }
        bool has(Marks mark) const noexcept { return (word_ >> 8 & mark) != 0; }
        std::size_t firstChild() const noexcept { return static_cast<std::size_t>(word_ >> 16); }

    private:
        std::uint64_t word_;
    };
    static_assert(sizeof(OpenElement) == 8);

    // ownNames_ holds each name followed by its registered number (0: none) and its length.
    using NameLength = std::uint32_t;
    static constexpr std::size_t nameTrailer = 1 + sizeof(NameLength);

    // The name of the innermost unknown open element.
    std::string_view innermostOwnName() const noexcept {
        NameLength length;
        __builtin_memcpy(&length, ownNames_.data() + ownNames_.size() - sizeof length,
                         sizeof length);
        return std::string_view(ownNames_).substr(ownNames_.size() - nameTrailer - length, length);
    }
    // The registered number of that name, or 0 when its elements copy it.
    std::uint8_t innermostOwnNumber() const noexcept {
        return static_cast<std::uint8_t>(ownNames_[ownNames_.size() - nameTrailer]);
    }

    // The tree's number for an unknown name, registered on its first use in this parse while
    // the tree has room and the name is short; 0 when its elements are to copy it.
    std::uint8_t unknownNameNumber(std::string_view name);

    // The element of code, named ownName when code is tagUnknown (ownName and ownNumber, its
    // registered number or 0, are not read for any other), with the children from firstChild
    // on, moved out: the stack then drops them without ending them.
    [[gnu::always_inline]] tree::XmlNode makeElement(HtmlTag code, std::string_view ownName,
                                                     std::uint8_t ownNumber,
                                                     tree::StringTable&& attrs,
                                                     std::size_t firstChild);

    const std::array<TagFacts, htmlTagCount>& facts_;
    base::SegmentedStack<OpenElement> open_;
    base::SegmentedStack<tree::StringTable> openTables_; // of the open elements with attributes
    // Of the open elements whose code is tagUnknown, innermost last; an element whose name is
    // that of the innermost one below it shares that entry.
    std::string ownNames_;
    // The unknown names registered or looked up in this parse, so that the registry's lock is
    // taken once a name; and whether the registry was found full.
    std::unordered_map<std::string, std::uint8_t, NameHash, std::equal_to<>> unknownNumbers_;
    bool registryFull_ = false;
    base::SegmentedStack<tree::XmlNode> children_; // of the open elements, innermost last
    std::vector<tree::XmlNode> gathered_; // the children of an element that span two segments
};

// Inline: the event loop runs these for every element.

inline void OpenElements::open(HtmlTag code, std::string_view name, tree::StringTable&& attrs) {
    std::uint8_t marks = 0;
    if (code == tagUnknown && (ownNames_.empty() || !sameName(innermostOwnName(), name))) {
        if (name.size() > std::numeric_limits<NameLength>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        const auto length = static_cast<NameLength>(name.size());
        ownNames_.append(name);
        ownNames_.push_back(static_cast<char>(unknownNameNumber(name)));
        ownNames_.append(reinterpret_cast<const char*>(&length), sizeof length);
        marks |= OpenElement::ownName;
    }
    if (attrs) {
        openTables_.push_back(std::move(attrs));
        marks |= OpenElement::withTable;
    }
    open_.emplace_back(code, children_.size(), marks);
}

inline void OpenElements::close(std::size_t bottom, tree::XmlNode& root) {
    const OpenElement open = open_.back();
    const bool unknown = open.code() == tagUnknown;
    const std::string_view ownName = unknown ? innermostOwnName() : std::string_view();
    const std::uint8_t ownNumber = unknown ? innermostOwnNumber() : 0;
    const std::size_t firstChild = open.firstChild();
    tree::XmlNode element;
    if (open.has(OpenElement::withTable)) {
        element =
            makeElement(open.code(), ownName, ownNumber, std::move(openTables_.back()), firstChild);
        openTables_.pop_back();
    } else {
        element = makeElement(open.code(), ownName, ownNumber, tree::StringTable(), firstChild);
    }
    if (open.has(OpenElement::ownName))
        ownNames_.resize(ownNames_.size() - nameTrailer - innermostOwnName().size());
    open_.pop_back();
    if (open_.size() > bottom) {
        children_.dropMovedOutAndPush(firstChild, std::move(element));
    } else {
        children_.dropMovedOut(firstChild);
        root = std::move(element);
    }
}

inline tree::XmlNode OpenElements::makeElement(HtmlTag code, std::string_view ownName,
                                               std::uint8_t ownNumber, tree::StringTable&& attrs,
                                               std::size_t firstChild) {
    tree::XmlNode element;
    const std::uint8_t interned = code != tagUnknown ? facts_[code].interned : ownNumber;
    const std::string_view name = interned != 0        ? std::string_view()
                                  : code != tagUnknown ? facts_[code].name
                                                       : ownName;
    if (children_.inOneSegment(firstChild)) [[likely]] {
        const std::span<tree::XmlNode> children = children_.runFrom(firstChild);
        element = interned != 0 ? tree::newElement(interned, std::move(attrs), children)
                                : tree::newElement(name, std::move(attrs), children);
    } else {
        gathered_.reserve(children_.size() - firstChild);
        for (std::size_t i = firstChild; i < children_.size(); ++i)
            gathered_.push_back(std::move(children_[i]));
        element = interned != 0 ? tree::newElement(interned, std::move(attrs), gathered_)
                                : tree::newElement(name, std::move(attrs), gathered_);
        gathered_.clear();
        if (gathered_.capacity() > base::SegmentedStack<tree::XmlNode>::perSegment)
            gathered_.shrink_to_fit();
    }
    // newElement left the handles none.
    element.setClientData(code);
    return element;
}

} // namespace scraper::html
