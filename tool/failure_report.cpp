// SPDX-License-Identifier: Apache-2.0
#include "tool/failure_report.h"

#include "scraper/base/ascii.h"
#include "scraper/base/frame.h"
#include "tool/console.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace scraper::tool {
namespace {

void appendEntry(std::string& out, const base::TraceEntry& entry) {
    switch (entry.kind) {
    case base::TraceEntry::Kind::reraiseBegin:
        out += "[[reraised from:\n";
        return;
    case base::TraceEntry::Kind::reraiseEnd:
        out += "]]\n";
        return;
    case base::TraceEntry::Kind::call: {
        char buffer[1024];
        base::FixedText line(buffer, sizeof buffer);
        base::appendEntryLine(line, entry.file, entry.line, entry.procedure);
        out += line.view();
        return;
    }
    }
}

// Messages carry bytes a server sent (a status line, a chunk-size line): control bytes are
// shown as \xNN, so that they neither reach the terminal as escape sequences nor break the
// message line. A tab is harmless and stays.
void appendVisible(std::string& out, std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += "\\x";
            out += base::upperHexDigit(byte >> 4);
            out += base::upperHexDigit(byte);
        } else {
            out += c;
        }
    }
}

} // namespace

const char* signalMessage(int signal) noexcept {
    switch (signal) {
    case SIGINT:
        return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGSEGV:
        return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    case SIGABRT:
        return "SIGABRT: Abnormal termination.\n";
    case SIGFPE:
        return "SIGFPE: Arithmetic error.\n";
    case SIGILL:
        return "SIGILL: Illegal operation.\n";
    default:
        return "unknown signal\n";
    }
}

namespace {

// Only async-signal-safe work here: the lines prepared for standard output go first, as they
// were printed before the signal; the text is built in a static buffer and written with one
// write(2); then the default action ends the process by the same signal.
char signalReport[1 << 16];

void signalHandler(int signal) {
    Output::standard().flushFromSignal();
    base::FixedText out(signalReport, sizeof signalReport);
    base::appendLiveTrace(out);
    out.append(signalMessage(signal));
    base::writeAll(STDERR_FILENO, out.view());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

std::string unhandledErrorReport(const base::Error& error) {
    std::string out;
    if (error.trace().empty()) {
        static char buffer[1 << 16];
        base::FixedText live(buffer, sizeof buffer);
        base::appendLiveTrace(live);
        out += live.view();
    } else {
        for (const base::TraceEntry& entry : error.trace())
            appendEntry(out, entry);
    }
    out += "Error: unhandled exception: ";
    appendVisible(out, error.message());
    out += " [";
    appendVisible(out, error.kindName());
    out += "]\n";
    return out;
}

void reportUnhandledError(const base::Error& error) {
    std::string report = unhandledErrorReport(error);
    std::fflush(stderr);
    base::writeAll(STDERR_FILENO, report);
}

void registerSignalHandler() {
    for (int signal : reportedSignals)
        std::signal(signal, signalHandler);
    std::signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void callDepthLimitReached() noexcept {
    base::writeStackTrace();
    // Runs at the depth limit, so nothing here allocates or calls traced code.
    static char buffer[1024];
    base::FixedText out(buffer, sizeof buffer);
    const std::size_t limit = callDepthStopLine.find("{}");
    out.append(callDepthStopLine.substr(0, limit));
    out.appendDecimal(base::maxCallDepth);
    out.append(callDepthStopLine.substr(limit + 2));
    base::writeAll(STDERR_FILENO, out.view());
    std::fflush(stdout);
    std::_Exit(1);
}

void installCallDepthStop() {
    base::setCallDepthHandler(callDepthLimitReached);
}

} // namespace scraper::tool
