// SPDX-License-Identifier: Apache-2.0
// The element tree: nodes of six kinds shared through the counted reference XmlNode, their
// constructors and checked accessors, attribute lookup by name, and the descendant search
// findAll.
//
// Ownership: a parent's child sequence holds one reference to each child; nothing points back
// to a parent, so a tree is acyclic and releasing the root's last reference releases the whole
// tree. The release walks with an explicit list, never by nested destructors, so a tree of any
// depth is released without deep recursion.
//
// Threads: each thread takes nodes from a pool of its own, and a tree may be released on any
// thread: its blocks go back to the pools of the threads that made them, whether those threads
// still run or have ended. A tree built on one thread may be used on another when it is handed
// over whole (the giving thread keeps no reference it uses again) through something that
// orders the two threads, such as a std::future, a joined thread or a mutex. Nodes of one tree
// must not be used from two threads at once: reference counts, of nodes and of attribute
// tables, are plain integers, not atomics, so taking or dropping references (copying an
// XmlNode, findAll, operator[], attrs(), a release) on two threads at the same time is a data
// race. The one exception: accessors that take no reference and change nothing (kind, tag,
// text, len, children, attrsView, attribute, attributeIgnoringCase, clientData) may run on
// several threads at once while no thread changes the tree or its counts. Nodes and tables that
// reference one another count as one tree here.
//
// The node kinds, XmlNodeKind and kindName, are in xml_node_kind.h; the node storage, which no
// user needs, is in xml_node_detail.h.
//
// Texts are bytes: names, texts and attribute values may hold any byte, zero bytes included;
// nothing checks or converts an encoding, and case folding touches "A".."Z" only.
//
// Failures: misuse raises the defects named below (base::Error with kind AssertionDefect or
// IndexDefect; the message starts "file(line, column) "); an element name or child count past
// 2^32 - 1 raises an OverflowDefect; running out of memory throws std::bad_alloc. The tree's own
// operations raise nothing else.
#pragma once

#include "scraper/base/checks.h"
#include "scraper/base/export.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node_detail.h"
#include "scraper/tree/xml_node_kind.h"

#include <cstdint>
#include <new>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scraper::tree {

class SharedPage; // page.h

// A counted shared reference to a node, or none (the default). Copying takes a reference and
// costs an increment; the last release frees the node, its texts, its children (when no other
// reference holds them) and its reference to the attribute table.
//
// The accessors marked "element" raise an AssertionDefect whose message ends in
// "`n.k == xnElement` Got <kind name>" when applied to another kind. Every accessor applied to
// none raises an AssertionDefect "`n != nil`". Views that accessors give point into the node
// (or its table) and stay valid as each one says; copy them to keep them longer.
class SCRAPER_API XmlNode {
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

    // Element: stores the table (or none) as the node's attribute table.
    void setAttrs(StringTable table);

    // Element: the value of the attribute called name, or nullopt when the element has none of
    // that name or no attribute table at all; an attribute written with an empty value gives
    // an empty view, not nullopt. Names are matched byte for byte, as the table matches
    // them, so "HREF" does not find "href". The view stays
    // valid until the table changes or the node lets it go.
    std::optional<std::string_view> attribute(std::string_view name) const;

    // Element: as attribute(), with "A".."Z" folded in both names, so "href" finds "HREF" and
    // "Href". When names differing only in case are all present, the one equal byte for byte
    // wins, else the first in the table's iteration order. One walk over the attributes.
    std::optional<std::string_view> attributeIgnoringCase(std::string_view name) const;

    // The number kept for the tree's user; 0 at creation.
    std::int64_t clientData() const;

    // Stores the number that clientData() gives.
    void setClientData(std::int64_t value);

    // References held on the node (0 for none); for tests.
    std::int64_t useCount() const noexcept;

private:
    friend class detail::XmlNodeObj;
    friend void abandonAtExit(XmlNode&& node) noexcept;
    friend struct detail::NodeAccess;
    friend void detail::releaseNodes(detail::XmlNodeObj* first) noexcept;
    explicit XmlNode(detail::XmlNodeObj* obj) noexcept : obj_(obj) {}

