// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/html_parser.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/base/seeded_hash.h"
#include "scraper/base/segmented_stack.h"
#include "scraper/html/entities.h"
#include "scraper/html/markup_reader.h"
#include "scraper/html/repeat_cache.h"
#include "scraper/tree/page.h"
#include "scraper/tree/string_table.h"

#include <algorithm>
#include <array>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <utility>

namespace scraper::html {

namespace {

constexpr std::string_view defaultFileName = "unknown_html_doc";

// What the builder asks of a tag code, gathered once into one table so that each element costs
// a load instead of calls into the tag table.
struct TagFacts {
    std::string_view name;
    std::uint8_t interned; // the tree's number for the name: elements share it, not copy it
    bool single;
    std::uint64_t closedBy[2]; // the start tags that close it, one bit per code

    bool closedByStartOf(HtmlTag start) const noexcept {
        return (closedBy[start / 64] >> (start % 64)) & 1;
    }
};

const std::array<TagFacts, htmlTagCount>& tagFacts() {
    static const auto facts = [] {
        std::array<TagFacts, htmlTagCount> all{};
        for (int c = 0; c < htmlTagCount; ++c) {
            const auto code = static_cast<HtmlTag>(c);
            TagFacts& f = all[static_cast<std::size_t>(c)];
            f.name = htmlTagName(code);
            f.interned = c == tagUnknown ? 0 : tree::internName(f.name);
            f.single = isSingleElement(code);
            for (int start = 0; start < htmlTagCount; ++start)
                if (closesImplicitly(code, static_cast<HtmlTag>(start)))
                    f.closedBy[start / 64] |= std::uint64_t{1} << (start % 64);
        }
        return all;
    }();
    return facts;
}

static_assert(htmlTagCount <= 128, "closedBy holds 128 codes");

// Pulls events from the tokenizer and builds the tree. Open elements are kept on an explicit
// stack, so any nesting depth costs heap, not machine stack: 8 bytes an element, with the
// tables of those that have attributes on a stack of their own and the names of unknown ones in
// ownNames_. The children of all open elements wait on one shared stack; an element is made
// when it closes, in one block with exactly its children, which are moved into it. The stacks
// are segmented, so that a page nested millions deep never holds two copies of one, and gives
// their memory back while its elements are made.
//
// With shareRepeats, short texts and attribute tables go through a RepeatCache. Two start tags
// whose attribute bytes are the same, from the first attribute name to the end of the tag, give
// the same events and so the same table: those bytes are the table's key.
//
// Every move of the reader goes through next(), which tells the page's reading where the reader
// stands: over a page the parse owns, the memory before the reader's oldest live offset goes back
// to the system. The builder copies every text it keeps before it moves the reader on, but for a
// long text that lies in the page as it is: the page's reading makes that a node referring to the
// page. A start tag's attribute texts stay views of the page until its table is made, under a
// hold of the reading.
class TreeBuilder {
public:
    // Over html, which stays the caller's.
    TreeBuilder(std::string_view html, std::string_view fileName, std::vector<std::string>* errors,
                const ParseOptions& options)
        : TreeBuilder(std::in_place, html, fileName, errors, options) {}
    // Over a page the parse owns.
    TreeBuilder(tree::SharedPage page, std::string_view fileName, std::vector<std::string>* errors,
                const ParseOptions& options)
        : TreeBuilder(std::in_place, std::move(page), fileName, errors, options) {}

    tree::XmlNode build();

private:
    template <class Page>
    TreeBuilder(std::in_place_t, Page&& page, std::string_view fileName,
                std::vector<std::string>* errors, const ParseOptions& options)
        : page_(std::forward<Page>(page)), reader_(page_.text(), std::string(fileName)),
          errors_(errors), facts_(tagFacts()) {
        const std::size_t size = page_.text().size();
        if (options.shareRepeats) {
            texts_ = std::make_unique<TextCache>(TextCache::slotsFor(size, 4096));
            tables_ = std::make_unique<TableCache>(TableCache::slotsFor(size, 2048));
        }
    }

    // An open element: its code, where its children begin on the shared stack, and marks.
    class OpenElement {
    public:
        enum Marks : std::uint8_t {
            withTable = 1, // its table is the top of openTables_
            ownName = 2,   // its name is the top of ownNames_; else an unknown one shares it
        };

