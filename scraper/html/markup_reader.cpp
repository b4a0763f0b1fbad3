// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/markup_reader.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"
#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/html/entities.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <utility>

namespace scraper::html {

namespace {

// Byte classes, one bit each, looked up in one table.
enum ByteClass : std::uint8_t {
    classNameStart = 1 << 0,     // 'A'..'Z', 'a'..'z', '_', ':', 0x80..0xFF
    classNameChar = 1 << 1,      // a name start, '0'..'9', '-', '.'
    classPlainText = 1 << 2,     // taken by character data as is: not 0, '&', '<', CR, LF
    classPlainValue = 1 << 3,    // taken by a quoted value as is: not 0, quotes, '&', whitespace
    classPlainUnquoted = 1 << 4, // taken by an unquoted value as is: not '&' and none of the
                                 // stop bytes 0 TAB LF FF space " ' < = > `
    classPlainMarkup = 1 << 5,   // taken by comments, CDATA, instructions as is: not 0 CR LF - ] ?
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        std::uint8_t bits = 0;
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (letter || b == '_' || b == ':' || b >= 0x80)
            bits |= classNameStart | classNameChar;
        if ((b >= '0' && b <= '9') || b == '-' || b == '.')
            bits |= classNameChar;
        const bool space = b == ' ' || b == '\t' || b == '\r' || b == '\n';
        if (b != 0 && b != '&' && b != '<' && b != '\r' && b != '\n')
            bits |= classPlainText;
        if (b != 0 && b != '"' && b != '\'' && b != '&' && !space)
            bits |= classPlainValue;
        const bool unquotedStop = b == 0 || b == '\t' || b == '\n' || b == 0x0C || b == ' ' ||
                                  b == '"' || b == '\'' || b == '<' || b == '=' || b == '>' ||
                                  b == '`';
        if (!unquotedStop && b != '&')
            bits |= classPlainUnquoted;
        if (b != 0 && b != '\r' && b != '\n' && b != '-' && b != ']' && b != '?')
            bits |= classPlainMarkup;
        table[static_cast<std::size_t>(b)] = bits;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> byteClasses = makeByteClasses();

constexpr bool is(unsigned char b, ByteClass c) noexcept {
    return (byteClasses[b] & c) != 0;
}

// "lt;" and the like after '&': the character, and the length including the ';' (0: none).
struct BuiltinReference {
    char character;
    std::size_t length;
};

BuiltinReference builtinReferenceAt(std::string_view rest) noexcept {
    static constexpr BuiltinReference none{0, 0};
    if (rest.size() < 3)
        return none;
    if (rest.starts_with("lt;"))
        return {'<', 3};
    if (rest.starts_with("gt;"))
        return {'>', 3};
    if (rest.starts_with("amp;"))
        return {'&', 4};
    if (rest.starts_with("apos;"))
        return {'\'', 5};
    if (rest.starts_with("quot;"))
        return {'"', 5};
    return none;
}

// A numeric reference whose value lies outside this range appends nothing.
constexpr std::int64_t noCodePoint = std::numeric_limits<std::int64_t>::min();

} // namespace

MarkupReader::MarkupReader(std::string_view input, std::string fileName, MarkupOptions options)
    : data_(input.data()), size_(input.size()), options_(options),
      plainContent_(options.reportWhitespace && options.reportComments),
      fileName_(std::move(fileName)) {
    if (input.starts_with("\xEF\xBB\xBF"))
        pos_ = lineStart_ = 3;
    text1_.begin(data_, pos_);
    text2_.begin(data_, pos_);
}

std::size_t MarkupReader::oldestLiveOffset() const noexcept {
    std::size_t oldest = std::min(pos_, text1_.oldestInput());
    // The second text belongs to attributes and instructions only; at other events it still
    // shows the last of those, long read.
    if (kind_ == xmlAttr || kind_ == xmlInstruction)
        oldest = std::min(oldest, text2_.oldestInput());
    // Inside a start tag the element's name is read again for the end of an empty-element tag.
    if (!savedNameEmpty_ && (state_ == State::inTag || state_ == State::emptyTagEndPending))
        oldest = std::min(oldest, savedNameBegin_);
    return oldest;
}

void MarkupReader::nextOther() {
    switch (state_) {
    case State::start:
        nextInStart();
        return;
    case State::content:
        nextInContent();
        return;
    case State::inTag:
        nextInTag();
        return;
    case State::emptyTagEndPending:
        nextInEmptyTagEndPending();
        return;
    case State::errorPending:
        nextInErrorPending();
        return;
    }
}

void MarkupReader::nextInStart() {
    state_ = State::content;
    getTok();
    // An XML declaration at the very start says nothing the reader uses. A fault found in it
    // (it runs to the end of the text) is delivered in its place, before xmlInputEnd.
    if (kind_ == xmlInstruction && rawData() == "xml") {
        if (state_ == State::errorPending)
            nextInErrorPending();
        else
            getTok();
    }
}

void MarkupReader::nextInContent() {
    getTok();
}

void MarkupReader::nextInTag() {
    switch (peek()) {
    case '>':
        consume();
        kind_ = xmlStartTagClose;
        state_ = State::content;
        return;
    case '/':
        consume();
        if (peek() == '>') {
            consume();
            kind_ = xmlStartTagClose;
            state_ = State::emptyTagEndPending;
        } else {
            // The previous event is delivered once more, then the error.
            markError(errGtExpected);
        }
        return;
    default:
        parseAttribute();
        return;
    }
}

void MarkupReader::nextInEmptyTagEndPending() {
    state_ = State::content;
    kind_ = xmlEndTag;
    if (!savedNameEmpty_) {
        text1_.begin(data_, savedNameBegin_);
        text1_.keepUntil(savedNameEnd_);
    }
}

void MarkupReader::nextInErrorPending() {
    kind_ = xmlError;
    state_ = State::content;
}

void MarkupReader::getTok() {
    for (;;) {
        const XmlEventKind before = kind_;
        rawGetTok();
        if (kind_ == xmlSpace && !options_.reportWhitespace && before != xmlText &&
            before != xmlCommentText && before != xmlNamedRef)
            continue;
        if (kind_ == xmlCommentText && !options_.reportComments) {
            // An unterminated comment ends the text: its error comes before xmlInputEnd.
            if (state_ == State::errorPending)
                nextInErrorPending();
            else
                continue;
        }
        return;
    }
}

void MarkupReader::rawGetTok() {
    kind_ = xmlError;
    startText(text1_);
    switch (peek()) {
    case 0:
        kind_ = xmlInputEnd;
        return;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
        parseWhitespace();
        return;
    case '&':
        parseEntity(text1_, false);
        return;
    case '<':
        switch (peekAt(1)) {
        case '/':
            parseEndTag();
            return;
        case '?':
            parseInstruction();
            return;
        case '!':
            if (lookingAt("[CDATA[", 2))
                parseCData();
            else if (lookingAt("--", 2))
                parseComment();
            else
                parseDeclaration();
            return;
        default:
            parseTag();
            return;
        }
    default:
        parseCharData();
        return;
    }
}

void MarkupReader::consumeLf() noexcept {
    ++line_;
    ++pos_;
    lineStart_ = pos_;
}

void MarkupReader::consumeCr() noexcept {
    ++line_;
    ++pos_;
    if (peek() == '\n')
        ++pos_;
    lineStart_ = pos_;
}

void MarkupReader::skipWhitespaceRun() noexcept {
    for (;;) {
        switch (peek()) {
        case ' ':
        case '\t':
            consume();
            break;
        case '\n':
            consumeLf();
            break;
        case '\r':
            consumeCr();
            break;
        default:
            return;
        }
    }
}

// Consumes the line end at the position and puts one LF for it into the text.
void MarkupReader::takeLineEnd(Collector& text) {
    if (peek() == '\n') {
        consumeLf(); // an LF is its own form; the text keeps it when it is next extended
        return;
    }
    text.keepUntil(pos_);
    if (peekAt(1) == '\n') {
        text.dropUntil(pos_ + 1); // CR LF: only the LF stays
        consumeCr();
    } else {
        consumeCr();
        text.dropUntil(pos_);
        text.add('\n');
    }
}

void MarkupReader::markError(XmlErrorKind kind) noexcept {
    lastError_ = kind;
    state_ = State::errorPending;
}

bool MarkupReader::parseName() {
    if (!is(peek(), classNameStart)) {
        markError(errNameExpected);
        return false;
    }
    consume();
    skipWhile(classNameChar);
    return true;
}

// Moves over plain text bytes and LFs (which stay in the text as they are), counting lines.
void MarkupReader::skipTextRun() noexcept {
    const auto* const begin = reinterpret_cast<const unsigned char*>(data_);
    const unsigned char* p = begin + pos_;
    const unsigned char* const end = begin + size_;
    const unsigned char* lineStart = begin + lineStart_;
    std::int64_t lines = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while sixteen are left; the rest byte by byte.
    while (end - p >= 16) {
        unsigned stops = base::matchMask<0, '&', '<', '\r'>(p);
        unsigned lineEnds = base::matchMask<'\n'>(p);
        if (stops != 0)
            lineEnds &= (1u << std::countr_zero(stops)) - 1;
        if (lineEnds != 0) {
            lines += std::popcount(lineEnds);
            lineStart = p + (32 - std::countl_zero(lineEnds));
        }
        if (stops != 0) {
            p += std::countr_zero(stops);
            pos_ = static_cast<std::size_t>(p - begin);
            line_ += lines;
            lineStart_ = static_cast<std::size_t>(lineStart - begin);
            return;
        }
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        if (*p == '\n') {
            ++lines;
            lineStart = p + 1;
        } else if (!is(*p, classPlainText)) {
            break;
        }
    }
    pos_ = static_cast<std::size_t>(p - begin);
    line_ += lines;
    lineStart_ = static_cast<std::size_t>(lineStart - begin);
}

void MarkupReader::parseCharData() {
    for (;;) {
        skipTextRun();
        if (peek() != '\r')
            break;
        takeLineEnd(text1_);
    }
    text1_.keepUntil(pos_);
    kind_ = xmlText;
}

void MarkupReader::parseWhitespace() {
    for (;;) {
        const unsigned char c = peek();
        if (c == ' ' || c == '\t')
            consume();
        else if (c == '\r' || c == '\n')
            takeLineEnd(text1_);
        else
            break;
    }
    text1_.keepUntil(pos_);
    kind_ = xmlSpace;
}

void MarkupReader::parseTag() {
    consume(); // '<'
    startText(text1_);
    const std::size_t nameBegin = pos_;
    if (!parseName()) {
        // A lone '<' is text; what follows it is scanned again as content.
        kind_ = xmlText;
        text1_.add('<');
        return;
    }
    text1_.keepUntil(pos_);
    const std::size_t nameEnd = pos_;
    skipWhitespace();
    if (is(peek(), classNameStart)) {
        kind_ = xmlStartTagOpen;
        state_ = State::inTag;
        savedNameBegin_ = nameBegin;
        savedNameEnd_ = nameEnd;
        savedNameEmpty_ = false;
        return;
    }
    kind_ = xmlStartTag;
    if (peek() == '/') {
        consume();
        if (peek() == '>') {
            consume();
            state_ = State::emptyTagEndPending;
            savedNameEmpty_ = true;
            return;
        }
    }
    if (peek() == '>')
        consume();
    else
        markError(errGtExpected);
}

void MarkupReader::parseEndTag() {
    pos_ += 2; // "</"
    startText(text1_);
    if (parseName())
        text1_.keepUntil(pos_);
    skipWhitespace();
    if (peek() == '>')
        consume();
    else
        markError(errGtExpected);
    kind_ = xmlEndTag;
}

void MarkupReader::parseAttribute() {
    kind_ = xmlAttr;
    startText(text1_);
    startText(text2_);
    if (!parseName()) {
        markError(errGtExpected); // replaces the pending errNameExpected
        return;
    }
    text1_.keepUntil(pos_);
    const std::size_t afterName = pos_;
    skipWhitespace();
    if (peek() != '=') {
        const bool valueless = peek() == '>' || pos_ != afterName;
        if (!valueless || !options_.allowValuelessAttributes)
            markError(errEqualsExpected);
        return;
    }
    consume();
    skipWhitespace();
    const unsigned char c = peek();
    if (c == '"' || c == '\'')
        parseQuotedValue();
    else if (options_.allowUnquotedValues)
        parseUnquotedValue();
    else
        parseStrictValue();
    skipWhitespace();
}

void MarkupReader::skipWhile(std::uint8_t byteClass) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_) + pos_;
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(data_) + size_;
    while (p != end && (byteClasses[*p] & byteClass) != 0)
        ++p;
    pos_ = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(data_));
}

