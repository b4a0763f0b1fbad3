// SPDX-License-Identifier: Apache-2.0
// Test helper: element trees written as nested calls, built as the HTML tree builder builds
// them (one attribute table per element written with attributes, attributes put in the order
// written). Header-only; for unit tests of the tree and of its users.
#pragma once

#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace scraper::tree::test_trees {

using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;
using Children = std::initializer_list<XmlNode>;

// An element with the children in order and no attribute table.
inline XmlNode el(std::string tag, Children children = {}) {
    XmlNode e = newElement(std::move(tag));
    for (const XmlNode& child : children)
        e.add(child);
    return e;
}

// An element whose attribute table gets the attributes in the order written.
inline XmlNode el(std::string tag, Attributes attributes, Children children = {}) {
    XmlNode e = el(std::move(tag), children);
    StringTable table = newStringTable({});
    for (const auto& [key, value] : attributes)
        table.set(key, value);
    e.setAttrs(std::move(table));
    return e;
}

inline XmlNode text(std::string content) {
    return newText(std::move(content));
}

// <a href="x">y<y><y>... as the reader builds it from "y<" repeated: each element holds the next,
// the last a text. The chain is inline under the link, so its form has no line feed, but each
// level adds two spaces before its start and end tags: the form is quadratic in the depth.
inline XmlNode indentedChain(int depth) {
    XmlNode link = el("a", {{"href", "x"}}, {text("y")});
    XmlNode parent = link;
    for (int i = 0; i < depth; ++i) {
        XmlNode child = el("y");
        parent.add(child);
        parent = std::move(child);
    }
    parent.add(text("<"));
    return link;
}

} // namespace scraper::tree::test_trees
