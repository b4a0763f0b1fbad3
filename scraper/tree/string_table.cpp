// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/string_table.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/base/seeded_hash.h"
#include "scraper/tree/node_pool.h"
#include "scraper/tree/page.h"
#include "scraper/tree/page_ref.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Storage. The observable table is the plain one: a power-of-two slot array, linear probing by one,
// growth by mustRehash, iteration in slot order. What is stored differs:
//
// - A table made from a list of pairs with at most 43 distinct keys (every table the HTML
//   reader makes) is one block: a header, the entries in slot order, their bytes. It stays so
//   while it is only read; its first set() moves it into the growable form below. A text of
//   pageTextFrom bytes or more is not in the block: the block holds where it lies and what
//   holds it (StoredLongText), so that a long attribute value refers to the page it came in.
// - In the growable form all key and value bytes of a table live in one arena text; an entry
//   holds offsets and lengths into it. So a table is four heap blocks whatever its size (the
//   header, the record, the arena, the entries), never one per attribute.
// - Small form (64 slots, at most 43 keys, nearly every table): a 64-bit mask says which slots
//   are filled, and the entries are kept in slot order, so that the entry of slot s is at index
//   popcount(mask below s). A lookup walks the probe run exactly as the plain table does; runs are
//   bounded by the 43 keys.
// - Large form (128 slots and more, from the 44th key): a slot array of entry numbers, a
//   next-free-slot forest and a side index of names. The side index finds a key's entry without
//   walking its probe run, and the forest finds the first empty slot at or after a home slot
//   (which is exactly where linear probing would put a new key) in amortised near-constant
//   time, so a table whose keys all share one probe run still costs linear time overall.

namespace scraper::tree {
namespace {

constexpr std::uint64_t initialSlots = 64;

struct Entry {
    std::uint32_t keyOffset;
    std::uint32_t keyLength;
    std::uint32_t valueOffset;
    std::uint32_t valueLength;
};

std::uint32_t load32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The side index's own hash, seeded once per process, so that names crafted to share one probe
// run (or one table hash) do not also share a run of the side index.
std::uint64_t sideHash(std::string_view key) noexcept {
    return base::seededHash(key);
}

// The hash that places a key: the table's hash, on unsigned bits.
std::uint64_t slotHash(std::string_view k) noexcept {
    return static_cast<std::uint64_t>(hash(k));
}

// A text of this many bytes or more is held apart from a compact block.
constexpr std::size_t longTextFrom = pageTextFrom;

// What a compact block stores in place of a long text's bytes: where they lie, and the page it
// holds a count of, or none when the bytes are a block of their own (made with new char[]).
struct StoredLongText {
    const char* data;
    detail::PageRecord* page;
};

// The bytes a text of size takes in a compact block.
std::size_t storedSize(std::size_t size) noexcept {
    return size >= longTextFrom ? sizeof(StoredLongText) : size;
}

void releaseLongText(const StoredLongText& text) noexcept {
    if (text.page != nullptr)
        detail::letGoPage(text.page);
    else
        delete[] text.data;
}

} // namespace

// The large form's indexes; see the comment at the top of the file.
struct LargeIndex {
    std::vector<std::uint32_t> slots;     // entry index + 1 per slot; 0 for an empty slot
    std::vector<std::uint32_t> nextFree;  // an empty slot points to itself, a filled one onwards
    std::vector<std::uint32_t> entrySlot; // the slot of each entry
    std::vector<std::uint32_t> names;     // side index: entry index + 1, open addressing
};

// The growable form: what a table becomes at its first set().
class Growable {
public:
    std::uint64_t slotCount = initialSlots;
    std::uint64_t mask = 0;            // small form: the filled slots
    std::string bytes;                 // every key and value
    std::vector<Entry> entries;        // small form: in slot order; large form: in insertion order
    std::unique_ptr<LargeIndex> large; // none in the small form
    std::size_t compactBlock = 0;      // the size of the block the table was made in

    std::string_view key(const Entry& e) const noexcept {
        return {bytes.data() + e.keyOffset, e.keyLength};
    }
    std::string_view value(const Entry& e) const noexcept {
        return {bytes.data() + e.valueOffset, e.valueLength};
    }

