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

// Where the scrape writes its lines: each call is one line (the texts, then one line feed). The
// texts are valid during the call only.
using LineSink = std::function<void(LineTexts)>;

// Prints the opening line (the text form of entry), then, for every element named
// entry.html_context_tag below root in pre-order, every element named entry.html_tag below it in
// pre-order, in its text form, each followed by "found key" when entry.attrs is not empty and
// the element's attribute table holds that key. A non-empty entry.contains_string is searched
// for in the element's text form, byte for byte: when found, " and string" follows the
// "found key" line and "found string" follows the element's lines. The output is exactly that of
// a fresh nested search per context element, computed in one walk of the tree. A form printed
// under several context elements is kept between its prints while all kept forms take at most
// cacheBudget bytes, and built again otherwise; so the scrape holds at most the walk's lists,
// cacheBudget and the form being printed, whatever the page. Changes neither the record nor the
// tree; a root that is not an element, or none, gives only the opening line.
void getEntryFromHtml(const Entry& entry, const tree::XmlNode& root,
                      const LineSink& writeLine = static_cast<void (*)(LineTexts)>(echoBinSafe),
                      std::size_t cacheBudget = minFormCacheBudget);

} // namespace scraper::tool
