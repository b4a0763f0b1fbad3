// SPDX-License-Identifier: Apache-2.0
// Inside the tree builder (not installed): where a parse's messages go. Each is a reader's
// message "file(line, column) Error: ...", appended to the caller's list; with no list, nothing
// is built at all.
#pragma once

#include "scraper/html/markup_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace scraper::html {

class ErrorSink {
public:
    ErrorSink(const MarkupReader& reader, std::vector<std::string>* list) noexcept
        : reader_(reader), list_(list) {}

    // The reader's current error event.
    void addReaderError() {
        if (list_ != nullptr)
            list_->push_back(reader_.errorMsg());
    }

    // A message of the builder's own, at the reader's position.
    void add(std::string_view message) {
        if (list_ != nullptr)
            list_->push_back(reader_.errorMsg(message));
    }

    // As add(), with the message first + second.
    void add(std::string_view first, std::string_view second) {
        if (list_ != nullptr)
            list_->push_back(reader_.errorMsg(std::string(first).append(second)));
    }

    // As add(), with the message "</" + tag + "> expected".
    void addExpected(std::string_view tag) {
        if (list_ != nullptr)
            list_->push_back(reader_.errorMsg(std::string("</").append(tag).append("> expected")));
    }

private:
    const MarkupReader& reader_;
    std::vector<std::string>* list_;
};

} // namespace scraper::html
