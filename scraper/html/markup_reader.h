// SPDX-License-Identifier: Apache-2.0
// The markup tokenizer: reads a page text once, start to end, and delivers it as events (start
// tag, attribute, end of start tag, end tag, text, whitespace, comment, ...), one per next().
// It never rejects input: a fault becomes an xmlError event delivered after the event in which
// it was found, and scanning goes on from there. The first zero byte counts as the end.
// The tree builder (html_parser.h) is its one user in this library; a program that wants the
// events itself can drive it alone. It raises only the AssertionDefect of errorMsg() below and
// std::bad_alloc when out of memory.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scraper::html {

// Event kinds, in code order.
enum XmlEventKind : std::uint8_t {
    xmlError,         // a recorded error, delivered after the event in which it was found
    xmlInputEnd,      // the end of the text or a zero byte; repeated by every later next()
    xmlText,          // character data, a decoded reference, a reference left as text, a lone "<"
    xmlSpace,         // a run of space, TAB, CR, LF; each line end as one LF
    xmlCommentText,   // a comment's content
    xmlInstruction,   // a processing instruction: target name, then its content in rawData2
    xmlStartTag,      // a start tag without attributes (also of an empty-element tag)
    xmlEndTag,        // an end tag or the end of an empty-element tag; the name may be empty
    xmlStartTagOpen,  // a start tag whose name is followed by an attribute
    xmlAttr,          // one attribute: name (may be empty), then the value in rawData2
    xmlStartTagClose, // the ">" or "/>" that ends a start tag that had attributes
    xmlCDataSection,  // a CDATA section's content
    xmlNamedRef,      // a named reference other than the five built-in ones: the bare name
    xmlDeclaration,   // "<!...>" that is neither comment nor CDATA: the text between "<!" and ">"
};

// Error kinds, in code order; errorMessages holds their messages.
enum XmlErrorKind : std::uint8_t {
    errNone,
    errEndOfCDataExpected,
    errNameExpected,
    errSemicolonExpected,
    errEndOfInstructionExpected,
    errGtExpected,
    errEqualsExpected,
    errQuoteExpected,
    errEndOfCommentExpected,
    errAttributeValueExpected,
};

inline constexpr std::string_view errorMessages[] = {
    "no error",       "']]>' expected",
    "name expected",  "';' expected",
    "'?>' expected",  "'>' expected",
    "'=' expected",   "'\"' or \"'\" expected",
    "'-->' expected", "attribute value expected",
};

// The four options of the tokenizer; the HTML reader keeps them all on.
struct MarkupOptions {
    // Off: whitespace events are dropped except right after a text, comment or named reference.
    bool reportWhitespace = true;
    // Off: comment events are dropped.
    bool reportComments = true;
    // Off: a value that does not start with a quote records errQuoteExpected and takes the
    // bytes up to '>' or to any byte at or below space.
    bool allowUnquotedValues = true;
    // Off: an attribute name not followed by '=' always records errEqualsExpected.
    bool allowValuelessAttributes = true;
};

// One parse's tokenizer. It holds the whole text as a view: the text must outlive the reader,
// and the reader has nothing to close, so its life ends with its scope. Event texts are views
// that stay valid until the next call of next().
class SCRAPER_API MarkupReader {
public:
    // `open`: positions the reader before the first event and skips a leading byte-order mark
    // (EF BB BF). fileName appears only in error messages.
    MarkupReader(std::string_view input, std::string fileName, MarkupOptions options = {});

    MarkupReader(const MarkupReader&) = delete;
    MarkupReader& operator=(const MarkupReader&) = delete;

    // Moves to the next event. Once xmlInputEnd is reached, it is delivered again and again.
    // The two common states are told apart here, inline, so that the branch at each caller
    // predicts that caller's usual state (an attribute loop is in a tag, a content loop is not).
    void next() {
        if (state_ == State::inTag)
            nextInTag();
        else if (state_ == State::content && plainContent_)
            rawGetTok();
        else
            nextOther();
    }

    // The current event and its two texts (see XmlEventKind for what each holds).
    XmlEventKind kind() const noexcept { return kind_; }
    std::string_view rawData() const noexcept { return text1_.view(); }
    std::string_view rawData2() const noexcept { return text2_.view(); }

    // For a current xmlError event only (AssertionDefect otherwise):
    // "file(line, column) Error: " and the message of the last recorded error kind.
    std::string errorMsg() const;

    // The same format with the given message; for any event.
    std::string errorMsg(std::string_view message) const;

    // The line number: 1 plus the line ends consumed so far.
    std::int64_t getLine() const noexcept { return line_; }

    // The number of bytes between the start of the current line and the position.
    std::int64_t getColumn() const noexcept { return static_cast<std::int64_t>(pos_ - lineStart_); }

    // The offset in the text of the next byte to scan.
    std::int64_t position() const noexcept { return static_cast<std::int64_t>(pos_); }

    // The offset of the oldest byte of the text that this reader, or a caller reading the
    // current event's texts, may still read; never past position(). The reader only goes
    // forward, apart from a start tag's name that it gives again as the end of an empty-element
    // tag, and the event texts are views of the text or copies: so until the next call of
    // next(), no byte before this offset is read again, and the caller may give the memory of
    // those bytes back.
    std::size_t oldestLiveOffset() const noexcept;

