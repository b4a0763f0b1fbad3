// SPDX-License-Identifier: Apache-2.0
// Helpers of the fuzz targets: the check for code that promises never to raise, and the feed
// of an input to a reader through a descriptor.
#pragma once

#include "scraper/base/error.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace fuzz {

// Runs call. A scraper::base::Error from code whose contract is never to raise is a finding: it is
// printed and the run aborts.
template <class Call> void mustNotRaise(Call&& call) {
    try {
        call();
    } catch (const scraper::base::Error& error) {
        std::fprintf(stderr, "raised %s\n", error.what());
        std::abort();
    }
}

// Feeds the bytes to a reader in the same process through a descriptor (a pipe or a
// socketpair end), then closes the descriptor so that the reader sees the end of the stream.
// What fits in the descriptor's buffer is written at once; only a remainder starts a thread,
// which the destructor waits for. The reader must close its end before the destructor runs: a
// reader that stops early makes the writer's next write fail (SIGPIPE is ignored), so the wait
// is always bounded.
class DescriptorFeed {
public:
    DescriptorFeed(int descriptor, std::string_view bytes) : descriptor_(descriptor) {
        static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
        if (!ignored)
            std::abort();
        const int flags = ::fcntl(descriptor_, F_GETFL);
        ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
            if (written > 0)
                bytes.remove_prefix(static_cast<std::size_t>(written));
            else if (written < 0 && errno != EINTR)
                break;
        }
        if (bytes.empty()) {
            ::close(descriptor_);
            return;
        }
        ::fcntl(descriptor_, F_SETFL, flags);
        writer_ = std::thread([this, bytes] {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                const ssize_t written = ::write(descriptor_, rest.data(), rest.size());
                if (written > 0)
                    rest.remove_prefix(static_cast<std::size_t>(written));
                else if (written == 0 || errno != EINTR)
                    break;
            }
            ::close(descriptor_);
        });
    }

    DescriptorFeed(const DescriptorFeed&) = delete;
    DescriptorFeed& operator=(const DescriptorFeed&) = delete;

    ~DescriptorFeed() {
        if (writer_.joinable())
            writer_.join();
    }

private:
    int descriptor_;
    std::thread writer_;
};

} // namespace fuzz
