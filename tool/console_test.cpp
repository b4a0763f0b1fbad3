// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "tool/console.h"
#include "tool/failure_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

using scraper::base::test::PrintTo;

// Tests the console by what leaves it. The readLine cases run in this process over small streams,
// but every test that prints runs in a death-test child, because Output::standard() is one object
// per process and its descriptor, prepared lines and record of a gone reader would carry over to
// later tests. A child replaces descriptor 1 before it prints anything, then ends by a signal or
// an exit status, with 3 for success. Where order matters, the bytes that arrived are compared
// too, in the parent from a temporary file or in the child from a pipe.
scraper::tool::Output& output() {
    return scraper::tool::Output::standard();
}

// Runs readLine over an in-memory stream holding exactly `input`.
std::string readFrom(const std::string& input) {
    // fmemopen takes a writable buffer, hence the copy, which must outlive the stream. The
    // explicit size makes zero bytes in the input count as data.
    std::string copy = input;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream == nullptr)
        ADD_FAILURE() << "fmemopen failed";
    std::string line = scraper::tool::readLine(stream);
    std::fclose(stream);
    return line;
}

// The texts are std::string rather than C strings because some cases hold zero bytes.
struct LineCase {
    const char* name;
    std::string input;
    std::string expected;
};

class ReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, ReturnsTheFirstLine) {
    EXPECT_EQ(readFrom(GetParam().input), GetParam().expected);
}

// Cycles through the alphabet, so that a byte lost or repeated inside a long line shifts the rest
// and shows: bytes(28) ends in "zab".
std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// The s suffix keeps zero bytes: "a\0b\0\n"s has five bytes, while the plain literal would stop at
// the first zero. Each name becomes part of a test name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    testing::Values(LineCase{"LineFeed", "http://x/\n", "http://x/"},
                    LineCase{"CarriageReturnLineFeed", "http://x/\r\n", "http://x/"},
                    LineCase{"OnlyOneCarriageReturnDropped", "a\r\r\n", "a\r"},
                    LineCase{"LoneCarriageReturnStays", "a\rb\n", "a\rb"},
                    LineCase{"NoLineFeedAtEnd", "abc", "abc"},
                    LineCase{"CarriageReturnAtEndOfInputStays", "abc\r", "abc\r"},
                    LineCase{"EmptyLine", "\n", ""},
                    LineCase{"SecondLineIgnored", "one\ntwo\n", "one"},
                    LineCase{"ZeroBytes", "a\0b\0\n"s, "a\0b\0"s},
                    LineCase{"ZeroByteBeforeEnd", "ab\0"s, "ab\0"s},
                    LineCase{"ZeroByteBeforeLineFeed", "ab\0\n"s, "ab\0"s},
                    LineCase{"FirstStepMinusOne", bytes(78) + "\n", bytes(78)},
                    LineCase{"FirstStepFull", bytes(79) + "\n", bytes(79)},
                    LineCase{"FirstStepOver", bytes(80) + "\n", bytes(80)},
                    LineCase{"SecondStepBoundary", bytes(206) + "\n", bytes(206)},
                    LineCase{"SecondStepBoundaryNoLineFeed", bytes(206), bytes(206)},
                    LineCase{"TenThousandBytes", bytes(10000) + "\nrest", bytes(10000)},
                    LineCase{"TenThousandBytesCrLf", bytes(10000) + "\r\n", bytes(10000)}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ReadLineErrors, EndOfInputBeforeAnyByte) {
    try {
        readFrom("");
        FAIL() << "no error";
    } catch (const scraper::base::Error& e) {
        EXPECT_EQ(e.kindName(), "EOFError");
        EXPECT_EQ(e.message(), "EOF reached");
        // Asserted, not just expected: back() on an empty trace would be undefined.
        ASSERT_FALSE(e.trace().empty());
        EXPECT_EQ(e.trace().back().procedure, "readLine");
    }
}

TEST(ReadLineErrors, ReadErrorNamesErrno) {
    // A stream opened only for writing makes the read fail with EBADF, which is 9 on Linux.
    std::FILE* stream = std::fopen("/dev/null", "w");
    ASSERT_NE(stream, nullptr);
    try {
        scraper::tool::readLine(stream);
        FAIL() << "no error";
    } catch (const scraper::base::Error& e) {
        EXPECT_EQ(e.kindName(), "IOError");
        EXPECT_EQ(e.message(), "errno: 9 `Bad file descriptor`");
        // The error flag must be clear again when the exception arrives, so the failure does not
        // stick to the stream.
        EXPECT_FALSE(std::ferror(stream));
    }
    std::fclose(stream);
}

// Lines prepared for standard output and not yet written when a fatal signal comes were printed
// before it: they reach standard output first, then the report follows on standard error. Both
// go to one file here, so that the file shows the order.
struct PreparedCase {
    const char* name;
    int signal;
    const char* message;
};

class SignalReportWithPreparedLinesDeathTest : public testing::TestWithParam<PreparedCase> {};

