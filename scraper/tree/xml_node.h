// The element tree: nodes of six kinds shared through the counted reference XmlNode,
// their constructors and checked accessors, and the descendant search findAll.
//
// Ownership: a parent's child sequence holds one reference to each child; nothing points back
// to a parent, so a tree is acyclic and releasing the root's last reference releases the whole
// tree. The release walks with an explicit list, never by nested destructors, so a tree of any
// depth is released without deep recursion. Reference counts are plain integers: one thread.
#pragma once

#include "scraper/base/checks.h"
#include "scraper/tree/string_table.h"

#include <cstdint>
#include <new>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scraper::tree {

// The node kinds in their fixed order; the value is the node's `k`.
enum XmlNodeKind : std::uint8_t {
    xnText,         // character data
    xnVerbatimText, // text printed without escaping
    xnElement,      // an element: tag, children, attribute table
    xnCData,        // the content of a CDATA section
    xnEntity,       // an entity name without "&" and ";"
    xnComment,      // the content of a comment
};

// The kind's name exactly as the enumerator is spelled ("xnText"), as failure messages show it.
std::string_view kindName(XmlNodeKind kind) noexcept;

class XmlNodeObj;
class XmlTextObj;
class XmlElementObj;

// A counted shared reference to a node, or none (the default). Copying takes a reference and
// costs an increment; the last release frees the node, its texts, its children (when no other
// reference holds them) and its reference to the attribute table.
//
// The accessors marked "element" raise an AssertionDefect whose message ends in
// "`n.k == xnElement` Got <kind name>" when applied to another kind. Every accessor applied to
// none raises an AssertionDefect "`n != nil`".
class XmlNode {
public:
    XmlNode() noexcept = default;
    XmlNode(const XmlNode& other) noexcept;
    XmlNode(XmlNode&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    XmlNode& operator=(const XmlNode& other) noexcept;
    XmlNode& operator=(XmlNode&& other) noexcept;
    ~XmlNode();

    // True for a node, false for none.
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Identity: two references to the same node record are equal.
    friend bool operator==(const XmlNode&, const XmlNode&) noexcept = default;

    // The node's kind, set at creation.
    XmlNodeKind kind() const;

    // Element: the element name. The view stays valid while the node lives.
    std::string_view tag() const;

    // Every kind but xnElement: the character content (AssertionDefect "`n.k != xnElement`").
    // The view stays valid while the node lives.
    std::string_view text() const;

    // The number of children; 0 for every node that is not an element.
    std::int64_t len() const;

    // Element: a new reference to the child at index (0-based); IndexDefect
    // "index I not in 0 .. H" outside 0 .. len() - 1.
    XmlNode operator[](std::int64_t index) const;

    // Element: the children in document order, without taking references. The view is valid
    // until the next add() to this node or its release.
    std::span<const XmlNode> children() const;

    // Father is an element ("`father.k == xnElement`"): appends the son's reference.
    void add(XmlNode son);

    // Element: the attribute table, or none when none was assigned. A new reference.
    StringTable attrs() const;

    // Element: the attribute table, or none, without taking a reference. Valid while the node
    // holds it.
    const StringTable& attrsView() const;

    // Element (`attrs=`): stores the table (or none) as the node's attribute table.
    void setAttrs(StringTable table);

    // The number kept for the tree's user; 0 at creation.
    std::int64_t clientData() const;

    // `clientData=`: stores the number.
    void setClientData(std::int64_t value);

    // References held on the node (0 for none); for tests.
    std::int64_t useCount() const noexcept;

private:
    friend class XmlNodeObj;
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;
    explicit XmlNode(XmlNodeObj* obj) noexcept : obj_(obj) {}

    const XmlNodeObj& obj() const;
    XmlNodeObj& obj();

    XmlNodeObj* obj_ = nullptr;
};

// A new node of the kind with empty texts, no children, no attribute table, clientData 0;
// one reference, owned by the caller.
XmlNode newXmlNode(XmlNodeKind kind);

// A new xnElement node named tag, without children or attribute table.
XmlNode newElement(std::string tag);

// A new xnText, xnComment or xnCData node holding the text (moved in).
XmlNode newText(std::string text);
XmlNode newComment(std::string text);
XmlNode newCData(std::string text);

// A new node of a kind other than xnElement holding a copy of text in its own block.
XmlNode newTextNode(XmlNodeKind kind, std::string_view text);

// Registers a name that elements can share instead of each holding a copy; the bytes must stay
// valid for the rest of the program (a literal or a static table). Gives the name's number,
// 1 to 255, the same number again for a name registered before, or 0 once 255 names are
// registered. Not for use by two threads at once.
std::uint8_t internName(std::string_view name);

// A new element whose name is the registered name of that number (1 to 255), or a copy of tag,
// with the attribute table (or none) and the children moved out of the span (which are left
// none), in one block with room for exactly those children.
XmlNode newElement(std::uint8_t internedName, StringTable attrs, std::span<XmlNode> children);
XmlNode newElement(std::string_view tag, StringTable attrs, std::span<XmlNode> children);

// The matching descendants of node in depth-first pre-order, document order, the node itself
// excluded and matches searched further. A match is an element whose name equals name byte for
// byte or, with ignoreCase, after folding "A".."Z" in both. Empty for a node that is not an
// element, and for none. Walks with an explicit stack: any depth.
std::vector<XmlNode> findAll(const XmlNode& node, std::string_view name, bool ignoreCase = false);

// As above, appending the matches to result and keeping what it held.
void findAll(const XmlNode& node, std::string_view name, std::vector<XmlNode>& result,
             bool ignoreCase = false);

// ---------------------------------------------------------------------------------------------
// The node record. Only the accessors of XmlNode read it; it is here so that they inline.
//
// Every record is one block from tree::pool. Its 8-byte head is followed by the kind's arm:
// - text kinds: the length and the bytes of the text, or (a text handed over as a std::string
//   too long to be stored in place) the string itself, whose buffer the node then keeps;
// - xnElement: child count and capacity, the child array, the attribute table; then, unless
//   the name is a registered one, its length and bytes; then the children made with the node.
//   Children added beyond those go to an array of their own.

// The record's common head.
class XmlNodeObj {
public:
    XmlNodeObj(const XmlNodeObj&) = delete;
    XmlNodeObj& operator=(const XmlNodeObj&) = delete;

