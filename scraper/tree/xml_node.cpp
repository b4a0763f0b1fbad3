// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/xml_node.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/base/memory_pages.h"
#include "scraper/tree/node_pool.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scraper::tree {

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

std::string_view internedNames[256];

} // namespace detail

namespace {

// clientData values that do not fit in a node's byte, by node: one table for the process, as a
// node may be released on another thread than the one that set its value. Never destroyed, so
// that nodes released by static destructors still find it.
struct WideValues {
    std::mutex lock;
    std::unordered_map<const detail::XmlNodeObj*, std::int64_t> values;
};

WideValues& wideValues() {
    static WideValues* const table = new WideValues();
    return *table;
}

std::size_t roundUp8(std::size_t n) noexcept {
    return (n + 7) & ~std::size_t{7};
}

// The bytes of an element's own name, with its length, padded to 8; 0 for a registered name.
std::size_t nameBytes(std::uint8_t nameNumber, std::size_t length) noexcept {
    return nameNumber != 0 ? 0 : roundUp8(detail::XmlElementObj::ownNameLengthBytes + length);
}

} // namespace

namespace detail {

std::int64_t XmlNodeObj::wideClientData() const noexcept {
    WideValues& wide = wideValues();
    std::lock_guard guard(wide.lock);
    return wide.values.find(this)->second;
}

void XmlNodeObj::setWideClientData(std::int64_t value) {
    WideValues& wide = wideValues();
    std::lock_guard guard(wide.lock);
    if (value >= -128 && value <= 127) {
        wide.values.erase(this);
        flags_ = static_cast<std::uint8_t>(flags_ & ~wideClient);
        client_ = static_cast<std::int8_t>(value);
        return;
    }
    wide.values[this] = value;
    flags_ |= wideClient;
}

// The constructors' way into the handle, and the record's storage.
struct NodeAccess {

    static XmlNode adopt(XmlNodeObj* obj) noexcept { return XmlNode(obj); }

    static XmlElementObj* makeElement(std::uint8_t nameNumber, std::string_view tag,
                                      std::size_t kidCapacity) {
        static_assert(XmlElementObj::ownNameOffset % alignof(XmlNode) == 0);
        if (tag.size() > std::numeric_limits<std::uint32_t>::max() ||
            kidCapacity > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        const std::size_t name = nameBytes(nameNumber, tag.size());
        void* block =
            pool::allocate(XmlElementObj::ownNameOffset + name + kidCapacity * sizeof(XmlNode));
        auto* e = new (block) XmlElementObj();
        e->nameNumber_ = nameNumber;
        char* after = e->ownName();
        if (nameNumber == 0) {
            const auto length = static_cast<std::uint32_t>(tag.size());
            static_assert(sizeof length == XmlElementObj::ownNameLengthBytes);
            std::memcpy(after, &length, sizeof length);
            if (!tag.empty())
                std::memcpy(after + XmlElementObj::ownNameLengthBytes, tag.data(), tag.size());
        }
        e->kids = kidCapacity == 0 ? nullptr : reinterpret_cast<XmlNode*>(after + name);
        e->capacity = static_cast<std::uint32_t>(kidCapacity);
        return e;
    }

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
        t->flags_ |= XmlNodeObj::ownString;
        return t;
    }

    static XmlTextObj* makePageText(XmlNodeKind kind, SharedPageObj* page, std::string_view text) {
        using PageRef = XmlTextObj::PageRef;
        void* block = pool::allocate(XmlTextObj::ownStringOffset + sizeof(PageRef));
        auto* t = new (block) XmlTextObj(kind);
        new (static_cast<char*>(block) + XmlTextObj::ownStringOffset)
            PageRef{page, text.data(), text.size()};
        holdPage(page);
        t->flags_ |= XmlNodeObj::pageText;
        return t;
    }

    static SharedPageObj* page(const SharedPage& handle) noexcept { return handle.obj_; }

