// SPDX-License-Identifier: Apache-2.0
// The room of a body reserved on the word of its Content-Length: the room follows the length at
// any size the address space can hold and takes no memory before the bytes come. (Under a memory
// limit, a room that cannot be had at all is a std::bad_alloc: http_exchange_test.cpp.)
#include "scraper/base/poison.h"
#include "scraper/fetch/http/body_room.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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
        // A sanitized build reserves no more than a gibibyte (body_room.cpp).
        const std::int64_t room = scraper::base::addressSanitizer ? std::min(length, gib) : length;
        EXPECT_GE(body.capacity(), static_cast<std::size_t>(room));
        EXPECT_TRUE(body.empty());
        // Bytes that arrive land in the room made for them: the body never moves.
        const char* place = body.data();
        BodyRoom(body).makeRoom(6);
        body.append("honest");
        EXPECT_EQ(body.data(), place);
        if (!scraper::base::addressSanitizer) {
            EXPECT_LT(residentBytes() - before, std::int64_t{16} << 20);
        }
    }
}

TEST(BodyRoom, LengthTheAddressSpaceCannotHoldGetsTheRoomOfAGibibyte) {
    // Past the 47 bits of address space, and past what a string can hold: the room of a
    // gibibyte, for the bytes that do come; a body that stops short is then a length mismatch.
    for (std::int64_t length : {std::int64_t{1'000'000'000'000'000'000}, INT64_MAX}) {
        SCOPED_TRACE(length);
        std::string body;
        BodyRoom(body).reserveForLength(length);
        EXPECT_GE(body.capacity(), static_cast<std::size_t>(gib));
        EXPECT_LT(body.capacity(), static_cast<std::size_t>(2 * gib));
    }
}

} // namespace