        OpenElement(HtmlTag code, std::size_t firstChild, std::uint8_t marks) {
            if (firstChild >> 48 != 0) [[unlikely]]
                base::raiseOverflowDefect();
            word_ = firstChild << 16 | std::uint64_t{marks} << 8 | code;
        }
        HtmlTag code() const noexcept { return static_cast<HtmlTag>(word_ & 0xFF); }
        bool has(Marks mark) const noexcept { return (word_ >> 8 & mark) != 0; }
        std::size_t firstChild() const noexcept { return static_cast<std::size_t>(word_ >> 16); }

    private:
        std::uint64_t word_;
    };
    static_assert(sizeof(OpenElement) == 8);

    // ownNames_ holds each name followed by its length.
    using NameLength = std::uint32_t;

    // The name of the innermost unknown open element.
    std::string_view innermostOwnName() const noexcept {
        NameLength length;
        __builtin_memcpy(&length, ownNames_.data() + ownNames_.size() - sizeof length,
                         sizeof length);
        return std::string_view(ownNames_).substr(ownNames_.size() - sizeof length - length,
                                                  length);
    }
    // The name of the innermost open element.
    std::string_view innermostTag() const noexcept {
        const HtmlTag code = open_.back().code();
        return code != tagUnknown ? facts_[code].name : innermostOwnName();
    }
    // True when the current end tag names the element of that lower-cased name in any letter
    // case. For a listed name this is the same as looking the end tag's code up, and cheaper:
    // the lengths differ for nearly every other name.
    bool endTagOf(std::string_view name) const noexcept {
        return base::equalsIgnoringCase(reader_.rawData(), name);
    }
    // The code of the current start tag; name_ holds the lower-cased name when it is unknown.
    HtmlTag startTagCode() {
        const HtmlTag code = htmlTag(reader_.rawData());
        if (code == tagUnknown) {
            name_.assign(reader_.rawData()); // reused from tag to tag
            base::lowerAsciiInPlace(name_);
        }
        return code;
    }

    using TextCache = RepeatCache<tree::XmlNode, 32>;
    using TableCache = RepeatCache<tree::StringTable, 128>;

    tree::XmlNode parse();
    tree::XmlNode parseElement();
    tree::XmlNode parseLeaf();
    // A text node: made once for a short text that recurs, with shareRepeats.
    tree::XmlNode textNode(std::string_view text) {
        if (texts_ == nullptr || text.size() >= tree::pageTextFrom) [[likely]]
            return page_.textNode(tree::xnText, text);
        return sharedTextNode(text);
    }
    tree::XmlNode sharedTextNode(std::string_view text);
    void startElement(HtmlTag code, tree::XmlNode& root, std::size_t bottom);
    tree::StringTable readAttributes(std::size_t from);
    bool keptAsRepeat(std::string_view name);
    // Text number at (two per pair) as attrPairs_ keeps it: the text itself when it is a view
    // of the page, else a copy in attrBytes_, given as a view without bytes until resolveCopies.
    std::string_view keep(std::string_view text, std::size_t at) {
        if (page_.contains(text)) [[likely]]
            return text;
        return keepCopy(text, at);
    }
    std::string_view keepCopy(std::string_view text, std::size_t at);
    void indexName(std::size_t pair);
    void placeName(std::uint32_t pair);
    void resolveCopies();
    tree::StringTable newTable();
    tree::StringTable sharedTable(std::string_view key);
    // Moves the reader to the next event; the page's part before it may go back.
    void next() {
        reader_.next();
        page_.readTo(static_cast<std::size_t>(reader_.position()),
                     [this] { return reader_.oldestLiveOffset(); });
    }
    tree::XmlNode makeElement(HtmlTag code, std::string_view ownName, tree::StringTable attrs,
                              std::size_t firstChild);
    void close(tree::XmlNode& root, std::size_t bottom);
    void closeAfterMismatch(tree::XmlNode& root, std::size_t bottom);
    void expected();

    // The messages are built only when somebody keeps them.
    void addError() {
        if (errors_ != nullptr)
            errors_->push_back(reader_.errorMsg());
    }
    void addError(std::string_view message) {
        if (errors_ != nullptr)
            errors_->push_back(reader_.errorMsg(message));
    }

