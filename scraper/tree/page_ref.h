// SPDX-License-Identifier: Apache-2.0
// Inside the tree (not installed): what a text node that refers to a page keeps, and what the
// node storage (xml_node.cpp) and the page (page.cpp) ask of each other for it.
#pragma once

#include "scraper/base/export.h"
#include "scraper/tree/xml_node_kind.h"

#include <cstddef>
#include <string_view>

namespace scraper::tree {
class XmlNode;
} // namespace scraper::tree

namespace scraper::tree::detail {

// The record behind a SharedPage (page.cpp), held by the handles and by the nodes that refer to it.
struct PageRecord;

// A node's reference into a page: the page's record, whose count it holds one of, and where its
// text lies.
struct PageRef {
    PageRecord* page;
    const char* data;
    std::size_t size;
};

// page.cpp: takes one more count of the record, and gives one back (the last frees the page).
SCRAPER_API void holdPage(PageRecord* page) noexcept;
SCRAPER_API void letGoPage(PageRecord* page) noexcept;

// xml_node.cpp: a new node of kind (not xnElement) referring to text, which lies in page's bytes;
// it holds one count of the page.
SCRAPER_API XmlNode makePageTextNode(XmlNodeKind kind, PageRecord* page, std::string_view text);

} // namespace scraper::tree::detail
