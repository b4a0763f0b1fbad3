#include "html/html_parser.h"

#include "base/frame.h"
#include "html/entities.h"
#include "html/markup_reader.h"
#include "tree/string_table.h"

#include <istream>
#include <iterator>
#include <utility>

namespace html {

namespace {

constexpr std::string_view defaultFileName = "unknown_html_doc";

bool sameNameIgnoringCase(std::string_view written, std::string_view lowerTag) noexcept {
    if (written.size() != lowerTag.size())
        return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        char c = written[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != lowerTag[i])
            return false;
    }
    return true;
}

std::string asciiLower(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return lower;
}

// Pulls events from the tokenizer and builds the tree. Open elements are kept on an explicit
// stack, so any nesting depth costs heap, not machine stack.
class TreeBuilder {
public:
    TreeBuilder(std::string_view html, std::string_view fileName, std::vector<std::string>* errors)
        : reader_(html, std::string(fileName)), errors_(errors) {}

    tree::XmlNode build();

private:
    struct OpenElement {
        tree::XmlNode node;
        std::string_view tag; // the node's own name, which lives as long as the node
        HtmlTag code;
    };

    tree::XmlNode parse();
    tree::XmlNode parseElement();
    tree::XmlNode parseLeaf();
    tree::XmlNode startElement(std::string name, HtmlTag code);
    void readAttributes(tree::XmlNode& element);
    void closeAfterMismatch(const OpenElement& open);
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

    MarkupReader reader_;
    std::vector<std::string>* errors_;
    std::vector<OpenElement> open_;
    // Reused for every start tag with attributes.
    std::string attrBytes_;
    std::vector<std::pair<std::size_t, std::size_t>> attrLengths_;
    std::vector<std::pair<std::string_view, std::string_view>> attrPairs_;
};

tree::XmlNode TreeBuilder::build() {
    reader_.next();
    // A leading declaration such as a DOCTYPE; a later one is dropped by parse().
    if (reader_.kind() == xmlDeclaration)
        reader_.next();
    tree::XmlNode wrapper = tree::newElement("document");
    if (tree::XmlNode node = parse())
        wrapper.add(std::move(node));
    while (reader_.kind() != xmlInputEnd) {
        const std::int64_t before = reader_.position();
        if (tree::XmlNode node = parse())
            wrapper.add(std::move(node));
        // parse() leaves a stray end tag where it is; here it is passed over.
        if (reader_.position() == before)
            reader_.next();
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
        node = tree::newText(std::string(reader_.rawData()));
        break;
    case xmlCommentText:
        node = tree::newComment(std::string(reader_.rawData()));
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
        node = tree::newCData(std::string(reader_.rawData()));
        break;
    case xmlNamedRef: {
        // A name outside the table stays as it was written.
        const std::string_view name = reader_.rawData();
        std::string text;
        if (const std::int32_t rune = entityToRune(name); rune != 0)
            appendUtf8(text, rune);
        else
            text.append("&").append(name).append(";");
        node = tree::newText(std::move(text));
        break;
    }
    }
    reader_.next();
    return node;
}

// The element of the current start tag with everything inside it; the reader ends past it.
tree::XmlNode TreeBuilder::parseElement() {
    const std::size_t bottom = open_.size();
    std::string rootName = asciiLower(reader_.rawData());
    const HtmlTag rootCode = toHtmlTag(rootName);
    tree::XmlNode root = startElement(std::move(rootName), rootCode);
    while (open_.size() > bottom) {
        OpenElement& top = open_.back();
        switch (reader_.kind()) {
        case xmlInputEnd:
            expected(top);
            open_.pop_back();
            break;
        case xmlStartTag:
        case xmlStartTagOpen: {
            std::string name = asciiLower(reader_.rawData());
            const HtmlTag code = toHtmlTag(name);
            if (closesImplicitly(top.code, code)) {
                // The start tag stays for the enclosing element.
                expected(top);
                open_.pop_back();
            } else {
                startElement(std::move(name), code);
            }
            break;
        }
        case xmlEndTag:
            if (sameNameIgnoringCase(reader_.rawData(), top.tag)) {
                reader_.next();
                open_.pop_back();
            } else {
                closeAfterMismatch(top);
            }
            break;
        default:
            if (tree::XmlNode node = parseLeaf())
                top.node.add(std::move(node));
            break;
        }
    }
    return root;
}

// Makes the element of the current start tag, given its lower-case name and the name's code,
// with its attributes, appends it to the open element (if any) and opens it unless it is a
// single element.
tree::XmlNode TreeBuilder::startElement(std::string name, HtmlTag code) {
    const bool withAttributes = reader_.kind() == xmlStartTagOpen;
    tree::XmlNode element = tree::newElement(std::move(name));
    element.setClientData(code);
    reader_.next();
    if (withAttributes)
        readAttributes(element);
    if (!open_.empty())
        open_.back().node.add(element);
    if (isSingleElement(code)) {
        // Never takes children; its own end tag, right after it, is consumed.
        if (reader_.kind() == xmlEndTag && sameNameIgnoringCase(reader_.rawData(), element.tag()))
            reader_.next();
        return element;
    }
    open_.push_back(OpenElement{element, element.tag(), code});
    return element;
}

void TreeBuilder::readAttributes(tree::XmlNode& element) {
    // The event texts live only until the next event: the bytes are gathered first and the
    // table is made from them in one piece, exactly to size.
    attrBytes_.clear();
    attrLengths_.clear();
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlAttr) {
            const std::string_view key = reader_.rawData();
            const std::string_view value = reader_.rawData2();
            attrBytes_.append(key).append(value);
            attrLengths_.emplace_back(key.size(), value.size());
            reader_.next();
            continue;
        }
        if (kind == xmlError)
            addError();
        else if (kind != xmlStartTagClose)
            addError("'>' expected");
        reader_.next();
        break;
    }
    attrPairs_.clear();
    std::size_t offset = 0;
    for (const auto& [keyLength, valueLength] : attrLengths_) {
        const std::string_view bytes(attrBytes_);
        attrPairs_.emplace_back(bytes.substr(offset, keyLength),
                                bytes.substr(offset + keyLength, valueLength));
        offset += keyLength + valueLength;
    }
    element.setAttrs(tree::newStringTable(attrPairs_, tree::matchExact));
}

// At an end tag of another name: the open element closes, and the end tags and whitespace that
// follow are passed over up to its own end tag, which is consumed. Any other event stays for
// the enclosing element, so that no content is lost.
void TreeBuilder::closeAfterMismatch(const OpenElement& open) {
    expected(open);
    for (;;) {
        const XmlEventKind kind = reader_.kind();
        if (kind == xmlEndTag && sameNameIgnoringCase(reader_.rawData(), open.tag)) {
            reader_.next();
            break;
        }
        if (kind != xmlEndTag && kind != xmlSpace)
            break;
        reader_.next();
    }
    open_.pop_back();
}

void TreeBuilder::expected(const OpenElement& open) {
    if (errors_ != nullptr)
        errors_->push_back(
            reader_.errorMsg(std::string("</").append(open.tag).append("> expected")));
}

tree::XmlNode parseWithErrors(std::string_view html, std::string_view fileName,
                              std::vector<std::string>* errors) {
    TreeBuilder builder(html, fileName, errors);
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
    const std::string& tag = element.tag(); // checks that it is an element
    if (const std::int64_t cached = element.clientData(); cached != 0)
        return static_cast<HtmlTag>(cached);
    const HtmlTag code = htmlTag(tag);
    tree::XmlNode(element).setClientData(code);
    return code;
}

} // namespace html
