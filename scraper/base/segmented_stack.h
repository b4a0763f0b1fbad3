// SPDX-License-Identifier: Apache-2.0
// A stack held in segments, for stacks whose depth the input decides. Growing never copies what
// it holds (a doubling vector holds its old and new buffers at once), and each segment the stack
// shrinks out of goes back to the system, except one kept as a spare so that a stack moving up
// and down across a segment's edge does not map and unmap each time. The first segment is a
// small block from the allocator, so that a shallow stack costs no system call; the others are
// mapped pages of their own.
#pragma once

#include "scraper/base/export.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace scraper::base {

namespace segments {

inline constexpr std::size_t firstSegmentBytes = std::size_t{16} << 10;
inline constexpr std::size_t segmentBytes = std::size_t{1} << 20;

// A fresh segment of segmentBytes; when the system has none, fails as base::allocationFailed
// does.
SCRAPER_API void* map();
SCRAPER_API void unmap(void* segment) noexcept;

} // namespace segments

template <class T> class SegmentedStack {
public:
    static_assert(alignof(T) <= alignof(std::max_align_t) &&
                  sizeof(T) <= segments::firstSegmentBytes);
    static constexpr std::size_t inFirstSegment = segments::firstSegmentBytes / sizeof(T);
    static constexpr std::size_t perSegment = segments::segmentBytes / sizeof(T);

    SegmentedStack() = default;
    SegmentedStack(const SegmentedStack&) = delete;
    SegmentedStack& operator=(const SegmentedStack&) = delete;
    ~SegmentedStack() {
        truncate(0);
        for (std::size_t i = 1; i < segments_.size(); ++i)
            segments::unmap(segments_[i]);
        if (!segments_.empty())
            ::operator delete(segments_[0], segments::firstSegmentBytes);
        if (spare_ != nullptr)
            segments::unmap(spare_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The stack must not be empty.
    T& back() noexcept { return next_[-1]; }
    const T& back() const noexcept { return next_[-1]; }

    T& operator[](std::size_t index) noexcept {
        if (index < inFirstSegment)
            return segments_[0][index];
        const std::size_t past = index - inFirstSegment;
        return segments_[1 + past / perSegment][past % perSegment];
    }

    template <class... Args> [[gnu::always_inline]] T& emplace_back(Args&&... args) {
        if (next_ == end_) [[unlikely]]
            stepUp();
        T* made = new (next_) T(std::forward<Args>(args)...);
        ++next_;
        ++size_;
        return *made;
    }
    [[gnu::always_inline]] void push_back(T value) { emplace_back(std::move(value)); }

    // The stack must not be empty.
    void pop_back() noexcept {
        std::destroy_at(--next_);
        --size_;
        if (next_ == begin_ && size_ != 0) [[unlikely]]
            stepDown();
    }

    // Pops down to size elements (no more than it holds).
    void truncate(std::size_t size) noexcept {
        while (size_ > size) {
            // Within the top segment at once, then one element at a time across its edge.
            const auto inTop = static_cast<std::size_t>(next_ - begin_);
            const std::size_t drop = std::min(size_ - size, inTop - 1);
            std::destroy(next_ - drop, next_);
            next_ -= drop;
            size_ -= drop;
            if (size_ > size)
                pop_back();
        }
    }

    // Pops down to size elements (no more than it holds) without ending them: for elements
    // whose values were moved out, whose destructors would then do nothing.
    void dropMovedOut(std::size_t size) noexcept {
        // At once unless the top segment empties onto one below it.
        const auto inTop = static_cast<std::size_t>(next_ - begin_);
        if (size_ - size < inTop || (size == 0 && size_ == inTop)) [[likely]] {
            next_ -= size_ - size;
            size_ = size;
            return;
        }
        truncate(size);
    }

    // dropMovedOut(size), for a size below size(), then push_back(value): in place when the
    // element at index size lies in the top segment.
    [[gnu::always_inline]] void dropMovedOutAndPush(std::size_t size, T value) {
        const std::size_t drop = size_ - size; // 1 or more
        if (drop - 1 < static_cast<std::size_t>(next_ - begin_)) [[likely]] {
            T* slot = next_ - drop;
            new (slot) T(std::move(value));
            next_ = slot + 1;
            size_ = size + 1;
            return;
        }
        dropMovedOut(size);
        push_back(std::move(value));
    }

    // True when the elements from index from (at most size()) to the top lie in one segment,
    // or there are none.
    bool inOneSegment(std::size_t from) const noexcept {
        return size_ - from <= static_cast<std::size_t>(next_ - begin_);
    }
    // The elements from index from to the top, which lie in one segment.
    std::span<T> runFrom(std::size_t from) noexcept {
        return {next_ - (size_ - from), size_ - from};
    }

private:
    // The top segment is full (or there is none): the next one becomes the top.
    void stepUp() {
        if (segments_.empty()) {
            segments_.reserve(4);
            segments_.push_back(static_cast<T*>(::operator new(segments::firstSegmentBytes)));
            begin_ = next_ = segments_.back();
            end_ = begin_ + inFirstSegment;
            return;
        }
        void* segment = spare_ != nullptr ? std::exchange(spare_, nullptr) : segments::map();
        try {
            segments_.push_back(static_cast<T*>(segment));
        } catch (...) {
            segments::unmap(segment);
            throw;
        }
        begin_ = next_ = segments_.back();
        end_ = begin_ + perSegment;
    }

    // The top segment is empty and another lies below it: that one becomes the top, full.
    void stepDown() noexcept {
        if (spare_ != nullptr)
            segments::unmap(spare_);
        spare_ = segments_.back();
        segments_.pop_back();
        begin_ = segments_.back();
        next_ = end_ = begin_ + (segments_.size() == 1 ? inFirstSegment : perSegment);
    }

    std::vector<T*> segments_; // bottom first (the allocator's block); the last is the top
    T* spare_ = nullptr;
    T* begin_ = nullptr; // of the top segment
    T* next_ = nullptr;  // where the next element goes
    T* end_ = nullptr;   // of the top segment
    std::size_t size_ = 0;
};

} // namespace scraper::base
