// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/test_trees.h"
#include "scraper/tree/text_form.h"
#include "tool/scrape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace scraper::tool {
namespace {

using scraper::base::test::PrintTo;

using tree::XmlNode;
using tree::test_trees::el;
using tree::test_trees::indentedChain;
using tree::test_trees::text;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// The text entryText gives for block() with its default arguments, so the two must change
// together. The record shows contains_string before attrs, while block takes attrs first.
const std::string defaultOpening =
    R"((name: "", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href"))";

// Builds the entry most tests use: links below divs, tested for href, with no contained string.
// The name stays as Entry sets it. Mind the order of the last two parameters: block("a", "div",
// "href", "one") looks for the key href and the string one.
Entry block(std::string tag = "a", std::string context = "div", std::string attrs = "href",
            std::string contains = "") {
    Entry b;
    b.html_tag = std::move(tag);
    b.html_context_tag = std::move(context);
    b.attrs = std::move(attrs);
    b.contains_string = std::move(contains);
    return b;
}

// Runs the scrape through the overload for whole lines: the lambda takes one argument, so it fits
// LineSink and not LinePartSink. The opening line is lines[0].
Lines scrape(const Entry& entry, const XmlNode& root,
             std::size_t cacheBudget = minFormCacheBudget) {
    Lines lines;
    getEntryFromHtml(
        entry, root,
        [&](LineTexts texts) {
            // The texts are valid only during the call, so they are copied into a string of the
            // test's own before the lambda returns.
            std::string line;
            for (std::string_view t : texts)
                line += t;
            lines.push_back(std::move(line));
        },
        cacheBudget);
    return lines;
}

// What a sink of lines in parts saw.
struct PartLines {
    Lines lines;              // the lines, their parts joined
    std::size_t parts = 0;    // calls with lineEnds false
    std::size_t largest = 0;  // the most bytes of a call that gives (part of) a form
    bool partsAreFull = true; // every call with lineEnds false held exactly partBytes
};

// Runs the scrape through the overload for lines in parts. It joins the parts back into lines, so
// the result can be compared with reference, and measures the calls as they arrive.
PartLines scrapeInParts(const Entry& entry, const XmlNode& root, std::size_t partBytes,
                        std::size_t cacheBudget = minFormCacheBudget) {
    PartLines out;
    std::string line;
    bool opening = true;
    getEntryFromHtml(
        entry, root,
        [&](LineTexts texts, bool lineEnds) {
            std::size_t bytes = 0;
            for (std::string_view t : texts) {
                // The part is added before the check for '<' below, which therefore looks at the
                // start of the line so far and not of this part. With partBytes 1, "<a />" comes
                // byte by byte, and its later bytes still count as belonging to a form.
                line += t;
                bytes += t.size();
            }
            // The opening line and the key and string lines are not forms.
            if (!opening && line.starts_with('<'))
                out.largest = std::max(out.largest, bytes);
            opening = false;
            if (!lineEnds) {
                ++out.parts;
                // Only a call that leaves the line open must hold exactly partBytes. The call that
                // ends the line returns no verdict here, since the rest of a form may be shorter.
                out.partsAreFull = out.partsAreFull && bytes == partBytes;
                return;
            }
            out.lines.push_back(std::move(line));
            // A string that was moved from holds an unspecified value, so it is cleared before the
            // next line is added to it.
            line.clear();
        },
        cacheBudget, partBytes);
    return out;
}

