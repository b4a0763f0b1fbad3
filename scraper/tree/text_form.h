// SPDX-License-Identifier: Apache-2.0
// The element text form: a node and everything inside it re-serialised as markup,
// byte for byte, with fixed indentation rules and its two escape sets. Appends to one
// growing text; walks with an explicit stack, so a tree of any depth prints without recursion.
// The form only reads the tree. Nothing here raises for any tree the constructors allow; a
// text too long for memory throws std::bad_alloc (std::length_error past std::string's limit).
#pragma once

#include "scraper/base/export.h"
#include "scraper/tree/xml_node.h"

#include <cstdint>
#include <string>
#include <string_view>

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

// Appends text with the text escapes: < > & " ' become &lt; &gt; &amp; &quot; &apos;.
SCRAPER_API void addEscaped(std::string& result, std::string_view text);

// Appends text with the attribute escapes: as addEscaped, but the apostrophe stays.
SCRAPER_API void addEscapedAttr(std::string& result, std::string_view text);

} // namespace scraper::tree
