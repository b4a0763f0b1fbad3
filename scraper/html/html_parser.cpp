// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/html_parser.h"

#include "scraper/base/ascii.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/base/memory_pages.h"
#include "scraper/html/entities.h"
#include "scraper/html/markup_reader.h"
#include "scraper/html/repeat_cache.h"
#include "scraper/tree/node_pool.h"
#include "scraper/tree/string_table.h"

#include <algorithm>
#include <array>
#include <functional>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <utility>

namespace scraper::html {

namespace {

constexpr std::string_view defaultFileName = "unknown_html_doc";

// A text of the page from this size on is referred to where it lies instead of copied, when the
// page is the parse's. Its bytes are then held as long as the node, which costs at most the
// parts of two memory pages more than a copy would.
constexpr std::size_t pageTextFrom = std::size_t{64} << 10;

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
// stack, so any nesting depth costs heap, not machine stack. The children of all open elements
// wait on one shared stack; an element is made when it closes, in one block with exactly its
// children, which are moved into it.
//
// With shareRepeats, short texts and attribute tables go through a RepeatCache. Two start tags
// whose attribute bytes are the same, from the first attribute name to the end of the tag, give
// the same events and so the same table: those bytes are the table's key.
//
// Given a page it owns (ownedPage), the builder moves the reader on through next(), which lets
// the page's memory before the reader's oldest live offset go to the tree's pool (chunks) or back
// to the system. The builder copies every text it keeps before it moves the reader on, but for a
// long text that lies in the page as it is: that becomes a node referring to the page, whose
// bytes there are then kept. Only the attribute texts of a start tag stay views of the page until
// its table is made, and those lie after the tag's name, which the reader keeps live until the
// tag ends.
class TreeBuilder {
public:
    TreeBuilder(std::string_view html, std::string_view fileName, std::vector<std::string>* errors,
                const ParseOptions& options, const tree::SharedPage* ownedPage = nullptr,
                tree::PageChunks* chunks = nullptr)
        : html_(html), reader_(html, std::string(fileName)), errors_(errors), facts_(tagFacts()),
          page_(ownedPage != nullptr ? base::ReadOnceText(ownedPage->bytes(), *chunks)
                                     : base::ReadOnceText()),
          sharedPage_(ownedPage != nullptr ? *ownedPage : tree::SharedPage()) {
        if (options.shareRepeats) {
            texts_ = std::make_unique<TextCache>(TextCache::slotsFor(html.size(), 4096));
            tables_ = std::make_unique<TableCache>(TableCache::slotsFor(html.size(), 2048));
        }
    }

    tree::XmlNode build();

private:
    struct OpenElement {
        HtmlTag code;
        // Where the lower-cased name of an element whose code is tagUnknown lies in ownNames_.
        std::uint32_t nameLength;
        std::size_t nameBegin;
        tree::StringTable attrs;
        std::size_t firstChild; // where its children begin on the shared stack
    };

