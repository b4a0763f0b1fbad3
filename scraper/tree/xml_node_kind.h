// SPDX-License-Identifier: Apache-2.0
// The kinds of element tree nodes (see xml_node.h, which includes this header).
#pragma once

#include "scraper/base/export.h"

#include <cstdint>
#include <string_view>

namespace scraper::tree {

// The node kinds in their fixed order; the value is the node's `k`.
enum XmlNodeKind : std::uint8_t {
    xnText,         // character data
    xnVerbatimText, // text printed without escaping
    xnElement,      // an element: tag, children, attribute table
    xnCData,        // the content of a CDATA section
    xnEntity,       // an entity name without "&" and ";"
    xnComment,      // the content of a comment
};

// The kind's name exactly as the enumerator is spelled ("xnText"), as failure messages show it.
SCRAPER_API std::string_view kindName(XmlNodeKind kind) noexcept;

} // namespace scraper::tree
