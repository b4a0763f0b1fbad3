// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/frame.h"
#include "scraper/base/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Far beyond any address space, so the allocation fails at once without touching memory.
volatile std::size_t impossibleSize = std::size_t(1) << 60;
// Set just before the allocation fails, so that the test can compare the traced line without a
// fixed number.
int allocationLine = 0;

void allocateTooMuch() {
    TRACE_PROC("allocateTooMuch");
    TRACE_LINE();
    // Names the line of TRACE_LINE above, which is the one the frame holds when the allocation
    // fails.
    allocationLine = __LINE__ - 1;
    // The volatile pointer and size keep the compiler from dropping the unused new and delete
    // pair.
    void* volatile block = ::operator new(impossibleSize);
    ::operator delete(block);
}

void caller() {
    TRACE_PROC("caller");
    TRACE_LINE();
    allocateTooMuch();
}

// Keeps the trace's order, oldest call first.
std::vector<std::string> procedures(const scraper::base::Error& error) {
    std::vector<std::string> names;
    for (const scraper::base::TraceEntry& entry : error.trace())
        names.push_back(entry.procedure);
    return names;
}

// The new-handler is global to the process, so each test puts back the one it found.
class FailedAllocation : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::get_new_handler();
        scraper::base::traceFailedAllocations();
    }
    void TearDown() override { std::set_new_handler(previous_); }

private:
    std::new_handler previous_ = nullptr;
};

TEST_F(FailedAllocation, TraceShowsWhereMemoryRanOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer stops at an impossible allocation";
#endif
    TRACE_PROC("test");
    try {
        TRACE_LINE();
        caller();
        FAIL() << "the allocation succeeded";
    } catch (const std::bad_alloc& e) {
        // The frames of caller and allocateTooMuch are already unwound here; their names can only
        // come from what the new-handler recorded.
        scraper::base::Error error = scraper::base::outOfMemoryError(e);
        EXPECT_EQ(error.kind(), scraper::base::ErrorKind::outOfMemDefect);
        EXPECT_EQ(error.message(), "out of memory");
        EXPECT_EQ(procedures(error),
                  (std::vector<std::string>{"test", "caller", "allocateTooMuch"}));
        EXPECT_EQ(error.trace().back().file, "out_of_memory_test.cpp");
        EXPECT_EQ(error.trace().back().line, allocationLine);
    }
}

TEST_F(FailedAllocation, ContainerTooLongIsTracedAtTheCatch) {
    TRACE_PROC("catching");
    try {
        std::string text;
        // One past max_size throws length_error before any allocation is tried, so the new-handler
        // records nothing.
        text.reserve(text.max_size() + 1);
        FAIL() << "no length error";
    } catch (const std::length_error& e) {
        scraper::base::Error error = scraper::base::outOfMemoryError(e);
        EXPECT_EQ(error.message(), "out of memory");
        // The failure is no OutOfMemory, so the trace is the chain live at the catch, which holds
        // this test's frame alone.
        EXPECT_EQ(procedures(error), std::vector<std::string>{"catching"});
    }
}

} // namespace