    // The most recently recorded error kind; errNone until the first.
    XmlErrorKind lastError() const noexcept { return lastError_; }

private:
    // An event text that stays a view of the input until a byte has to be changed, dropped or
    // added; from then on it is built in a buffer that is reused from event to event.
    class Collector {
    public:
        // Starts an empty text at input offset pos.
        void begin(const char* input, std::size_t pos) noexcept {
            input_ = input;
            begin_ = mark_ = pos;
            owned_ = false;
        }
        // The input bytes from the mark up to pos belong to the text.
        void keepUntil(std::size_t pos) {
            if (owned_)
                buffer_.append(input_ + mark_, pos - mark_);
            mark_ = pos;
        }
        // The input bytes from the mark up to pos are left out of the text.
        void dropUntil(std::size_t pos) {
            if (!owned_ && mark_ == begin_) {
                begin_ = mark_ = pos;
                return;
            }
            own();
            mark_ = pos;
        }
        void add(char c) {
            own();
            buffer_.push_back(c);
        }
        // The buffer, for appending bytes that are not in the input.
        std::string& buffer() {
            own();
            return buffer_;
        }
        std::string_view view() const noexcept {
            return owned_ ? std::string_view(buffer_)
                          : std::string_view(input_ + begin_, mark_ - begin_);
        }
        // The oldest input offset the text still reads: its start while it is a view of the
        // input, else the input bytes not yet copied into the buffer.
        std::size_t oldestInput() const noexcept { return owned_ ? mark_ : begin_; }

    private:
        void own() {
            if (!owned_) {
                buffer_.assign(input_ + begin_, mark_ - begin_);
                owned_ = true;
            }
        }

        // begin_ and mark_ are kept apart: begin() stores one offset into both, and as
        // neighbours the compiler makes that one 16-byte store fed by one 16-byte load of the
        // reader's size_ and pos_, which stalls on the store of pos_ just made (a narrower store
        // is not forwarded to a wider load): about a fifth of the tokenizer's time.
        const char* input_ = "";
        std::size_t begin_ = 0;
        bool owned_ = false;
        std::size_t mark_ = 0;
        std::string buffer_;
    };

    enum class State : std::uint8_t { start, content, inTag, emptyTagEndPending, errorPending };

    // The handlers of next(), one per state; nextOther() dispatches to them.
    void nextOther();
    void nextInStart();
    void nextInContent();
    void nextInTag();
    void nextInEmptyTagEndPending();
    void nextInErrorPending();

    void getTok();
    void rawGetTok();
    void parseCharData();
    void parseWhitespace();
    void parseTag();
    void parseEndTag();
    void parseAttribute();
    void parseQuotedValue();
    void skipPlainValue() noexcept;
    void skipTextRun() noexcept;
    // Moves over the bytes of a class (a bit of the byte-class table).
    void skipWhile(std::uint8_t byteClass) noexcept;
    void parseUnquotedValue();
    void parseStrictValue();
    void parseComment();
    void parseCData();
    void parseInstruction();
    void scanMarkupUntil(Collector& dest, std::string_view end, XmlErrorKind missing);
    void parseDeclaration();
    void parseEntity(Collector& dest, bool inValue);
    std::int64_t parseNumber();
    bool parseName();
    void markError(XmlErrorKind kind) noexcept;

    // Small verbs over the text. peek() gives 0 at the end, like the zero byte that ends it.
    unsigned char peek() const noexcept {
        return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : 0;
    }
    unsigned char peekAt(std::size_t ahead) const noexcept {
        return pos_ + ahead < size_ ? static_cast<unsigned char>(data_[pos_ + ahead]) : 0;
    }
    // The text from ahead bytes past the position to its end (past a zero byte too, which no
    // pattern the scanners look for contains).
    std::string_view rest(std::size_t ahead) const noexcept {
        return pos_ + ahead <= size_ ? std::string_view(data_ + pos_ + ahead, size_ - pos_ - ahead)
                                     : std::string_view();
    }
    bool lookingAt(std::string_view bytes, std::size_t ahead) const noexcept {
        return rest(ahead).starts_with(bytes);
    }
    void consume() noexcept { ++pos_; }
    void consumeLf() noexcept;
    void consumeCr() noexcept;
    void skipWhitespace() noexcept {
        const unsigned char c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            skipWhitespaceRun();
    }
    void skipWhitespaceRun() noexcept;
    void takeLineEnd(Collector& text);
    void startText(Collector& text) noexcept { text.begin(data_, pos_); }

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0;
    std::int64_t line_ = 1;
    Collector text1_;
    Collector text2_;
    // The element name kept from a start tag with attributes, for an empty-element tag's end.
    std::size_t savedNameBegin_ = 0;
    std::size_t savedNameEnd_ = 0;
    bool savedNameEmpty_ = true;
    XmlEventKind kind_ = xmlError;
    XmlErrorKind lastError_ = errNone;
    State state_ = State::start;
    MarkupOptions options_;
    // Every event is delivered, so that content needs nothing but rawGetTok.
    bool plainContent_;
    std::string fileName_;
};

} // namespace scraper::html
