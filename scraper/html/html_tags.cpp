// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/html_tags.h"

#include "scraper/base/ascii.h"
#include "scraper/base/byte_words.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace scraper::html {

namespace {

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

constexpr std::size_t longestTagName = 10; // "blockquote", "figcaption"

// Codes by name: a name of up to 16 bytes is two zero-padded 64-bit words, hashed by
// multiplying; open addressing with linear probing over a power-of-two table built when the
// program is compiled, each slot holding the words, so a lookup compares two words and a length
// instead of calling memcmp. Slot code 0 is empty.
constexpr std::size_t tagSlotCount = 512;

struct TagKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

struct TagSlot {
    TagKey key;
    std::uint8_t length = 0;
    std::uint8_t code = 0;
};

constexpr std::size_t tagSlotOf(const TagKey& key, std::size_t length) noexcept {
    const std::uint64_t h = (key.low * 0x9E3779B97F4A7C15ULL) ^ (key.high * 0xC2B2AE3D27D4EB4FULL) ^
                            (length * 0x165667B19E3779F9ULL);
    return static_cast<std::size_t>(h >> 55) & (tagSlotCount - 1);
}

// The name's bytes as little-endian words, with "A".."Z" folded when fold is set; byte by byte,
// for building the table when the program is compiled.
template <bool fold> constexpr TagKey tagKeyOf(std::string_view name) noexcept {
    TagKey key;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint64_t c = static_cast<unsigned char>(name[i]);
        if (fold)
            c = base::toLowerAscii(c);
        if (i < 8)
            key.low |= c << (8 * i);
        else
            key.high |= c << (8 * (i - 8));
    }
    return key;
}

// The same key for a name of 1 to 16 bytes at run time, a word at a time.
TagKey loadTagKey(std::string_view name) noexcept {
    const base::ShortBytes words = base::loadShortBytes(name);
    return {words.low, words.high};
}

// "A".."Z" folded in all eight bytes at once: the high bit of each byte of the sums says whether
// its low seven bits are at least 'A' and above 'Z'; bytes from 0x80 up are left alone.
constexpr std::uint64_t foldWord(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low7 = word & (0x7F * ones);
    const std::uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
    const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;
    const std::uint64_t upper = atLeastA & ~aboveZ & ~word & (0x80 * ones);
    return word | upper >> 2; // 0x80 >> 2 is the 0x20 between the cases
}

// The bytes around the letters, and letters with the high bit set, stay as they are.
static_assert(foldWord(tagKeyOf<false>("@AZ[`az{").low) == tagKeyOf<true>("@AZ[`az{").low);
static_assert(foldWord(tagKeyOf<false>("\xC1\xDA\x80\xFF").low) ==
              tagKeyOf<false>("\xC1\xDA\x80\xFF").low);

constexpr std::array<TagSlot, tagSlotCount> makeTagSlots() {
    std::array<TagSlot, tagSlotCount> slots{};
    for (std::size_t code = 1; code < tagNames.size(); ++code) {
        const TagKey key = tagKeyOf<false>(tagNames[code]);
        std::size_t i = tagSlotOf(key, tagNames[code].size());
        while (slots[i].code != 0)
            i = (i + 1) & (tagSlotCount - 1);
        slots[i] = {key, static_cast<std::uint8_t>(tagNames[code].size()),
                    static_cast<std::uint8_t>(code)};
    }
    return slots;
}

constexpr std::array<TagSlot, tagSlotCount> tagSlots = makeTagSlots();

template <bool fold> HtmlTag lookUpTag(std::string_view name) noexcept {
    if (name.empty() || name.size() > longestTagName)
        return tagUnknown;
    TagKey key = loadTagKey(name);
    if (fold)
        key = {foldWord(key.low), foldWord(key.high)};
    std::size_t i = tagSlotOf(key, name.size());
    for (;;) {
        const TagSlot& slot = tagSlots[i];
        if (slot.code == 0)
            return tagUnknown;
        if (slot.key.low == key.low && slot.key.high == key.high && slot.length == name.size())
            return static_cast<HtmlTag>(slot.code);
        i = (i + 1) & (tagSlotCount - 1);
    }
}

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
    closers[tagTd] = closers[tagTh] = cells;
    closers[tagTr] = TagSet{tagTr};
    return closers;
}

constexpr std::array<TagSet, htmlTagCount> closers = makeClosers();

} // namespace

HtmlTag toHtmlTag(std::string_view name) noexcept {
    return lookUpTag<false>(name);
}

HtmlTag htmlTag(std::string_view name) noexcept {
    return lookUpTag<true>(name);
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

} // namespace scraper::html
