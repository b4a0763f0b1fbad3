// SPDX-License-Identifier: Apache-2.0
// The tool's console. Standard output: every line the tool prints goes through the one Output,
// by one of three writers: a line written at once (writeLine, which echoBinSafe calls), a line
// prepared to be written later with the lines after it (prepareLine), and the writing of what is
// prepared (flush).
//
// The rule it keeps: the reader of standard output sees exactly what it would see if each
// printed item were written and flushed before the next one is computed. Prepared lines wait in
// a fixed room and go out in order, each with its own write(2), so that the writes are the same
// as for lines written one by one: when the room is full, before any line written at once, at
// flush(), which the tool calls before its failure report, and before the report of a fatal
// signal. A run of lines thus costs its writes back to back instead of each between two pieces
// of other work, and no failure or signal shows before a line printed ahead of it.
//
// On a fatal signal: flushFromSignal(), from the signal handler, writes the prepared lines
// without blocking on a full pipe (as the reader would have seen them had they been written at
// once); if the signal came while prepared lines were being written, the line in flight stays as
// the kernel left it and nothing more is written. It takes no lock and allocates nothing.
//
// On a write error: EPIPE means the reader has gone: that line and every later one are skipped,
// writeLine() returns as if it had written, and prepareLine() and flush() throw OutputGone, so
// that work done only to be printed stops. A write to a closed descriptor (EBADF), or one that
// fails without an error number, is lost and the next line goes on. Any other error raises
// IOError "errno: N `text`" from echoBinSafe, where the failed write was made (for a prepared line
// that is where the prepared lines were written, not where the line was prepared); the lines
// prepared after the failed one are dropped.
//
// A line may also come in parts, for a line too long to hold whole: writeLine and prepareLine with
// lineEnds false take texts that the line goes on with, without its line feed; the line ends
// with the next call whose lineEnds is true. The parts follow the same rules as lines (a part
// longer than the room is written at once), so the reader sees the same bytes in the same
// order, the end of a long line only later.
//
// Standard input: the one input line is read by readLine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace scraper::tool {

// Thrown by prepareLine and flush once the reader of standard output has gone.
struct OutputGone {};

// The texts of one printed line, in order, without its line feed.
using LineTexts = std::span<const std::string_view>;

// The texts of a braced list as a line; the list lives until the end of the full expression.
inline LineTexts lineTexts(std::initializer_list<std::string_view> texts) noexcept {
    return {texts.begin(), texts.size()};
}

class Output {
public:
    // The most bytes prepared and not yet written; a longer line is written at once instead.
    static constexpr std::size_t capacityBytes = std::size_t{16} << 10;
    // The most lines prepared and not yet written.
    static constexpr std::size_t capacityLines = 2048;

    // The process's standard output.
    static Output& standard() noexcept;

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The texts byte for byte, then one line feed (none when lineEnds is false: the line goes on
    // with the next texts), written at once after the prepared lines.
    void writeLine(LineTexts texts, bool lineEnds = true);
    void writeLine(std::initializer_list<std::string_view> texts) { writeLine(lineTexts(texts)); }

    // The same, prepared to be written later with the lines after it. Inline, as the scrape
    // prepares every line it prints here: the common case, a line that fits, is a copy.
    void prepareLine(LineTexts texts, bool lineEnds = true) {
        if (!gone_ && prepare(texts, lineEnds)) [[likely]]
            return;
        prepareAfterFull(texts, lineEnds);
    }
    void prepareLine(std::initializer_list<std::string_view> texts) {
        prepareLine(lineTexts(texts));
    }

    // Writes the prepared lines.
    void flush();

    // For a fatal-signal handler, before its report: see above. Async-signal-safe.
    void flushFromSignal() noexcept;

private:
    constexpr explicit Output(int descriptor) noexcept : descriptor_(descriptor) {}
    friend struct StandardOutput;

    // The prepared lines; false, with nothing changed, when the line does not fit.
    bool prepare(LineTexts texts, bool lineEnds) noexcept {
        const std::uint32_t count = lines_.load(std::memory_order_relaxed);
        std::size_t size = lineEnds ? 1 : 0;
        for (std::string_view text : texts)
            size += text.size();
        if (size == 0)
            return true; // an empty part of a line
        if (count == capacityLines || size > capacityBytes - used_) [[unlikely]]
            return false;
        char* out = bytes_ + used_;
        for (std::string_view text : texts) {
            std::memcpy(out, text.data(), text.size());
            out += text.size();
        }
        if (lineEnds)
            *out = '\n';
        used_ += size;
        ends_[count] = static_cast<std::uint32_t>(used_);
        std::atomic_signal_fence(std::memory_order_release);
        lines_.store(count + 1, std::memory_order_relaxed);
        return true;
    }
    // prepareLine for a line that did not fit, or once the reader has gone.
    void prepareAfterFull(LineTexts texts, bool lineEnds);
    // Writes the prepared lines (or, writeNow, one line at once) by the write-error rules:
    // 0, or the error number that ended the writing.
    int writePrepared() noexcept;
    int writeNow(LineTexts texts, bool lineEnds);
    int writeLines(std::uint32_t count) noexcept;
    // Prepares the line, writing what is prepared first when the room is full.
    void add(LineTexts texts, bool lineEnds);
    // The write-error rules for a writing's result: false once the reader has gone.
    bool accepted(int result);

    int descriptor_;
    bool gone_ = false; // a write failed with EPIPE: nothing printed later can be read
    char bytes_[capacityBytes] = {};
    std::uint32_t ends_[capacityLines] = {}; // where each prepared line ends in bytes_
    std::size_t used_ = 0;                   // bytes prepared
    // A signal handler reads these on the thread it interrupts: lock-free atomics with signal
    // fences keep the bytes of a counted line in place before the count shows it.
    std::atomic<std::uint32_t> lines_{0};
    std::atomic<bool> writing_{false};
};

// `echoBinSafe`, the line writer every printed line goes through: Output::standard().writeLine.
void echoBinSafe(LineTexts texts);
inline void echoBinSafe(std::initializer_list<std::string_view> texts) {
    echoBinSafe(lineTexts(texts));
}

// echoBinSafe for a line in parts: Output::standard().writeLine(texts, lineEnds).
void echoBinSafe(LineTexts texts, bool lineEnds);

// Reads one line from the stream: every byte before the first line feed, with a carriage return
// just before it dropped. End of input after some bytes gives those bytes; end of input before
// any raises EOFError "EOF reached"; a read error other than EINTR raises IOError.
std::string readLine(std::FILE* stream);

} // namespace scraper::tool
