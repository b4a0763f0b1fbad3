// SPDX-License-Identifier: Apache-2.0
// Output floor for the whole-run comparison: writes a recorded tool output to standard output
// with one write(2) per printed item, as the tool does. The first three lines (prompt, echoed
// URL, the record line) are an item each; after them an item starts at a line that opens a
// link ("<a " , "<a>", "<a/") or reads "found key", and any other line belongs to the item
// before it, since an element's text form may span several lines.
//
// The file is mapped and split into items before the first write; the program times its writes
// alone and reports that time on standard error as "write phase: SECONDS s". The floor of a
// page is that time plus the start-up floor, which already holds the one process start the tool
// pays for.
#include "monotonic_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Writes one piece whole; like the tool, a failed write is dropped and the run goes on.
void writePiece(const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool startsItem(std::string_view line, size_t index) {
    constexpr size_t preambleLines = 3;
    return index < preambleLines || line == "found key\n" || line.starts_with("<a ") ||
           line.starts_with("<a>") || line.starts_with("<a/");
}

// The byte length of every item of the output.
std::vector<size_t> itemLengths(std::string_view output) {
    std::vector<size_t> lengths;
    for (size_t at = 0, index = 0; at < output.size(); ++index) {
        size_t end = output.find('\n', at);
        end = end == std::string_view::npos ? output.size() : end + 1;
        std::string_view line = output.substr(at, end - at);
        if (lengths.empty() || startsItem(line, index)) {
            lengths.push_back(line.size());
        } else {
            lengths.back() += line.size();
        }
        at = end;
    }
    return lengths;
}

// The whole file, mapped with its pages faulted in, so that the writes find it in memory.
std::string_view mapWhole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        return {nullptr, 0};
    }
    size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        return {"", 0};
    }
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    return data == MAP_FAILED ? std::string_view{nullptr, 0}
                              : std::string_view{static_cast<const char*>(data), size};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_writer RECORDED_OUTPUT\n");
        return 2;
    }
    std::string_view output = mapWhole(argv[1]);
    if (output.data() == nullptr) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<size_t> lengths = itemLengths(output);
    // The tool goes on when its reader has gone away; so does its floor.
    std::signal(SIGPIPE, SIG_IGN);
    double start = monotonicSeconds();
    const char* at = output.data();
    for (size_t length : lengths) {
        writePiece(at, length);
        at += length;
    }
    double elapsed = monotonicSeconds() - start;
    std::fprintf(stderr, "write phase: %.9f s\n", elapsed);
    return 0;
}
