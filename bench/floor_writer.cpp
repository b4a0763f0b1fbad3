// SPDX-License-Identifier: Apache-2.0
// Output floor for the whole-run comparison: writes a recorded tool output to standard output
// with one write(2) per printed item, as the tool does (an element's text form, however many
// lines it spans, with its line feed; or "found key"). LENGTHS holds the byte length of each
// item, one decimal number a line.
//
// Both files are in memory before the first write, and the program times its writes alone and
// reports that time on standard error as "write phase: SECONDS s". The floor of a page is that
// time plus the start-up floor, which already holds the one process start the tool pays for;
// this program's own start and reading stay out of it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One decimal length per line.
bool readLengths(const char* path, std::vector<size_t>& lengths) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    char line[32];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        lengths.push_back(std::strtoull(line, nullptr, 10));
    }
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The whole recorded output, mapped with its pages faulted in, so that the writes find it in
// memory. Null with size 0 for an empty file.
const char* mapWhole(int fd, size_t& size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return nullptr;
    }
    size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    return data == MAP_FAILED ? nullptr : static_cast<const char*>(data);
}

double seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void writeItems(const char* data, size_t size, const std::vector<size_t>& lengths) {
    size_t at = 0;
    for (size_t length : lengths) {
        size_t piece = length < size - at ? length : size - at;
        writePiece(data + at, piece);
        at += piece;
    }
    writePiece(data + at, size - at); // whatever the lengths do not cover
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_writer LENGTHS RECORDED_OUTPUT\n");
        return 2;
    }
    std::vector<size_t> lengths;
    if (!readLengths(argv[1], lengths)) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    size_t size = 0;
    const char* data = fd < 0 ? nullptr : mapWhole(fd, size);
    if (fd < 0 || (data == nullptr && size != 0)) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    // The tool goes on when its reader has gone away; so does its floor.
    std::signal(SIGPIPE, SIG_IGN);
    double start = seconds();
    writeItems(data, size, lengths);
    double elapsed = seconds() - start;
    std::fprintf(stderr, "write phase: %.9f s\n", elapsed);
    return 0;
}
