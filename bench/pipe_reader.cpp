// SPDX-License-Identifier: Apache-2.0
// The reader at the far end of a measured run's pipe: reads standard input in blocks of 1 MiB
// and throws them away, so that the writer, not the reader, sets the pace. At the end it prints
// how many bytes it read, the sum of what read(2) returned, so that a run's output can be
// checked against the recorded one without looking at a single byte.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

int main() {
    std::vector<char> block(1 << 20);
    unsigned long long total = 0;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, block.data(), block.size());
        if (got > 0) {
            total += static_cast<unsigned long long>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            std::perror("pipe_reader");
            return 1;
        }
    }
    std::printf("%llu\n", total);
    return 0;
}