// The straightforward routine, literally: a fresh search per context element.
Lines reference(const Entry& r, const XmlNode& root) {
    // An element is reported once for each context above it, because the inner search starts
    // afresh for each d. A link inside two nested divs gives its lines twice: first among those of
    // the outer div, then among those of the inner one.
    Lines lines{entryText(r)};
    for (const XmlNode& d : tree::findAll(root, r.html_context_tag)) {
        for (const XmlNode& e : tree::findAll(d, r.html_tag)) {
            std::string form = tree::toText(e);
            // The test for an empty string has to stand here, since find("") succeeds at position
            // 0 and would report a match for every form.
            bool contains =
                !r.contains_string.empty() && form.find(r.contains_string) != std::string::npos;
            lines.push_back(form);
            // The key line depends on attrs alone. The string is reported inside this branch as "
            // and string" and after it as "found string", so a match without the key gives only
            // the second.
            if (!r.attrs.empty() && tree::hasKey(e.attrs(), r.attrs)) {
                lines.push_back("found key");
                if (contains)
                    lines.push_back(" and string");
            }
            if (contains)
                lines.push_back("found string");
        }
    }
    return lines;
}

// One row of the table. The tree is held as a function, so it is built inside the running test and
// not while the table is being registered.
struct ScrapeCase {
    // Becomes part of the test's name, so googletest needs it unique and made of letters, digits
    // and underscores only.
    std::string name;
    std::function<XmlNode()> tree;
    Entry entry;
    Lines expected; // after the opening line
};

// The table's cases run under the suite name Trees/ScrapeTest and the plain tests below under
// ScrapeTest, so the parameterized fixture and the plain one don't meet in one suite.
class ScrapeTest : public testing::TestWithParam<ScrapeCase> {};

// Checks both the scrape and reference against lines written by hand. The tests further down rely
// on reference for their expected lines, so its own results are pinned here.
TEST_P(ScrapeTest, PrintsTheRecordThenEachLinkAndItsKey) {
    const ScrapeCase& c = GetParam();
    XmlNode root = c.tree();
    Lines expected{entryText(c.entry)};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(scrape(c.entry, root), expected);
    EXPECT_EQ(reference(c.entry, root), expected);
}

// One link with the default key and one without it, so "found key" has to follow the first form
// and not the second.
XmlNode divWithTwoLinks() {
    return el("body", {el("div", {el("a", {{"href", "/x"}}, {text("one")}),
                                  el("a", {{"name", "n"}}, {text("two")})})});
}