    std::string_view tagOf(const OpenElement& open) const noexcept {
        return open.code != tagUnknown
                   ? facts_[open.code].name
                   : std::string_view(ownNames_).substr(open.nameBegin, open.nameLength);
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
    tree::XmlNode textNode(std::string_view text) {
        if (text.size() >= pageTextFrom) [[unlikely]]
            return leafNode(tree::xnText, text);
        if (texts_ == nullptr) [[likely]]
            return tree::newTextNode(tree::xnText, text);
        return sharedTextNode(text);
    }
    // A node of a kind other than xnElement holding text, or referring to it in the page.
    tree::XmlNode leafNode(tree::XmlNodeKind kind, std::string_view text) {
        if (text.size() < pageTextFrom || !sharedPage_ || !inPage(text))
            return tree::newTextNode(kind, text);
        const auto begin = static_cast<std::size_t>(text.data() - html_.data());
        page_.keep(begin, begin + text.size());
        return tree::newTextNode(kind, sharedPage_, text);
    }
    tree::XmlNode sharedTextNode(std::string_view text);
    void startElement(HtmlTag code, tree::XmlNode& root, std::size_t bottom);
    tree::StringTable readAttributes(std::size_t from);
    void resolveCopies();
    tree::StringTable newTable();
    tree::StringTable sharedTable(std::string_view key);
    // Moves the reader to the next event; the page's part before it may go back.
    void next() {
        reader_.next();
        const auto position = static_cast<std::size_t>(reader_.position());
        if (page_.due(position)) [[unlikely]]
            page_.releaseBefore(reader_.oldestLiveOffset(), position);
    }
    tree::XmlNode makeElement(HtmlTag code, std::string_view ownName, tree::StringTable attrs,
                              std::size_t firstChild);
    void close(tree::XmlNode& root, std::size_t bottom);
    void closeAfterMismatch(tree::XmlNode& root, std::size_t bottom);
    void expected(const OpenElement& open);

    // The messages are built only when somebody keeps them.
    void addError() {
        if (errors_ != nullptr)
            errors_->push_back(reader_.errorMsg());
    }
    void addError(std::string_view message) {
        if (errors_ != nullptr)
            errors_->push_back(reader_.errorMsg(message));
    }

    // Whether text lies in the page, compared as addresses (std::less orders any pointers).
    bool inPage(std::string_view text) const noexcept {
        const std::less<const char*> before;
        return !before(text.data(), html_.data()) &&
               !before(html_.data() + html_.size(), text.data() + text.size());
    }

    std::string_view html_;
    MarkupReader reader_;
    std::vector<std::string>* errors_;
    const std::array<TagFacts, htmlTagCount>& facts_;
    std::vector<OpenElement> open_;
    std::string ownNames_; // of the open elements whose code is tagUnknown, innermost last
    std::vector<tree::XmlNode> children_; // of the open elements, innermost last
    // Reused from tag to tag.
    std::string name_;
    std::string text_;
    std::string attrBytes_;
    // The attribute texts that are copies in attrBytes_: text number (two per pair), offset.
    std::vector<std::pair<std::size_t, std::size_t>> copied_;
    std::vector<std::pair<std::string_view, std::string_view>> attrPairs_;
    std::unique_ptr<TextCache> texts_;
    std::unique_ptr<TableCache> tables_;
    base::ReadOnceText page_;
    tree::SharedPage sharedPage_; // the page, when it is the parse's: long texts refer to it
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
        node = leafNode(tree::xnComment, reader_.rawData());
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
        node = leafNode(tree::xnCData, reader_.rawData());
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
        OpenElement& top = open_.back();
        switch (reader_.kind()) {
        case xmlInputEnd:
            expected(top);
            close(root, bottom);
            break;
        case xmlStartTag:
        case xmlStartTagOpen: {
            const HtmlTag code = startTagCode();
            if (facts_[top.code].closedByStartOf(code)) {
                // The start tag stays for the enclosing element.
                expected(top);
                close(root, bottom);
            } else {
                startElement(code, root, bottom);
            }
            break;
        }
        case xmlEndTag:
            if (endTagOf(tagOf(top))) {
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
    OpenElement open{code, 0, ownNames_.size(), std::move(attrs), children_.size()};
    if (code == tagUnknown) {
        if (name_.size() > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            base::raiseOverflowDefect();
        open.nameLength = static_cast<std::uint32_t>(name_.size());
        ownNames_.append(name_);
    }
    open_.push_back(std::move(open));
}

tree::XmlNode TreeBuilder::makeElement(HtmlTag code, std::string_view ownName,
                                       tree::StringTable attrs, std::size_t firstChild) {
    std::span<tree::XmlNode> children(children_.data() + firstChild, children_.size() - firstChild);
    const std::uint8_t interned = facts_[code].interned;
    tree::XmlNode element = code != tagUnknown && interned != 0
                                ? tree::newElement(interned, std::move(attrs), children)
                                : tree::newElement(code != tagUnknown ? facts_[code].name : ownName,
                                                   std::move(attrs), children);
    children_.resize(firstChild);
    element.setClientData(code);
    return element;
}

// Makes the innermost open element and hands it on as startElement does.
void TreeBuilder::close(tree::XmlNode& root, std::size_t bottom) {
    OpenElement& open = open_.back();
    tree::XmlNode element =
        makeElement(open.code, tagOf(open), std::move(open.attrs), open.firstChild);
    if (open.code == tagUnknown)
        ownNames_.resize(open.nameBegin);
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
    // size. The reader moves on here without giving the page back (reader_.next(), not next()),
    // as these views outlive the tag.
    attrBytes_.clear();
    attrPairs_.clear();
    copied_.clear();
    const auto keep = [this](std::string_view text, std::size_t at) {
        if (inPage(text)) [[likely]]
            return text;
        copied_.push_back({at, attrBytes_.size()});
        attrBytes_.append(text);
        return std::string_view(nullptr, text.size());
    };
    std::size_t to = 0; // where the tag ended, when it did without an error
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlAttr) {
            const std::size_t at = 2 * attrPairs_.size();
            attrPairs_.emplace_back(keep(reader_.rawData(), at), keep(reader_.rawData2(), at + 1));
            reader_.next();
            continue;
        }
        if (kind == xmlError) {
            addError();
        } else if (kind != xmlStartTagClose) {
            addError("'>' expected");
        } else {
            to = static_cast<std::size_t>(reader_.position());
        }
        reader_.next();
        break;
    }
    if (tables_ != nullptr && to != 0) [[unlikely]]
        return sharedTable(std::string_view(html_.data() + from, to - from));
    return newTable();
}

void TreeBuilder::resolveCopies() {
    for (const auto& [at, offset] : copied_) {
        auto& pair = attrPairs_[at / 2];
        std::string_view& text = at % 2 == 0 ? pair.first : pair.second;
        text = std::string_view(attrBytes_.data() + offset, text.size());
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
    const OpenElement& open = open_.back();
    expected(open);
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlEndTag && endTagOf(tagOf(open))) {
            next();
            break;
        }
        if (kind != xmlEndTag && kind != xmlSpace)
            break;
        next();
    }
    close(root, bottom);
}

void TreeBuilder::expected(const OpenElement& open) {
    if (errors_ != nullptr)
        errors_->push_back(
            reader_.errorMsg(std::string("</").append(tagOf(open)).append("> expected")));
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
    // The page's memory, once read, becomes chunks for the tree, and its long texts are referred
    // to where they lie: the tree then holds the page.
    const tree::SharedPage page(std::move(html));
    tree::PageChunks chunks(page);
    html.clear();
    TRACE_LINE();
    TreeBuilder builder(page.bytes(), defaultFileName, nullptr, options, &page, &chunks);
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
