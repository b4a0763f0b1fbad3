// SPDX-License-Identifier: Apache-2.0
// Lines prepared for standard output and written later, in order, each with its own write(2):
// the reader sees exactly the writes of lines written one by one, while the writes of a run of
// lines go out back to back instead of each between two pieces of other work. The prepared
// lines never take more than a fixed room, and a fatal signal writes them before its report.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace scraper::tool::prepared {

// The most bytes prepared and not yet written; a line longer than this is never prepared.
inline constexpr std::size_t capacityBytes = std::size_t{16} << 10;
// The most lines prepared and not yet written.
inline constexpr std::size_t capacityLines = 2048;

// The texts' bytes and one line feed, as a line of their own after the lines prepared so far.
// False, with nothing changed, when the line does not fit in the room left.
bool prepare(std::initializer_list<std::string_view> texts) noexcept;

// Writes the prepared lines in order, one write(2) each, continued after a partial write and
// retried on EINTR; a line whose write fails with EBADF, or fails without an error number, is
// lost and the next one goes on. Any other failure ends the writing: its error number is
// returned and the lines after the failed one are dropped. 0 when every line was written or
// lost. Nothing is prepared afterwards.
int writeAll() noexcept;

// One line written at once with one writev(2), by the rules of writeAll, without preparing it:
// for a line longer than the room. Call with nothing prepared.
int writeNow(std::initializer_list<std::string_view> texts);

// For a fatal-signal handler, before its report: writes the prepared lines as writeAll does,
// without blocking on a full pipe, unless the signal came while prepared lines were being
// written (then the line in flight stays as the kernel left it and no further line is written,
// as if every line had been written at once).
void writeAllFromSignal() noexcept;

} // namespace scraper::tool::prepared
