// SPDX-License-Identifier: Apache-2.0
// The scrape routine: the tool's report over the element tree.
#pragma once

#include "scraper/tree/xml_node.h"
#include "tool/console.h"
#include "tool/entry.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace scraper::tool {

// The least room for the text forms the scrape keeps between prints.
inline constexpr std::size_t minFormCacheBudget = std::size_t{64} << 20;

// The room for a page of pageSize bytes: its size, or the least room if that is larger.
std::size_t formCacheBudget(std::size_t pageSize);

// The most bytes of its own that a text form holds while it is printed: a longer form goes out in
// parts as it is made (tree::TextFormPieces::buildInParts). Large enough that a part's write(2)
// takes a pipe's room four times over, small enough to stay in the processor's cache between
// the walk that makes it and the write that copies it out; from 32 KiB to 1 MiB a deep form goes
// into a pipe at the same rate.
inline constexpr std::size_t formPartBytes = std::size_t{256} << 10;

// Where the scrape writes its lines. A line comes in one call with lineEnds true (the texts, then
// one line feed), or, for a form longer than the part size, in several: each call's texts go on
// with those of the call before, and the one with lineEnds true ends the line. The texts are
// valid during the call only.
using LinePartSink = std::function<void(LineTexts texts, bool lineEnds)>;

// A sink that takes whole lines only: each call is one line (the texts, then one line feed).
using LineSink = std::function<void(LineTexts)>;

// Prints the opening line (the text form of entry), then, for every element named
// entry.html_context_tag below root in pre-order, every element named entry.html_tag below it in
// pre-order, in its text form, each followed by "found key" when entry.attrs is not empty and
// the element's attribute table holds that key. A non-empty entry.contains_string is searched
// for in the element's text form, byte for byte: when found, " and string" follows the
// "found key" line and "found string" follows the element's lines. The output is exactly that of
// a fresh nested search per context element, computed in one walk of the tree. A form printed
// under several context elements is kept between its prints while all kept forms take at most
// cacheBudget bytes, and built again otherwise; a form of more than partBytes goes to write in
// parts as it is made, and is never kept. So the scrape holds at most the walk's lists,
// cacheBudget, a part and the form's stack of open elements, whatever the page and however long
// its forms (that of a link holding n nested elements is quadratic in n). Changes neither the
// record nor the tree; a root that is not an element, or none, gives only the opening line.
void getEntryFromHtml(
    const Entry& entry, const tree::XmlNode& root,
    const LinePartSink& write = static_cast<void (*)(LineTexts, bool)>(echoBinSafe),
    std::size_t cacheBudget = minFormCacheBudget, std::size_t partBytes = formPartBytes);

// The same, with each line prepared on output (Output::prepareLine), as the tool prints: a direct
// call per line instead of one through a LinePartSink. Throws OutputGone once the reader of
// output has gone.
void getEntryFromHtml(const Entry& entry, const tree::XmlNode& root, Output& output,
                      std::size_t cacheBudget = minFormCacheBudget,
                      std::size_t partBytes = formPartBytes);

// The same for a sink of whole lines: a form in parts is joined before it goes to writeLine, so
// the scrape holds the longest form whole.
void getEntryFromHtml(const Entry& entry, const tree::XmlNode& root, const LineSink& writeLine,
                      std::size_t cacheBudget = minFormCacheBudget);

} // namespace scraper::tool
