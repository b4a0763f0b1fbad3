// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/text_form.h"

#include "scraper/base/byte_words.h"
#include "scraper/base/frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace scraper::tree {
namespace {

// Texts from this size on get their room in the form before they are appended.
constexpr std::size_t largeText = std::size_t{1} << 16;

bool isTextKind(XmlNodeKind kind) noexcept {
    return kind == xnText || kind == xnVerbatimText;
}

// The replacement of each byte in the text escapes; empty for a byte written as it is.
constexpr std::array<std::string_view, 256> textEscapes = [] {
    std::array<std::string_view, 256> table{};
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['&'] = "&amp;";
    table['"'] = "&quot;";
    table['\''] = "&apos;";
    return table;
}();

// Where the first byte at or after from that needs escaping lies, or size: 16 bytes at a time
// where the machine allows, since forms are mostly runs that need nothing.
template <bool apostrophe>
std::size_t nextEscaped(const char* text, std::size_t from, std::size_t size) noexcept {
#if defined(__SSE2__)
    for (; from + 16 <= size; from += 16) {
        const auto* p = reinterpret_cast<const unsigned char*>(text + from);
        const unsigned mask = apostrophe ? base::matchMask<'<', '>', '&', '"', '\''>(p)
                                         : base::matchMask<'<', '>', '&', '"'>(p);
        if (mask != 0)
            return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; from < size; ++from) {
        char c = text[from];
        if (!textEscapes[static_cast<unsigned char>(c)].empty() && (apostrophe || c != '\''))
            return from;
    }
    return size;
}

// Appends text, replacing each byte that needs escaping; copies the runs between them whole.
template <bool apostrophe, class Out> void appendEscaped(Out& result, std::string_view text) {
    // A long text is most of its form: room for it at once, rather than by doubling, keeps the
    // form from being copied and from holding twice its size while it grows. Room left untouched
    // costs address space only.
    if (text.size() >= largeText)
        result.reserve(result.size() + text.size() + text.size() / 4 + 4096);
    const char* bytes = text.data();
    std::size_t start = 0;
    for (;;) {
        std::size_t at = nextEscaped<apostrophe>(bytes, start, text.size());
        result.append(bytes + start, at - start);
        if (at == text.size())
            return;
        result += textEscapes[static_cast<unsigned char>(bytes[at])];
        start = at + 1;
    }
}

template <class Out> void indentTo(Out& result, std::int64_t count, bool breakLines) {
    if (breakLines)
        result += '\n';
    if (count > 0)
        result.append(static_cast<std::size_t>(count), ' ');
}

// An element whose start tag has been written and whose children are being written.
struct OpenElement {
    const XmlNode* node;
    const XmlNode* next; // the next child to write
    const XmlNode* end;
    std::int64_t indent;
    std::int64_t childIndent;
    bool inner;        // breakLines handed to the children
    bool noWhitespace; // no end-tag indentation
    bool afterText;    // whether the previous child was text
};

// Writes the node's form when it has no children to follow (any non-element, or an element
// without children) and gives false; otherwise writes the indentation and start tag, pushes the
// element and gives true, leaving its children and end tag to add().
template <class Out>
bool open(Out& result, const XmlNode& node, std::int64_t indent, std::int64_t indentStep,
          bool breakLines, bool afterText, std::vector<OpenElement>& stack) {
    if (!node)
        return false;
    switch (node.kind()) {
    case xnText:
        appendEscaped<true>(result, node.text());
        return false;
    case xnVerbatimText:
        result += node.text();
        return false;
    case xnComment:
        result += "<!-- ";
        appendEscaped<true>(result, node.text());
        result += " -->";
        return false;
    case xnCData:
        result += "<![CDATA[";
        result += node.text();
        result += "]]>";
        return false;
    case xnEntity:
        result += '&';
        result += node.text();
        result += ';';
        return false;
    case xnElement:
        break;
    }
    if (indent > 0 && !afterText)
        indentTo(result, indent, breakLines);
    bool noWs = noWhitespace(node);
    bool inner = breakLines && !noWs;
    result += '<';
    result += node.tag();
    for (const auto& [key, value] : node.attrsView()) {
        result += ' ';
        result += key;
        result += "=\"";
        appendEscaped<false>(result, value);
        result += '"';
    }
    std::span<const XmlNode> children = node.children();
    if (children.empty()) {
        result += " />";
        return false;
    }
    result += '>';
    stack.push_back({&node, children.data(), children.data() + children.size(), indent,
                     noWs ? indent : indent + indentStep, inner, noWs, false});
    return true;
}

// The form of node appended to result: a walk without recursion, one stack entry per element
// whose end tag is still to come, so the depth of the tree costs heap, not machine stack.
template <class Out>
void addForm(Out& result, const XmlNode& node, int indent, int indentStep, bool breakLines) {
    std::vector<OpenElement> stack;
    if (!open(result, node, indent, indentStep, breakLines, false, stack))
        return;
    while (!stack.empty()) {
        OpenElement& top = stack.back();
        if (top.next != top.end) {
            const XmlNode& child = *top.next++;
            bool afterText = top.afterText;
            top.afterText = child && isTextKind(child.kind());
            // open() may grow the stack, which moves top: read what it needs first.
            open(result, child, top.childIndent, indentStep, top.inner, afterText, stack);
            continue;
        }
        if (!top.noWhitespace)
            indentTo(result, top.indent, top.inner);
        result += "</";
        result += top.node->tag();
        result += '>';
        stack.pop_back();
    }
}

} // namespace

