/*
 * Manages the lifetime of string tables through a counted handle: copies of a StringTable share
 * one StringTableObj, and the last handle to go deletes it. newStringTable() creates the object
 * and gives its first reference to the handle it returns. The count is a plain integer, so handles
 * to one object must stay on one thread.
 */
#include "tree/string_table.h"

namespace tree {

class StringTableObj {
public:
    std::uint32_t refCount = 1;
};

std::int64_t hash(std::string_view) noexcept {
    return 0;
}
std::int64_t hashIgnoreCase(std::string_view) noexcept {
    return 0;
}
std::int64_t hashIgnoreStyle(std::string_view) noexcept {
    return 0;
}
int cmpIgnoreCase(std::string_view, std::string_view) noexcept {
    return 0;
}
int cmpIgnoreStyle(std::string_view, std::string_view) noexcept {
    return 0;
}

StringTable::StringTable(const StringTable& other) noexcept : obj_(other.obj_) {
    if (obj_ != nullptr)
        ++obj_->refCount;
}
// The copy takes its reference before the old object is let go, so assigning a table to itself
// never brings the count to 0. The old object is released when copy is destroyed.
StringTable& StringTable::operator=(const StringTable& other) noexcept {
    StringTable copy(other);
    std::swap(obj_, copy.obj_);
    return *this;
}
// After the swap the local handle holds the old object and releases it on return.
StringTable& StringTable::operator=(StringTable&& other) noexcept {
    StringTable moved(std::move(other));
    std::swap(obj_, moved.obj_);
    return *this;
}
StringTable::~StringTable() {
    if (obj_ != nullptr && --obj_->refCount == 0)
        delete obj_;
}
void StringTable::set(std::string_view, std::string_view) {}
bool StringTable::hasKey(std::string_view) const {
    return false;
}
std::int64_t StringTable::slotOf(std::string_view) const {
    return -1;
}
std::int64_t StringTable::len() const {
    return 0;
}
std::int64_t StringTable::slotCount() const {
    return 64;
}
KeyMatching StringTable::mode() const {
    return matchExact;
}
StringTable::Iterator StringTable::begin() const noexcept {
    return {};
}
StringTable::Iterator StringTable::end() const noexcept {
    return {};
}
std::int64_t StringTable::useCount() const noexcept {
    return obj_ == nullptr ? 0 : obj_->refCount;
}
StringTable::Pair StringTable::Iterator::operator*() const noexcept {
    return {};
}
StringTable::Iterator& StringTable::Iterator::operator++() noexcept {
    return *this;
}

StringTable newStringTable(KeyMatching) {
    // The object starts with a count of 1, which is the returned handle's own reference.
    return StringTable(new StringTableObj());
}
StringTable newStringTable(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatching mode) {
    StringTable t = newStringTable(mode);
    for (const auto& [k, v] : pairs)
        t.set(k, v);
    return t;
}
StringTable
newStringTable(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
               KeyMatching mode) {
    return newStringTable(std::span(pairs.begin(), pairs.size()), mode);
}
bool hasKey(const StringTable& tableOrNull, std::string_view key) {
    // The handle is tested first, so none answers false without a lookup.
    return tableOrNull && tableOrNull.hasKey(key);
}

} // namespace tree
