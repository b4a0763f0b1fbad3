// SPDX-License-Identifier: Apache-2.0
// The search record: what the scrape looks for, and its printed form.
#pragma once

#include <string>
#include <string_view>

namespace scraper::tool {

// What to report: elements named `html_tag` inside elements named `html_context_tag`, the
// attribute `attrs` to test on each, and `contains_string` for the string lines. `name` is
// printed only.
struct Entry {
    std::string name;
    std::string html_tag;
    std::string html_context_tag;
    std::string contains_string;
    std::string attrs;
};

// The record's text form: (name: "...", html_tag: "...", ...), each value quoted and escaped.
std::string entryText(const Entry& entry);

// Appends text between double quotes, bytes 0..127 escaped, bytes 128..255 unchanged.
void addQuoted(std::string& result, std::string_view text);

// Appends the escaped form of one byte from 0 to 127.
void addEscapedChar(std::string& result, unsigned char c);

} // namespace scraper::tool
