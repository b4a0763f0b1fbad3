// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/xml_node.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/base/poison.h"
#include "scraper/tree/node_pool.h"
#include "scraper/tree/page_ref.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scraper::tree {

// Builds, shares and releases the nodes behind XmlNode, each node being one pool block whose flags
// say where its parts lie. NodeAccess computes block sizes and writes the blocks, and the new...
// functions wrap the result in a handle. Parts without room in the block go elsewhere: wide client
// numbers and late attribute tables to locked maps keyed by node address, added children to a
// growing array. When a count reaches zero, releaseNodes takes the tree apart in a loop and hands
// back blocks with sizes that must match those allocated. findAll walks the tree with a stack on
// the heap.
std::string_view kindName(XmlNodeKind kind) noexcept {
    switch (kind) {
    case xnText:
        return "xnText";
    case xnVerbatimText:
        return "xnVerbatimText";
    case xnElement:
        return "xnElement";
    case xnCData:
        return "xnCData";
    case xnEntity:
        return "xnEntity";
    case xnComment:
        return "xnComment";
    }
    // Reached only for a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a newly added kind has no case.
    return "?";
}

namespace detail {

void raiseKindDefect(const char* condition, XmlNodeKind got, std::source_location where) {
    std::string message = "Got ";
    message += kindName(got);
    base::raiseAssertionDefect(condition, message, where);
}

void raiseNilDefect(std::source_location where) {
    base::raiseAssertionDefect("n != nil", "", where);
}

void raiseNodeFieldDefect(const char* field, XmlNodeKind kind) {
    base::raiseFieldDefect(field, "XmlNodeObj", "k", kindName(kind));
}

// Indexed by an element's name number, so any std::uint8_t is in range. Slot 0 stays empty because
// number 0 means the element carries its own name. A null data pointer marks a slot still free.
std::string_view internedNames[256];

std::string_view XmlTextObj::referredText() const noexcept {
    return {pageRef()->data, pageRef()->size};
}

// constinit rules out a run-time initialiser, so static constructors elsewhere can refer to this
// before main whatever order they run in.
constinit const StringTable noTable;

} // namespace detail

namespace {

// clientData values that do not fit in a node's byte, by node: one table for the process, as a
// node may be released on another thread than the one that set its value. Never destroyed, so
// that nodes released by static destructors still find it.
struct WideValues {
    std::mutex lock;
    // A node has an entry here while its wideClient flag is set. The key is an address and holds
    // no reference, so the entry must be erased before the node's block is released.
    std::unordered_map<const detail::XmlNodeObj*, std::int64_t> values;
};

WideValues& wideValues() {
    // The language runs this initialiser once even when several threads arrive together, so the
    // first use needs no lock.
    static WideValues* const table = new WideValues();
    return *table;
}

// Tables set on elements made without room for one; kept as wideValues is.
struct LateTables {
    std::mutex lock;
    // Each entry holds a counted reference to its table and goes with the node's lateTable flag:
    // set and cleared together.
    std::unordered_map<const detail::XmlNodeObj*, StringTable> tables;
};

LateTables& lateTables() {
    static LateTables* const table = new LateTables();
    return *table;
}

// Adding 7 and clearing the low three bits gives the next multiple of 8: 7 becomes 14, then 8; 8
// becomes 15, then 8; 9 becomes 16.
std::size_t roundUp8(std::size_t n) noexcept {
    return (n + 7) & ~std::size_t{7};
}

// The bytes of an element's own name, with its length, padded to 8; 0 for a registered name.
std::size_t nameBytes(std::uint8_t nameNumber, std::size_t length) noexcept {
    // With the 4-byte length, "div" needs 7 bytes and takes 8, while "table" needs 9 and takes 16.
    // An empty own name still takes 8 for its length.
    return nameNumber != 0 ? 0 : roundUp8(detail::XmlElementObj::ownNameLengthBytes + length);
}

} // namespace