    std::uint64_t rank(std::uint64_t slot) const noexcept {
        return static_cast<std::uint64_t>(std::popcount(mask & ((std::uint64_t{1} << slot) - 1)));
    }

    // The key's slot, or -1.
    std::int64_t rawGet(std::string_view k, std::uint64_t h) const noexcept {
        if (large)
            return largeGet(k);
        std::uint64_t slot = h & (initialSlots - 1);
        while ((mask >> slot & 1) != 0) {
            if (key(entries[rank(slot)]) == k)
                return static_cast<std::int64_t>(slot);
            slot = (slot + 1) & (initialSlots - 1);
        }
        return -1;
    }

    // The entry that a slot holds (the slot must be filled).
    Entry& entryAt(std::uint64_t slot) noexcept {
        if (large)
            return entries[large->slots[slot] - 1];
        return entries[rank(slot)];
    }
    const Entry& entryAt(std::uint64_t slot) const noexcept {
        if (large)
            return entries[large->slots[slot] - 1];
        return entries[rank(slot)];
    }

    // Stores key and value bytes in the arena and gives their entry.
    Entry appendBytes(std::string_view k, std::string_view v) {
        std::uint64_t needed = bytes.size() + k.size() + v.size();
        if (needed > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        if (entries.empty()) {
            // Most elements have one to five attributes: one allocation each for the entries
            // and the bytes, instead of one per doubling.
            entries.reserve(4);
            bytes.reserve(needed < 24 ? 48 : 2 * needed);
        }
        Entry e;
        e.keyOffset = static_cast<std::uint32_t>(bytes.size());
        e.keyLength = static_cast<std::uint32_t>(k.size());
        bytes.append(k);
        e.valueOffset = static_cast<std::uint32_t>(bytes.size());
        e.valueLength = static_cast<std::uint32_t>(v.size());
        bytes.append(v);
        return e;
    }

    void replaceValue(Entry& e, std::string_view v) {
        if (v.size() <= e.valueLength) {
            if (!v.empty())
                std::memmove(bytes.data() + e.valueOffset, v.data(), v.size());
            e.valueLength = static_cast<std::uint32_t>(v.size());
            return;
        }
        if (bytes.size() + v.size() > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        e.valueOffset = static_cast<std::uint32_t>(bytes.size());
        e.valueLength = static_cast<std::uint32_t>(v.size());
        bytes.append(v);
    }

    // Inserts a key known to be absent, with its home hash h.
    void rawInsert(std::uint64_t h, Entry e) {
        if (large) {
            largePlace(h, static_cast<std::uint32_t>(entries.size()));
            entries.push_back(e);
            largeIndexName(static_cast<std::uint32_t>(entries.size() - 1));
            return;
        }
        std::uint64_t home = h & (initialSlots - 1);
        // The first empty slot at or after home, wrapping: the run of ones from home upward.
        std::uint64_t run = static_cast<std::uint64_t>(std::countr_one(std::rotr(mask, home)));
        std::uint64_t slot = (home + run) & (initialSlots - 1);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(rank(slot)), e);
        mask |= std::uint64_t{1} << slot;
    }

    // Doubles the slots; re-places every key, walking the old slots upward.
    void enlarge() {
        std::uint64_t newCount = slotCount * 2;
        auto index = std::make_unique<LargeIndex>();
        index->slots.assign(newCount, 0);
        index->nextFree.resize(newCount);
        for (std::uint64_t i = 0; i < newCount; ++i)
            index->nextFree[i] = static_cast<std::uint32_t>(i);
        index->entrySlot.resize(entries.size());
        std::vector<Entry> ordered;
        ordered.reserve(entries.size() + entries.size() / 2 + 1);
        if (large) {
            for (std::uint64_t s = 0; s < slotCount; ++s)
                if (large->slots[s] != 0)
                    ordered.push_back(entries[large->slots[s] - 1]);
        } else {
            ordered = entries; // already in slot order
        }
        entries = std::move(ordered);
        large = std::move(index);
        slotCount = newCount;
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            largePlace(slotHash(key(entries[i])), i);
        rebuildNames(entries.size() * 2); // room for the growth that follows
    }

    // Large form: fills the first empty slot at or after h's home slot with entry number i.
    void largePlace(std::uint64_t h, std::uint32_t i) {
        std::uint64_t slot = findFree(h & (slotCount - 1));
        large->slots[slot] = i + 1;
        large->nextFree[slot] = static_cast<std::uint32_t>((slot + 1) & (slotCount - 1));
        if (large->entrySlot.size() <= i)
            large->entrySlot.resize(i + 1);
        large->entrySlot[i] = static_cast<std::uint32_t>(slot);
    }

    // The first empty slot at or after start, wrapping. The forest's links only skip filled
    // slots, so the root is the slot that linear probing reaches; the walk halves its path.
    std::uint64_t findFree(std::uint64_t start) noexcept {
        std::vector<std::uint32_t>& next = large->nextFree;
        std::uint32_t s = static_cast<std::uint32_t>(start);
        while (next[s] != s) {
            std::uint32_t parent = next[s];
            next[s] = next[parent];
            s = parent;
        }
        return s;
    }

    void rebuildNames(std::size_t forEntries) {
        std::size_t capacity = 16;
        while (capacity < forEntries * 2 + 2)
            capacity *= 2;
        large->names.assign(capacity, 0);
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            insertName(i);
    }

    void insertName(std::uint32_t i) {
        std::vector<std::uint32_t>& names = large->names;
        std::size_t m = names.size() - 1;
        std::size_t p = sideHash(key(entries[i])) & m;
        while (names[p] != 0)
            p = (p + 1) & m;
        names[p] = i + 1;
    }

    void largeIndexName(std::uint32_t i) {
        if ((entries.size() + 1) * 2 > large->names.size())
            rebuildNames(entries.size() * 2);
        else
            insertName(i);
    }

    std::int64_t largeGet(std::string_view k) const noexcept {
        const std::vector<std::uint32_t>& names = large->names;
        std::size_t m = names.size() - 1;
        std::size_t p = sideHash(k) & m;
        while (names[p] != 0) {
            std::uint32_t i = names[p] - 1;
            if (key(entries[i]) == k)
                return static_cast<std::int64_t>(large->entrySlot[i]);
            p = (p + 1) & m;
        }
        return -1;
    }
};

std::int64_t hash(std::string_view key) noexcept {
    constexpr std::uint32_t c1 = 0xCC9E2D51;
    constexpr std::uint32_t c2 = 0x1B873593;
    const auto* data = reinterpret_cast<const unsigned char*>(key.data());
    std::size_t size = key.size();
    std::uint32_t h = 0;
    std::size_t blocks = size / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t k = load32(data + i * 4);
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xE6546B64;
    }
    const unsigned char* tail = data + blocks * 4;
    std::uint32_t k = 0;
    switch (size & 3) {
    case 3:
        k ^= static_cast<std::uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<std::uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }
    h ^= static_cast<std::uint32_t>(size);
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return static_cast<std::int64_t>(h);
}

namespace {

// mustRehash: true when a table of length slots holding counter keys must double before the
// next new key.
bool mustRehash(std::uint64_t length, std::uint64_t counter) {
    BASE_ASSERT(length > counter, "");
    return length * 2 < counter * 3 || length - counter < 4;
}

} // namespace

// The compact form: one block holding this header, the entries in slot order and then their
// key and value bytes, made exactly to size for the keys it was built with. The first set()
// moves the contents into a Growable, which the block then points to. A table of one key, most
// tables, has no entry: the header holds its slot and lengths, and the bytes follow it.
struct CompactEntry {
    std::uint32_t keyOffset; // from the start of the bytes; the value follows the key
    std::uint32_t keyLength;
    std::uint32_t valueLength;
};

class StringTableObj {
public:
    explicit StringTableObj(std::uint8_t n) noexcept : count(n) {}
    StringTableObj(const StringTableObj&) = delete;
    StringTableObj& operator=(const StringTableObj&) = delete;