TEST_P(SignalReportWithPreparedLinesDeathTest, WritesThePreparedLinesFirst) {
    char path[] = "/tmp/signal-report-XXXXXX";
    // mkstemp fills in the X's in place, so path must be an array. Only the name is kept; the
    // child opens the file again.
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    const int signal = GetParam().signal;
    // Both descriptors are copies of one open file and share its offset, so the report lands after
    // the lines; two separate opens would overwrite each other from the start. KilledBySignal
    // holds because the handler restores the default action and raises the signal again.
    EXPECT_EXIT(
        {
            int out = open(path, O_WRONLY | O_TRUNC);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            scraper::tool::registerSignalHandler();
            output().prepareLine({"one"});
            output().prepareLine({"two", " ", "three"});
            if (signal == SIGABRT)
                std::abort();
            std::raise(signal);
        },
        testing::KilledBySignal(signal), "");
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    unlink(path);
    EXPECT_EQ(written.str(),
              std::string("one\ntwo three\nNo stack traceback available\n") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalReportWithPreparedLinesDeathTest,
    testing::Values(PreparedCase{"Interrupt", SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
                    PreparedCase{"Abort", SIGABRT, "SIGABRT: Abnormal termination.\n"},
                    PreparedCase{"Segfault", SIGSEGV,
                                 "SIGSEGV: Illegal storage access. (Attempt to read from "
                                 "nil?)\n"}),
    [](const testing::TestParamInfo<PreparedCase>& info) { return info.param.name; });

// Each case runs in a child with standard output set up by `setUp`, prepares lines, writes them
// out and ends with status 3 when everything went by the write-error rules.
struct OutputCase {
    const char* name;
    void (*setUp)();
    void (*check)();
};

// _Exit runs no destructors and flushes no stdio buffers, so lines still prepared are not written
// by ending here. A check must call flush() itself.
[[noreturn]] void pass() {
    std::_Exit(3);
}

// Every write to /dev/full fails with ENOSPC, which is 28 on Linux.
void fullDevice() {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
}

// The write failure shows where the prepared lines are written, as an IOError from echoBinSafe.
void failureIsRaisedWhenWritten() {
    // This only copies the line into the room, so the failure cannot show before flush(). A
    // missing or different error lets the function return, and the child then ends with 4.
    output().prepareLine({"a"});
    try {
        output().flush();
    } catch (const scraper::base::Error& e) {
        if (e.kind() == scraper::base::ErrorKind::ioError &&
            e.message() == "errno: 28 `No space left on device`" && !e.trace().empty() &&
            e.trace().back().procedure == "echoBinSafe")
            pass();
    }
}

void readerGone() {
    int ends[2];
    if (pipe(ends) != 0)
        return;
    // With the only read end closed, the first write fails with EPIPE. SIGPIPE must be ignored as
    // well, or it would kill the child before write could return the error.
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    std::signal(SIGPIPE, SIG_IGN); // as the tool does
}

// The reader's leaving ends the printing quietly, from the writes on.
void printingStops() {
    output().prepareLine({"a"});
    try {
        output().flush();
        // Reached only when flush() did not throw; returning leads to status 4.
        return;
    } catch (const scraper::tool::OutputGone&) {
    }
    // A line written at once must be skipped without throwing, unlike a prepared one; an exception
    // here would leave the child's statement and fail the test.
    scraper::tool::echoBinSafe({"b"});
    try {
        // gone_ is set by now, so prepareLine does not try the room, although this line would fit.
        output().prepareLine({"c"});
    } catch (const scraper::tool::OutputGone&) {
        pass();
    }
}

void closedOutput() {
    close(STDOUT_FILENO);
}

// Lines to a closed descriptor are lost; nothing fails.
void linesAreLost() {
    // Each line takes 7 bytes, so 2048 of them use 14336 of the 16384 bytes and the line limit is
    // met first. The room is therefore written out inside prepareLine at the 2049th and 4097th
    // lines, and flush() gets the last 904.
    for (int i = 0; i < 5000; ++i)
        output().prepareLine({"a line"});
    output().flush();
    scraper::tool::echoBinSafe({"b"});
    pass();
}

class DeferredWriteErrorsDeathTest : public testing::TestWithParam<OutputCase> {};

// setUp and check both run in the child, so the parent keeps its own standard output. Status 4
// means that check returned without reaching pass().
TEST_P(DeferredWriteErrorsDeathTest, FollowTheWriteErrorRules) {
    EXPECT_EXIT(
        {
            GetParam().setUp();
            GetParam().check();
            std::_Exit(4);
        },
        testing::ExitedWithCode(3), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeferredWriteErrorsDeathTest,
    testing::Values(OutputCase{"NoSpace", fullDevice, failureIsRaisedWhenWritten},
                    OutputCase{"ReaderGone", readerGone, printingStops},
                    OutputCase{"ClosedDescriptor", closedOutput, linesAreLost}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// Prepared lines, lines longer than the room (one of more pieces than one gathered write
// takes), lines written at once and lines given in parts (prepared or written at once, shorter
// and longer than the room, and empty) keep their order, over more lines and bytes than the room
// holds.
TEST(EchoOrderDeathTest, LinesKeepTheirOrder) {
    char path[] = "/tmp/echo-order-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    // Longer than capacityBytes (16384), so it can never be prepared.
    const std::string longLine(40000, 'z');
    std::vector<std::string> pieces;
    std::vector<std::string_view> manyPieces;
    std::string manyJoined;
    for (int i = 0; i < 300; ++i) {
        pieces.push_back(std::string(100, static_cast<char>('a' + i % 26)));
        manyJoined += pieces.back();
    }
    // The views are taken in a second loop, once pieces has stopped growing, so no reallocation
    // can move a string from under its view. Every third piece is followed by an empty one: 400
    // views in all, still 30000 bytes.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        manyPieces.push_back(pieces[i]);
        if (i % 3 == 0)
            manyPieces.push_back("");
    }
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "line " + std::to_string(i) + "\n";
    expected += longLine + "\n" + manyJoined + "\nat once\n" + "0123456789\n";
    expected += "start" + longLine + manyJoined + "middle" + longLine + "end\n";
    expected += "a part at once" + longLine + "its end\nlast\n";
    // The temporary strings and braced lists last only until the end of each call, which is enough
    // as prepare copies the bytes. The empty part adds no bytes and takes no place among the
    // counted lines. The last flush() is needed because pass() would drop "last".
    EXPECT_EXIT(
        {
            int out = open(path, O_WRONLY | O_TRUNC);
            dup2(out, STDOUT_FILENO);
            for (int i = 0; i < 3000; ++i)
                output().prepareLine({"line ", std::to_string(i)});
            output().prepareLine({longLine});
            output().prepareLine(scraper::tool::LineTexts(manyPieces));
            scraper::tool::echoBinSafe({"at once"});
            output().prepareLine({"01234", "", "56789"});
            output().prepareLine(scraper::tool::lineTexts({"start"}), false);
            output().prepareLine(scraper::tool::lineTexts({longLine}), false);
            output().prepareLine(scraper::tool::LineTexts(manyPieces), false);
            output().prepareLine(scraper::tool::LineTexts(), false);
            output().prepareLine(scraper::tool::lineTexts({"middle", longLine}), false);
            output().prepareLine({"end"});
            scraper::tool::echoBinSafe(scraper::tool::lineTexts({"a part at once"}), false);
            output().prepareLine(scraper::tool::lineTexts({longLine}), false);
            scraper::tool::echoBinSafe(scraper::tool::lineTexts({"its end"}), true);
            output().prepareLine({"last"});
            output().flush();
            pass();
        },
        testing::ExitedWithCode(3), "");
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    unlink(path);
    EXPECT_EQ(written.str(), expected);
}

// Prepared lines larger than a small pipe's room, written while a timer's signal (without
// SA_RESTART) keeps cutting the blocked writes short or making them fail with EINTR, still
// arrive whole and in order: each write goes on where the last one stopped.
[[noreturn]] void writeThroughInterruptions() {
    int ends[2];
    if (pipe(ends) != 0)
        std::_Exit(5);
    // A line of 9000 bytes or more cannot fit in a pipe this small, so the writes block and can be
    // interrupted.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    dup2(ends[1], STDOUT_FILENO);
    // Leaves descriptor 1 as the only write end, so that closing it later gives the reader its end
    // of input.
    close(ends[1]);
    struct sigaction action {};
    // The handler does nothing but must exist: an ignored signal would not interrupt a blocked
    // write.
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr);
    std::string received;
    // The reader blocks SIGALRM for itself, so the timer's signals go to the thread that writes.
    // Its pauses and small buffer keep the pipe full.
    std::thread reader([&received, in = ends[0]] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[1000];
        for (;;) {
            usleep(20);
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                return;
            if (n > 0)
                received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // The first pair is the interval and the second the first delay, both 100 microseconds; a zero
    // delay would leave the timer off.
    const itimerval often{{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, nullptr);
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        // Two such lines exceed the room (9001 + 9002 bytes with their line feeds), so from the
        // second on each prepareLine first writes the line before it. Changing lengths and letters
        // make a misplaced byte show.
        const std::string line(9000 + i, static_cast<char>('a' + i % 26));
        output().prepareLine({line});
        expected += line + "\n";
    }
    output().flush();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // Without this close the reader would wait forever and join() would hang. The join must come
    // before the comparison, as received belongs to the reader until it ends.
    close(STDOUT_FILENO);
    reader.join();
    std::_Exit(received == expected ? 3 : 4);
}

// The timer, signal handler and redirected output stay in the child and do not reach other tests.
TEST(EchoOrderDeathTest, ShortAndInterruptedWritesGoOnWhereTheyStopped) {
    EXPECT_EXIT(writeThroughInterruptions(), testing::ExitedWithCode(3), "");
}

} // namespace