namespace detail {

// Requires wideClient to be set: the lookup result is used without a test for a missing entry.
// clientData() checks the flag first.
std::int64_t XmlNodeObj::wideClientData() const noexcept {
    WideValues& wide = wideValues();
    std::lock_guard guard(wide.lock);
    return wide.values.find(this)->second;
}

// Called for a value outside a signed byte, or for any value once wideClient is set. Setting 200
// makes an entry; setting 5 later erases it, clears the flag and puts 5 back in the node.
void XmlNodeObj::setWideClientData(std::int64_t value) {
    WideValues& wide = wideValues();
    std::lock_guard guard(wide.lock);
    if (value >= -128 && value <= 127) {
        wide.values.erase(this);
        flags_ = static_cast<std::uint8_t>(flags_ & ~wideClient);
        client_ = static_cast<std::int8_t>(value);
        return;
    }
    // The entry is stored before the flag is set, so if the map runs out of memory, a node that
    // had no entry is not marked as having one.
    wide.values[this] = value;
    flags_ |= wideClient;
}

// The constructors' way into the handle, and the record's storage.
struct NodeAccess {
    // Takes over the reference a new record starts with; counting another here would keep the node
    // from ever being released.
    static XmlNode adopt(XmlNodeObj* obj) noexcept { return XmlNode(obj); }

    // Where the parts of an element's block lie, by what the element is made with.
    struct ElementLayout {
        std::size_t kids;  // the first child slot
        std::size_t name;  // the own name's length, when the name is not a registered one
        std::size_t bytes; // of the block
    };
    static ElementLayout elementLayout(bool withTable, std::size_t blockCount,
                                       std::size_t nameBytes) noexcept {
        const std::size_t kids =
            XmlElementObj::headBytes + (withTable ? sizeof(StringTable) : 0) +
            (blockCount >= XmlElementObj::countInWord ? XmlElementObj::countWordBytes : 0);
        const std::size_t name =
            kids + (blockCount == 0 ? 1 : blockCount) * XmlElementObj::slotBytes;
        return {kids, name, name + nameBytes};
    }

    // The bytes of an element's block.
    static std::size_t elementBytes(bool withTable, std::size_t blockCount,
                                    std::size_t nameBytes) noexcept {
        return elementLayout(withTable, blockCount, nameBytes).bytes;
    }

