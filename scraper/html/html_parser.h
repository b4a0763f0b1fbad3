// SPDX-License-Identifier: Apache-2.0
// The HTML tree builder: turns a page text into an element tree without ever rejecting input.
// Element names are lower-cased; fourteen elements never take children; five groups of elements
// close implicitly when certain others start; an end tag that does not match the open element
// closes it and skips ahead; several top-level nodes are wrapped in an element "document".
//
// The builder keeps its open elements on a stack of its own, so any nesting depth costs heap,
// not machine stack. Attribute names keep the case they were written in, in a table that
// matches them byte for byte (look them up with XmlNode::attributeIgnoringCase to accept any
// case). A parse raises nothing for any input: markup problems are messages, not failures;
// only an element name or attribute text past 2^32 - 1 bytes (OverflowDefect) or running out
// of memory (std::bad_alloc) ends it. The tree may be handed to another thread and used and
// released there, one thread at a time (tree/xml_node.h says how).
#pragma once

#include "scraper/base/export.h"
#include "scraper/html/html_tags.h"
#include "scraper/tree/xml_node.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::html {

// The root of the tree built from html; the caller owns it. The text is only read during the
// call (no view of it is kept). Markup problems never fail the parse; their messages are
// dropped. With one top-level node that node is the root (a text node for plain text, for
// example); otherwise the root is the element "document" holding the top-level nodes (none for
// an empty page).
SCRAPER_API tree::XmlNode parseHtml(std::string_view html);

// As above; every markup problem appends a message "fileName(line, column) Error: ..." to
// errors, which the builder only appends to.
SCRAPER_API tree::XmlNode parseHtml(std::string_view html, std::string_view fileName,
                                    std::vector<std::string>& errors);

// The same over the whole rest of a stream (read to its end first), with the file name
// "unknown_html_doc" and the messages dropped. A stream that fails to read simply ends the
// text there.
SCRAPER_API tree::XmlNode parseHtml(std::istream& input);

// The same over the whole rest of a stream, with the messages appended to errors.
SCRAPER_API tree::XmlNode parseHtml(std::istream& input, std::string_view fileName,
                                    std::vector<std::string>& errors);

// How a parse builds its tree.
struct ParseOptions {
    // Texts and attribute tables that recur in the page (a line feed between elements, the same
    // attributes on many links) are made once and held by every element they occur in, which
    // makes the tree of a typical page about a third smaller. Only for a tree that is read and
    // not changed: a change made through one holder of a shared text node or table shows in
    // every other.
    bool shareRepeats = false;
};

// As parseHtml(html), building as options say.
SCRAPER_API tree::XmlNode parseHtml(std::string_view html, const ParseOptions& options);

// As parseHtml(html, options) over a page the caller hands over: while the parse reads the page
// it gives the memory of the part already read back to the system, a megabyte or more at a time, so
// that the page and the tree are not both held whole. A text of 64 KiB or more that stands in the
// page as written is not copied: its node refers to the page's bytes, which stay. The page is empty
// afterwards; its buffer lives on until the nodes made in it or referring to it are released.
SCRAPER_API tree::XmlNode parseHtmlPage(std::string&& html, const ParseOptions& options = {});

// The tag code of an element node, cached in its clientData: 0 there means not yet computed,
// so the code of an unlisted name is looked up again on each call. Every element the builder
// makes already holds its code. The node must be an element (AssertionDefect otherwise). It
// writes clientData when it finds 0 there, so it is not one of the accessors that may run on
// several threads at once (tree/xml_node.h).
SCRAPER_API HtmlTag htmlTag(const tree::XmlNode& element);

} // namespace scraper::html
