/*
 * Maps HTML element names to numeric codes and answers the two questions the tree builder asks
 * about a code: whether the element takes no children, and whether a start tag ends the element
 * that is open. The name list is the base, since a name's index is its code, and the hash slots,
 * the single-element flags and the closer sets are all computed from codes at compile time. At run
 * time a name is turned into a code once, and the later questions are array or bit lookups on
 * constant data.
 */
#include "html/html_tags.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace html {

namespace {

// The position in this list must equal the HtmlTag value, because toHtmlTag casts the index
// straight to the enum. The order is not strictly alphabetical ("basefont" follows "bdo"), so
// sorting it would break the codes.
constexpr std::array<std::string_view, htmlTagCount> tagNames = {
    "",         "a",        "abbr",       "acronym", "address",  "applet",   "area",
    "article",  "aside",    "audio",      "b",       "base",     "bdi",      "bdo",
    "basefont", "big",      "blockquote", "body",    "br",       "button",   "canvas",
    "caption",  "center",   "cite",       "code",    "col",      "colgroup", "command",
    "datalist", "dd",       "del",        "details", "dfn",      "dialog",   "div",
    "dir",      "dl",       "dt",         "em",      "embed",    "fieldset", "figcaption",
    "figure",   "font",     "footer",     "form",    "frame",    "frameset", "h1",
    "h2",       "h3",       "h4",         "h5",      "h6",       "head",     "header",
    "hgroup",   "html",     "hr",         "i",       "iframe",   "img",      "input",
    "ins",      "isindex",  "kbd",        "keygen",  "label",    "legend",   "li",
    "link",     "map",      "mark",       "menu",    "meta",     "meter",    "nav",
    "nobr",     "noframes", "noscript",   "object",  "ol",       "optgroup", "option",
    "output",   "p",        "param",      "pre",     "progress", "q",        "rp",
    "rt",       "ruby",     "s",          "samp",    "script",   "section",  "select",
    "small",    "source",   "span",       "strike",  "strong",   "style",    "sub",
    "summary",  "sup",      "table",      "tbody",   "td",       "textarea", "tfoot",
    "th",       "thead",    "time",       "title",   "tr",       "track",    "tt",
    "u",        "ul",       "var",        "video",   "wbr"};

// Also the size of the buffer in htmlTag, so a longer name added to the list must raise it, or
// lookups would reject that name.
constexpr std::size_t longestTagName = 10; // "blockquote", "figcaption"

// Codes by name: open addressing with linear probing over a power-of-two table, built when the
// program is compiled. Slot value 0 is empty.
constexpr std::size_t tagSlotCount = 512;

// FNV-1a. The cast to unsigned char gives bytes above 127 the same hash whether char is signed or
// not.
constexpr std::uint32_t tagNameHash(std::string_view name) noexcept {
    std::uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

constexpr std::array<std::uint8_t, tagSlotCount> makeTagSlots() {
    std::array<std::uint8_t, tagSlotCount> slots{};
    // Starts at 1 because a stored 0 would read as an empty slot.
    for (std::size_t code = 1; code < tagNames.size(); ++code) {
        std::size_t i = tagNameHash(tagNames[code]) & (tagSlotCount - 1);
        while (slots[i] != 0)
            i = (i + 1) & (tagSlotCount - 1);
        slots[i] = static_cast<std::uint8_t>(code);
    }
    return slots;
}

constexpr std::array<std::uint8_t, tagSlotCount> tagSlots = makeTagSlots();

constexpr std::array<bool, htmlTagCount> makeSingleElements() {
    std::array<bool, htmlTagCount> single{};
    for (HtmlTag tag : {tagArea, tagBase, tagBasefont, tagBr, tagCol, tagFrame, tagHr, tagImg,
                        tagIsindex, tagLink, tagMeta, tagParam, tagSource, tagWbr})
        single[tag] = true;
    return single;
}

constexpr std::array<bool, htmlTagCount> singleElements = makeSingleElements();

// The start tags that close an open element, one bit per code.
struct TagSet {
    std::uint64_t bits[2] = {0, 0};

    // Code 69, the index of "li", sets bit 5 of word 1; two words hold codes up to 127.
    constexpr TagSet(std::initializer_list<HtmlTag> tags) {
        for (HtmlTag tag : tags)
            bits[tag / 64] |= std::uint64_t{1} << (tag % 64);
    }
    constexpr bool has(HtmlTag tag) const noexcept { return (bits[tag / 64] >> (tag % 64)) & 1; }
};

constexpr std::array<TagSet, htmlTagCount> makeClosers() {
    std::array<TagSet, htmlTagCount> closers{};
    const TagSet listItems{tagDd, tagDt, tagInput, tagLi, tagOption};
    const TagSet paragraphs{tagDd, tagDt, tagInput, tagLi, tagOption, tagP};
    const TagSet cells{tagTd, tagTfoot, tagTh, tagThead, tagTr};
    for (HtmlTag tag : {tagDd, tagDt, tagLi})
        closers[tag] = listItems;
    for (HtmlTag tag : {tagInput, tagOption, tagP})
        closers[tag] = paragraphs;
    closers[tagOptgroup] = TagSet{tagOptgroup, tagOption};
    // With a td open inside a tr, a new tr start tag closes the td here; the parser keeps that tag
    // and asks again, and the tr set then closes the old row.
    closers[tagTd] = closers[tagTh] = cells;
    closers[tagTr] = TagSet{tagTr};
    return closers;
}

constexpr std::array<TagSet, htmlTagCount> closers = makeClosers();

} // namespace

HtmlTag toHtmlTag(std::string_view name) noexcept {
    if (name.empty() || name.size() > longestTagName)
        return tagUnknown;
    std::size_t i = tagNameHash(name) & (tagSlotCount - 1);
    // The names fill well under half of the slots, so a probe for an unknown name always meets an
    // empty one and ends.
    while (tagSlots[i] != 0) {
        if (tagNames[tagSlots[i]] == name)
            return static_cast<HtmlTag>(tagSlots[i]);
        i = (i + 1) & (tagSlotCount - 1);
    }
    return tagUnknown;
}

bool allLower(std::string_view name) noexcept {
    for (char c : name)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

HtmlTag htmlTag(std::string_view name) noexcept {
    if (allLower(name))
        return toHtmlTag(name);
    // Must come before the copy, which has room for longestTagName characters only.
    if (name.size() > longestTagName)
        return tagUnknown; // no known name is this long in any case
    char lower[longestTagName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return toHtmlTag(std::string_view(lower, name.size()));
}

std::string_view htmlTagName(HtmlTag tag) noexcept {
    return tag < htmlTagCount ? tagNames[tag] : std::string_view();
}

bool isSingleElement(HtmlTag tag) noexcept {
    return tag < htmlTagCount && singleElements[tag];
}

bool closesImplicitly(HtmlTag open, HtmlTag start) noexcept {
    return open < htmlTagCount && start < htmlTagCount && closers[open].has(start);
}

} // namespace html