    std::uint32_t refCount = 1;
    bool grown = false;
    std::uint8_t count;     // compact form: the keys
    std::uint8_t slot = 0;  // compact form of one key: its slot
    bool longTexts = false; // compact form: some text is a StoredLongText
    struct Lengths {
        std::uint32_t key;
        std::uint32_t value;
    };
    union {
        std::uint64_t mask = 0; // compact form of other than one key: the filled slots
        Lengths one;            // compact form of one key
        Growable* rep;          // from the first set() on
    };

    bool oneKey() const noexcept { return count == 1; }
    std::size_t entryCount() const noexcept { return oneKey() ? 0 : count; }
    std::uint64_t slotMask() const noexcept { return oneKey() ? std::uint64_t{1} << slot : mask; }

    const CompactEntry* entries() const noexcept {
        return reinterpret_cast<const CompactEntry*>(this + 1);
    }
    CompactEntry* entries() noexcept { return reinterpret_cast<CompactEntry*>(this + 1); }
    const char* bytes() const noexcept {
        return reinterpret_cast<const char*>(entries() + entryCount());
    }
    char* bytes() noexcept { return reinterpret_cast<char*>(entries() + entryCount()); }

    // The text of size stored at.
    static std::string_view text(const char* at, std::uint32_t size) noexcept {
        if (size >= longTextFrom) [[unlikely]] {
            StoredLongText stored;
            std::memcpy(&stored, at, sizeof stored);
            return {stored.data, size};
        }
        return {at, size};
    }
    // Nearly every table holds no long text: its texts are read without asking each one.
    std::string_view key(std::size_t i) const noexcept {
        if (longTexts) [[unlikely]]
            return keyWithLongTexts(i);
        return shortKey(i);
    }
    std::string_view shortKey(std::size_t i) const noexcept {
        if (oneKey())
            return {bytes(), one.key};
        const CompactEntry& e = entries()[i];
        return {bytes() + e.keyOffset, e.keyLength};
    }
    std::string_view value(std::size_t i) const noexcept {
        if (longTexts) [[unlikely]]
            return valueWithLongTexts(i);
        if (oneKey())
            return {bytes() + one.key, one.value};
        const CompactEntry& e = entries()[i];
        return {bytes() + e.keyOffset + e.keyLength, e.valueLength};
    }
    std::string_view keyWithLongTexts(std::size_t i) const noexcept {
        if (oneKey())
            return text(bytes(), one.key);
        const CompactEntry& e = entries()[i];
        return text(bytes() + e.keyOffset, e.keyLength);
    }
    std::string_view valueWithLongTexts(std::size_t i) const noexcept {
        if (oneKey())
            return text(bytes() + storedSize(one.key), one.value);
        const CompactEntry& e = entries()[i];
        return text(bytes() + e.keyOffset + storedSize(e.keyLength), e.valueLength);
    }