// Each row leaves out the opening line, which the test puts in front. An empty list of lines thus
// means that nothing but the opening line is printed.
INSTANTIATE_TEST_SUITE_P(
    Trees, ScrapeTest,
    testing::Values(
        ScrapeCase{"LinkWithHrefThenWithout",
                   divWithTwoLinks,
                   block(),
                   {R"(<a href="/x">one</a>)", "found key", R"(<a name="n">two</a>)"}},
        ScrapeCase{"NestedDivsPrintTheLinksTwice",
                   [] {
                       // The output is grouped by context: both links for the outer div, then both
                       // again for the inner one, and not each link twice in a row.
                       return el(
                           "body",
                           {el("div", {el("div", {el("a", {{"href", "/x"}}, {text("one")}),
                                                  el("a", {{"name", "n"}}, {text("two")})})})});
                   },
                   block(),
                   {R"(<a href="/x">one</a>)", "found key", R"(<a name="n">two</a>)",
                    R"(<a href="/x">one</a>)", "found key", R"(<a name="n">two</a>)"}},
        ScrapeCase{"NoDiv",
                   [] {
                       return el("body", {el("a", {{"href", "x"}})});
                   },
                   block(),
                   {}},
        ScrapeCase{"DivWithoutA", [] { return el("body", {el("div", {el("p")})}); }, block(), {}},
        ScrapeCase{"AWithoutAttributes",
                   [] { return el("body", {el("div", {el("a", {text("x")})})}); },
                   block(),
                   {"<a>x</a>"}},
        ScrapeCase{"EmptyHrefValue",
                   [] {
                       // The presence of the key counts, not its value: href="" still gives "found
                       // key".
                       return el("body", {el("div", {el("a", {{"href", ""}}, {text("x")})})});
                   },
                   block(),
                   {R"(<a href="">x</a>)", "found key"}},
        ScrapeCase{"UpperCaseHref",
                   [] {
                       // Keys are compared with their case, so HREF does not answer to href and
                       // the form stands without a key line.
                       return el("body", {el("div", {el("a", {{"HREF", "/"}}, {text("x")})})});
                   },
                   block(),
                   {R"(<a HREF="/">x</a>)"}},
        ScrapeCase{"AnyDepth",
                   [] {
                       // The link lies below a p inside the div: a context covers all its
                       // descendants, not just its children.
                       return el("body", {el("div", {el("p", {el("a", {{"href", "/"}})})})});
                   },
                   block(),
                   {R"(<a href="/" />)", "found key"}},
        ScrapeCase{"OutsideEveryDiv",
                   [] {
                       return el("body",
                                 {el("a", {text("out")}), el("div", {el("a", {text("in")})}),
                                  el("p", {el("a", {text("out2")})})});
                   },
                   block(),
                   {"<a>in</a>"}},
        ScrapeCase{"SideBySide",
                   [] {
                       return el("body", {el("div", {el("a", {text("1")})}),
                                          el("div", {el("a", {text("2")})})});
                   },
                   block(),
                   {"<a>1</a>", "<a>2</a>"}},
        ScrapeCase{
            "ShortForm", [] { return el("body", {el("div", {el("a")})}); }, block(), {"<a />"}},
        ScrapeCase{"RootDivIsNotAContext",
                   [] {
                       // The search starts below the root, so the outer div is no context and the
                       // link "top" is not printed. Only the inner div reports its link.
                       return el("div", {el("a", {text("top")}), el("div", {el("a")})});
                   },
                   block(),
                   {"<a />"}},
        ScrapeCase{"TextRoot", [] { return text("<div><a href=x>x</a></div>"); }, block(), {}},
        ScrapeCase{"NoneRoot", [] { return XmlNode(); }, block(), {}},
        ScrapeCase{
            "NestedAInsideA",
            [] {
                // The inner link shows up twice in different shape: indented by two spaces within
                // the outer link's form, then at the left margin as a form of its own.
                return el("r", {el("div", {el("a", {{"href", "1"}}, {el("a", {{"href", "2"}})})})});
            },
            block(),
            {R"(<a href="1">)"
             "\n"
             R"(  <a href="2" />)"
             "\n"
             "</a>",
             "found key", R"(<a href="2" />)", "found key"}},
        ScrapeCase{"EmptyAttrsTestsNothing",
                   [] {
                       return el("r", {el("div", {el("a", {{"href", "1"}})})});
                   },
                   block("a", "div", ""),
                   {R"(<a href="1" />)"}},
        ScrapeCase{"ContextAndReportedTheSame",
                   [] { return el("r", {el("div", {el("div", {el("div")})})}); },
                   block("div", "div", ""),
                   {"<div>\n  <div />\n</div>", "<div />", "<div />"}},
        ScrapeCase{
            "ContainsStringFound",
            [] {
                // The first link shows the full order of lines for one element: form, key, " and
                // string", "found string". The second has neither key nor string and gives its
                // form only.
                return el("r", {el("div", {el("a", {{"href", "/x"}}, {text("one")}),
                                           el("a", {text("two")})})});
            },
            block("a", "div", "href", "one"),
            {R"(<a href="/x">one</a>)", "found key", " and string", "found string", "<a>two</a>"}},
        ScrapeCase{"ContainsStringWithoutKey",
                   [] { return el("r", {el("div", {el("a", {text("one")})})}); },
                   block("a", "div", "href", "on"),
                   {"<a>one</a>", "found string"}},
        ScrapeCase{"ContainsStringSearchesTheForm",
                   [] {
                       // The string sought here is made of markup, key and quotes included, and
                       // the link has no text at all, so a search of the text content would miss
                       // it.
                       return el("r", {el("div", {el("a", {{"href", "/x"}})})});
                   },
                   block("a", "div", "href", "href=\"/x\""),
                   {R"(<a href="/x" />)", "found key", " and string", "found string"}},
        ScrapeCase{"ContainsStringNotFound",
                   [] {
                       return el("r", {el("div", {el("a", {{"href", "/x"}})})});
                   },
                   block("a", "div", "href", "zzz"),
                   {R"(<a href="/x" />)", "found key"}}),
    [](const testing::TestParamInfo<ScrapeCase>& info) { return info.param.name; });

