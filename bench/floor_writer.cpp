// Output floor for the whole-run comparison: writes a recorded tool output to standard output
// with one write(2) per line, the least that the tool's line-at-a-time output allows. With
// --lengths it writes one piece per listed length instead, so that an element printed over
// several lines, which the tool writes with one call, costs one write here too. The file is
// read in large blocks so that reading it costs next to nothing beside the writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The recorded output, read block by block into a buffer that grows for a long piece.
class Input {
public:
    explicit Input(int fd) : fd_(fd), buffer_(size_t{1} << 20) {}

    const char* data() const { return buffer_.data() + start_; }
    size_t size() const { return filled_ - start_; }
    void consume(size_t count) { start_ += count; }

    // Reads more; false at the end of the file.
    bool more() {
        std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
        filled_ -= start_;
        start_ = 0;
        if (filled_ == buffer_.size()) {
            buffer_.resize(buffer_.size() * 2);
        }
        for (;;) {
            ssize_t got = read(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            filled_ += static_cast<size_t>(got);
            return true;
        }
    }

private:
    int fd_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t filled_ = 0;
};

void writeLines(Input& input) {
    while (input.more()) {
        while (const void* found = std::memchr(input.data(), '\n', input.size())) {
            size_t length = static_cast<size_t>(static_cast<const char*>(found) - input.data()) + 1;
            writePiece(input.data(), length);
            input.consume(length);
        }
    }
    writePiece(input.data(), input.size()); // a last line without its line feed
}

void writePieces(Input& input, const std::vector<size_t>& lengths) {
    for (size_t length : lengths) {
        while (input.size() < length && input.more()) {
        }
        size_t available = length < input.size() ? length : input.size();
        writePiece(input.data(), available);
        input.consume(available);
    }
    while (input.size() > 0 || input.more()) {
        writePiece(input.data(), input.size()); // whatever the lengths do not cover
        input.consume(input.size());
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

} // namespace

int main(int argc, char** argv) {
    const char* lengthsPath = nullptr;
    if (argc == 4 && std::string_view(argv[1]) == "--lengths") {
        lengthsPath = argv[2];
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: floor_writer [--lengths LENGTHS] RECORDED_OUTPUT\n");
        return 2;
    }
    const char* recordedPath = argv[argc - 1];
    std::vector<size_t> lengths;
    if (lengthsPath != nullptr && !readLengths(lengthsPath, lengths)) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", lengthsPath, std::strerror(errno));
        return 1;
    }
    int fd = open(recordedPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "floor_writer: %s: %s\n", recordedPath, std::strerror(errno));
        return 1;
    }
    // The tool goes on when its reader has gone away; so does its floor.
    std::signal(SIGPIPE, SIG_IGN);
    Input input(fd);
    if (lengthsPath != nullptr) {
        writePieces(input, lengths);
    } else {
        writeLines(input);
    }
    close(fd);
    return 0;
}
