// SPDX-License-Identifier: Apache-2.0
// The tree builder's event loop: it pulls events from the tokenizer and hands the open elements
// (open_elements.h), the attribute tables (tree::StringTableBuilder), the page's reading
// (tree/page.h) and the messages (error_sink.h) what each event asks of them.
#include "scraper/html/html_parser.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"
#include "scraper/base/frame.h"
#include "scraper/html/entities.h"
#include "scraper/html/error_sink.h"
#include "scraper/html/markup_reader.h"
#include "scraper/html/open_elements.h"
#include "scraper/html/repeat_cache.h"
#include "scraper/tree/page.h"
#include "scraper/tree/string_table.h"

#include <array>
#include <istream>
#include <iterator>
#include <memory>
#include <utility>

namespace scraper::html {

namespace {

constexpr std::string_view defaultFileName = "unknown_html_doc";

// base::equalsIgnoringCase(text, lowerName) for a lowerName without "A".."Z": only text's bytes
// need lowering, and only those that differ.
bool isNameInAnyCase(std::string_view text, std::string_view lowerName) noexcept {
    if (text.size() != lowerName.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != lowerName[i] && base::toLowerAscii(text[i]) != lowerName[i])
            return false;
    return true;
}

// Every move of the reader goes through next(), which tells the page's reading where the reader
// stands: over a page the parse owns, the memory before the reader's oldest live offset goes back
// to the system. The builder copies every text it keeps before it moves the reader on, but for a
// long text that lies in the page as it is: the page's reading makes that a node referring to the
// page. A start tag's attribute texts stay views of the page until its table is made, under a
// hold of the reading.
//
// With shareRepeats, short texts and attribute tables go through a RepeatCache. Two start tags
// whose attribute bytes are the same, from the first attribute name to the end of the tag, give
// the same events and so the same table: those bytes are the table's key.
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
          errors_(reader_, errors), facts_(tagFacts()) {
        const std::size_t size = page_.text().size();
        if (options.shareRepeats) {
            texts_ = std::make_unique<TextCache>(TextCache::slotsFor(size, 4096));
            tables_ = std::make_unique<TableCache>(TableCache::slotsFor(size, 2048));
        }
    }

    using TextCache = RepeatCache<tree::XmlNode, 32>;
    using TableCache = RepeatCache<tree::StringTable, 128>;

    // Moves the reader to the next event; the page's part before it may go back.
    void next() {
        reader_.next();
        page_.readTo(static_cast<std::size_t>(reader_.position()),
                     [this] { return reader_.oldestLiveOffset(); });
    }
    // True when the current end tag names the element of that lower-cased name in any letter
    // case. For a listed name this is the same as looking the end tag's code up, and cheaper:
    // the lengths differ for nearly every other name.
    bool endTagOf(std::string_view name) const noexcept {
        return isNameInAnyCase(reader_.rawData(), name);
    }
    // The code of the current start tag; name_ holds the lower-cased name when it is unknown.
    // A start tag written as the one before it (as in a run of rows or items) takes its code,
    // and name_, from that one.
    [[gnu::always_inline]] HtmlTag startTagCode() {
        const std::string_view raw = reader_.rawData();
        if (lastTag_.is(raw))
            return lastTag_.code;
        const HtmlTag code = htmlTag(raw);
        if (code == tagUnknown) {
            name_.assign(raw); // reused from tag to tag
            base::lowerAsciiInPlace(name_);
        }
        lastTag_.keep(raw, code);
        return code;
    }
    // A text node: made once for a short text that recurs, with shareRepeats.
    tree::XmlNode textNode(std::string_view text) {
        if (texts_ == nullptr || text.size() >= tree::pageTextFrom) [[likely]]
            return page_.textNode(tree::xnText, text);
        return texts_->findOrMake(text, [text] { return tree::newTextNode(tree::xnText, text); });
    }
    // An attribute text for the table being gathered: a view of the page stays valid until the
    // table is made; any other is copied.
    std::string_view attributeText(std::string_view text) {
        if (page_.contains(text)) [[likely]]
            return text;
        return attrs_.copy(text);
    }

    tree::XmlNode parse();
    tree::XmlNode parseElement();
    tree::XmlNode parseLeaf();
    void startElement(HtmlTag code, tree::XmlNode& root, std::size_t bottom);
    tree::StringTable readAttributes(std::size_t from);
    // Hands a finished element to the open element, or as the root when none above bottom is.
    void handOn(tree::XmlNode element, tree::XmlNode& root, std::size_t bottom) {
        if (open_.depth() > bottom)
            open_.addChild(std::move(element));
        else
            root = std::move(element);
    }
    void close(tree::XmlNode& root, std::size_t bottom) { open_.close(bottom, root); }
    void closeAfterMismatch(tree::XmlNode& root, std::size_t bottom);