TEST(ScrapeTest, OpeningLineShowsTheRecord) {
    Entry entry = block();
    Lines lines = scrape(entry, el("body"));
    // Stops the test when the count is wrong, so that lines[0] below exists. A body without a div
    // gives the opening line only.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], defaultOpening);
    // A quote inside a value is printed with a backslash before it, as the expected line shows.
    entry.name = "first \"q\"";
    EXPECT_EQ(
        scrape(entry, el("body"))[0],
        R"((name: "first \"q\"", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href"))");
}

// Random trees over a few names, with and without the attribute, compared with the straightforward
// nested searches: order, repetitions and the key and string lines.
XmlNode randomTree(std::mt19937& random, int& budget, int depth) {
    // The entries of the random tests pick from a, div and p, so span only serves as an element in
    // between that no search asks for.
    static const char* const names[] = {"div", "a", "p", "span"};
    std::string name = names[random() % 4];
    XmlNode e;
    // A quarter of the elements get href, a quarter get other keys, and the remaining half have no
    // attributes.
    switch (random() % 4) {
    case 0:
        e = el(name, {{"href", "h"}}, {});
        break;
    case 1:
        e = el(name, {{"id", "i"}, {"class", "c"}}, {});
        break;
    default:
        e = el(name);
    }
    // Elements at depth 9 get no children, which bounds the recursion. The budget is shared by
    // reference over the whole tree and pays for each child, text or element: a budget of 60 gives
    // at most 61 nodes with the root.
    int children = depth > 8 ? 0 : static_cast<int>(random() % 4);
    for (int i = 0; i < children && budget > 0; ++i) {
        --budget;
        if (random() % 5 == 0)
            e.add(text(random() % 2 ? "one" : " "));
        else
            e.add(randomTree(random, budget, depth + 1));
    }
    return e;
}

TEST(ScrapeTest, MatchesTheNestedSearchesOnRandomTrees) {
    // A fixed seed, so a failing round comes up again when the same build is run again.
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        int budget = 60;
        XmlNode root = randomTree(random, budget, 0);
        static const char* const tags[] = {"a", "div", "p"};
        // The context and the reported name are drawn apart and may be equal, which also covers
        // elements that are both. About two thirds of the entries have a key and half look for
        // "one", a text that randomTree uses.
        Entry entry = block(tags[random() % 3], tags[random() % 3], random() % 3 ? "href" : "",
                            random() % 2 ? "one" : "");
        ASSERT_EQ(scrape(entry, root), reference(entry, root)) << round;
    }
}

// Budgets for the kept text forms, from none (each form built for every print) through some
// kept and some not, to all kept until their last print.
const std::size_t cacheBudgets[] = {0, 1, 40, 300, 2000, std::numeric_limits<std::size_t>::max()};

// <html> then "<div>y<a href=1>x" count times: each link holds the next div, so the form of
// every link holds all the links after it and is printed once per div above it.
XmlNode nestedChain(int count) {
    XmlNode root = tree::newElement("html");
    // A copy of an XmlNode refers to the same element: all additions go through parent, yet they
    // appear in the tree returned through root.
    XmlNode parent = root;
    for (int i = 0; i < count; ++i) {
        XmlNode div = el("div", {text("y")});
        XmlNode a = el("a", {{"href", "1"}}, {text("x")});
        div.add(a);
        parent.add(div);
        // The next div goes inside this link. Moving the handle leaves the element where it was
        // added.
        parent = std::move(a);
    }
    return root;
}

