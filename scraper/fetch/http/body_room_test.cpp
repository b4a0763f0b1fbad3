// SPDX-License-Identifier: Apache-2.0
// The room of a body reserved on the word of its Content-Length: the room follows the length at
// any size, takes no memory before the bytes come, and a length no memory can hold is a
// std::bad_alloc.
#include "scraper/base/poison.h"
#include "scraper/fetch/http/body_room.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>

namespace {

using scraper::fetch::BodyRoom;

constexpr std::int64_t gib = std::int64_t{1} << 30;

// The resident bytes of this process, from /proc/self/statm.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t total = 0;
    std::int64_t resident = 0;
    statm >> total >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(BodyRoom, ReservesTheWholeLengthAtAnySizeWithoutTouchingIt) {
    // Around a gibibyte, where the room once stopped, and well past it: reserved, never filled.
    for (std::int64_t length : {gib - 1, gib, gib + 1, gib + gib / 10, 5 * gib / 2}) {
        SCOPED_TRACE(length);
        std::string body;
        const std::int64_t before = residentBytes();
        BodyRoom(body).reserveForLength(length);
        EXPECT_GE(body.capacity(), static_cast<std::size_t>(length));
        EXPECT_TRUE(body.empty());
        // Bytes that arrive land in the room made for them: the body never moves.
        const char* room = body.data();
        BodyRoom(body).makeRoom(6);
        body.append("honest");
        EXPECT_EQ(body.data(), room);
        if (!scraper::base::addressSanitizer) {
            EXPECT_LT(residentBytes() - before, std::int64_t{16} << 20);
        }
    }
}

TEST(BodyRoom, LengthNoStringCanHoldIsOutOfMemory) {
    std::string body;
    EXPECT_THROW(BodyRoom(body).reserveForLength(INT64_MAX), std::bad_alloc);
    EXPECT_EQ(body.capacity(), std::string().capacity());
}

} // namespace