    static void clearWide(XmlNodeObj* n) noexcept {
        if ((n->flags_ & XmlNodeObj::wideClient) != 0) {
            WideValues& wide = wideValues();
            std::lock_guard guard(wide.lock);
            wide.values.erase(n);
        }
    }

    static void freeText(XmlTextObj* t) noexcept {
        clearWide(t);
        std::size_t size = XmlTextObj::inlineBytesOffset + t->length_;
        if ((t->flags_ & XmlNodeObj::ownString) != 0) {
            std::destroy_at(const_cast<std::string*>(t->ownText()));
            size = XmlTextObj::ownStringOffset + sizeof(std::string);
        } else if ((t->flags_ & XmlNodeObj::pageText) != 0) {
            letGoPage(t->pageRef()->page);
            size = XmlTextObj::ownStringOffset + sizeof(XmlTextObj::PageRef);
        }
        t->~XmlTextObj();
        pool::release(t, size);
    }

    // Header of an array of children that grew out of the element's block.
    struct ExternalKids {
        std::uint32_t inlineCapacity; // what the element's own block has room for
        std::uint32_t unused;
    };

    static ExternalKids* external(XmlElementObj* e) noexcept {
        return reinterpret_cast<ExternalKids*>(e->kids) - 1;
    }

    // The element's block alone; its children have been released.
    static void freeElement(XmlElementObj* e) noexcept {
        clearWide(e);
        std::size_t inlineCapacity = e->capacity;
        if ((e->flags_ & XmlNodeObj::externalKids) != 0) {
            ExternalKids* array = external(e);
            inlineCapacity = array->inlineCapacity;
            pool::release(array, sizeof(ExternalKids) + e->capacity * sizeof(XmlNode));
        }
        const std::size_t size = XmlElementObj::ownNameOffset +
                                 nameBytes(e->nameNumber_, e->nameNumber_ ? 0 : e->tag().size()) +
                                 inlineCapacity * sizeof(XmlNode);
        pool::release(e, size);
    }
};

void XmlElementObj::addSlow(XmlNode son) {
    const std::size_t grown = capacity < 2 ? 4 : std::size_t{capacity} * 2;
    if (grown > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        base::raiseOverflowDefect();
    void* block = pool::allocate(sizeof(NodeAccess::ExternalKids) + grown * sizeof(XmlNode));
    auto* header = static_cast<NodeAccess::ExternalKids*>(block);
    auto* array = reinterpret_cast<XmlNode*>(header + 1);
    // Moved one by one: the handles left behind hold none, so ending them releases nothing.
    std::uninitialized_move_n(kids, count, array);
    std::destroy_n(kids, count);
    if ((flags_ & externalKids) != 0) {
        NodeAccess::ExternalKids* old = NodeAccess::external(this);
        header->inlineCapacity = old->inlineCapacity;
        pool::release(old, sizeof(NodeAccess::ExternalKids) + capacity * sizeof(XmlNode));
    } else {
        header->inlineCapacity = capacity;
        flags_ |= externalKids;
    }
    kids = array;
    capacity = static_cast<std::uint32_t>(grown);
    new (kids + count) XmlNode(std::move(son));
    ++count;
}

void releaseNodes(XmlNodeObj* first) noexcept {
    if (first->k != xnElement) {
        NodeAccess::freeText(static_cast<XmlTextObj*>(first));
        return;
    }
    // The elements to free form a list through nextDead, which takes the place of the attribute
    // table once that is released. Freeing an element frees each text child whose last
    // reference it held at once and hands each such element child to the list instead of to
    // the child's destructor, so the machine stack stays flat whatever the depth.
    auto* pending = static_cast<XmlElementObj*>(first);
    std::destroy_at(&pending->fAttr);
    pending->nextDead = nullptr;
    while (pending != nullptr) {
        XmlElementObj* element = pending;
        pending = element->nextDead;
        for (std::uint32_t i = 0; i < element->count; ++i) {
            XmlNodeObj* c = std::exchange(element->kids[i].obj_, nullptr);
            if (c == nullptr || --c->refCount_ != 0)
                continue;
            if (c->k != xnElement) {
                NodeAccess::freeText(static_cast<XmlTextObj*>(c));
                continue;
            }
            auto* child = static_cast<XmlElementObj*>(c);
            std::destroy_at(&child->fAttr);
            child->nextDead = pending;
            pending = child;
        }
        NodeAccess::freeElement(element);
    }
}

} // namespace detail

using detail::NodeAccess;
using detail::raiseKindDefect;
using detail::XmlElementObj;

XmlNode newXmlNode(XmlNodeKind kind) {
    if (kind == xnElement)
        return NodeAccess::adopt(NodeAccess::makeElement(0, {}, 0));
    return NodeAccess::adopt(NodeAccess::makeText(kind, {}));
}

XmlNode newElement(std::string tag) {
    return NodeAccess::adopt(NodeAccess::makeElement(0, tag, 0));
}

std::uint8_t internName(std::string_view name) {
    for (std::size_t i = 1; i < 256; ++i) {
        if (detail::internedNames[i].data() == nullptr) {
            detail::internedNames[i] = name;
            return static_cast<std::uint8_t>(i);
        }
        if (detail::internedNames[i] == name)
            return static_cast<std::uint8_t>(i);
    }
    return 0;
}

namespace {

XmlNode newElementWith(std::uint8_t nameNumber, std::string_view tag, StringTable attrs,
                       std::span<XmlNode> children) {
    XmlElementObj* e = NodeAccess::makeElement(nameNumber, tag, children.size());
    XmlNode node = NodeAccess::adopt(e);
    e->fAttr = std::move(attrs);
    for (XmlNode& child : children)
        new (e->kids + e->count++) XmlNode(std::move(child));
    return node;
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
    if (kind == xnElement) [[unlikely]]
        raiseKindDefect("kind != xnElement", kind);
    return NodeAccess::adopt(NodeAccess::makeText(kind, text));
}

SharedPage::SharedPage(std::string&& bytes) : obj_(new detail::SharedPageObj{std::move(bytes)}) {}

SharedPage::SharedPage(const SharedPage& other) noexcept : obj_(other.obj_) {
    if (obj_ != nullptr)
        detail::holdPage(obj_);
}

SharedPage& SharedPage::operator=(SharedPage other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}

SharedPage::~SharedPage() {
    if (obj_ != nullptr)
        detail::letGoPage(obj_);
}

std::string& SharedPage::bytes() const {
    if (obj_ == nullptr) [[unlikely]]
        base::raiseAssertionDefect("page != nil", "");
    return obj_->text;
}

XmlNode newTextNode(XmlNodeKind kind, const SharedPage& page, std::string_view text) {
    if (kind == xnElement) [[unlikely]]
        raiseKindDefect("kind != xnElement", kind);
    const std::string& bytes = page.bytes();
    const std::less<const char*> before;
    if (before(text.data(), bytes.data()) ||
        before(bytes.data() + bytes.size(), text.data() + text.size())) [[unlikely]]
        base::raiseAssertionDefect("text in page", "");
    return NodeAccess::adopt(NodeAccess::makePageText(kind, NodeAccess::page(page), text));
}

XmlNode newElement(std::uint8_t internedName, StringTable attrs, std::span<XmlNode> children) {
    if (internedName == 0 || detail::internedNames[internedName].data() == nullptr) [[unlikely]]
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
    stack.push_back({top.data(), top.data() + top.size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        const XmlNode& child = *level.next++;
        if (!child || child.kind() != xnElement)
            continue;
        const std::string_view tag = child.tag();
        if (ignoreCase ? base::equalsIgnoringCase(tag, name) : tag == name)
            result.push_back(child);
        std::span<const XmlNode> grand = child.children();
        if (!grand.empty())
            stack.push_back({grand.data(), grand.data() + grand.size()});
    }
}

} // namespace scraper::tree