TEST(ScrapeTest, AnyCacheBudgetPrintsTheSame) {
    XmlNode chain = nestedChain(40);
    const Lines expected = reference(block(), chain);
    // The link at level k has k divs above it and is printed k times: 1 + 2 + ... + 40 = 820
    // forms, each with a key line, so 1640 lines and the opening one.
    ASSERT_EQ(expected.size(), 1u + 40 * 41); // 820 links, each with its key line
    for (std::size_t budget : cacheBudgets)
        EXPECT_EQ(scrape(block(), chain, budget), expected) << budget;

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        int size = 60;
        XmlNode root = randomTree(random, size, 0);
        static const char* const tags[] = {"a", "div", "p"};
        Entry entry = block(tags[random() % 3], tags[random() % 3], random() % 3 ? "href" : "",
                            random() % 2 ? "one" : "");
        // The expected lines don't depend on the budget, so the slow nested search runs once per
        // round and serves all budgets.
        const Lines nested = reference(entry, root);
        for (std::size_t budget : cacheBudgets)
            ASSERT_EQ(scrape(entry, root, budget), nested) << round << " " << budget;
    }
}

// A link holding texts long enough to be printed from pieces prints as any other: under each of
// its nested contexts (its form is built again for each, not kept), with the contained string
// found across the pieces' edges.
TEST(ScrapeTest, LongTextsPrintTheSameFromPieces) {
    const std::string run(tree::TextFormPieces::referredFrom + 10, 'q');
    const XmlNode root =
        el("div", {el("div", {el("a", {{"href", "x"}}, {text(run + "<edge>" + run)})}),
                   el("a", {text(run)}), el("a", {{"title", run}})});
    // The empty string turns the search off. The others are written with the escapes of the text
    // form, because that is what is searched, and not the text as it stands in the tree.
    for (const std::string& contains : {std::string(), "q&lt;ed"s, "gt;q"s, "absent"s}) {
        const Entry entry = block("a", "div", "href", contains);
        // Comparing inside EXPECT_TRUE keeps the very long lines out of the failure message, where
        // EXPECT_EQ would print them.
        EXPECT_TRUE(scrape(entry, root) == reference(entry, root)) << contains;
    }
}

// The link of indentedChain(depth) inside nested divs, where it is printed once for each.
XmlNode indentedChainInDivs(int depth, int divs) {
    XmlNode link = indentedChain(depth);
    XmlNode root = el("body");
    XmlNode parent = root;
    for (int i = 0; i < divs; ++i) {
        XmlNode div = el("div");
        parent.add(div);
        parent = std::move(div);
    }
    parent.add(link);
    // A short link right after the long one in the innermost div. Its line shows that a form sent
    // in parts is properly ended before the next one starts.
    parent.add(el("a", {text("after")}));
    return root;
}

// A form longer than a part goes to the sink in full parts as it is made, under every context
// and whatever the room for kept forms; the lines are those of the nested searches.
TEST(ScrapeTest, LongFormsGoOutInBoundedParts) {
    const XmlNode chain = nestedChain(40);
    const XmlNode indented = indentedChainInDivs(200, 3);
    for (const XmlNode* root : {&chain, &indented}) {
        const Lines expected = reference(block(), *root);
        // The length of the longest expected line, found without the scrape, tells below whether a
        // part size must lead to parts.
        std::size_t longest = 0;
        for (const std::string& line : expected)
            longest = std::max(longest, line.size());
        for (std::size_t partBytes : {1u, 16u, 100u, 4096u}) {
            for (std::size_t budget : cacheBudgets) {
                const PartLines out = scrapeInParts(block(), *root, partBytes, budget);
                ASSERT_TRUE(out.lines == expected) << partBytes << " " << budget;
                // Parts must appear exactly when a line is longer than partBytes; a form of just
                // that size still comes in one call.
                EXPECT_EQ(out.parts > 0, longest > partBytes);
                EXPECT_TRUE(out.partsAreFull);
                // Together with partsAreFull this fixes the split: full parts first, then a last
                // call that holds no more than one part.
                EXPECT_LE(out.largest, partBytes);
            }
        }
    }
    // The tool's part size: the chain's form (about 80 KB) comes whole.
    const PartLines whole = scrapeInParts(block(), indented, formPartBytes);
    // Checked apart from the count of parts, so that a form sent whole is also known to be right.
    EXPECT_TRUE(whole.lines == reference(block(), indented));
    EXPECT_EQ(whole.parts, 0u);
}

