// SPDX-License-Identifier: Apache-2.0
// The element text form: a node and everything inside it re-serialised as markup,
// byte for byte, with fixed indentation rules and its two escape sets. Appends to one
// growing text, or gives it as pieces (TextFormPieces), whole or in bounded parts as the walk makes
// them; walks with an explicit stack, so a tree of any depth prints without recursion. The form
// only reads the tree. Nothing here raises for any tree the constructors allow; a text too long for
// memory throws std::bad_alloc (std::length_error past std::string's limit).
#pragma once

#include "scraper/base/export.h"
#include "scraper/tree/page.h"
#include "scraper/tree/xml_node.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::tree {

// The node's text form with indent 0, indentStep 2 and breakLines true. None gives "".
SCRAPER_API std::string toText(const XmlNode& node);

// The same into result, which is cleared first: a caller building many forms reuses one room.
SCRAPER_API void toText(std::string& result, const XmlNode& node);

// Appends the node's text form to result, starting with afterText false. None appends nothing.
// The form of an element ends with its end tag or " />", never with a line feed.
SCRAPER_API void add(std::string& result, const XmlNode& node, int indent = 0, int indentStep = 2,
                     bool breakLines = true);

// Appends a line feed when breakLines is true, then count spaces (none when count < 1).
SCRAPER_API void addIndent(std::string& result, std::int64_t count, bool breakLines);

// True when the node is an element with at least one child of kind xnText, xnVerbatimText or
// xnEntity; false otherwise, also for an element without children, every non-element and none.
SCRAPER_API bool noWhitespace(const XmlNode& node);

// A node's text form (as toText gives it) held as pieces, for a caller that writes the form out
// instead of keeping it: the bytes the form writes itself, and each run of a text or attribute
// value of referredFrom bytes or more that is written as it is, referred to where it lies
// instead of copied. So the form of an element holding a text of many megabytes costs no copy of
// it. A form without such a run is one piece (none when empty).
//
// The form can also be handed on in parts while the walk makes it (buildInParts), so that a form
// far larger than the tree (the form of deeply nested elements repeats their indentation on
// every line) never has to be held: each part holds at most partBytes of the form's own bytes.
class SCRAPER_API TextFormPieces {
public:
    static constexpr std::size_t referredFrom = pageTextFrom;

    // Takes the pieces of one full part of a form, in order; valid during the call only.
    using PartWriter = std::function<void(std::span<const std::string_view> pieces)>;

    // Builds node's form in place of the last one, reusing the room.
    void build(const XmlNode& node);

    // The same, but each time the part being made reaches partBytes (1 or more) of its own bytes
    // and those it refers to, the part goes to out and the room is used again: what stays when
    // the walk ends is the form's last part. Each part holds at most partBytes of the form's own
    // bytes; a run referred to goes whole in the part where it falls. A form of fewer bytes stays
    // whole, as build() makes it, and out is not called. What out throws ends the walk; the
    // object is then left to the next build.
    void buildInParts(const XmlNode& node, std::size_t partBytes, const PartWriter& out);

    // The pieces, in order (of the last part, after buildInParts). They point into this object
    // and into the tree's texts: valid until the next build, while the tree lives and does not
    // change.
    std::span<const std::string_view> pieces() const noexcept { return pieces_; }

    // The length in bytes of the form (of its last part, after buildInParts).
    std::size_t size() const noexcept { return size_; }

    // A run referred to: it goes before the byte at of the form's own bytes.
    struct Ref {
        std::size_t at;
        const char* data;
        std::size_t size;
    };

private:
    class Sink;

    void clear() noexcept;
    // The pieces of own_ and refs_, in order, into pieces_.
    void gather();

    std::string own_;
    std::vector<Ref> refs_;
    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

// Appends text with the text escapes: < > & " ' become &lt; &gt; &amp; &quot; &apos;.
SCRAPER_API void addEscaped(std::string& result, std::string_view text);

// Appends text with the attribute escapes: as addEscaped, but the apostrophe stays.
SCRAPER_API void addEscapedAttr(std::string& result, std::string_view text);

} // namespace scraper::tree
