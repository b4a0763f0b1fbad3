// The element tree: nodes of six kinds shared through the counted reference XmlNode,
// their constructors and checked accessors, and the descendant search findAll.
//
// Ownership: a parent's child sequence holds one reference to each child; nothing points back
// to a parent, so a tree is acyclic and releasing the root's last reference releases the whole
// tree. The release walks with an explicit list, never by nested destructors, so a tree of any
// depth is released without deep recursion. Reference counts are plain integers: one thread.
#pragma once

#include "base/checks.h"
#include "tree/string_table.h"

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tree {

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

    // Element: the element name. The reference stays valid while the node lives.
    const std::string& tag() const;

    // Every kind but xnElement: the character content (AssertionDefect "`n.k != xnElement`").
    const std::string& text() const;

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

// A new xnElement node named tag (moved in), without children or attribute table.
XmlNode newElement(std::string tag);

// A new xnText, xnComment or xnCData node holding the text (moved in).
XmlNode newText(std::string text);
XmlNode newComment(std::string text);
XmlNode newCData(std::string text);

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

// The record's common head. The variant arm follows it in the same heap block: XmlTextObj for
// every kind but xnElement, XmlElementObj for xnElement.
class XmlNodeObj {
public:
    XmlNodeObj(const XmlNodeObj&) = delete;
    XmlNodeObj& operator=(const XmlNodeObj&) = delete;

    XmlNodeKind k;

protected:
    explicit XmlNodeObj(XmlNodeKind kind) noexcept : k(kind) {}
    ~XmlNodeObj() = default;

private:
    friend class XmlNode;
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    // The variant's field checks: a FieldDefect naming the field when the kind lacks it.
    XmlTextObj& textArm(const char* field);
    const XmlTextObj& textArm(const char* field) const;
    XmlElementObj& elementArm(const char* field);
    const XmlElementObj& elementArm(const char* field) const;

    std::uint32_t refCount_ = 1;
    union {
        std::int64_t clientData_ = 0;
        XmlNodeObj* nextDead_; // links nodes awaiting release; used only once the count is 0
    };
};

class XmlTextObj final : public XmlNodeObj {
public:
    explicit XmlTextObj(XmlNodeKind kind) noexcept : XmlNodeObj(kind) {}
    std::string fText;
};

class XmlElementObj final : public XmlNodeObj {
public:
    XmlElementObj() noexcept : XmlNodeObj(xnElement) {}
    std::string fTag;
    std::vector<XmlNode> s;
    StringTable fAttr;
};

// Raises the AssertionDefect of a failed kind check: "file(line, column) `condition` Got kind".
[[noreturn]] void raiseKindDefect(const char* condition, XmlNodeKind got,
                                  std::source_location where = std::source_location::current());
// Raises the AssertionDefect "`n != nil`" for an accessor applied to none.
[[noreturn]] void raiseNilDefect(std::source_location where = std::source_location::current());
// Raises the FieldDefect for field of a node of the given kind.
[[noreturn]] void raiseNodeFieldDefect(const char* field, XmlNodeKind kind);

// Frees the nodes of a release list linked through nextDead_, and every node that they held the
// last reference to, without recursion.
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
    if (obj_ != nullptr && --obj_->refCount_ == 0) {
        obj_->nextDead_ = nullptr;
        releaseNodes(obj_);
    }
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

inline const std::string& XmlNode::tag() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("fTag").fTag;
}

inline const std::string& XmlNode::text() const {
    const XmlNodeObj& n = obj();
    if (n.k == xnElement) [[unlikely]]
        raiseKindDefect("n.k != xnElement", n.k);
    return n.textArm("fText").fText;
}

inline std::int64_t XmlNode::len() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement)
        return 0;
    return static_cast<std::int64_t>(n.elementArm("s").s.size());
}

inline std::span<const XmlNode> XmlNode::children() const {
    const XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("s").s;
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
    father.elementArm("s").s.push_back(std::move(son));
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
    return obj().clientData_;
}

inline void XmlNode::setClientData(std::int64_t value) {
    obj().clientData_ = value;
}

inline std::int64_t XmlNode::useCount() const noexcept {
    return obj_ == nullptr ? 0 : static_cast<std::int64_t>(obj_->refCount_);
}

} // namespace tree
