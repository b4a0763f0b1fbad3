// SPDX-License-Identifier: Apache-2.0
// The storage of the element tree's nodes. Not part of the interface: programs using the tree
// need not read it, and it may change in any release. It is a header only so that the hot
// accessors of XmlNode (scraper/tree/xml_node.h, which includes it) inline.
//
// Every node is one block from tree::pool: an 8-byte head (XmlNodeObj) followed by its kind's
// arm.
// - Text kinds (XmlTextObj): the text's length, then its bytes right after the record; or, for a
//   text handed over as a std::string too long to be stored in place, the string itself at
//   ownStringOffset, whose heap buffer the node then keeps; or, for a text that lies in a page
//   the node holds (SharedPage), a PageRef there: the page's record and the text's place in it.
// - xnElement (XmlElementObj): child count and capacity, the child array, the attribute table;
//   then, unless the name is a registered one, the name's 4-byte length and its bytes, padded to
//   8; then room for the children the node was made with. Children added beyond that room move
//   to an array of their own, and the element's flag says so.
//
// Attribute tables keep their storage entirely in string_table.cpp: the handle StringTable is a
// pointer to it and nothing more.
#pragma once

#include "scraper/base/export.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node_kind.h"

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace scraper::tree {
class XmlNode;
} // namespace scraper::tree

namespace scraper::tree::detail {

class XmlTextObj;
struct SharedPageObj; // the record behind a SharedPage, in node_pool.h
struct NodeAccess;    // the constructors and the release, in xml_node.cpp
class XmlElementObj;

// The record's common head.
class SCRAPER_API XmlNodeObj {
public:
    XmlNodeObj(const XmlNodeObj&) = delete;
    XmlNodeObj& operator=(const XmlNodeObj&) = delete;

    XmlNodeKind k;

protected:
    explicit XmlNodeObj(XmlNodeKind kind) noexcept : k(kind) {}
    ~XmlNodeObj() = default;

    enum Flags : std::uint8_t {
        wideClient = 1,   // clientData does not fit in client_: it is in a side table
        ownString = 2,    // text kinds: the text is a std::string at ownStringOffset
        externalKids = 4, // xnElement: the children are in an array of their own
        pageText = 8,     // text kinds: the text lies in a held page, a PageRef at ownStringOffset
    };

private:
    friend class tree::XmlNode;
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    // The variant's field checks: a FieldDefect naming the field when the kind lacks it. field
    // is the name the defect's message gives: "fText" for the text, "fTag" for the element
    // name, "s" for the children and "fAttr" for the attribute table.
    XmlTextObj& textArm(const char* field);
    const XmlTextObj& textArm(const char* field) const;
    XmlElementObj& elementArm(const char* field);
    const XmlElementObj& elementArm(const char* field) const;

    std::int64_t wideClientData() const noexcept;
    void setWideClientData(std::int64_t value);

protected:
    std::uint8_t nameNumber_ = 0; // xnElement: the registered name's number; 0: own copy
    std::uint8_t flags_ = 0;
    std::int8_t client_ = 0; // clientData, unless wideClient
    std::uint32_t refCount_ = 1;
};

static_assert(sizeof(XmlNodeObj) == 8);

class SCRAPER_API XmlTextObj final : public XmlNodeObj {
public:
    explicit XmlTextObj(XmlNodeKind kind) noexcept : XmlNodeObj(kind) {}

    std::string_view text() const noexcept {
        if ((flags_ & (ownString | pageText)) != 0) [[unlikely]]
            return outOfLine();
        return {inlineBytes(), length_};
    }

    // Where the bytes of a text stored in place begin: right after the record.
    static constexpr std::size_t inlineBytesOffset = 12;
    // Where a text kept as a std::string lies: past the record, aligned for the string.
    static constexpr std::size_t ownStringOffset = (inlineBytesOffset + alignof(std::string) - 1) /
                                                   alignof(std::string) * alignof(std::string);

private:
    friend struct NodeAccess;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    const char* inlineBytes() const noexcept {
        return reinterpret_cast<const char*>(this) + inlineBytesOffset;
    }
    char* inlineBytes() noexcept { return reinterpret_cast<char*>(this) + inlineBytesOffset; }

    const std::string* ownText() const noexcept {
        return reinterpret_cast<const std::string*>(reinterpret_cast<const char*>(this) +
                                                    ownStringOffset);
    }

    // A text kept in a page: the page's record, whose count the node holds one of, and where.
    struct PageRef {
        SharedPageObj* page;
        const char* data;
        std::size_t size;
    };
    const PageRef* pageRef() const noexcept {
        return reinterpret_cast<const PageRef*>(reinterpret_cast<const char*>(this) +
                                                ownStringOffset);
    }

    std::string_view outOfLine() const noexcept {
        if ((flags_ & ownString) != 0)
            return *ownText();
        return {pageRef()->data, pageRef()->size};
    }

    std::uint32_t length_ = 0; // of the bytes stored in place
};

static_assert(sizeof(XmlTextObj) == XmlTextObj::inlineBytesOffset);

// The names registered with internName, by number; entry 0 stays empty.
extern SCRAPER_API std::string_view internedNames[256];

class SCRAPER_API XmlElementObj final : public XmlNodeObj {
public:
    XmlElementObj() noexcept : XmlNodeObj(xnElement), fAttr() {}

    std::string_view tag() const noexcept {
        if (nameNumber_ != 0)
            return internedNames[nameNumber_];
        const char* own = ownName();
        std::uint32_t length;
        __builtin_memcpy(&length, own, sizeof length);
        return {own + ownNameLengthBytes, length};
    }

    std::uint32_t count = 0;    // children held
    std::uint32_t capacity = 0; // children kids has room for
    XmlNode* kids = nullptr;    // in the block (see ownNameOffset) or in an array of their own
    union {
        StringTable fAttr;
        XmlElementObj* nextDead; // links elements awaiting release, once fAttr is gone
    };

    // An element's own name: its length in ownNameLengthBytes bytes, then its bytes, right after
    // the record; the children made with the node follow, at a multiple of 8.
    static constexpr std::size_t ownNameOffset = 32;
    static constexpr std::size_t ownNameLengthBytes = sizeof(std::uint32_t);

private:
    friend struct NodeAccess;
    friend class tree::XmlNode;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    const char* ownName() const noexcept {
        return reinterpret_cast<const char*>(this) + ownNameOffset;
    }
    char* ownName() noexcept { return reinterpret_cast<char*>(this) + ownNameOffset; }

    void addSlow(XmlNode son);
};

static_assert(sizeof(XmlElementObj) == XmlElementObj::ownNameOffset);

// Raises the AssertionDefect of a failed kind check: "file(line, column) `condition` Got kind".
[[noreturn]] SCRAPER_API void
raiseKindDefect(const char* condition, XmlNodeKind got,
                std::source_location where = std::source_location::current());
// Raises the AssertionDefect "`n != nil`" for an accessor applied to none.
[[noreturn]] SCRAPER_API void
raiseNilDefect(std::source_location where = std::source_location::current());
// Raises the FieldDefect for field of a node of the given kind.
[[noreturn]] SCRAPER_API void raiseNodeFieldDefect(const char* field, XmlNodeKind kind);

// Frees a node whose count has reached 0, and every node that it held the last reference to,
// without recursion.
SCRAPER_API void releaseNodes(XmlNodeObj* first) noexcept;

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

} // namespace scraper::tree::detail
