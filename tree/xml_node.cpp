/*
 * Creates nodes, searches below them, frees them and words the failures of the inline accessors. A
 * constructor function picks the record type that fits the kind and hands the record's first
 * reference to the XmlNode it returns. When the last reference goes, the handle's destructor
 * passes the record to releaseNodes(), which trusts k to tell which type to delete.
 */
#include "tree/xml_node.h"

#include "base/checks.h"
#include "base/frame.h"

#include <string>

namespace tree {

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
    // Reached only for a value outside the enumerators.
    return "?";
}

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

// The constructors' way into the handle.
struct NodeAccess {
    // Takes no further reference: a new record already counts 1, and that one belongs to the
    // returned handle.
    static XmlNode adopt(XmlNodeObj* obj) noexcept { return XmlNode(obj); }
};

void releaseNodes(XmlNodeObj* first) noexcept {
    // The nodes to free form a list through nextDead_. Freeing a node hands each child whose
    // last reference it held to the list instead of to the child's destructor, so the
    // machine stack stays flat whatever the depth.
    XmlNodeObj* pending = first;
    while (pending != nullptr) {
        XmlNodeObj* node = pending;
        // Read before the node is deleted below. The link shares its storage with clientData_, so
        // it may be written only once the count is 0.
        pending = node->nextDead_;
        if (node->k == xnElement) {
            auto* element = static_cast<XmlElementObj*>(node);
            for (XmlNode& child : element->s) {
                // Emptying the handle makes its destructor do nothing when the child vector is
                // destroyed; otherwise the reference would be dropped twice. A child still
                // referenced elsewhere just loses one count and lives on.
                XmlNodeObj* c = std::exchange(child.obj_, nullptr);
                if (c != nullptr && --c->refCount_ == 0) {
                    c->nextDead_ = pending;
                    pending = c;
                }
            }
            // Deleted through its real type, because the base class destructor is protected and
            // not virtual.
            delete element;
        } else {
            delete static_cast<XmlTextObj*>(node);
        }
    }
}

XmlNode newXmlNode(XmlNodeKind kind) {
    // The kind and the record type must agree, since the accessors cast by k.
    if (kind == xnElement)
        return NodeAccess::adopt(new XmlElementObj());
    return NodeAccess::adopt(new XmlTextObj(kind));
}

XmlNode newElement(std::string tag) {
    auto* element = new XmlElementObj();
    element->fTag = std::move(tag);
    return NodeAccess::adopt(element);
}

namespace {

// The kind must not be xnElement, because the record made here has no tag or children.
XmlNode newTextKind(XmlNodeKind kind, std::string text) {
    auto* node = new XmlTextObj(kind);
    node->fText = std::move(text);
    return NodeAccess::adopt(node);
}

// Folds only the ASCII letters, by adding 32 ('A' 65 becomes 'a' 97); other bytes must be equal as
// they stand.
bool equalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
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
    // None is tested first because kind() raises on it.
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
        // The position moves on before anything is pushed: push_back may move the stack's storage
        // and leave level dangling. child stays valid, as it refers into the tree.
        const XmlNode& child = *level.next++;
        if (!child || child.kind() != xnElement)
            continue;
        const std::string& tag = child.tag();
        // The match is recorded before its children are stacked, which gives pre-order, and the
        // descent below happens whether it matched or not.
        if (ignoreCase ? equalIgnoreCase(tag, name) : std::string_view(tag) == name)
            result.push_back(child);
        std::span<const XmlNode> grand = child.children();
        if (!grand.empty())
            stack.push_back({grand.data(), grand.data() + grand.size()});
    }
}

} // namespace tree