    tree::PageReading page_; // declared first: the reader reads its text
    MarkupReader reader_;
    std::vector<std::string>* errors_;
    const std::array<TagFacts, htmlTagCount>& facts_;
    base::SegmentedStack<OpenElement> open_;
    base::SegmentedStack<tree::StringTable> openTables_; // of the open elements with attributes
    // Of the open elements whose code is tagUnknown, innermost last; an element whose name is
    // that of the innermost one below it shares that entry.
    std::string ownNames_;
    base::SegmentedStack<tree::XmlNode> children_; // of the open elements, innermost last
    std::vector<tree::XmlNode> gathered_; // the children of an element that span two segments
    // Reused from tag to tag.
    std::string name_;
    std::string text_;
    std::string attrBytes_;
    // The attribute texts that are copies in attrBytes_: text number (two per pair), offset.
    std::vector<std::pair<std::size_t, std::size_t>> copied_;
    std::vector<std::pair<std::string_view, std::string_view>> attrPairs_;
    // In a tag of more than indexFrom attributes: pair number + 1 by the seeded hash of its name,
    // open addressing; each name's last pair.
    static constexpr std::size_t indexFrom = 64;
    std::vector<std::uint32_t> names_;
    std::size_t namesIndexed_ = 0;
    std::unique_ptr<TextCache> texts_;
    std::unique_ptr<TableCache> tables_;
};

tree::XmlNode TreeBuilder::build() {
    next();
    // A leading declaration such as a DOCTYPE; a later one is dropped by parse().
    if (reader_.kind() == xmlDeclaration)
        next();
    tree::XmlNode wrapper = tree::newElement("document");
    if (tree::XmlNode node = parse())
        wrapper.add(std::move(node));
    while (reader_.kind() != xmlInputEnd) {
        const std::int64_t before = reader_.position();
        if (tree::XmlNode node = parse())
            wrapper.add(std::move(node));
        // parse() leaves a stray end tag where it is; here it is passed over.
        if (reader_.position() == before)
            next();
    }
    if (wrapper.len() == 1)
        return wrapper[0];
    return wrapper;
}

// Handles the current event: a node or none, the reader moved past what was used.
tree::XmlNode TreeBuilder::parse() {
    if (reader_.kind() == xmlStartTag || reader_.kind() == xmlStartTagOpen)
        return parseElement();
    return parseLeaf();
}

// Every event but a start tag.
tree::XmlNode TreeBuilder::parseLeaf() {
    tree::XmlNode node;
    switch (reader_.kind()) {
    case xmlError:
        addError();
        break;
    case xmlInputEnd:
        return node;
    case xmlText:
    case xmlSpace:
        node = textNode(reader_.rawData());
        break;
    case xmlCommentText:
        node = page_.textNode(tree::xnComment, reader_.rawData());
        break;
    case xmlInstruction:
    case xmlDeclaration:
        break;
    case xmlEndTag:
        addError(std::string("unexpected ending tag: ").append(reader_.rawData()));
        return node; // left for the caller
    case xmlStartTag:
    case xmlStartTagOpen:
        return parseElement();
    case xmlAttr:
    case xmlStartTagClose:
        addError("<some_tag> expected");
        break;
    case xmlCDataSection:
        node = page_.textNode(tree::xnCData, reader_.rawData());
        break;
    case xmlNamedRef: {
        // A name outside the table stays as it was written.
        const std::string_view name = reader_.rawData();
        text_.clear();
        if (const std::int32_t rune = entityToRune(name); rune != 0)
            appendUtf8(text_, rune);
        else
            text_.append("&").append(name).append(";");
        node = textNode(text_);
        break;
    }
    }
    next();
    return node;
}

tree::XmlNode TreeBuilder::sharedTextNode(std::string_view text) {
    return texts_->findOrMake(text, [text] { return tree::newTextNode(tree::xnText, text); });
}

// The element of the current start tag with everything inside it; the reader ends past it.
tree::XmlNode TreeBuilder::parseElement() {
    const std::size_t bottom = open_.size();
    tree::XmlNode root;
    startElement(startTagCode(), root, bottom);
    while (open_.size() > bottom) {
        switch (reader_.kind()) {
        case xmlInputEnd:
            expected();
            close(root, bottom);
            break;
        case xmlStartTag:
        case xmlStartTagOpen: {
            const HtmlTag code = startTagCode();
            if (facts_[open_.back().code()].closedByStartOf(code)) {
                // The start tag stays for the enclosing element.
                expected();
                close(root, bottom);
            } else {
                startElement(code, root, bottom);
            }
            break;
        }
        case xmlEndTag:
            if (endTagOf(innermostTag())) {
                next();
                close(root, bottom);
            } else {
                closeAfterMismatch(root, bottom);
            }
            break;
        default:
            if (tree::XmlNode node = parseLeaf())
                children_.push_back(std::move(node));
            break;
        }
    }
    return root;
}

// Starts the element of the current start tag, named name_ with the name's code, reading its
// attributes. A single element is made at once and handed on (to the open element, or as the
// root when none below bottom is open); any other is opened.
void TreeBuilder::startElement(HtmlTag code, tree::XmlNode& root, std::size_t bottom) {
    const bool withAttributes = reader_.kind() == xmlStartTagOpen;
    // At a start tag with attributes the reader stands at the first attribute's name.
    const auto attributesFrom = static_cast<std::size_t>(reader_.position());
    next();
    tree::StringTable attrs;
    if (withAttributes)
        attrs = readAttributes(attributesFrom);
    if (facts_[code].single) {
        // Never takes children; its own end tag, right after it, is consumed.
        tree::XmlNode element = makeElement(code, name_, std::move(attrs), children_.size());
        if (reader_.kind() == xmlEndTag && endTagOf(facts_[code].name))
            next();
        if (open_.size() > bottom)
            children_.push_back(std::move(element));
        else
            root = std::move(element);
        return;
    }
    std::uint8_t marks = 0;
    if (code == tagUnknown && (ownNames_.empty() || innermostOwnName() != name_)) {
        if (name_.size() > std::numeric_limits<NameLength>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        const auto length = static_cast<NameLength>(name_.size());
        ownNames_.append(name_);
        ownNames_.append(reinterpret_cast<const char*>(&length), sizeof length);
        marks |= OpenElement::ownName;
    }
    if (attrs) {
        openTables_.push_back(std::move(attrs));
        marks |= OpenElement::withTable;
    }
    open_.emplace_back(code, children_.size(), marks);
}

tree::XmlNode TreeBuilder::makeElement(HtmlTag code, std::string_view ownName,
                                       tree::StringTable attrs, std::size_t firstChild) {
    const std::size_t count = children_.size() - firstChild;
    std::span<tree::XmlNode> children;
    if (children_.inOneSegment(firstChild)) [[likely]] {
        children = children_.runFrom(firstChild);
    } else {
        gathered_.reserve(count);
        for (std::size_t i = firstChild; i < children_.size(); ++i)
            gathered_.push_back(std::move(children_[i]));
        children = gathered_;
    }
    const std::uint8_t interned = facts_[code].interned;
    tree::XmlNode element = code != tagUnknown && interned != 0
                                ? tree::newElement(interned, std::move(attrs), children)
                                : tree::newElement(code != tagUnknown ? facts_[code].name : ownName,
                                                   std::move(attrs), children);
    children_.truncate(firstChild);
    if (!gathered_.empty()) [[unlikely]] {
        gathered_.clear();
        if (gathered_.capacity() > base::SegmentedStack<tree::XmlNode>::perSegment)
            gathered_.shrink_to_fit();
    }
    element.setClientData(code);
    return element;
}

// Makes the innermost open element and hands it on as startElement does.
void TreeBuilder::close(tree::XmlNode& root, std::size_t bottom) {
    const OpenElement open = open_.back();
    tree::StringTable attrs;
    if (open.has(OpenElement::withTable)) {
        attrs = std::move(openTables_.back());
        openTables_.pop_back();
    }
    tree::XmlNode element =
        makeElement(open.code(), innermostTag(), std::move(attrs), open.firstChild());
    if (open.has(OpenElement::ownName))
        ownNames_.resize(ownNames_.size() - sizeof(NameLength) - innermostOwnName().size());
    open_.pop_back();
    if (open_.size() > bottom)
        children_.push_back(std::move(element));
    else
        root = std::move(element);
}

tree::StringTable TreeBuilder::readAttributes(std::size_t from) {
    // The event texts live only until the next event. A text that is a view of the page (the
    // part being read stays until the table is made; nearly every name and value is one) is
    // kept as it is; any other is copied into attrBytes_, and its view is set once all are read,
    // as the buffer may move while it grows. The table is then made in one piece, exactly to
    // size. The page's reading gives nothing back meanwhile (hold), as these views outlive the
    // tag.
    //
    // A tag that repeats names (a page may hold millions of one name in a tag) keeps one pair for
    // each from its indexFrom'th attribute on: a name met before takes the new value into its
    // last pair. That gives the table that all the pairs give, each key where it first came
    // with its last value. Only names that are views of the page are compared; after a copied
    // one, every pair is kept as it comes.
    const tree::PageReading::Hold hold = page_.hold();
    attrBytes_.clear();
    attrPairs_.clear();
    copied_.clear();
    std::size_t to = 0;      // where the tag ended, when it did without an error
    bool copiedName = false; // some name is not a view of the page
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlAttr) {
            const std::string_view name = reader_.rawData();
            if (!page_.contains(name)) [[unlikely]]
                copiedName = true;
            const bool indexed = attrPairs_.size() >= indexFrom && !copiedName;
            if (indexed && keptAsRepeat(name)) [[unlikely]] {
                next();
                continue;
            }
            const std::size_t at = 2 * attrPairs_.size();
            attrPairs_.emplace_back(keep(name, at), keep(reader_.rawData2(), at + 1));
            if (indexed) [[unlikely]]
                indexName(attrPairs_.size() - 1);
            next();
            continue;
        }
        if (kind == xmlError) {
            addError();
        } else if (kind != xmlStartTagClose) {
            addError("'>' expected");
        } else {
            to = static_cast<std::size_t>(reader_.position());
        }
        next();
        break;
    }
    if (!names_.empty()) [[unlikely]] {
        names_ = {};
        namesIndexed_ = 0;
    }
    if (tables_ != nullptr && to != 0) [[unlikely]]
        return sharedTable(std::string_view(page_.text().data() + from, to - from));
    return newTable();
}

// With the current attribute's name, a view of the page, as every earlier name is: true when an
// earlier pair has it, its value then replaced by the current one.
bool TreeBuilder::keptAsRepeat(std::string_view name) {
    if (names_.empty())
        for (std::uint32_t pair = 0; pair < attrPairs_.size(); ++pair)
            indexName(pair);
    const std::size_t mask = names_.size() - 1;
    for (std::size_t slot = base::seededHash(name) & mask; names_[slot] != 0;
         slot = (slot + 1) & mask) {
        const std::uint32_t pair = names_[slot] - 1;
        if (attrPairs_[pair].first == name) {
            // A copy made for the value it replaces stays unused (see resolveCopies).
            attrPairs_[pair].second = keep(reader_.rawData2(), 2 * std::size_t{pair} + 1);
            return true;
        }
    }
    return false;
}

// Records pair under its name, which then leads to it rather than to an earlier pair of the
// name; doubles the index first when it is half full.
void TreeBuilder::indexName(std::size_t pair) {
    if (pair >= std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        base::raiseOverflowDefect();
    if (2 * (namesIndexed_ + 1) > names_.size()) {
        std::vector<std::uint32_t> old = std::exchange(names_, {});
        names_.assign(old.empty() ? 4 * indexFrom : 2 * old.size(), 0);
        namesIndexed_ = 0;
        for (std::uint32_t entry : old)
            if (entry != 0)
                placeName(entry - 1);
    }
    placeName(static_cast<std::uint32_t>(pair));
}

void TreeBuilder::placeName(std::uint32_t pair) {
    const std::size_t mask = names_.size() - 1;
    const std::string_view name = attrPairs_[pair].first;
    std::size_t slot = base::seededHash(name) & mask;
    for (; names_[slot] != 0; slot = (slot + 1) & mask) {
        if (attrPairs_[names_[slot] - 1].first == name) {
            names_[slot] = pair + 1;
            return;
        }
    }
    names_[slot] = pair + 1;
    ++namesIndexed_;
}

std::string_view TreeBuilder::keepCopy(std::string_view text, std::size_t at) {
    copied_.push_back({at, attrBytes_.size()});
    attrBytes_.append(text);
    return std::string_view(nullptr, text.size());
}

void TreeBuilder::resolveCopies() {
    // Latest first: a value that a later attribute of its name replaced left an entry behind,
    // which finds its text set already, by a later copy or as a view of the page.
    for (auto entry = copied_.rbegin(); entry != copied_.rend(); ++entry) {
        auto& pair = attrPairs_[entry->first / 2];
        std::string_view& text = entry->first % 2 == 0 ? pair.first : pair.second;
        if (text.data() == nullptr)
            text = std::string_view(attrBytes_.data() + entry->second, text.size());
    }
}

tree::StringTable TreeBuilder::newTable() {
    resolveCopies();
    return tree::newStringTable(attrPairs_);
}

tree::StringTable TreeBuilder::sharedTable(std::string_view key) {
    return tables_->findOrMake(key, [this] { return newTable(); });
}

// At an end tag of another name: the open element closes, and the end tags and whitespace that
// follow are passed over up to its own end tag, which is consumed. Any other event stays for
// the enclosing element, so that no content is lost.
void TreeBuilder::closeAfterMismatch(tree::XmlNode& root, std::size_t bottom) {
    expected();
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlEndTag && endTagOf(innermostTag())) {
            next();
            break;
        }
        if (kind != xmlEndTag && kind != xmlSpace)
            break;
        next();
    }
    close(root, bottom);
}

