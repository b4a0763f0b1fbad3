// Output floor for the whole-run comparison: writes the lines of a recorded tool output to
// standard output with one write(2) per line, the least that the tool's line-at-a-time output
// allows. The file is read in large blocks so that reading it costs next to nothing beside the
// writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Writes one line whole; like the tool, a failed write is dropped and the run goes on.
void writeLine(const char* data, size_t size) {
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_writer RECORDED_OUTPUT\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // The tool goes on when its reader has gone away; so does its floor.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<char> buffer(size_t{1} << 20);
    size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            buffer.resize(buffer.size() * 2); // a line longer than the buffer
        }
        ssize_t got = read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "floor_writer: %s: %s\n", argv[1], std::strerror(errno));
            close(fd);
            return 1;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
        const char* start = buffer.data();
        const char* end = buffer.data() + filled;
        while (const void* found = std::memchr(start, '\n', static_cast<size_t>(end - start))) {
            const char* newline = static_cast<const char*>(found);
            writeLine(start, static_cast<size_t>(newline - start) + 1);
            start = newline + 1;
        }
        filled = static_cast<size_t>(end - start);
        std::memmove(buffer.data(), start, filled);
    }
    if (filled > 0) {
        writeLine(buffer.data(), filled); // a last line without its line feed
    }
    close(fd);
    return 0;
}