// Moves over bytes that a quoted value takes as they are, and over single spaces between them,
// which stand for themselves.
void MarkupReader::skipPlainValue() noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_) + pos_;
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(data_) + size_;
#if defined(__SSE2__)
    // Sixteen bytes at a time while sixteen are left; the rest byte by byte below.
    while (end - p >= 16) {
        const unsigned spaces = base::matchMask<' '>(p);
        const unsigned others = base::matchMask<0, '"', '\'', '&', '\t', '\r', '\n'>(p);
        // A space followed by a plain byte is plain too, so the words of a value like
        // "reference internal" go in one round; a space at the chunk's end is decided below.
        const unsigned stops = others | (spaces & ((spaces | others) >> 1 | 0x8000));
        if (stops == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(stops);
        if (end - p >= 2 && p[0] == ' ' && is(p[1], classPlainValue)) {
            p += 2;
            continue;
        }
        pos_ = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(data_));
        return;
    }
#endif
    for (;;) {
        while (p != end && is(*p, classPlainValue))
            ++p;
        if (end - p >= 2 && p[0] == ' ' && is(p[1], classPlainValue)) {
            p += 2;
            continue;
        }
        break;
    }
    pos_ = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(data_));
}

// Whitespace runs become one space, a trailing run disappears.
void MarkupReader::parseQuotedValue() {
    const unsigned char quote = peek();
    consume();
    startText(text2_);
    for (;;) {
        skipPlainValue();
        const unsigned char c = peek();
        if (c == quote) {
            text2_.keepUntil(pos_);
            consume();
            return;
        }
        switch (c) {
        case 0:
            text2_.keepUntil(pos_);
            markError(errQuoteExpected);
            return;
        case ' ':
        case '\t':
        case '\r':
        case '\n': {
            text2_.keepUntil(pos_);
            const std::size_t runStart = pos_;
            skipWhitespace();
            const unsigned char after = peek();
            if (after == quote || after == 0)
                text2_.dropUntil(pos_);
            else if (pos_ - runStart == 1 && c == ' ')
                text2_.keepUntil(pos_); // a single space stands for itself
            else {
                text2_.dropUntil(pos_);
                text2_.add(' ');
            }
            break;
        }
        case '&':
            parseEntity(text2_, true);
            kind_ = xmlAttr;
            break;
        default:
            consume(); // the other kind of quote
            break;
        }
    }
}