    const detail::XmlNodeObj& obj() const;
    detail::XmlNodeObj& obj();

    detail::XmlNodeObj* obj_ = nullptr;
};

// A new node of the kind with empty texts, no children, no attribute table, clientData 0;
// one reference, owned by the caller.
SCRAPER_API XmlNode newXmlNode(XmlNodeKind kind);

// A new xnElement node named tag, without children or attribute table.
SCRAPER_API XmlNode newElement(std::string tag);

// A new xnText, xnComment or xnCData node holding the text (moved in).
SCRAPER_API XmlNode newText(std::string text);
SCRAPER_API XmlNode newComment(std::string text);
SCRAPER_API XmlNode newCData(std::string text);

// A new node of a kind other than xnElement (AssertionDefect "`kind != xnElement`") holding a
// copy of text in its own block.
SCRAPER_API XmlNode newTextNode(XmlNodeKind kind, std::string_view text);

// A new node of a kind other than xnElement (AssertionDefect "`kind != xnElement`") whose text
// is text, which must lie inside page's bytes (AssertionDefect "`text in page`"): the node
// refers to those bytes and holds the page instead of copying them, which saves a copy of a
// long text.
SCRAPER_API XmlNode newTextNode(XmlNodeKind kind, const SharedPage& page, std::string_view text);

// Registers a name that elements can share instead of each holding a copy; the bytes must stay
// valid for the rest of the program (a literal or a static table). Gives the name's number,
// 1 to 255, the same number again for a name registered before, or 0 once 255 names are
// registered. Safe on several threads at once, also while others build and read trees: a number
// is given only once its name is in place, and a registered name never changes.
SCRAPER_API std::uint8_t internName(std::string_view name);

// As internName, for bytes that need not outlive the call: a name registered now is copied into
// storage the registry keeps for the rest of the program.
SCRAPER_API std::uint8_t internNameCopy(std::string_view name);

// A new element whose name is the registered name of that number (1 to 255; AssertionDefect
// for a number not registered), or a copy of tag, with the attribute table (or none) and the
// children moved out of the span (which are left none), in one block with room for exactly
// those children.
SCRAPER_API XmlNode newElement(std::uint8_t internedName, StringTable attrs,
                               std::span<XmlNode> children);
SCRAPER_API XmlNode newElement(std::string_view tag, StringTable attrs,
                               std::span<XmlNode> children);

// The matching descendants of node in depth-first pre-order, document order, the node itself
// excluded and matches searched further; each a new reference. The search leaves out the node
// it starts from: when a page is one lone <a> element, that element is the root parseHtml
// gives, and findAll(root, "a") is empty. A match is an element whose name equals name byte for
// byte or, with ignoreCase, after folding "A".."Z" in both. Empty for a node that is not an
// element, and for none. Walks with an explicit stack: any depth.
SCRAPER_API std::vector<XmlNode> findAll(const XmlNode& node, std::string_view name,
                                         bool ignoreCase = false);

// As above, appending the matches to result and keeping what it held.
SCRAPER_API void findAll(const XmlNode& node, std::string_view name, std::vector<XmlNode>& result,
                         bool ignoreCase = false);

// For a program about to exit, whose end gives all its memory back at once: lets go of node
// without releasing the tree behind it, which saves a walk over every node. Nothing may use the
// tree afterwards, and the pools it came from keep their chunks until the process ends. Under
// AddressSanitizer the tree is released as usual, so that leak checks still see every block.
void abandonAtExit(XmlNode&& node) noexcept;

// ---- Inline definitions ---------------------------------------------------------------------
// The reader, the search and the printer call these for every node, so they inline; they read
// the node storage, which lives apart in xml_node_detail.h.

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
        detail::releaseNodes(obj_);
}

inline const detail::XmlNodeObj& XmlNode::obj() const {
    if (obj_ == nullptr) [[unlikely]]
        detail::raiseNilDefect();
    return *obj_;
}