// The contained string is found wherever it lies, also across the edges of the parts: every
// substring of the forms, of several lengths, with parts of every size up to past the needle.
TEST(ScrapeTest, ContainsStringFoundAcrossPartEdges) {
    const XmlNode root =
        el("body", {el("div", {el("a", {{"href", "/x"}}, {text("one & two")}),
                               el("a", {{"title", "t"}}, {el("b", {text("three")})})})});
    std::vector<std::string> forms;
    for (const XmlNode& e : tree::findAll(root, "a"))
        forms.push_back(tree::toText(e));
    std::vector<std::string> needles{"absent", "one & two", "&lt;", forms[0], forms[1]};
    for (const std::string& form : forms) {
        for (std::size_t length : {1u, 2u, 3u, 7u, 20u}) {
            // Written as a sum because form.size() - length would wrap around for a form shorter
            // than the length, such as 20.
            for (std::size_t at = 0; at + length <= form.size(); ++at)
                needles.push_back(form.substr(at, length));
        }
    }
    for (const std::string& needle : needles) {
        const Entry entry = block("a", "div", "href", needle);
        const Lines expected = reference(entry, root);
        const bool found = forms[0].find(needle) != std::string::npos ||
                           forms[1].find(needle) != std::string::npos;
        // Without a match there are four lines: the opening one, the first form, its "found key"
        // and the second form, which has no href. A match in the first form adds two lines and one
        // in the second adds one, so more than four means found.
        ASSERT_EQ(expected.size() > 4, found) << needle;
        // A needle of 3 bytes is tried with parts of 1 to 5 bytes, so it is spread over several
        // parts at the small sizes and can fit inside one at the larger.
        for (std::size_t partBytes = 1; partBytes <= needle.size() + 2; ++partBytes)
            ASSERT_TRUE(scrapeInParts(entry, root, partBytes).lines == expected)
                << needle << " " << partBytes;
    }
}

TEST(ScrapeTest, CacheBudgetIsThePageSizeOr64MiB) {
    // The expected size is spelled out instead of taken from minFormCacheBudget, so a change of
    // that constant shows up here.
    EXPECT_EQ(formCacheBudget(0), std::size_t{64} << 20);
    EXPECT_EQ(formCacheBudget(1000), std::size_t{64} << 20);
    // Above the least room the page size itself is the result: 300 MiB stays 300 MiB.
    EXPECT_EQ(formCacheBudget(std::size_t{300} << 20), std::size_t{300} << 20);
}

TEST(ScrapeTest, MillionNestedDivsStayLinear) {
    // Fresh nested searches would walk about 5 * 10^11 nodes here.
    constexpr int depth = 1000000;
    // The root is a body, so all the divs lie below it and each one is a context for the single
    // link.
    XmlNode root = tree::newElement("body");
    XmlNode n = root;
    for (int i = 0; i < depth; ++i) {
        XmlNode div = tree::newElement("div");
        n.add(div);
        n = std::move(div);
    }
    n.add(el("a", {{"href", "/x"}}, {text("x")}));
    std::size_t links = 0;
    std::size_t keys = 0;
    std::size_t other = 0;
    // The lines are counted as they come instead of being gathered with scrape, which would hold
    // more than two million strings.
    getEntryFromHtml(block(), root, [&](LineTexts texts) {
        // Only the first text of a line is looked at, so a link is counted when that text is its
        // entire form.
        std::string_view line = *texts.begin();
        if (line == R"(<a href="/x">x</a>)")
            ++links;
        else if (line == "found key")
            ++keys;
        else
            ++other;
    });
    EXPECT_EQ(links, static_cast<std::size_t>(depth));
    EXPECT_EQ(keys, static_cast<std::size_t>(depth));
    // The one line that is neither form nor key line is the opening one.
    EXPECT_EQ(other, 1u);
}

} // namespace
} // namespace scraper::tool