void TreeBuilder::expected() {
    if (errors_ != nullptr)
        errors_->push_back(
            reader_.errorMsg(std::string("</").append(innermostTag()).append("> expected")));
}

tree::XmlNode parseWithErrors(std::string_view html, std::string_view fileName,
                              std::vector<std::string>* errors, const ParseOptions& options = {}) {
    TreeBuilder builder(html, fileName, errors, options);
    return builder.build();
}

std::string readAll(std::istream& input) {
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

} // namespace

tree::XmlNode parseHtml(std::string_view html) {
    TRACE_PROC("parseHtml");
    TRACE_LINE();
    return parseWithErrors(html, defaultFileName, nullptr);
}

tree::XmlNode parseHtml(std::string_view html, const ParseOptions& options) {
    TRACE_PROC("parseHtml");
    TRACE_LINE();
    return parseWithErrors(html, defaultFileName, nullptr, options);
}

tree::XmlNode parseHtmlPage(std::string&& html, const ParseOptions& options) {
    TRACE_PROC("parseHtml"); // the same step as for a page that stays the caller's
    // The page's memory, once read, goes back to the system, and its long texts are referred to
    // where they lie: the tree then holds the page.
    tree::SharedPage page(std::move(html));
    html.clear();
    TRACE_LINE();
    TreeBuilder builder(std::move(page), defaultFileName, nullptr, options);
    return builder.build();
}

tree::XmlNode parseHtml(std::string_view html, std::string_view fileName,
                        std::vector<std::string>& errors) {
    TRACE_PROC("parseHtml");
    TRACE_LINE();
    return parseWithErrors(html, fileName, &errors);
}

tree::XmlNode parseHtml(std::istream& input) {
    TRACE_PROC("parseHtml");
    TRACE_LINE();
    const std::string html = readAll(input);
    TRACE_LINE();
    return parseWithErrors(html, defaultFileName, nullptr);
}

tree::XmlNode parseHtml(std::istream& input, std::string_view fileName,
                        std::vector<std::string>& errors) {
    TRACE_PROC("parseHtml");
    TRACE_LINE();
    const std::string html = readAll(input);
    TRACE_LINE();
    return parseWithErrors(html, fileName, &errors);
}

HtmlTag htmlTag(const tree::XmlNode& element) {
    TRACE_PROC("htmlTag");
    TRACE_LINE();
    const std::string_view tag = element.tag(); // checks that it is an element
    if (const std::int64_t cached = element.clientData(); cached != 0)
        return static_cast<HtmlTag>(cached);
    const HtmlTag code = htmlTag(tag);
    tree::XmlNode(element).setClientData(code);
    return code;
}

} // namespace scraper::html