// Where TextFormPieces writes: the bytes of the form go to its own text, but for the long runs of
// a node's text written as they are, which are noted where they lie instead. With a writer, the
// part made so far goes to it whenever it reaches the part size, and the text's room is used
// again. It offers the members of std::string that the writing above uses, so that one walk
// writes all forms.
class TextFormPieces::Sink {
public:
    // Without a writer the form is kept whole.
    Sink(TextFormPieces& form, std::size_t partBytes, const PartWriter* out) noexcept
        : own_(form.own_), form_(form), partBytes_(partBytes), ownLimit_(partBytes), out_(out) {}

    // Between calls the own bytes stay below ownLimit_. The common case, a short run that leaves
    // room, costs a comparison or two; filling the part is out of line.
    Sink& operator+=(char c) {
        own_ += c;
        if (own_.size() == ownLimit_) [[unlikely]]
            endPart();
        return *this;
    }
    Sink& operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    void append(const char* bytes, std::size_t size) {
        if (size < referredFrom && size < room()) [[likely]]
            own_.append(bytes, size);
        else
            appendLong(bytes, size);
    }
    // Indentation can be as long as the tree is deep: it is split like any other run.
    void append(std::size_t count, char c) {
        if (count < room()) [[likely]]
            own_.append(count, c);
        else
            appendLong(count, c);
    }
    // A long run is referred to, not copied, and a part's room is bounded: no room to make.
    void reserve(std::size_t) noexcept {}
    std::size_t size() const noexcept { return own_.size(); }

private:
    std::size_t room() const noexcept { return ownLimit_ - own_.size(); }

    [[gnu::noinline]] void appendLong(const char* bytes, std::size_t size) {
        if (size >= referredFrom) {
            form_.refs_.push_back({own_.size(), bytes, size});
            referred_ += size;
            ownLimit_ = referred_ < partBytes_ ? partBytes_ - referred_ : 0;
            if (own_.size() >= ownLimit_)
                endPart();
            return;
        }
        while (size >= room()) {
            const std::size_t taken = room();
            own_.append(bytes, taken);
            bytes += taken;
            size -= taken;
            endPart();
        }
        own_.append(bytes, size);
    }

    [[gnu::noinline]] void appendLong(std::size_t count, char c) {
        while (count >= room()) {
            const std::size_t taken = room();
            own_.append(taken, c);
            count -= taken;
            endPart();
        }
        own_.append(count, c);
    }

    [[gnu::noinline]] void endPart() {
        form_.gather();
        (*out_)(form_.pieces_);
        form_.clear();
        referred_ = 0;
        ownLimit_ = partBytes_;
    }

    std::string& own_;
    TextFormPieces& form_;
    std::size_t partBytes_;
    std::size_t ownLimit_; // partBytes_ less the bytes referred to in this part
    std::size_t referred_ = 0;
    const PartWriter* out_;
};

std::string toText(const XmlNode& node) {
    TRACE_PROC("$"); // the failure report names this frame after the text-form operator
    std::string result;
    TRACE_LINE();
    add(result, node);
    return result;
}

void toText(std::string& result, const XmlNode& node) {
    TRACE_PROC("$");
    result.clear();
    TRACE_LINE();
    add(result, node);
}

void add(std::string& result, const XmlNode& node, int indent, int indentStep, bool breakLines) {
    TRACE_PROC("add");
    addForm(result, node, indent, indentStep, breakLines);
}

void addIndent(std::string& result, std::int64_t count, bool breakLines) {
    indentTo(result, count, breakLines);
}

void TextFormPieces::build(const XmlNode& node) {
    TRACE_PROC("$");
    clear();
    // No part is ever full: the form stays whole.
    Sink sink(*this, std::numeric_limits<std::size_t>::max(), nullptr);
    TRACE_LINE();
    addForm(sink, node, 0, 2, true);
    gather();
}

void TextFormPieces::buildInParts(const XmlNode& node, std::size_t partBytes,
                                  const PartWriter& out) {
    TRACE_PROC("$");
    clear();
    Sink sink(*this, std::max<std::size_t>(partBytes, 1), &out);
    TRACE_LINE();
    addForm(sink, node, 0, 2, true);
    gather();
}

void TextFormPieces::clear() noexcept {
    own_.clear();
    refs_.clear();
    pieces_.clear();
    size_ = 0;
}

void TextFormPieces::gather() {
    pieces_.clear();
    size_ = own_.size();
    std::size_t from = 0;
    for (const Ref& ref : refs_) {
        if (ref.at > from)
            pieces_.emplace_back(own_.data() + from, ref.at - from);
        pieces_.emplace_back(ref.data, ref.size);
        from = ref.at;
        size_ += ref.size;
    }
    if (own_.size() > from)
        pieces_.emplace_back(own_.data() + from, own_.size() - from);
}

bool noWhitespace(const XmlNode& node) {
    if (!node || node.kind() != xnElement)
        return false;
    for (const XmlNode& child : node.children()) {
        if (!child)
            continue;
        XmlNodeKind k = child.kind();
        if (k == xnText || k == xnVerbatimText || k == xnEntity)
            return true;
    }
    return false;
}

void addEscaped(std::string& result, std::string_view text) {
    appendEscaped<true>(result, text);
}

void addEscapedAttr(std::string& result, std::string_view text) {
    appendEscaped<false>(result, text);
}

} // namespace scraper::tree