// A CR here is an ordinary byte of the value, not a line end.
void MarkupReader::parseUnquotedValue() {
    const std::size_t start = pos_;
    startText(text2_);
    for (;;) {
        skipWhile(classPlainUnquoted);
        if (peek() != '&')
            break;
        parseEntity(text2_, true);
        kind_ = xmlAttr;
    }
    text2_.keepUntil(pos_);
    if (pos_ == start)
        markError(errAttributeValueExpected);
}

void MarkupReader::parseStrictValue() {
    markError(errQuoteExpected);
    startText(text2_);
    while (peek() > ' ' && peek() != '>')
        consume();
    text2_.keepUntil(pos_);
}

void MarkupReader::parseComment() {
    pos_ += 4; // "<!--"
    startText(text1_);
    kind_ = xmlCommentText;
    scanMarkupUntil(text1_, "-->", errEndOfCommentExpected);
}

void MarkupReader::parseCData() {
    pos_ += 9; // "<![CDATA["
    startText(text1_);
    kind_ = xmlCDataSection;
    scanMarkupUntil(text1_, "]]>", errEndOfCDataExpected);
}

void MarkupReader::parseInstruction() {
    pos_ += 2; // "<?"
    startText(text1_);
    if (parseName())
        text1_.keepUntil(pos_);
    startText(text2_);
    kind_ = xmlInstruction;
    scanMarkupUntil(text2_, "?>", errEndOfInstructionExpected);
}

