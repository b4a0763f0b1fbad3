// SPDX-License-Identifier: Apache-2.0
// The page a tree is read from, as one type: its bytes held counted (SharedPage), so that long
// texts of the tree can refer to them instead of copying them, and a reading over them
// (PageReading) that gives the memory of what it has passed back to the system as it goes and
// makes each text node either referring to the page or holding a copy.
//
// What it relies on: the reader that drives a PageReading says, at each step, how far back it may
// still read (its oldest live offset); nothing before that offset is read again, except the
// attribute texts of a start tag while a Hold is on. Memory handed back reads as zeros; under
// AddressSanitizer it is poisoned until the page goes, so that a read of it is reported.
#pragma once

#include "scraper/base/export.h"
#include "scraper/tree/xml_node.h"
#include "scraper/tree/xml_node_kind.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scraper::tree {

// From this size on, a text that stands in the page as written is referred to where it lies
// instead of copied: by the text nodes a PageReading makes, and by the pieces of a text form
// (TextFormPieces). Such a text then holds the parts of at most two memory pages more than a copy
// would.
inline constexpr std::size_t pageTextFrom = std::size_t{64} << 10;

namespace detail {
struct PageRecord; // the record behind a SharedPage, in page.cpp

// Whether text lies within bytes, compared as addresses.
inline bool liesIn(std::string_view text, std::string_view bytes) noexcept {
    const std::less<const char*> before;
    return !before(text.data(), bytes.data()) &&
           !before(bytes.data() + bytes.size(), text.data() + text.size());
}

} // namespace detail

// A page's bytes, held counted, that text nodes can refer to instead of holding copies of them:
// the bytes live while the handle or any node made with it does, and stay where they are. The
// count is atomic, so handles and nodes of one page may be let go on several threads; the nodes
// themselves follow the rules of xml_node.h. Moves and copies like XmlNode; the default holds no
// page.
class SCRAPER_API SharedPage {
public:
    SharedPage() noexcept = default;
    // Takes the text over; its bytes stay where they were.
    explicit SharedPage(std::string&& bytes);
    SharedPage(const SharedPage& other) noexcept;
    SharedPage(SharedPage&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    SharedPage& operator=(SharedPage other) noexcept;
    ~SharedPage();

    explicit operator bool() const noexcept { return obj_ != nullptr; }

    // The page (AssertionDefect "`page != nil`" for none). The caller may write its bytes, as a
    // reading that gives the part it has read back does, but must not move them (no growing or
    // shrinking) while a node refers to them.
    std::string& bytes() const;

private:
    friend XmlNode newTextNode(XmlNodeKind kind, const SharedPage& page, std::string_view text);
    friend class PageReading;
    detail::PageRecord* obj_ = nullptr;
};

// One reading of a page from start to end, for a parse that builds a tree of it. Over a page it
// holds, the reading gives the memory of what it has passed back to the system, a megabyte or
// more at a time, so that the page and the tree are not both held whole; the texts that nodes
// refer to are kept. Over a text that stays the caller's, nothing goes back and every node holds
// a copy. One thread at a time.
class SCRAPER_API PageReading {
public:
    // A reading of text, which stays the caller's and must outlive this object.
    explicit PageReading(std::string_view text) noexcept : text_(text) {}

    // A reading of the page, held while this object lives (AssertionDefect "`page != nil`").
    explicit PageReading(SharedPage page);

    // Ends the reading. When a node refers to the page, the page outlives the reading, and what
    // is left of it goes back but for the texts referred to.
    ~PageReading();

    PageReading(const PageReading&) = delete;
    PageReading& operator=(const PageReading&) = delete;

    // The bytes being read.
    std::string_view text() const noexcept { return text_; }

    // Whether view lies inside the bytes being read, compared as addresses. Asked of every
    // attribute text, so inline.
    bool contains(std::string_view view) const noexcept { return detail::liesIn(view, text_); }

    // The reading now stands at position and may still read from oldestLive() on: when it has
    // gone a step past the last release, the whole memory pages before that offset go back but
    // for the texts referred to. oldestLive is called only then, so this is cheap after every
    // step. Nothing goes while a Hold is on.
    template <class OldestLive> void readTo(std::size_t position, OldestLive&& oldestLive) {
        if (position >= nextRelease_) [[unlikely]]
            releaseBefore(oldestLive(), position);
    }

    // While a Hold lives, readTo gives nothing back: views into the bytes already passed (a
    // start tag's attribute texts, until its table is made) stay valid. One at a time.
    class [[nodiscard]] Hold {
    public:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { reading_.nextRelease_ = resume_; }

    private:
        friend class PageReading;
        explicit Hold(PageReading& reading) noexcept
            : reading_(reading), resume_(std::exchange(reading.nextRelease_,
                                                       std::numeric_limits<std::size_t>::max())) {}
        PageReading& reading_;
        std::size_t resume_;
    };
    Hold hold() noexcept { return Hold(*this); }

    // A node of a kind other than xnElement (AssertionDefect otherwise) with text: referring to
    // the page when the text has pageTextFrom bytes or more and lies in a held page, whose bytes
    // there are then kept; else holding a copy. A text referred to must lie after the last one
    // and after everything given back so far (AssertionDefect "`text after what went back`").
    XmlNode textNode(XmlNodeKind kind, std::string_view text) {
        if (text.size() < pageTextFrom) [[likely]]
            return newTextNode(kind, text);
        return longTextNode(kind, text);
    }

    // For a table that refers to a long text of a start tag instead of copying it (under a
    // Hold): when text has pageTextFrom bytes or more and lies in a held page, its bytes are kept
    // as a text node's are, and the page's record comes back with one count taken for the caller
    // (given back with detail::letGoPage); else nullptr, and the caller copies the text. Texts
    // are kept in the order they lie in the page, after everything given back so far
    // (AssertionDefect "`text after what went back`").
    detail::PageRecord* keepLongText(std::string_view text);

private:
    static constexpr std::size_t releaseStep = std::size_t{1} << 20;

    void releaseBefore(std::size_t oldestLive, std::size_t position) noexcept;
    // Gives back the whole pages in [released_, until) and moves released_ past them.
    void discardUpTo(std::size_t until) noexcept;
    // Passes the kept ranges that begin before until: what lies before each goes, then
    // released_ moves past it.
    void passKeptBefore(std::size_t until) noexcept;
    void keep(std::size_t begin, std::size_t end);
    XmlNode longTextNode(XmlNodeKind kind, std::string_view text);

    struct Range {
        std::size_t begin;
        std::size_t end;
    };

    SharedPage page_; // none for a caller's text
    std::string_view text_;
    std::vector<Range> kept_;
    std::size_t nextKept_ = 0; // the kept ranges before this one lie before released_
    std::size_t keptEnd_ = 0;  // of the last range kept
    std::size_t released_ = 0; // the bytes before this offset are given back
    std::size_t passed_ = 0;   // the oldest live offset of the last release
    std::size_t nextRelease_ = std::numeric_limits<std::size_t>::max();
    bool keptAny_ = false;
};

} // namespace scraper::tree
