// SPDX-License-Identifier: Apache-2.0
// A library opened at run time on first need, once for the process.
#pragma once

#include "scraper/base/export.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace scraper::base {

// Opens one library file on first need and keeps it, or remembers why it could not. Library
// provides `static std::unique_ptr<Library> open(const std::string& fileName, std::string&
// reason)`, which gives null and sets reason when the file cannot serve. Safe to use from
// several threads: the first get() opens, concurrent ones wait for it.
template <class Library> class LibraryLoader {
public:
    explicit LibraryLoader(std::string fileName) : fileName_(std::move(fileName)) {}

    // The library, opened by the first call; null when it could not be opened, then and on
    // every later call.
    const Library* get() {
        std::call_once(once_, [this] { library_ = Library::open(fileName_, reason_); });
        return library_.get();
    }

    const std::string& fileName() const noexcept { return fileName_; }

    // Why get() gave null; empty before get() and when the library opened.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string fileName_;
    std::once_flag once_;
    std::unique_ptr<Library> library_;
    std::string reason_; // written once, inside once_, and only read after it
};

} // namespace scraper::base
