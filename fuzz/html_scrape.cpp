// SPDX-License-Identifier: Apache-2.0
// parseHtml over any bytes, then the text form of every element and the scrape. Neither may
// raise. The builder must give the same tree whether or not it keeps its messages, shares what
// repeats or is handed the page, and the scrape, which finds everything in one walk, must print
// exactly what a fresh nested search per context element prints, wherever that search is cheap
// enough to run beside it, the same with almost no room to keep the forms it prints more than
// once, and the same when every form goes out in parts of a few bytes.
#include "fuzz/support.h"
#include "scraper/html/html_parser.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/text_form.h"
#include "scraper/tree/xml_node.h"
#include "tool/entry.h"
#include "tool/scrape.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Text forms of nested elements contain each other, so their sum grows with the cube of the
// depth; past this many bytes the remaining elements are not printed.
constexpr std::size_t textFormBudget = std::size_t{1} << 20;

// The nested searches visit every context's subtree and print what the scrape printed; they run
// only below this many visits and printed bytes, so that every input stays quick.
constexpr std::size_t referenceBudget = std::size_t{1} << 18;

// Room for the kept text forms in the scrape that must print the same as with the usual room.
constexpr std::size_t smallCacheBudget = 256;

// Parts this small split every form, its indentation and its escapes at many places.
constexpr std::size_t smallPartBytes = 7;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// The lines a scrape prints, kept as their count and a running hash.
struct Lines {
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::uint64_t hash = 0xCBF29CE484222325ULL;

    void add(scraper::tool::LineTexts texts) { addPart(texts, true); }
    // A line given in parts hashes as the same line given whole.
    void addPart(scraper::tool::LineTexts texts, bool lineEnds) {
        for (std::string_view text : texts) {
            bytes += text.size();
            for (char c : text)
                hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        }
        if (lineEnds) {
            ++count;
            hash = (hash ^ '\n') * 0x100000001B3ULL;
        }
    }
    void add(std::initializer_list<std::string_view> texts) {
        add(scraper::tool::lineTexts(texts));
    }
};

// Both trees have the same shape, kinds, names, texts, attributes in slot order and tag codes.
void requireSameTree(const scraper::tree::XmlNode& a, const scraper::tree::XmlNode& b) {
    std::vector<std::pair<scraper::tree::XmlNode, scraper::tree::XmlNode>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = std::move(pending.back());
        pending.pop_back();
        require(x.kind() == y.kind() && x.clientData() == y.clientData());
        if (x.kind() != scraper::tree::xnElement) {
            require(x.text() == y.text());
            continue;
        }
        require(x.tag() == y.tag() && x.len() == y.len());
        const scraper::tree::StringTable& ax = x.attrsView();
        const scraper::tree::StringTable& ay = y.attrsView();
        require(static_cast<bool>(ax) == static_cast<bool>(ay));
        auto i = ax.begin();
        auto j = ay.begin();
        for (; i != ax.end() && j != ay.end(); ++i, ++j)
            require((*i).key == (*j).key && (*i).value == (*j).value);
        require(i == ax.end() && j == ay.end());
        for (std::int64_t k = 0; k < x.len(); ++k)
            pending.emplace_back(x[k], y[k]);
    }
}

std::vector<scraper::tree::XmlNode> elementsOf(const scraper::tree::XmlNode& root) {
    std::vector<scraper::tree::XmlNode> elements;
    if (root && root.kind() == scraper::tree::xnElement) {
        elements.push_back(root);
        for (std::size_t i = 0; i < elements.size(); ++i)
            for (const scraper::tree::XmlNode& child : elements[i].children())
                if (child.kind() == scraper::tree::xnElement)
                    elements.push_back(child);
    }
    return elements;
}

