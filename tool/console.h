// The tool's console: every line on standard output goes through echoBinSafe, and the one
// input line is read by readLine.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace scraper::tool {

// Writes the texts byte for byte, then one line feed, under the stream lock of standard output,
// and flushes. A write that fails with EPIPE means the reader has gone: that line and every
// later one are skipped. A write to a closed descriptor (EBADF) is lost silently. Any other
// write error raises IOError "errno: N `text`".
void echoBinSafe(std::initializer_list<std::string_view> texts);

// Thrown by echoOrStop once the reader of standard output has gone: work whose only purpose
// is printing ends with it, quietly, as nobody can see its results any more.
struct OutputGone {};

// echoBinSafe, then throws OutputGone when the reader of standard output has gone.
void echoOrStop(std::initializer_list<std::string_view> texts);

// Reads one line from the stream: every byte before the first line feed, with a carriage return
// just before it dropped. End of input after some bytes gives those bytes; end of input before
// any raises EOFError "EOF reached"; a read error other than EINTR raises IOError.
std::string readLine(std::FILE* stream);

} // namespace scraper::tool