    // Gives back what the long texts hold.
    void releaseLongTexts() noexcept {
        const auto release = [](const char* at, std::uint32_t size) {
            if (size < longTextFrom)
                return;
            StoredLongText stored;
            std::memcpy(&stored, at, sizeof stored);
            releaseLongText(stored);
        };
        if (oneKey()) {
            release(bytes(), one.key);
            release(bytes() + storedSize(one.key), one.value);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const CompactEntry& e = entries()[i];
            release(bytes() + e.keyOffset, e.keyLength);
            release(bytes() + e.keyOffset + storedSize(e.keyLength), e.valueLength);
        }
    }

    std::size_t size() const noexcept { return grown ? rep->entries.size() : count; }

    std::int64_t compactGet(std::string_view k) const noexcept {
        if (longTexts) [[unlikely]]
            return probe(k, [this](std::size_t r) { return keyWithLongTexts(r); });
        return probe(k, [this](std::size_t r) { return shortKey(r); });
    }
    template <class KeyAt> std::int64_t probe(std::string_view k, KeyAt keyAt) const noexcept {
        const std::uint64_t filled = slotMask();
        std::uint64_t s = slotHash(k) & (initialSlots - 1);
        while ((filled >> s & 1) != 0) {
            const auto r =
                static_cast<std::size_t>(std::popcount(filled & ((std::uint64_t{1} << s) - 1)));
            if (keyAt(r) == k)
                return static_cast<std::int64_t>(s);
            s = (s + 1) & (initialSlots - 1);
        }
        return -1;
    }

