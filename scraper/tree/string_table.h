// SPDX-License-Identifier: Apache-2.0
// The attribute table: a hash table from names to values, both texts (any bytes, zero bytes
// included), keys matched byte for byte, walked in the order of its slots. Slot count, hash
// function, probing and growth are fixed, so that iteration gives one defined slot order; only the
// storage is unusual, and it stays inside string_table.cpp: a table costs what its keys and values
// cost, not 64 slots of two texts.
//
// Failures: the members marked "requires a table" raise the AssertionDefect "`obj_ != nullptr`"
// when applied to none; a table whose bytes would pass 4 GiB raises an OverflowDefect; running
// out of memory throws std::bad_alloc. Nothing else raises.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace scraper::tree {

// MurmurHash3, x86 32-bit variant, seed 0, zero-extended: never negative. "" gives 0. The low
// six bits of a key's hash are its home slot in a table of 64 slots.
SCRAPER_API std::int64_t hash(std::string_view key) noexcept;

class StringTableObj;
class PageReading;

namespace detail {
struct PageRecord;
} // namespace detail

// A counted shared reference to a table, or none (the default). The table owns copies of its
// keys and values, but for a text of pageTextFrom bytes or more (page.h) that a builder was given
// in the page it reads: the table refers to that where it lies and holds the page. Copying takes a
// reference; the table is freed with its last reference. The count is a plain integer, not an
// atomic: the table and every reference to it are used by one thread at a time, as the tree it
// belongs to is (xml_node.h). It may be released on any thread.
class SCRAPER_API StringTable {
public:
    // A key and its value as iteration gives them. The views stay valid until the next set()
    // on the same table or the release of its last reference.
    struct Pair {
        std::string_view key;
        std::string_view value;
    };

    class Iterator;

    StringTable() noexcept = default;
    StringTable(const StringTable& other) noexcept;
    StringTable(StringTable&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    StringTable& operator=(const StringTable& other) noexcept;
    // Moves and the release of none inline: tables are handed along by value.
    StringTable& operator=(StringTable&& other) noexcept {
        StringTable moved(std::move(other));
        std::swap(obj_, moved.obj_);
        return *this;
    }
    ~StringTable() {
        if (obj_ != nullptr)
            dropReference();
    }

    // True for a table, false for none.
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    friend bool operator==(const StringTable&, const StringTable&) noexcept = default;

    // Sets the key's value, adding the key when it is absent (copies of both are kept).
    // A present key keeps its stored form and slot; a new key may first double the slots.
    // Requires a table.
    void set(std::string_view key, std::string_view value);

    // True when the table holds the key, byte for byte. Requires a table.
    bool hasKey(std::string_view key) const;

    // The value stored under the key, matched byte for byte, or nullopt when it is absent; an empty
    // value is an empty view, not nullopt. The view stays valid until the next set() on the table
    // or the release of its last reference. Requires a table.
    std::optional<std::string_view> get(std::string_view key) const;

    // As get(), with "A".."Z" folded in both names: the value of the key
    // that equals key byte for byte when there is one, else of the first key in iteration order
    // that equals it after folding ("HREF" and "Href" both find "href"), else nullopt. One walk
    // over the table. Requires a table.
    std::optional<std::string_view> getIgnoringCase(std::string_view key) const;

    // The number of distinct keys. Requires a table.
    std::int64_t len() const;

    // Iteration in increasing slot index; none iterates as empty.
    Iterator begin() const noexcept;
    Iterator end() const noexcept;

    // References held on the table (0 for none); for tests.
    std::int64_t useCount() const noexcept;

private:
    explicit StringTable(StringTableObj* obj) noexcept : obj_(obj) {}
    void dropReference() noexcept;
    friend StringTable newStringTable();
    friend class StringTableBuilder;

    StringTableObj* obj_ = nullptr;
};

// Walks the filled slots in increasing index. Invalidated by set() on the table.
class SCRAPER_API StringTable::Iterator {
public:
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;

    Iterator() noexcept = default;
    Pair operator*() const noexcept;
    Iterator& operator++() noexcept;
    Iterator operator++(int) noexcept {
        Iterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
        return a.position_ == b.position_;
    }

private:
    friend class StringTable;
    Iterator(const StringTableObj* table, std::size_t position) noexcept
        : table_(table), position_(position) {}

