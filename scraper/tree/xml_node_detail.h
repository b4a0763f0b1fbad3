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
// - xnElement (XmlElementObj): the attribute table, when the element was made with one; the
//   child count, in a word of its own when it is 15 or more (else in the head's flags); the
//   children the node was made with (room for one when none); then, unless the name is a
//   registered one, the name's 4-byte length and its bytes, padded to 8. So an element of one
//   child and a registered name without attributes takes 16 bytes. Children added beyond that
//   room move to an array of their own (ExternalKids), which the first child slot then points
//   to, and the element's flag says so. A table set on an element made without one is kept in
//   a side table, as a wide clientData is.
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
struct NodeAccess; // the constructors and the release, in xml_node.cpp
struct PageRef;    // what a node referring to a page keeps, in page_ref.h
class XmlElementObj;

// The record's common head.
class SCRAPER_API XmlNodeObj {
public:
    XmlNodeObj(const XmlNodeObj&) = delete;
    XmlNodeObj& operator=(const XmlNodeObj&) = delete;

    XmlNodeKind k;

    // The flags of every kind; each kind's own (XmlTextObj::TextFlags, XmlElementObj::
    // ElementFlags) take other bits.
    enum NodeFlags : std::uint8_t {
        wideClient = 1, // clientData does not fit in client_: it is in a side table
    };

protected:
    explicit XmlNodeObj(XmlNodeKind kind) noexcept : k(kind) {}
    ~XmlNodeObj() = default;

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

    enum TextFlags : std::uint8_t {
        ownString = 2, // the text is a std::string at ownStringOffset
        pageText = 4,  // the text lies in a held page, a PageRef at ownStringOffset
    };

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

    const PageRef* pageRef() const noexcept {
        return reinterpret_cast<const PageRef*>(reinterpret_cast<const char*>(this) +
                                                ownStringOffset);
    }

    std::string_view outOfLine() const noexcept {
        if ((flags_ & ownString) != 0)
            return *ownText();
        return referredText();
    }
    // The text of a node that refers to a page (xml_node.cpp).
    std::string_view referredText() const noexcept;

    std::uint32_t length_ = 0; // of the bytes stored in place
};

static_assert(sizeof(XmlTextObj) == XmlTextObj::inlineBytesOffset);
static_assert(((XmlTextObj::ownString | XmlTextObj::pageText) & XmlNodeObj::wideClient) == 0);

// The names registered with internName, by number; entry 0 stays empty.
extern SCRAPER_API std::string_view internedNames[256];

// The children of an element that grew out of its block.
struct ExternalKids {
    std::uint32_t count;
    std::uint32_t capacity;

    XmlNode* kids() noexcept { return reinterpret_cast<XmlNode*>(this + 1); }
};

static_assert(sizeof(ExternalKids) == 8);

// The table of an element that has none; every element without one gives this.
extern SCRAPER_API const StringTable noTable;

class SCRAPER_API XmlElementObj final : public XmlNodeObj {
public:
    XmlElementObj() noexcept : XmlNodeObj(xnElement) {}

    enum ElementFlags : std::uint8_t {
        lateTable = 2,    // the attribute table is in a side table
        externalKids = 4, // the children are in an array of their own
        withTable = 8,    // the block holds the attribute table
    };
    // The flags' top four bits hold the count of children the block was made with, or
    // countInWord when that is in a word of its own.
    static constexpr unsigned blockCountShift = 4;
    static constexpr unsigned countInWord = 15;

    std::string_view tag() const noexcept {
        if (nameNumber_ != 0)
            return internedNames[nameNumber_];
        const char* own = bytes() + ownNameOffset();
        std::uint32_t length;
        __builtin_memcpy(&length, own, sizeof length);
        return {own + ownNameLengthBytes, length};
    }

    // The children, as a pointer and a count, decoded from the flags at once.
    struct Kids {
        XmlNode* first;
        std::uint32_t count;
    };
    Kids kidsAndCount() const noexcept {
        const unsigned flags = flags_;
        const char* at = bytes() + headBytes + tableBytes();
        std::uint32_t n = flags >> blockCountShift;
        if (n == countInWord) [[unlikely]] {
            __builtin_memcpy(&n, at, sizeof n);
            at += countWordBytes;
        }
        if ((flags & externalKids) != 0) [[unlikely]] {
            ExternalKids* array;
            __builtin_memcpy(&array, at, sizeof array);
            return {array->kids(), array->count};
        }
        return {reinterpret_cast<XmlNode*>(const_cast<char*>(at)), n};
    }
    std::uint32_t count() const noexcept { return kidsAndCount().count; }
    XmlNode* kids() const noexcept { return kidsAndCount().first; }

    const StringTable& table() const noexcept {
        if ((flags_ & withTable) != 0)
            return *tableField();
        if ((flags_ & lateTable) != 0) [[unlikely]]
            return lateTableOf();
        return noTable;
    }

    // The children the block was made with, and has room for (one more when none).
    std::uint32_t blockCount() const noexcept {
        const unsigned field = flags_ >> blockCountShift;
        if (field != countInWord) [[likely]]
            return field;
        std::uint32_t n;
        __builtin_memcpy(&n, bytes() + headBytes + tableBytes(), sizeof n);
        return n;
    }

    static constexpr std::size_t headBytes = sizeof(XmlNodeObj);
    static constexpr std::size_t ownNameLengthBytes = sizeof(std::uint32_t);
    static constexpr std::size_t countWordBytes = 8;
    static constexpr std::size_t slotBytes = 8;

private:
    friend struct NodeAccess;
    friend class tree::XmlNode;
    friend void releaseNodes(XmlNodeObj* first) noexcept;

    const char* bytes() const noexcept { return reinterpret_cast<const char*>(this); }

    std::size_t tableBytes() const noexcept {
        return (flags_ & withTable) != 0 ? sizeof(StringTable) : 0;
    }
    std::size_t kidsOffset() const noexcept {
        return headBytes + tableBytes() +
               ((flags_ >> blockCountShift) == countInWord ? countWordBytes : 0);
    }
    std::size_t ownNameOffset() const noexcept {
        const std::uint32_t n = blockCount();
        return kidsOffset() + (n == 0 ? 1 : n) * slotBytes;
    }
    ExternalKids* external() const noexcept {
        ExternalKids* array;
        __builtin_memcpy(&array, bytes() + kidsOffset(), sizeof array);
        return array;
    }
    StringTable* tableField() const noexcept {
        return reinterpret_cast<StringTable*>(const_cast<char*>(bytes()) + headBytes);
    }

    const StringTable& lateTableOf() const noexcept;
    void setLateTable(StringTable table);
    // Takes the table out of the side table; the element has none there afterwards.
    StringTable takeLateTable() noexcept;
    void addSlow(XmlNode son);
};

static_assert(sizeof(XmlElementObj) == XmlElementObj::headBytes);
static_assert(((XmlElementObj::lateTable | XmlElementObj::externalKids | XmlElementObj::withTable) &
               XmlNodeObj::wideClient) == 0);
static_assert(XmlElementObj::withTable < (1u << XmlElementObj::blockCountShift));
static_assert(sizeof(StringTable) == XmlElementObj::slotBytes);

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
