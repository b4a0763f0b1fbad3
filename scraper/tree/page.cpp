// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/page.h"

#include "scraper/base/checks.h"
#include "scraper/base/memory_advice.h"
#include "scraper/base/poison.h"
#include "scraper/tree/page_ref.h"
#include "scraper/tree/xml_node.h"

#include <algorithm>
#include <atomic>

namespace scraper::tree {

namespace detail {

struct PageRecord {
    std::string text;
    std::atomic<std::size_t> holders{1};
};

void holdPage(PageRecord* page) noexcept {
    page->holders.fetch_add(1, std::memory_order_relaxed);
}

// The bytes a reading poisoned as it gave them back are unpoisoned before the page goes.
void letGoPage(PageRecord* page) noexcept {
    if (page->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    base::unpoison(page->text.data(), page->text.size());
    delete page;
}

} // namespace detail

SharedPage::SharedPage(std::string&& bytes) : obj_(new detail::PageRecord{std::move(bytes)}) {}

SharedPage::SharedPage(const SharedPage& other) noexcept : obj_(other.obj_) {
    if (obj_ != nullptr)
        detail::holdPage(obj_);
}

SharedPage& SharedPage::operator=(SharedPage other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}

SharedPage::~SharedPage() {
    if (obj_ != nullptr)
        detail::letGoPage(obj_);
}

XmlNode newTextNode(XmlNodeKind kind, const SharedPage& page, std::string_view text) {
    if (kind == xnElement) [[unlikely]]
        detail::raiseKindDefect("kind != xnElement", kind);
    if (!detail::liesIn(text, page.bytes())) [[unlikely]]
        base::raiseAssertionDefect("text in page", "");
    return detail::makePageTextNode(kind, page.obj_, text);
}

std::string& SharedPage::bytes() const {
    if (obj_ == nullptr) [[unlikely]]
        base::raiseAssertionDefect("page != nil", "");
    return obj_->text;
}

PageReading::PageReading(SharedPage page)
    : page_(std::move(page)), text_(page_.bytes()), nextRelease_(releaseStep) {}

PageReading::~PageReading() {
    // Referred to by no node, the page goes whole with its last handle. Otherwise it outlives
    // the reading, and what is left of it goes back but for the texts referred to.
    if (!keptAny_)
        return;
    passKeptBefore(text_.size());
    discardUpTo(text_.size());
}

XmlNode PageReading::longTextNode(XmlNodeKind kind, std::string_view text) {
    if (!page_ || !contains(text))
        return newTextNode(kind, text);
    const auto begin = static_cast<std::size_t>(text.data() - text_.data());
    XmlNode node = newTextNode(kind, page_, text);
    keep(begin, begin + text.size());
    return node;
}

detail::PageRecord* PageReading::keepLongText(std::string_view text) {
    if (text.size() < pageTextFrom || !page_ || !contains(text))
        return nullptr;
    const auto begin = static_cast<std::size_t>(text.data() - text_.data());
    keep(begin, begin + text.size());
    detail::holdPage(page_.obj_);
    return page_.obj_;
}

void PageReading::keep(std::size_t begin, std::size_t end) {
    // The reader never hands out a text from before what it has said it will not read again.
    if (begin < keptEnd_ || begin < passed_) [[unlikely]]
        base::raiseAssertionDefect("text after what went back", "");
    kept_.push_back({begin, end});
    keptEnd_ = end;
    keptAny_ = true;
}

void PageReading::passKeptBefore(std::size_t until) noexcept {
    for (; nextKept_ < kept_.size() && kept_[nextKept_].begin < until; ++nextKept_) {
        const Range& range = kept_[nextKept_];
        discardUpTo(range.begin);
        released_ = std::max(released_, range.end);
    }
    if (nextKept_ == kept_.size() && nextKept_ != 0) {
        kept_.clear();
        nextKept_ = 0;
    }
}

void PageReading::discardUpTo(std::size_t until) noexcept {
    // Resumed from the end of the last page given back, so that the page a release ends in goes
    // at a later one.
    if (until <= released_)
        return;
    auto* data = const_cast<char*>(text_.data()); // the held page's own bytes
    const char* end = base::discardPages(data + released_, data + until);
    const auto upTo = static_cast<std::size_t>(end - data);
    base::poison(data + released_, upTo - released_);
    released_ = upTo;
}

void PageReading::releaseBefore(std::size_t oldestLive, std::size_t position) noexcept {
    passKeptBefore(oldestLive);
    discardUpTo(oldestLive);
    passed_ = std::max(passed_, oldestLive);
    nextRelease_ = position + releaseStep;
}

} // namespace scraper::tree
