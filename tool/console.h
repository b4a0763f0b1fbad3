// SPDX-License-Identifier: Apache-2.0
// The tool's console: every line on standard output goes through echoBinSafe, and the one
// input line is read by readLine.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace scraper::tool {

// Writes the texts byte for byte, then one line feed, as one write to standard output, at once
// and after the lines echoOrStop prepared. A write that fails with EPIPE means the reader has
// gone: that line and every later one are skipped. A write to a closed descriptor (EBADF) is
// lost silently. Any other write error raises IOError "errno: N `text`".
void echoBinSafe(std::initializer_list<std::string_view> texts);

// Thrown by echoOrStop and flushEcho once the reader of standard output has gone: work whose
// only purpose is printing ends with it, quietly, as nobody can see its results any more.
struct OutputGone {};

// The line of echoBinSafe, prepared to be written later with the lines after it: the prepared
// lines go out, in order and each with its own write, when their fixed room is full, at the next
// echoBinSafe or flushEcho, or before a fatal signal's report. A write error shows at that
// point. Throws OutputGone when the reader of standard output has gone.
void echoOrStop(std::initializer_list<std::string_view> texts);

// Writes the lines echoOrStop prepared, by echoBinSafe's rules; throws OutputGone when the reader
// went away during these writes.
void flushEcho();

// Reads one line from the stream: every byte before the first line feed, with a carriage return
// just before it dropped. End of input after some bytes gives those bytes; end of input before
// any raises EOFError "EOF reached"; a read error other than EINTR raises IOError.
std::string readLine(std::FILE* stream);

} // namespace scraper::tool