    const StringTableObj* table_ = nullptr;
    std::size_t position_ = 0; // an entry index or a slot index, by the table's storage form
};

// A new empty table: no keys, 64 slots; one reference, owned by the caller.
SCRAPER_API StringTable newStringTable();

// A new table as above, then set() for each pair in list order. Up to 43 distinct keys (the
// most that 64 slots take) it is one block of exactly the size of its keys and values.
SCRAPER_API StringTable
newStringTable(std::span<const std::pair<std::string_view, std::string_view>> pairs);
SCRAPER_API StringTable
newStringTable(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// Gathers the pairs of one table and then makes it: the table that set() for each pair in the
// order added gives a new table, each key where it first came with its last value, made in one
// piece when it fits 64 slots. A key added again replaces the value kept for it (once more than
// a few dozen pairs are in, at once, so that a tag of millions of one name costs one pair). The
// views given to add() must stay valid until build(); copy() gives a view that does. Reusable:
// build() leaves it empty for the next table, keeping its room.
//
// A text of pageTextFrom bytes or more (page.h) is held apart from the table's block: referred to
// where it lies when it is in the page a build(PageReading&) is given, else in a block of its own
// (the one copy() made for it, or a copy made at the build).
class SCRAPER_API StringTableBuilder {
public:
    StringTableBuilder() = default;
    StringTableBuilder(const StringTableBuilder&) = delete;
    StringTableBuilder& operator=(const StringTableBuilder&) = delete;
    ~StringTableBuilder();

    void add(std::string_view key, std::string_view value) {
        if (!placing_) [[likely]] {
            pairs_.emplace_back(key, value);
            if (pairs_.size() == placeFrom) [[unlikely]]
                placeAll();
            return;
        }
        // A tag of one name given again and again: the name placed last takes the value at once.
        if (Pair& last = pairs_[lastPlaced_]; last.first == key) {
            last.second = value;
            return;
        }
        place(key, value);
    }

    // A copy of text held by this builder until build(), for a text that will not stay valid.
    std::string_view copy(std::string_view text);

    // The table of the pairs added since the last build.
    StringTable build();
    // As build(), referring to the long texts that lie in the page being read, which keeps them
    // (PageReading::keepLongText). Called under the reading's Hold, as the start tag's texts are
    // views into what it has passed.
    StringTable build(PageReading& page);

    // Drops the pairs added since the last build.
    void clear() noexcept;

private:
    // Pairs are only gathered up to this many; from then on each is placed as it comes.
    static constexpr std::size_t placeFrom = 64;
    static constexpr std::size_t compactSlots = 64;
    static constexpr std::size_t compactKeys = 43; // the most that 64 slots take
    static constexpr std::size_t copyBlockBytes = 4096;

    // The one de-duplication: finds the key among the distinct keys (by their home slots in a
    // table of 64 while at most 43 are in, then by an index of their own) and replaces its
    // value, or adds it.
    void place(std::string_view key, std::string_view value);
    StringTable make(PageReading* page);
    void placeAll();
    void indexAll();
    void indexPair(std::uint32_t pair);
    // More than compactKeys distinct keys: index_ finds them.
    bool indexed() const noexcept { return !index_.empty(); }
    void keepDistinct(std::string_view key, std::string_view value) {
        lastPlaced_ = distinct_;
        if (distinct_ < pairs_.size())
            pairs_[distinct_] = {key, value};
        else
            pairs_.emplace_back(key, value);
        ++distinct_;
    }

    using Pair = std::pair<std::string_view, std::string_view>;
    // Once placing_, the first distinct_ are the distinct keys in the order they first came
    // (while placeAll() runs, the pairs after them are the ones still to place).
    std::vector<Pair> pairs_;
    std::size_t distinct_ = 0;
    std::size_t lastPlaced_ = 0; // the distinct pair that place() found or added last
    bool placing_ = false;
    std::uint64_t mask_ = 0; // the filled slots of the table of 64 (while !indexed())
    std::uint32_t slotPair_[compactSlots] = {};
    // Pair number + 1 by seeded hash, open addressing; empty while at most compactKeys
    // distinct keys are in.
    std::vector<std::uint32_t> index_;
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    std::vector<Block> copies_; // the room of copy(); the first block stays from table to table
    std::size_t copyUsed_ = 0;  // in the last block

    // A long text of the table being made, as that table will hold it: in a page, of which a
    // count is held, or in a block made for it (owned), or not yet either.
    struct LongText {
        std::size_t pair;
        bool isValue;
        bool owned;
        const char* data;
        std::size_t size;
        detail::PageRecord* page;
    };
    void holdLongTexts(PageReading* page);
    const char* takeCopyBlock(std::string_view text) noexcept;
    std::size_t put(char* out, std::size_t pair, bool isValue, std::string_view text) noexcept;
    void dropLongTexts() noexcept;
    std::vector<LongText> longs_; // until a table holds them
};

// True when tableOrNull is a table that holds the key; false for none.
SCRAPER_API bool hasKey(const StringTable& tableOrNull, std::string_view key);

} // namespace scraper::tree