    XmlNodeKind k;

protected:
    explicit XmlNodeObj(XmlNodeKind kind) noexcept : k(kind) {}
    ~XmlNodeObj() = default;

    enum Flags : std::uint8_t {
        wideClient = 1,   // clientData does not fit in client_: it is in a side table
        ownString = 2,    // text kinds: the text is a std::string after the head
        externalKids = 4, // xnElement: the children are in an array of their own
    };

private:
    friend class XmlNode;
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    // The variant's field checks: a FieldDefect naming the field when the kind lacks it.
    XmlTextObj& textArm(const char* field);
    const XmlTextObj& textArm(const char* field) const;
    XmlElementObj& elementArm(const char* field);
    const XmlElementObj& elementArm(const char* field) const;

    std::int64_t wideClientData() const noexcept;
    void setWideClientData(std::int64_t value);

protected:
    std::uint8_t nameNumber_ = 0; // xnElement: the registered name's number; 0: own copy
    std::uint8_t flags_ = 0;
    std::int8_t client_ = 0; // clientData, unless wideClientData
    std::uint32_t refCount_ = 1;
};

static_assert(sizeof(XmlNodeObj) == 8);

class XmlTextObj final : public XmlNodeObj {
public:
    explicit XmlTextObj(XmlNodeKind kind) noexcept : XmlNodeObj(kind) {}

    std::string_view text() const noexcept {
        if ((flags_ & ownString) != 0) [[unlikely]]
            return *ownText();
        return {reinterpret_cast<const char*>(this + 1), length_};
    }

private:
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    // Where a text kept as a std::string lies in the block: past the record, aligned for it.
    static constexpr std::size_t ownStringOffset = 16;

    const std::string* ownText() const noexcept {
        static_assert(ownStringOffset >= sizeof(XmlTextObj) &&
                      ownStringOffset % alignof(std::string) == 0);
        return reinterpret_cast<const std::string*>(reinterpret_cast<const char*>(this) +
                                                    ownStringOffset);
    }

    std::uint32_t length_ = 0; // the bytes follow the record
};

static_assert(sizeof(XmlTextObj) == 12);

// The names registered with internName, by number.
extern std::string_view internedNames[256];

class XmlElementObj final : public XmlNodeObj {
public:
    XmlElementObj() noexcept : XmlNodeObj(xnElement), fAttr() {}