// The content of a comment, CDATA section or instruction: every byte up to the first end (whose
// first byte is one that classPlainMarkup leaves out), each line end as one LF, then past end.
// At the end of the text, what was read is the content and missing is recorded.
void MarkupReader::scanMarkupUntil(Collector& dest, std::string_view end, XmlErrorKind missing) {
    const auto first = static_cast<unsigned char>(end.front());
    for (;;) {
        skipWhile(classPlainMarkup);
        const unsigned char c = peek();
        if (c == 0) {
            dest.keepUntil(pos_);
            markError(missing);
            return;
        }
        if (c == '\r' || c == '\n') {
            takeLineEnd(dest);
        } else if (c == first && lookingAt(end, 0)) {
            dest.keepUntil(pos_);
            pos_ += end.size();
            return;
        } else {
            consume(); // a byte that ends another kind, plain here
        }
    }
}

// Nested '<' ... '>' pairs stay inside the declaration.
void MarkupReader::parseDeclaration() {
    pos_ += 2; // "<!"
    startText(text1_);
    kind_ = xmlDeclaration;
    std::int64_t depth = 0;
    for (;;) {
        switch (peek()) {
        case 0:
            text1_.keepUntil(pos_);
            markError(errGtExpected);
            return;
        case '\r':
        case '\n':
            takeLineEnd(text1_);
            break;
        case '<':
            ++depth;
            consume();
            break;
        case '>':
            if (depth == 0) {
                text1_.keepUntil(pos_);
                consume();
                return;
            }
            --depth;
            consume();
            break;
        default:
            consume();
            break;
        }
    }
}