    tree::PageReading page_; // declared first: the reader reads its text
    MarkupReader reader_;
    ErrorSink errors_;
    const std::array<TagFacts, htmlTagCount>& facts_;
    OpenElements open_;
    tree::StringTableBuilder attrs_;
    // The last start tag's name as it was written, when it has at most 16 bytes, and its code.
    struct LastTag {
        char bytes[16];
        std::size_t size = 0;
        bool kept = false;
        HtmlTag code = tagUnknown;

        bool is(std::string_view name) const noexcept {
            return kept && sameName(name, {bytes, size});
        }
        void keep(std::string_view name, HtmlTag nameCode) noexcept {
            kept = name.size() <= sizeof bytes;
            if (!kept)
                return;
            base::copyBytes(bytes, name);
            size = name.size();
            code = nameCode;
        }
    };
    LastTag lastTag_;
    // Reused from tag to tag.
    std::string name_;
    std::string text_;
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
        errors_.addReaderError();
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
        errors_.add("unexpected ending tag: ", reader_.rawData());
        return node; // left for the caller
    case xmlStartTag:
    case xmlStartTagOpen:
        return parseElement();
    case xmlAttr:
    case xmlStartTagClose:
        errors_.add("<some_tag> expected");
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

// The element of the current start tag with everything inside it; the reader ends past it.
tree::XmlNode TreeBuilder::parseElement() {
    const std::size_t bottom = open_.depth();
    tree::XmlNode root;
    startElement(startTagCode(), root, bottom);
    while (open_.depth() > bottom) {
        switch (reader_.kind()) {
        case xmlInputEnd:
            errors_.addExpected(open_.innermostTag());
            close(root, bottom);
            break;
        case xmlStartTag:
        case xmlStartTagOpen: {
            const HtmlTag code = startTagCode();
            if (facts_[open_.innermostCode()].closedByStartOf(code)) {
                // The start tag stays for the enclosing element.
                errors_.addExpected(open_.innermostTag());
                close(root, bottom);
            } else {
                startElement(code, root, bottom);
            }
            break;
        }
        case xmlText:
        case xmlSpace:
            // The commonest event inside an element, here rather than through parseLeaf().
            open_.addChild(textNode(reader_.rawData()));
            next();
            break;
        case xmlEndTag:
            if (endTagOf(open_.innermostTag())) {
                next();
                close(root, bottom);
            } else {
                closeAfterMismatch(root, bottom);
            }
            break;
        default:
            if (tree::XmlNode node = parseLeaf())
                open_.addChild(std::move(node));
            break;
        }
    }
    return root;
}

// Starts the element of the current start tag, named name_ with the name's code, reading its
// attributes. A single element is made at once and handed on; any other is opened.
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
        tree::XmlNode element = open_.makeChildless(code, name_, std::move(attrs));
        if (reader_.kind() == xmlEndTag && endTagOf(facts_[code].name))
            next();
        handOn(std::move(element), root, bottom);
        return;
    }
    open_.open(code, name_, std::move(attrs));
}

// The table of the attributes from the current event to the end of the tag. The event texts
// live only until the next event: a view of the page stays valid, as the page's reading gives
// nothing back meanwhile (hold); any other text is copied.
tree::StringTable TreeBuilder::readAttributes(std::size_t from) {
    const tree::PageReading::Hold hold = page_.hold();
    attrs_.clear();
    std::size_t to = 0; // where the tag ended, when it did without an error
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlAttr) {
            attrs_.add(attributeText(reader_.rawData()), attributeText(reader_.rawData2()));
            next();
            continue;
        }
        if (kind == xmlError)
            errors_.addReaderError();
        else if (kind != xmlStartTagClose)
            errors_.add("'>' expected");
        else
            to = static_cast<std::size_t>(reader_.position());
        next();
        break;
    }
    if (tables_ != nullptr && to != 0) {
        const std::string_view key(page_.text().data() + from, to - from);
        return tables_->findOrMake(key, [this] { return attrs_.build(page_); });
    }
    return attrs_.build(page_);
}

// At an end tag of another name: the open element closes, and the end tags and whitespace that
// follow are passed over up to its own end tag, which is consumed. Any other event stays for
// the enclosing element, so that no content is lost.
void TreeBuilder::closeAfterMismatch(tree::XmlNode& root, std::size_t bottom) {
    errors_.addExpected(open_.innermostTag());
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlEndTag && endTagOf(open_.innermostTag())) {
            next();
            break;
        }
        if (kind != xmlEndTag && kind != xmlSpace)
            break;
        next();
    }
    close(root, bottom);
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