    // Moves the contents into a Growable; the block keeps only the header from then on.
    void grow() {
        auto g = std::make_unique<Growable>();
        for (std::size_t i = 0; i < count; ++i) {
            Entry e = g->appendBytes(key(i), value(i));
            g->entries.push_back(e);
        }
        g->mask = slotMask();
        g->compactBlock = compactBlockSize();
        if (longTexts) {
            releaseLongTexts(); // copied into the Growable
            longTexts = false;
        }
        rep = g.release();
        grown = true;
    }

    static StringTableObj* make(std::size_t count, std::size_t byteCount) {
        void* block = pool::allocate(blockSize(count == 1 ? 0 : count, byteCount));
        return new (block) StringTableObj(static_cast<std::uint8_t>(count));
    }

    // The slot that holds the key, or -1.
    std::int64_t slotOf(std::string_view k) const noexcept {
        if (!grown)
            return compactGet(k);
        return rep->rawGet(k, rep->large ? 0 : slotHash(k));
    }

    // Before the first set(): the bytes are in slot order too, so the last entry's end is
    // their size.
    std::size_t compactBlockSize() const noexcept {
        std::size_t byteCount = 0;
        if (oneKey()) {
            byteCount = storedSize(one.key) + storedSize(one.value);
        } else if (count != 0) {
            const CompactEntry& last = entries()[count - 1];
            byteCount = std::size_t{last.keyOffset} + storedSize(last.keyLength) +
                        storedSize(last.valueLength);
        }
        return blockSize(entryCount(), byteCount);
    }

    static std::size_t blockSize(std::size_t count, std::size_t byteCount) noexcept {
        return sizeof(StringTableObj) + count * sizeof(CompactEntry) + byteCount;
    }