inline detail::XmlNodeObj& XmlNode::obj() {
    if (obj_ == nullptr) [[unlikely]]
        detail::raiseNilDefect();
    return *obj_;
}

inline XmlNodeKind XmlNode::kind() const {
    return obj().k;
}

inline std::string_view XmlNode::tag() const {
    const detail::XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        detail::raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("fTag").tag();
}

inline std::string_view XmlNode::text() const {
    const detail::XmlNodeObj& n = obj();
    if (n.k == xnElement) [[unlikely]]
        detail::raiseKindDefect("n.k != xnElement", n.k);
    return n.textArm("fText").text();
}

inline std::int64_t XmlNode::len() const {
    const detail::XmlNodeObj& n = obj();
    if (n.k != xnElement)
        return 0;
    return static_cast<std::int64_t>(n.elementArm("s").count());
}

inline std::span<const XmlNode> XmlNode::children() const {
    const detail::XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        detail::raiseKindDefect("n.k == xnElement", n.k);
    const detail::XmlElementObj::Kids kids = n.elementArm("s").kidsAndCount();
    return {kids.first, kids.count};
}

inline XmlNode XmlNode::operator[](std::int64_t index) const {
    std::span<const XmlNode> s = children();
    base::checkIndex(index, static_cast<std::int64_t>(s.size()));
    return s[static_cast<std::size_t>(index)];
}

inline void XmlNode::add(XmlNode son) {
    detail::XmlNodeObj& father = obj();
    if (father.k != xnElement) [[unlikely]]
        detail::raiseKindDefect("father.k == xnElement", father.k);
    detail::XmlElementObj& e = father.elementArm("s");
    // A block is made full: only an array of its own has room to add to.
    if ((e.flags_ & detail::XmlElementObj::externalKids) != 0) {
        detail::ExternalKids* array = e.external();
        if (array->count != array->capacity) {
            new (array->kids() + array->count) XmlNode(std::move(son));
            ++array->count;
            return;
        }
    }
    e.addSlow(std::move(son));
}

inline const StringTable& XmlNode::attrsView() const {
    const detail::XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        detail::raiseKindDefect("n.k == xnElement", n.k);
    return n.elementArm("fAttr").table();
}

inline StringTable XmlNode::attrs() const {
    return attrsView();
}

inline void XmlNode::setAttrs(StringTable table) {
    detail::XmlNodeObj& n = obj();
    if (n.k != xnElement) [[unlikely]]
        detail::raiseKindDefect("n.k == xnElement", n.k);
    detail::XmlElementObj& e = n.elementArm("fAttr");
    if ((e.flags_ & detail::XmlElementObj::withTable) != 0) [[likely]] {
        *e.tableField() = std::move(table);
        return;
    }
    e.setLateTable(std::move(table));
}

inline std::optional<std::string_view> XmlNode::attribute(std::string_view name) const {
    const StringTable& table = attrsView();
    if (!table)
        return std::nullopt;
    return table.get(name);
}

inline std::optional<std::string_view> XmlNode::attributeIgnoringCase(std::string_view name) const {
    const StringTable& table = attrsView();
    if (!table)
        return std::nullopt;
    return table.getIgnoringCase(name);
}

inline std::int64_t XmlNode::clientData() const {
    const detail::XmlNodeObj& n = obj();
    if ((n.flags_ & detail::XmlNodeObj::wideClient) != 0) [[unlikely]]
        return n.wideClientData();
    return n.client_;
}

inline void XmlNode::setClientData(std::int64_t value) {
    detail::XmlNodeObj& n = obj();
    if (value >= -128 && value <= 127 && (n.flags_ & detail::XmlNodeObj::wideClient) == 0) {
        n.client_ = static_cast<std::int8_t>(value);
        return;
    }
    n.setWideClientData(value);
}

inline std::int64_t XmlNode::useCount() const noexcept {
    return obj_ == nullptr ? 0 : static_cast<std::int64_t>(obj_->refCount_);
}

} // namespace scraper::tree