// The text form of an element begins with its start tag and ends with its end tag or " />".
void printEveryElement(const std::vector<scraper::tree::XmlNode>& elements) {
    std::size_t printed = 0;
    for (const scraper::tree::XmlNode& element : elements) {
        if (printed > textFormBudget)
            break;
        const std::string form = scraper::tree::toText(element);
        require(form.size() >= 2 && form.front() == '<' && form.back() == '>');
        printed += form.size();
    }
}

// The scrape as its contract states it: a fresh search per context element.
Lines nestedSearches(const scraper::tool::Entry& r, const scraper::tree::XmlNode& root) {
    Lines lines;
    lines.add({scraper::tool::entryText(r)});
    for (const scraper::tree::XmlNode& context : scraper::tree::findAll(root, r.html_context_tag)) {
        for (const scraper::tree::XmlNode& e : scraper::tree::findAll(context, r.html_tag)) {
            const std::string form = scraper::tree::toText(e);
            const bool key = !r.attrs.empty() && scraper::tree::hasKey(e.attrsView(), r.attrs);
            const bool string =
                !r.contains_string.empty() && form.find(r.contains_string) != std::string::npos;
            lines.add({form});
            if (key) {
                lines.add({"found key"});
                if (string)
                    lines.add({" and string"});
            }
            if (string)
                lines.add({"found string"});
        }
    }
    return lines;
}

Lines scrapeWithBudget(const scraper::tool::Entry& entry, const scraper::tree::XmlNode& root,
                       std::size_t cacheBudget) {
    Lines lines;
    scraper::tool::getEntryFromHtml(
        entry, root, [&lines](scraper::tool::LineTexts texts) { lines.add(texts); }, cacheBudget);
    return lines;
}

Lines scrapeInParts(const scraper::tool::Entry& entry, const scraper::tree::XmlNode& root,
                    std::size_t cacheBudget, std::size_t partBytes) {
    Lines lines;
    scraper::tool::getEntryFromHtml(
        entry, root,
        [&lines](scraper::tool::LineTexts texts, bool lineEnds) { lines.addPart(texts, lineEnds); },
        cacheBudget, partBytes);
    return lines;
}

void scrape(const scraper::tool::Entry& r, const scraper::tree::XmlNode& root,
            const std::vector<scraper::tree::XmlNode>& elements) {
    const Lines lines = scrapeWithBudget(r, root, scraper::tool::minFormCacheBudget);
    // With room for a few forms only, most are built again for each print, and with tiny parts
    // every form goes out as it is made; the lines may not change. That costs about what printing
    // costs, so it runs below the same printed bytes.
    if (lines.bytes <= referenceBudget) {
        const Lines tight = scrapeWithBudget(r, root, smallCacheBudget);
        require(tight.count == lines.count && tight.hash == lines.hash);
        const Lines parts = scrapeInParts(r, root, smallCacheBudget, smallPartBytes);
        require(parts.count == lines.count && parts.hash == lines.hash);
    }
    std::size_t contexts = 0;
    for (const scraper::tree::XmlNode& element : elements)
        contexts += element.tag() == r.html_context_tag ? 1 : 0;
    if (contexts * elements.size() > referenceBudget || lines.bytes > referenceBudget)
        return;
    const Lines expected = nestedSearches(r, root);
    require(lines.count == expected.count && lines.hash == expected.hash);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    fuzz::mustNotRaise([&] {
        const scraper::tree::XmlNode root = scraper::html::parseHtml(page);
        std::vector<std::string> errors;
        requireSameTree(root, scraper::html::parseHtml(page, "fuzz", errors));
        // As the tool parses: sharing what repeats, the page handed over.
        requireSameTree(root,
                        scraper::html::parseHtmlPage(std::string(page), {.shareRepeats = true}));
        const std::vector<scraper::tree::XmlNode> elements = elementsOf(root);
        printEveryElement(elements);
        if (elements.empty())
            scraper::tree::toText(root);
        // The tool's own record, then one whose reported elements are also its contexts.
        scrape({"", "a", "div", "", "href"}, root, elements);
        scrape({"nested", "a", "a", "=", ""}, root, elements);
    });
    return 0;
}