    static void destroy(StringTableObj* t) noexcept {
        std::size_t size = 0;
        if (t->grown) {
            size = t->rep->compactBlock;
            delete t->rep;
        } else {
            size = t->compactBlockSize();
            if (t->longTexts)
                t->releaseLongTexts();
        }
        t->~StringTableObj();
        pool::release(t, size);
    }
};

static_assert(sizeof(StringTableObj) == 16);
static_assert(alignof(CompactEntry) <= alignof(StringTableObj));

StringTable::StringTable(const StringTable& other) noexcept : obj_(other.obj_) {
    if (obj_ != nullptr)
        ++obj_->refCount;
}

StringTable& StringTable::operator=(const StringTable& other) noexcept {
    StringTable copy(other);
    std::swap(obj_, copy.obj_);
    return *this;
}

void StringTable::dropReference() noexcept {
    if (--obj_->refCount == 0)
        StringTableObj::destroy(obj_);
}

void StringTable::set(std::string_view key, std::string_view value) {
    BASE_ASSERT(obj_ != nullptr, "");
    if (!obj_->grown)
        obj_->grow();
    Growable& t = *obj_->rep;
    std::uint64_t h = t.large ? 0 : slotHash(key);
    std::int64_t slot = t.rawGet(key, h);
    if (slot >= 0) {
        t.replaceValue(t.entryAt(static_cast<std::uint64_t>(slot)), value);
        return;
    }
    if (t.large)
        h = slotHash(key);
    if (mustRehash(t.slotCount, t.entries.size()))
        t.enlarge();
    t.rawInsert(h, t.appendBytes(key, value));
}

bool StringTable::hasKey(std::string_view key) const {
    BASE_ASSERT(obj_ != nullptr, "");
    return obj_->slotOf(key) >= 0;
}

std::optional<std::string_view> StringTable::get(std::string_view key) const {
    BASE_ASSERT(obj_ != nullptr, "");
    if (!obj_->grown) {
        const std::int64_t slot = obj_->compactGet(key);
        if (slot < 0)
            return std::nullopt;
        const std::uint64_t below = obj_->slotMask() & ((std::uint64_t{1} << slot) - 1);
        return obj_->value(static_cast<std::size_t>(std::popcount(below)));
    }
    const Growable& t = *obj_->rep;
    const std::int64_t slot = t.rawGet(key, t.large ? 0 : slotHash(key));
    if (slot < 0)
        return std::nullopt;
    return t.value(t.entryAt(static_cast<std::uint64_t>(slot)));
}

std::optional<std::string_view> StringTable::getIgnoringCase(std::string_view key) const {
    BASE_ASSERT(obj_ != nullptr, "");
    // One walk: a byte-for-byte match ends it, else the first match after folding is kept.
    std::optional<std::string_view> folded;
    for (const auto& [k, v] : *this) {
        if (k.size() != key.size())
            continue;
        if (k == key)
            return v;
        if (!folded && base::equalsIgnoringCase(k, key))
            folded = v;
    }
    return folded;
}

std::int64_t StringTable::len() const {
    BASE_ASSERT(obj_ != nullptr, "");
    return static_cast<std::int64_t>(obj_->size());
}

std::int64_t StringTable::useCount() const noexcept {
    return obj_ == nullptr ? 0 : static_cast<std::int64_t>(obj_->refCount);
}

namespace {

// The first filled slot at or after s in a large table, or the slot count.
std::size_t nextFilled(const Growable& t, std::size_t s) noexcept {
    while (s < t.slotCount && t.large->slots[s] == 0)
        ++s;
    return s;
}

bool isLarge(const StringTableObj* t) noexcept {
    return t->grown && t->rep->large;
}

} // namespace

StringTable::Iterator StringTable::begin() const noexcept {
    if (obj_ == nullptr)
        return {};
    if (isLarge(obj_))
        return Iterator(obj_, nextFilled(*obj_->rep, 0));
    return Iterator(obj_, 0);
}

StringTable::Iterator StringTable::end() const noexcept {
    if (obj_ == nullptr)
        return {};
    if (isLarge(obj_))
        return Iterator(obj_, obj_->rep->slotCount);
    return Iterator(obj_, obj_->size());
}

StringTable::Pair StringTable::Iterator::operator*() const noexcept {
    if (!table_->grown)
        return {table_->key(position_), table_->value(position_)};
    const Growable& t = *table_->rep;
    const Entry& e = t.large ? t.entries[t.large->slots[position_] - 1] : t.entries[position_];
    return {t.key(e), t.value(e)};
}

StringTable::Iterator& StringTable::Iterator::operator++() noexcept {
    position_ = isLarge(table_) ? nextFilled(*table_->rep, position_ + 1) : position_ + 1;
    return *this;
}

StringTable newStringTable() {
    return StringTable(StringTableObj::make(0, 0));
}

StringTableBuilder::~StringTableBuilder() = default;

std::string_view StringTableBuilder::copy(std::string_view text) {
    if (text.empty())
        return {};
    if (copies_.empty() || copies_.back().size - copyUsed_ < text.size()) {
        const std::size_t size = std::max(text.size(), copyBlockBytes);
        copies_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
        copyUsed_ = 0;
    }
    char* at = copies_.back().bytes.get() + copyUsed_;
    base::copyBytes(at, text);
    copyUsed_ += text.size();
    return {at, text.size()};
}

void StringTableBuilder::clear() noexcept {
    pairs_.clear();
    distinct_ = 0;
    placing_ = false;
    mask_ = 0;
    if (!index_.empty())
        index_ = {};
    // The first block stays when it is of the usual size; one made for a long text goes (or went
    // to the table that holds it).
    if (!copies_.empty())
        copies_.resize(copies_[0].bytes && copies_[0].size == copyBlockBytes ? 1 : 0);
    copyUsed_ = 0;
}

void StringTableBuilder::placeAll() {
    // In place: the distinct keys are written over the pairs already read.
    placing_ = true;
    distinct_ = 0;
    const std::size_t count = pairs_.size();
    for (std::size_t i = 0; i < count; ++i)
        place(pairs_[i].first, pairs_[i].second);
    pairs_.resize(distinct_);
}

void StringTableBuilder::place(std::string_view key, std::string_view value) {
    if (!indexed()) {
        std::uint64_t slot = slotHash(key) & (compactSlots - 1);
        while ((mask_ >> slot & 1) != 0) {
            Pair& pair = pairs_[slotPair_[slot]];
            if (pair.first == key) {
                pair.second = value;
                lastPlaced_ = slotPair_[slot];
                return;
            }
            slot = (slot + 1) & (compactSlots - 1);
        }
        if (distinct_ < compactKeys) {
            mask_ |= std::uint64_t{1} << slot;
            slotPair_[slot] = static_cast<std::uint32_t>(distinct_);
            keepDistinct(key, value);
            return;
        }
        // One key more than 64 slots take: the table will grow, and its keys are found by an
        // index of their own from now on.
        indexAll();
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = base::seededHash(key) & mask; index_[at] != 0; at = (at + 1) & mask) {
        Pair& pair = pairs_[index_[at] - 1];
        if (pair.first == key) {
            pair.second = value;
            lastPlaced_ = index_[at] - 1;
            return;
        }
    }
    if (distinct_ >= std::numeric_limits<std::uint32_t>::max() - 1) [[unlikely]]
        base::raiseOverflowDefect();
    keepDistinct(key, value);
    indexPair(static_cast<std::uint32_t>(distinct_ - 1));
}

void StringTableBuilder::indexAll() {
    index_.assign(4 * placeFrom, 0);
    for (std::uint32_t pair = 0; pair < distinct_; ++pair)
        indexPair(pair);
}

// Records a pair of a key not in the index yet; doubles the index first when it is half full.
// Pairs are indexed in their order, so the pairs before this one are those in the index.
void StringTableBuilder::indexPair(std::uint32_t pair) {
    if (2 * (std::size_t{pair} + 1) > index_.size()) {
        index_.assign(2 * index_.size(), 0);
        for (std::uint32_t earlier = 0; earlier < pair; ++earlier)
            indexPair(earlier);
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t at = base::seededHash(pairs_[pair].first) & mask;
    while (index_[at] != 0)
        at = (at + 1) & mask;
    index_[at] = pair + 1;
}

StringTable StringTableBuilder::build() {
    return make(nullptr);
}

StringTable StringTableBuilder::build(PageReading& page) {
    return make(&page);
}

StringTable StringTableBuilder::make(PageReading* page) {
    // Most tables hold one pair: its slot is its hash's, with nothing to place.
    std::uint64_t oneSlot = 0;
    if (!placing_ && pairs_.size() == 1) {
        oneSlot = slotHash(pairs_[0].first) & (initialSlots - 1);
    } else {
        if (!placing_)
            placeAll();
        if (indexed()) {
            // More keys than 64 slots take: set() grows the table as it would for these pairs.
            StringTable table = newStringTable();
            for (const auto& [key, value] : pairs_)
                table.set(key, value);
            clear();
            return table;
        }
        oneSlot = static_cast<std::uint64_t>(std::countr_zero(mask_));
    }
    // The keys lie in their slots of a table of 64: the block is written in slot order.
    std::uint64_t byteCount = 0;
    std::size_t longest = 0;
    for (const auto& [key, value] : pairs_) {
        byteCount += key.size() + value.size();
        longest = std::max({longest, key.size(), value.size()});
    }
    if (byteCount > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        base::raiseOverflowDefect();
    std::uint64_t storedCount = byteCount;
    if (longest >= longTextFrom) [[unlikely]] {
        storedCount = 0;
        for (const auto& [key, value] : pairs_)
            storedCount += storedSize(key.size()) + storedSize(value.size());
    }
    // Until the table holds the long texts, a failure gives back what they hold.
    struct DropLongTexts {
        StringTableBuilder& builder;
        ~DropLongTexts() {
            if (!builder.longs_.empty()) [[unlikely]]
                builder.dropLongTexts();
        }
    } dropOnFailure{*this};
    if (storedCount != byteCount) [[unlikely]]
        holdLongTexts(page);
    const std::size_t distinct = pairs_.size();
    StringTableObj* t = StringTableObj::make(distinct, storedCount);
    StringTable table(t);
    t->longTexts = !longs_.empty();
    if (distinct == 1) {
        const auto [k, v] = pairs_[0];
        t->slot = static_cast<std::uint8_t>(oneSlot);
        t->one = {static_cast<std::uint32_t>(k.size()), static_cast<std::uint32_t>(v.size())};
        const std::size_t keyBytes = put(t->bytes(), 0, false, k);
        put(t->bytes() + keyBytes, 0, true, v);
    } else {
        t->mask = mask_;
        char* out = t->bytes();
        std::uint32_t offset = 0;
        std::size_t r = 0;
        for (std::uint64_t m = mask_; m != 0; m &= m - 1, ++r) {
            const auto slot = static_cast<std::size_t>(std::countr_zero(m));
            const std::size_t pair = slotPair_[slot];
            const auto [k, v] = pairs_[pair];
            t->entries()[r] = {offset, static_cast<std::uint32_t>(k.size()),
                               static_cast<std::uint32_t>(v.size())};
            offset += static_cast<std::uint32_t>(put(out + offset, pair, false, k));
            offset += static_cast<std::uint32_t>(put(out + offset, pair, true, v));
        }
    }
    longs_.clear(); // the table holds them now
    clear();
    return table;
}

// Writes text as a compact block stores it and gives the bytes it took there.
std::size_t StringTableBuilder::put(char* out, std::size_t pair, bool isValue,
                                    std::string_view text) noexcept {
    if (text.size() < longTextFrom) [[likely]] {
        base::copyBytes(out, text);
        return text.size();
    }
    for (const LongText& held : longs_) {
        if (held.pair == pair && held.isValue == isValue) {
            const StoredLongText stored{held.data, held.page};
            std::memcpy(out, &stored, sizeof stored);
            break;
        }
    }
    return sizeof(StoredLongText);
}

// Makes each long text of the distinct pairs one a table can hold: the page's bytes where it lies
// in the page being read, else the block copy() made for it, else a copy of its own. The page
// keeps texts in the order they lie in it, and a text must not overlap one kept before it: one
// that does (a view given twice) is copied.
void StringTableBuilder::holdLongTexts(PageReading* page) {
    for (std::size_t pair = 0; pair < pairs_.size(); ++pair) {
        for (const bool isValue : {false, true}) {
            const std::string_view text = isValue ? pairs_[pair].second : pairs_[pair].first;
            if (text.size() >= longTextFrom)
                longs_.push_back({pair, isValue, false, text.data(), text.size(), nullptr});
        }
    }
    const std::less<const char*> before;
    std::sort(longs_.begin(), longs_.end(),
              [&before](const LongText& a, const LongText& b) { return before(a.data, b.data); });
    const char* keptEnd = nullptr;
    for (LongText& held : longs_) {
        const std::string_view text(held.data, held.size);
        if (page != nullptr && (keptEnd == nullptr || !before(text.data(), keptEnd))) {
            held.page = page->keepLongText(text);
            if (held.page != nullptr) {
                keptEnd = text.data() + text.size();
                continue;
            }
        }
        if (const char* block = takeCopyBlock(text)) {
            held.data = block;
        } else {
            auto copy = std::make_unique_for_overwrite<char[]>(text.size());
            std::memcpy(copy.get(), text.data(), text.size());
            held.data = copy.release();
        }
        held.owned = true;
    }
}

// The block copy() made for exactly text, now the caller's; or nullptr.
const char* StringTableBuilder::takeCopyBlock(std::string_view text) noexcept {
    for (Block& block : copies_)
        if (block.bytes.get() == text.data() && block.size == text.size())
            return block.bytes.release();
    return nullptr;
}

void StringTableBuilder::dropLongTexts() noexcept {
    for (const LongText& held : longs_) {
        if (held.page != nullptr)
            detail::letGoPage(held.page);
        else if (held.owned)
            delete[] held.data;
    }
    longs_.clear();
}

StringTable newStringTable(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    StringTableBuilder builder;
    for (const auto& [key, value] : pairs)
        builder.add(key, value);
    return builder.build();
}

StringTable
newStringTable(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    return newStringTable(std::span(pairs.begin(), pairs.size()));
}

bool hasKey(const StringTable& tableOrNull, std::string_view key) {
    return tableOrNull && tableOrNull.hasKey(key);
}

} // namespace scraper::tree