    std::string_view tag() const noexcept {
        if (nameNumber_ != 0)
            return internedNames[nameNumber_];
        const char* own = reinterpret_cast<const char*>(this + 1);
        std::uint32_t length;
        __builtin_memcpy(&length, own, sizeof length);
        return {own + sizeof length, length};
    }

    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    XmlNode* kids = nullptr;
    union {
        StringTable fAttr;
        XmlElementObj* nextDead; // links elements awaiting release, once fAttr is gone
    };

private:
    friend struct NodeAccess;
    friend class XmlNode;
    friend void releaseNodes(XmlNodeObj* first) noexcept;
    void addSlow(XmlNode son);
};

static_assert(sizeof(XmlElementObj) == 32);

// Raises the AssertionDefect of a failed kind check: "file(line, column) `condition` Got kind".
[[noreturn]] void raiseKindDefect(const char* condition, XmlNodeKind got,
                                  std::source_location where = std::source_location::current());
// Raises the AssertionDefect "`n != nil`" for an accessor applied to none.
[[noreturn]] void raiseNilDefect(std::source_location where = std::source_location::current());
// Raises the FieldDefect for field of a node of the given kind.
[[noreturn]] void raiseNodeFieldDefect(const char* field, XmlNodeKind kind);

// Frees a node whose count has reached 0, and every node that it held the last reference to,
// without recursion.
void releaseNodes(XmlNodeObj* first) noexcept;

inline XmlNode::XmlNode(const XmlNode& other) noexcept : obj_(other.obj_) {
    if (obj_ != nullptr)
        ++obj_->refCount_;
}

inline XmlNode& XmlNode::operator=(const XmlNode& other) noexcept {
    XmlNode copy(other);
    std::swap(obj_, copy.obj_);
    return *this;
}

inline XmlNode& XmlNode::operator=(XmlNode&& other) noexcept {
    XmlNode moved(std::move(other));
    std::swap(obj_, moved.obj_);
    return *this;
}

inline XmlNode::~XmlNode() {
    if (obj_ != nullptr && --obj_->refCount_ == 0)
        releaseNodes(obj_);
}

inline XmlTextObj& XmlNodeObj::textArm(const char* field) {
    if (k == xnElement) [[unlikely]]
        raiseNodeFieldDefect(field, k);
    return static_cast<XmlTextObj&>(*this);
}

inline const XmlTextObj& XmlNodeObj::textArm(const char* field) const {
    if (k == xnElement) [[unlikely]]
        raiseNodeFieldDefect(field, k);
    return static_cast<const XmlTextObj&>(*this);
}

inline XmlElementObj& XmlNodeObj::elementArm(const char* field) {
    if (k != xnElement) [[unlikely]]
        raiseNodeFieldDefect(field, k);
    return static_cast<XmlElementObj&>(*this);
}

inline const XmlElementObj& XmlNodeObj::elementArm(const char* field) const {
    if (k != xnElement) [[unlikely]]
        raiseNodeFieldDefect(field, k);
    return static_cast<const XmlElementObj&>(*this);
}

inline const XmlNodeObj& XmlNode::obj() const {
    if (obj_ == nullptr) [[unlikely]]
        raiseNilDefect();
    return *obj_;
}

inline XmlNodeObj& XmlNode::obj() {
    if (obj_ == nullptr) [[unlikely]]
        raiseNilDefect();
    return *obj_;
}

inline XmlNodeKind XmlNode::kind() const {
    return obj().k;
}

inline std::string_view XmlNode::tag() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("fTag").tag();
}

inline std::string_view XmlNode::text() const {
    const XmlNodeObj& n = obj();
    if (n.k == xnElement) [[unlikely]]
        raiseKindDefect("n.k != xnElement", n.k);
    return n.textArm("fText").text();
}

inline std::int64_t XmlNode::len() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement)
        return 0;
    return static_cast<std::int64_t>(n.elementArm("s").count);
}

inline std::span<const XmlNode> XmlNode::children() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    const XmlElementObj& e = n.elementArm("s");
    return {e.kids, e.count};
}

inline XmlNode XmlNode::operator[](std::int64_t index) const {
    std::span<const XmlNode> s = children();
    base::checkIndex(index, static_cast<std::int64_t>(s.size()));
    return s[static_cast<std::size_t>(index)];
}

inline void XmlNode::add(XmlNode son) {
    XmlNodeObj& father = obj();
    if (father.k != xnElement) [[unlikely]]
        raiseKindDefect("father.k == xnElement", father.k);
    XmlElementObj& e = father.elementArm("s");
    if (e.count == e.capacity) [[unlikely]] {
        e.addSlow(std::move(son));
        return;
    }
    new (e.kids + e.count) XmlNode(std::move(son));
    ++e.count;
}

inline const StringTable& XmlNode::attrsView() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("fAttr").fAttr;
}

inline StringTable XmlNode::attrs() const {
    return attrsView();
}

inline void XmlNode::setAttrs(StringTable table) {
    XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    n.elementArm("fAttr").fAttr = std::move(table);
}

inline std::int64_t XmlNode::clientData() const {
    const XmlNodeObj& n = obj();
    if ((n.flags_ & XmlNodeObj::wideClient) != 0) [[unlikely]]
        return n.wideClientData();
    return n.client_;
}

inline void XmlNode::setClientData(std::int64_t value) {
    XmlNodeObj& n = obj();
    if (value >= -128 && value <= 127 && (n.flags_ & XmlNodeObj::wideClient) == 0) {
        n.client_ = static_cast<std::int8_t>(value);
        return;
    }
    n.setWideClientData(value);
}

inline std::int64_t XmlNode::useCount() const noexcept {
    return obj_ == nullptr ? 0 : static_cast<std::int64_t>(obj_->refCount_);
}

} // namespace scraper::tree