// After "&#": the digits of a decimal or (after a lower-case 'x') hexadecimal reference. Gives
// the code point, or noCodePoint when the value does not fit in signed 64 bits (decimal) or
// lies outside the signed 32-bit range (hexadecimal wraps in 64 bits).
std::int64_t MarkupReader::parseNumber() {
    if (peek() == 'x') {
        consume();
        std::uint64_t value = 0;
        for (int d; (d = base::hexDigitValue(peek())) >= 0; consume())
            value = value * 16 + static_cast<std::uint64_t>(d);
        const auto signedValue = static_cast<std::int64_t>(value);
        if (signedValue < std::numeric_limits<std::int32_t>::min() ||
            signedValue > std::numeric_limits<std::int32_t>::max())
            return noCodePoint;
        return signedValue;
    }
    std::int64_t value = 0;
    bool fits = true;
    for (unsigned char b; (b = peek()) >= '0' && b <= '9'; consume()) {
        const int d = b - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            fits = false;
        if (fits)
            value = value * 10 + d;
    }
    if (!fits || value > std::numeric_limits<std::int32_t>::max())
        return noCodePoint;
    return value;
}

// At '&'. Numeric references and the five built-in names are decoded here; any other name
// followed by ';' becomes an xmlNamedRef event in text, while in an attribute value (inValue) a
// table name is decoded and any other name stays as written, "&name;".
void MarkupReader::parseEntity(Collector& dest, bool inValue) {
    kind_ = xmlText;
    dest.keepUntil(pos_);
    if (peekAt(1) == '#') {
        pos_ += 2;
        const std::int64_t value = parseNumber();
        dest.dropUntil(pos_);
        if (value != noCodePoint)
            appendUtf8(dest.buffer(), static_cast<std::int32_t>(value));
    } else if (const BuiltinReference builtin = builtinReferenceAt(rest(1)); builtin.length) {
        pos_ += builtin.length; // to the ';'
        dest.dropUntil(pos_);
        dest.add(builtin.character);
    } else {
        consume(); // '&'
        const std::size_t nameBegin = pos_;
        if (parseName() && peek() == ';') {
            kind_ = xmlNamedRef;
            const std::size_t nameEnd = pos_;
            consume(); // ';'
            if (!inValue) {
                dest.dropUntil(nameBegin);
                dest.keepUntil(nameEnd);
                return;
            }
            const std::int32_t rune =
                entityToRune(std::string_view(data_ + nameBegin, nameEnd - nameBegin));
            if (rune == 0) {
                dest.keepUntil(pos_); // an unknown name stays as written
            } else {
                dest.dropUntil(pos_);
                appendUtf8(dest.buffer(), rune);
            }
            return;
        }
        dest.keepUntil(pos_); // '&' and the name, possibly empty
    }
    if (peek() == ';') {
        consume();
        dest.dropUntil(pos_);
    } else {
        lastError_ = errSemicolonExpected; // recorded, not made pending
    }
}

std::string MarkupReader::errorMsg() const {
    TRACE_PROC("errorMsg");
    BASE_ASSERT(kind_ == xmlError, "errorMsg() needs a current xmlError event");
    return errorMsg(errorMessages[lastError_]);
}

std::string MarkupReader::errorMsg(std::string_view message) const {
    std::string out = fileName_;
    out += '(';
    out += std::to_string(getLine());
    out += ", ";
    out += std::to_string(getColumn());
    out += ") Error: ";
    out += message;
    return out;
}

} // namespace scraper::html
