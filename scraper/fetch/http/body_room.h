// SPDX-License-Identifier: Apache-2.0
// Where the memory of a body's text comes from: reserved on the word of its Content-Length,
// grown as reads fill it, and the first room of a text decoded from it. The client, the
// connection and the decoders ask here, so that one place decides how a body's room is made.
// Room not yet written takes address space, not memory (base/memory_pages.h).
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace scraper::fetch {

// The room of one text: a view of it that makes room, never its owner.
class SCRAPER_API BodyRoom {
public:
    explicit BodyRoom(std::string& text) noexcept : text_(&text) {}

    // Room for a body of contentLength bytes, at any size the address space can hold: made once,
    // so that the body is received in place, never copied and its pages touched anew at a step
    // of growing. The room takes address space only; its pages take memory as the bytes arrive.
    // For a length the address space cannot hold, the room of a body of a gibibyte, grown as
    // the bytes come: a server's figure is no proof that they will, and one that stops short is
    // a length mismatch, not a lack of memory. Throws std::bad_alloc when even that cannot be
    // had.
    void reserveForLength(std::int64_t contentLength);

    // Room for extra more bytes at the end; when it runs out, the room at least doubles, so that
    // a text grown in many reads is moved only a few times.
    void makeRoom(std::size_t extra);

    // Room for a text decoded from inputSize bytes, of at most budget bytes and at most ratio
    // times the input: the size the coded data states for itself when that is possible at all,
    // else four times the input up to a large text's room; one byte more, so that a text that
    // fills it exactly is known to be complete without growing.
    void reserveDecoded(std::size_t inputSize, std::optional<std::size_t> statedSize,
                        std::size_t ratio, std::size_t budget);

    // Room for capacity bytes in all, for a text that can be no longer.
    void reserve(std::size_t capacity);

private:
    std::string* text_;
};

} // namespace scraper::fetch