    // An element with room for exactly blockCount children, which the caller places from kids
    // on, and with a field for the table when withTable, which takes table (none or a table).
    struct MadeElement {
        XmlElementObj* element;
        XmlNode* kids;
    };
    static MadeElement makeElementBlock(std::uint8_t nameNumber, std::string_view tag,
                                        std::size_t blockCount, bool withTable,
                                        StringTable&& table) {
        if (tag.size() > std::numeric_limits<std::uint32_t>::max() ||
            blockCount > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        const ElementLayout layout =
            elementLayout(withTable, blockCount, nameBytes(nameNumber, tag.size()));
        char* bytes = static_cast<char*>(pool::allocate(layout.bytes));
        auto* e = new (bytes) XmlElementObj();
        e->nameNumber_ = nameNumber;
        const bool inWord = blockCount >= XmlElementObj::countInWord;
        const std::size_t field = inWord ? XmlElementObj::countInWord : blockCount;
        e->flags_ = static_cast<std::uint8_t>(field << XmlElementObj::blockCountShift |
                                              (withTable ? XmlElementObj::withTable : 0));
        if (withTable)
            new (bytes + XmlElementObj::headBytes) StringTable(std::move(table));
        if (inWord) {
            const auto n = static_cast<std::uint32_t>(blockCount);
            std::memcpy(bytes + layout.kids - XmlElementObj::countWordBytes, &n, sizeof n);
        }
        if (nameNumber == 0) {
            char* own = bytes + layout.name;
            const auto length = static_cast<std::uint32_t>(tag.size());
            static_assert(sizeof length == XmlElementObj::ownNameLengthBytes);
            std::memcpy(own, &length, sizeof length);
            if (!tag.empty())
                std::memcpy(own + XmlElementObj::ownNameLengthBytes, tag.data(), tag.size());
        }
        return {e, reinterpret_cast<XmlNode*>(bytes + layout.kids)};
    }

    static XmlElementObj* makeElement(std::uint8_t nameNumber, std::string_view tag,
                                      std::size_t blockCount, bool withTable,
                                      StringTable&& table = StringTable()) {
        return makeElementBlock(nameNumber, tag, blockCount, withTable, std::move(table)).element;
    }

    // The bytes follow the record in the same block. length_ has 32 bits, so a longer text goes
    // into a std::string, which keeps its own size.
    static XmlTextObj* makeText(XmlNodeKind kind, std::string_view text) {
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            return makeOwnText(kind, std::string(text));
        void* block = pool::allocate(XmlTextObj::inlineBytesOffset + text.size());
        auto* t = new (block) XmlTextObj(kind);
        t->length_ = static_cast<std::uint32_t>(text.size());
        base::copyBytes(t->inlineBytes(), text);
        return t;
    }

    static XmlTextObj* makeOwnText(XmlNodeKind kind, std::string text) {
        void* block = pool::allocate(XmlTextObj::ownStringOffset + sizeof(std::string));
        auto* t = new (block) XmlTextObj(kind);
        new (static_cast<char*>(block) + XmlTextObj::ownStringOffset) std::string(std::move(text));
        t->flags_ |= XmlTextObj::ownString;
        return t;
    }

    static XmlTextObj* makePageText(XmlNodeKind kind, PageRecord* page, std::string_view text) {
        void* block = pool::allocate(XmlTextObj::ownStringOffset + sizeof(PageRef));
        auto* t = new (block) XmlTextObj(kind);
        new (static_cast<char*>(block) + XmlTextObj::ownStringOffset)
            PageRef{page, text.data(), text.size()};
        holdPage(page);
        t->flags_ |= XmlTextObj::pageText;
        return t;
    }

    static void clearWide(XmlNodeObj* n) noexcept {
        // Testing the flag first spares nodes without a wide value the process-wide lock on
        // release.
        if ((n->flags_ & XmlNodeObj::wideClient) != 0) {
            WideValues& wide = wideValues();
            std::lock_guard guard(wide.lock);
            wide.values.erase(n);
        }
    }

    static void freeText(XmlTextObj* t) noexcept {
        clearWide(t);
        std::size_t size = XmlTextObj::inlineBytesOffset + t->length_;
        if ((t->flags_ & XmlTextObj::ownString) != 0) {
            std::destroy_at(const_cast<std::string*>(t->ownText()));
            size = XmlTextObj::ownStringOffset + sizeof(std::string);
        } else if ((t->flags_ & XmlTextObj::pageText) != 0) {
            letGoPage(t->pageRef()->page);
            size = XmlTextObj::ownStringOffset + sizeof(PageRef);
        }
        t->~XmlTextObj();
        pool::release(t, size);
    }

    static void dropTable(XmlElementObj* e) noexcept {
        if ((e->flags_ & XmlElementObj::withTable) != 0) {
            std::destroy_at(e->tableField());
        } else if ((e->flags_ & XmlElementObj::lateTable) != 0) {
            static_cast<void>(e->takeLateTable());
        }
    }

    // The element's block alone; its table and children have been released.
    static void freeElement(XmlElementObj* e) noexcept {
        clearWide(e);
        if ((e->flags_ & XmlElementObj::externalKids) != 0) {
            ExternalKids* array = e->external();
            pool::release(array, sizeof(ExternalKids) + array->capacity * sizeof(XmlNode));
        }
        const std::size_t name = nameBytes(e->nameNumber_, e->nameNumber_ ? 0 : e->tag().size());
        pool::release(
            e, elementBytes((e->flags_ & XmlElementObj::withTable) != 0, e->blockCount(), name));
    }
};

// The reference outlives the lock because an unordered_map keeps its elements in place when it
// rehashes. It holds until this node's entry is erased. The lateTable flag must be set.
const StringTable& XmlElementObj::lateTableOf() const noexcept {
    LateTables& late = lateTables();
    std::lock_guard guard(late.lock);
    return late.tables.find(this)->second;
}

// The table goes with the handle given back, after the lock is let go.
StringTable XmlElementObj::takeLateTable() noexcept {
    LateTables& late = lateTables();
    std::lock_guard guard(late.lock);
    auto at = late.tables.find(this);
    StringTable table = std::move(at->second);
    late.tables.erase(at);
    flags_ = static_cast<std::uint8_t>(flags_ & ~lateTable);
    return table;
}

void XmlElementObj::setLateTable(StringTable table) {
    // Storing none removes the entry, so a set flag means a real table. This comes before the lock
    // below because takeLateTable takes the same mutex, which a thread cannot lock twice.
    if (!table) {
        if ((flags_ & lateTable) != 0)
            static_cast<void>(takeLateTable());
        return;
    }
    LateTables& late = lateTables();
    std::lock_guard guard(late.lock);
    std::swap(late.tables[this], table); // the table replaced goes with table, after the lock
    flags_ |= lateTable;
}

// The block, or the array, is full: the children move to an array twice as large.
void XmlElementObj::addSlow(XmlNode son) {
    const bool wasExternal = (flags_ & externalKids) != 0;
    ExternalKids* old = wasExternal ? external() : nullptr;
    const std::uint32_t held = count();
    // A block is made with exactly as many slots as children, so before the first move its
    // capacity is its count.
    const std::uint32_t room = wasExternal ? old->capacity : held;
    // An element made with 0 or 1 children goes to 4 slots, one made with 3 goes to 6, and a full
    // array of 6 goes to 12. Doubling keeps the average cost of an add constant.
    const std::size_t grown = room < 2 ? 4 : std::size_t{room} * 2;
    if (grown > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        base::raiseOverflowDefect();
    // Nothing in the element has changed yet, so a failed allocation leaves its children as they
    // were.
    void* block = pool::allocate(sizeof(ExternalKids) + grown * sizeof(XmlNode));
    auto* array = static_cast<ExternalKids*>(block);
    array->count = held;
    array->capacity = static_cast<std::uint32_t>(grown);
    // Moved one by one: the handles left behind hold none, so ending them releases nothing.
    XmlNode* from = kids();
    std::uninitialized_move_n(from, held, array->kids());
    std::destroy_n(from, held);
    if (wasExternal)
        pool::release(old, sizeof(ExternalKids) + std::size_t{room} * sizeof(XmlNode));
    // The first slot of the block now points to the array.
    std::memcpy(const_cast<char*>(bytes()) + kidsOffset(), &array, sizeof array);
    flags_ |= externalKids;
    new (array->kids() + array->count) XmlNode(std::move(son));
    ++array->count;
}

void releaseNodes(XmlNodeObj* first) noexcept {
    // Without recursion and without memory of its own: a dead element whose children are not
    // all released yet waits on a list, its reference count holding the children left, which
    // are released last first, and the slot after them holding the next element on the list.
    XmlElementObj* pending = nullptr;
    // The node whose count has just reached zero, or null when the next one must come from the
    // pending list.
    XmlNodeObj* dead = first;
    for (;;) {
        if (dead == nullptr) {
            if (pending == nullptr)
                return;
            // Its children go one by one, until one is an element to release in its turn.
            XmlElementObj* e = pending;
            XmlNode* kids = e->kids();
            std::uint32_t left = e->refCount_;
            while (left != 0) {
                // Takes child left - 1 and moves the list link down into its slot. With children
                // A, B, C, C went first and its slot got the link; taking B moves the link to slot
                // 1, taking A to slot 0.
                XmlNodeObj* child = std::exchange(kids[left - 1].obj_, kids[left].obj_);
                --left;
                // A child that other handles still hold only loses this parent's reference and
                // lives on with its own subtree.
                if (child == nullptr || --child->refCount_ != 0)
                    continue;
                if (child->k != xnElement) {
                    NodeAccess::freeText(static_cast<XmlTextObj*>(child));
                    continue;
                }
                dead = child;
                break;
            }
            // Saved before turning to the dead child, so that this element resumes at the right
            // place when it is again at the head of the list.
            e->refCount_ = left;
            if (dead == nullptr) {
                // With no children left the link has reached slot 0. It must be read before
                // freeElement gives back the memory it lies in.
                pending = static_cast<XmlElementObj*>(kids[0].obj_);
                NodeAccess::freeElement(e);
            }
            continue;
        }
        if (dead->k != xnElement) {
            NodeAccess::freeText(static_cast<XmlTextObj*>(dead));
            dead = nullptr;
            continue;
        }
        auto* e = static_cast<XmlElementObj*>(dead);
        NodeAccess::dropTable(e);
        const XmlElementObj::Kids kids = e->kidsAndCount();
        if (kids.count == 0) {
            NodeAccess::freeElement(e);
            dead = nullptr;
            continue;
        }
        // The last slot serves as the link, so putting an element on the list needs no allocation,
        // which could fail inside this noexcept function.
        XmlNodeObj* child = std::exchange(kids.first[kids.count - 1].obj_, pending);
        // The reference count is free for this use because no handle refers to a dead element.
        e->refCount_ = kids.count - 1;
        pending = e;
        dead = child != nullptr && --child->refCount_ == 0 ? child : nullptr;
    }
}

} // namespace detail

using detail::NodeAccess;
using detail::raiseKindDefect;
using detail::XmlElementObj;

XmlNode newXmlNode(XmlNodeKind kind) {
    if (kind == xnElement)
        return NodeAccess::adopt(NodeAccess::makeElement(0, {}, 0, true));
    return NodeAccess::adopt(NodeAccess::makeText(kind, {}));
}

XmlNode newElement(std::string tag) {
    return NodeAccess::adopt(NodeAccess::makeElement(0, tag, 0, true));
}

namespace {

// Registrations take turns; the names' readers take no lock. Entries 1 .. internedCount - 1 are
// registered: each is written before the count that covers it is published, and never changes.
std::mutex internLock;
std::atomic<std::size_t> internedCount{1};

// Registers name under the lock, keeping a copy of its bytes when copy is set.
std::uint8_t registerName(std::string_view name, bool copy) {
    std::lock_guard guard(internLock);
    const std::size_t count = internedCount.load(std::memory_order_relaxed);
    for (std::size_t i = 1; i < count; ++i)
        if (detail::internedNames[i] == name)
            return static_cast<std::uint8_t>(i);
    if (count == std::size(detail::internedNames))
        return 0;
    if (copy) {
        // Never freed: a registered name stays valid until the process ends, for trees that
        // static destructors may still read.
        char* bytes = new char[name.size() + 1];
        std::memcpy(bytes, name.data(), name.size());
        name = std::string_view(bytes, name.size());
    }
    detail::internedNames[count] = name;
    internedCount.store(count + 1, std::memory_order_release);
    return static_cast<std::uint8_t>(count);
}

} // namespace

std::uint8_t internName(std::string_view name) {
    return registerName(name, false);
}

std::uint8_t internNameCopy(std::string_view name) {
    return registerName(name, true);
}

namespace {

XmlNode newElementWith(std::uint8_t nameNumber, std::string_view tag, StringTable&& attrs,
                       std::span<XmlNode> children) {
    const bool withTable = static_cast<bool>(attrs);
    const NodeAccess::MadeElement made =
        NodeAccess::makeElementBlock(nameNumber, tag, children.size(), withTable, std::move(attrs));
    XmlNode* kids = made.kids;
    for (XmlNode& child : children)
        new (kids++) XmlNode(std::move(child));
    return NodeAccess::adopt(made.element);
}

XmlNode newTextKind(XmlNodeKind kind, std::string text) {
    // A text in a heap buffer of its own is kept with that buffer; a short one is copied.
    if (text.size() >= sizeof(std::string))
        return NodeAccess::adopt(NodeAccess::makeOwnText(kind, std::move(text)));
    return NodeAccess::adopt(NodeAccess::makeText(kind, text));
}

} // namespace

XmlNode newText(std::string text) {
    return newTextKind(xnText, std::move(text));
}

XmlNode newComment(std::string text) {
    return newTextKind(xnComment, std::move(text));
}

XmlNode newCData(std::string text) {
    return newTextKind(xnCData, std::move(text));
}

XmlNode newTextNode(XmlNodeKind kind, std::string_view text) {
    // An element's record has another layout than a text's, so that kind must not reach makeText.
    if (kind == xnElement) [[unlikely]]
        raiseKindDefect("kind != xnElement", kind);
    return NodeAccess::adopt(NodeAccess::makeText(kind, text));
}

XmlNode detail::makePageTextNode(XmlNodeKind kind, PageRecord* page, std::string_view text) {
    return NodeAccess::adopt(NodeAccess::makePageText(kind, page, text));
}

XmlNode newElement(std::uint8_t internedName, StringTable attrs, std::span<XmlNode> children) {
    if (internedName == 0 || internedName >= internedCount.load(std::memory_order_acquire))
        [[unlikely]]
        base::raiseAssertionDefect("internedNames[internedName] registered", "");
    return newElementWith(internedName, {}, std::move(attrs), children);
}

XmlNode newElement(std::string_view tag, StringTable attrs, std::span<XmlNode> children) {
    return newElementWith(0, tag, std::move(attrs), children);
}

void abandonAtExit(XmlNode&& node) noexcept {
    if constexpr (base::addressSanitizer)
        node = XmlNode();
    else
        node.obj_ = nullptr; // never released: the process's end takes the memory back
}

std::vector<XmlNode> findAll(const XmlNode& node, std::string_view name, bool ignoreCase) {
    TRACE_PROC("findAll");
    std::vector<XmlNode> result;
    TRACE_LINE();
    findAll(node, name, result, ignoreCase);
    return result;
}

void findAll(const XmlNode& node, std::string_view name, std::vector<XmlNode>& result,
             bool ignoreCase) {
    TRACE_PROC("findAll");
    if (!node || node.kind() != xnElement)
        return;
    // Pre-order with an explicit stack of (children, next index): the stack holds one entry per
    // open element, on the heap, so the depth of the tree never reaches the machine stack.
    struct Level {
        const XmlNode* next;
        const XmlNode* end;
    };
    std::vector<Level> stack;
    std::span<const XmlNode> top = node.children();
    // An empty list of children needs no test here: the first turn of the loop pops it.
    stack.push_back({top.data(), top.data() + top.size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        // The index advances before the push below, which may move the stack's storage and leave
        // level dangling. child refers into the tree, not the stack, so it stays usable.
        const XmlNode& child = *level.next++;
        if (!child || child.kind() != xnElement)
            continue;
        const std::string_view tag = child.tag();
        if (ignoreCase ? base::equalsIgnoringCase(tag, name) : tag == name)
            result.push_back(child);
        std::span<const XmlNode> grand = child.children();
        // Pushing the child's own children makes them come before its next sibling: for b holding
        // c, followed by d, the order is b, c, d. Elements without children are not pushed.
        if (!grand.empty())
            stack.push_back({grand.data(), grand.data() + grand.size()});
    }
}

} // namespace scraper::tree
