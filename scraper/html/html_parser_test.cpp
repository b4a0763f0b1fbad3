// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/ascii.h"
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/base/poison.h"
#include "scraper/html/html_parser.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/text_form.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A tree in a compact form: an element is its name, then {key=value ...} in the table's order
// when it has a table, then (child,child,...) when it has children; a text is "text", a
// comment <!--text-->, a CDATA section [CDATA[text]].
void appendShape(std::string& out, const scraper::tree::XmlNode& node) {
    switch (node.kind()) {
    case scraper::tree::xnElement: {
        out += node.tag();
        if (const scraper::tree::StringTable& table = node.attrsView()) {
            out += '{';
            bool first = true;
            for (const scraper::tree::StringTable::Pair& pair : table) {
                if (!first)
                    out += ' ';
                first = false;
                out.append(pair.key).append("=").append(pair.value);
            }
            out += '}';
        }
        if (node.len() > 0) {
            out += '(';
            bool first = true;
            for (const scraper::tree::XmlNode& child : node.children()) {
                if (!first)
                    out += ',';
                first = false;
                appendShape(out, child);
            }
            out += ')';
        }
        return;
    }
    case scraper::tree::xnComment:
        out.append("<!--").append(node.text()).append("-->");
        return;
    case scraper::tree::xnCData:
        out.append("[CDATA[").append(node.text()).append("]]");
        return;
    case scraper::tree::xnText:
    case scraper::tree::xnVerbatimText:
    case scraper::tree::xnEntity:
        out.append("\"").append(node.text()).append("\"");
        return;
    }
}

std::string shape(const scraper::tree::XmlNode& node) {
    std::string out;
    appendShape(out, node);
    return out;
}

using scraper::base::test::PrintTo;

struct TreeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class ParseHtmlTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(ParseHtmlTreeTest, BuildsTree) {
    const std::string& input = GetParam().input;
    EXPECT_EQ(shape(scraper::html::parseHtml(input)), GetParam().expected);
    // Sharing what repeats and handing the page over change how the tree is held, not what it is.
    EXPECT_EQ(shape(scraper::html::parseHtml(input, {.shareRepeats = true})), GetParam().expected);
    EXPECT_EQ(shape(scraper::html::parseHtmlPage(std::string(input), {.shareRepeats = true})),
              GetParam().expected);
}

std::string treeCaseName(const testing::TestParamInfo<TreeCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    RootRule, ParseHtmlTreeTest,
    testing::Values(TreeCase{"EmptyPageIsEmptyWrapper", "", "document"},
                    TreeCase{"PlainTextIsTextRoot", "hello", "\"hello\""},
                    TreeCase{"SingleCommentIsCommentRoot", "<!--c-->", "<!--c-->"},
                    TreeCase{"DoctypeThenHtml", "<!DOCTYPE html><html><body>x</body></html>",
                             "html(body(\"x\"))"},
                    TreeCase{"LineFeedsAroundHtml", "<!DOCTYPE html>\n<html></html>\n",
                             "document(\"\n\",html,\"\n\")"},
                    TreeCase{"OnlyFirstDeclarationSkipped", "<!A><!B><p>", "p"},
                    TreeCase{"LaterDeclarationDropped", "a<!DOCTYPE x>", "\"a\""},
                    TreeCase{"StrayEndTagSkipped", "</p>hello", "\"hello\""},
                    TreeCase{"StrayEndTagBetweenTexts", "a</x>b", "document(\"a\",\"b\")"},
                    TreeCase{"TextAndElement", "a<b>c</b>", "document(\"a\",b(\"c\"))"},
                    TreeCase{"ZeroByteEndsPage", "<p>a\0b</p><q>"s, "p(\"a\")"},
                    TreeCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF<p>x</p>", "p(\"x\")"},
                    TreeCase{"InstructionsAndDeclarationsDropped", "<p><!X><?pi a?>t</p>",
                             "p(\"t\")"}),
    treeCaseName);

INSTANTIATE_TEST_SUITE_P(
    ElementsAndText, ParseHtmlTreeTest,
    testing::Values(
        TreeCase{"NamesLowerCasedAttributesNot", "<DIV Class=\"x\">y</Div>", "div{Class=x}(\"y\")"},
        TreeCase{"AttributesInSlotOrder", "<a href=\"/x\" class=\"c\">t</a>",
                 "a{class=c href=/x}(\"t\")"},
        TreeCase{"RepeatedAttributeReplaces", "<a x=1 x=2>", "a{x=2}"},
        TreeCase{"StrayCharacterInTag", "<a href=\"x\" ,y>z</a>", "a{= href=x}(\",y>z\")"},
        TreeCase{"AdjacentTextsStaySeparate", "a&amp;b", "document(\"a\",\"&\",\"b\")"},
        TreeCase{"WhitespaceIsText", "<p> </p>", "p(\" \")"},
        TreeCase{"LineEndsBecomeLineFeeds", "<p>a\r\nb\rc</p>", "p(\"a\nb\nc\")"},
        TreeCase{"ScriptIsTokenized", "<script>if (a < b) {}</script>",
                 "script(\"if (a \",\"<\",\" \",\"b) {}\")"},
        TreeCase{"CData", "<p><![CDATA[x<y]]></p>", "p([CDATA[x<y]])"},
        TreeCase{"Comment", "<p><!-- c --></p>", "p(<!-- c -->)"},
        TreeCase{"NestedSameName", "<a><a>x</a></a>", "a(a(\"x\"))"},
        TreeCase{"UnclosedAtEnd", "<div><p>x", "div(p(\"x\"))"}),
    treeCaseName);

INSTANTIATE_TEST_SUITE_P(
    References, ParseHtmlTreeTest,
    testing::Values(TreeCase{"TableName", "&nbsp;", "\"\xC2\xA0\""},
                    TreeCase{"UpperCaseTableNames", "&AMP;&LT;", "document(\"&\",\"<\")"},
                    TreeCase{"UnknownNameStaysAsWritten", "&foo;", "\"&foo;\""},
                    TreeCase{"MixedCaseNameStaysAsWritten", "<p>&Amp;</p>", "p(\"&Amp;\")"},
                    TreeCase{"InAttributeValue", "<a title=\"Tom &amp; Jerry &hearts; &foo;\">",
                             "a{title=Tom & Jerry \xE2\x99\xA5 &foo;}"}),
    treeCaseName);

INSTANTIATE_TEST_SUITE_P(
    SingleElements, ParseHtmlTreeTest,
    testing::Values(TreeCase{"BrThenTextAreSiblings", "<br>text", "document(br,\"text\")"},
                    TreeCase{"BrWithEndTag", "<br></br>", "br"},
                    TreeCase{"BrEmptyElementTag", "<br/>", "br"},
                    TreeCase{"EndTagCaseIgnored", "<BR></bR>x", "document(br,\"x\")"},
                    TreeCase{"ImgEmptyElementTag", "<img src=\"a\"/>", "img{src=a}"},
                    TreeCase{"ImgStartTagOnly", "<img src=\"a\">", "img{src=a}"},
                    TreeCase{"ImgWithEndTag", "<img src=a></img>x", "document(img{src=a},\"x\")"},
                    TreeCase{"InsideElement", "<div><br></div>", "div(br)"},
                    TreeCase{"InputTakesChildren", "<div><input type=\"checkbox\"> Remember</div>",
                             "div(input{type=checkbox}(\" \",\"Remember\"))"}),
    treeCaseName);

INSTANTIATE_TEST_SUITE_P(
    ImplicitClosing, ParseHtmlTreeTest,
    testing::Values(
        TreeCase{"ParagraphClosesParagraph", "<p>One<p>Two", "document(p(\"One\"),p(\"Two\"))"},
        TreeCase{"ListItems", "<ul><li>a<li>b</ul>", "ul(li(\"a\"),li(\"b\"))"},
        TreeCase{"UpperCaseListItems", "<LI>a<LI>b", "document(li(\"a\"),li(\"b\"))"},
        TreeCase{"TableCells", "<table><tr><td>1<td>2</table>", "table(tr(td(\"1\"),td(\"2\")))"},
        TreeCase{"RowClosesCellAndRow", "<table><tr><td>1<tr><td>2</table>",
                 "table(tr(td(\"1\")),tr(td(\"2\")))"},
        TreeCase{"FootClosesCellNotRow", "<tr><td>1<tfoot>", "tr(td(\"1\"),tfoot)"},
        TreeCase{"DefinitionList", "<dl><dt>a<dd>b<dt>c</dl>", "dl(dt(\"a\"),dd(\"b\"),dt(\"c\"))"},
        TreeCase{"Options", "<select><option>a<option>b</select>",
                 "select(option(\"a\"),option(\"b\"))"},
        TreeCase{"OptionClosesOptgroup", "<select><optgroup><option>a</select>",
                 "select(optgroup,option(\"a\"))"},
        TreeCase{"InputClosesParagraph", "<p><input>x<p>y", "document(p,input(\"x\"),p(\"y\"))"},
        TreeCase{"DivDoesNotCloseParagraph", "<p>a<div>b</div>c</p>", "p(\"a\",div(\"b\"),\"c\")"},
        TreeCase{"UnlistedNameNeverCloses", "<x-li><li>a<li>b", "x-li(li(\"a\"),li(\"b\"))"}),
    treeCaseName);

// Unknown elements nested in ones of the same name share that name while open; each keeps its
// own, and end tags find theirs, whatever the letter case.
INSTANTIATE_TEST_SUITE_P(
    UnknownNames, ParseHtmlTreeTest,
    testing::Values(
        TreeCase{"SameNameNested", "<x><X><x>a</x>b</X>c</x>", "x(x(x(\"a\"),\"b\"),\"c\")"},
        TreeCase{"OtherNameBetween", "<x><y><x><y>a</y></x></y>b</x>", "x(y(x(y(\"a\"))),\"b\")"},
        TreeCase{"KnownNameBetween", "<x><p><x>a</x></p><x>b</x></x>", "x(p(x(\"a\")),x(\"b\"))"},
        TreeCase{"UnclosedSameNames", "<x><x><x-y><x-y>a", "x(x(x-y(x-y(\"a\"))))"},
        TreeCase{"MismatchClosesSharedName", "<x><x>a</y></x>b", "x(x(\"a\"),\"b\")"},
        TreeCase{"SiblingsAfterAClose", "<q><x></x><y></y><x>t</x></q>", "q(x,y,x(\"t\"))"},
        TreeCase{"WithAttributes", "<x a=1><x b=2><x>t</x></x></x>", "x{a=1}(x{b=2}(x(\"t\")))"},
        // The longest name the builder registers with the tree, and one byte longer.
        TreeCase{"LongNames", "<" + std::string(32, 'n') + "><" + std::string(33, 'n') + ">t",
                 std::string(32, 'n') + "(" + std::string(33, 'n') + "(\"t\"))"}),
    treeCaseName);

// An end tag of another name closes the open element and passes over the end tags and
// whitespace after it up to the element's own end tag; any other event stays for the enclosing
// element.
INSTANTIATE_TEST_SUITE_P(
    MismatchedEndTags, ParseHtmlTreeTest,
    testing::Values(
        TreeCase{"ContentAfterMismatchKept", "<div><span>a</div>b<p>c</p>",
                 "div(span(\"a\"),\"b\",p(\"c\"))"},
        TreeCase{
            "LinkAfterLabelKept",
            "<div><label><input type=\"checkbox\"> Remember</label><a href=\"/x\">go</a></div>",
            "div(label(input{type=checkbox}(\" \",\"Remember\"),a{href=/x}(\"go\")))"},
        TreeCase{"OwnEndTagAfterSkippedOnesConsumed", "<div><span>a</b> </i></span>c</div>",
                 "div(span(\"a\"),\"c\")"},
        TreeCase{"WhitespaceBeforeStartTagDropped", "<div><span>a</b> <i>x</i></div>",
                 "div(span(\"a\"),i(\"x\"))"},
        TreeCase{"OuterEndTagTakenByInner", "<div><span>a</div></div>x", "div(span(\"a\"),\"x\")"},
        TreeCase{"EndTagCaseIgnored", "<Div>x</DIV>", "div(\"x\")"}),
    treeCaseName);

struct ErrorCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

class ParseHtmlErrorsTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseHtmlErrorsTest, ListsMessages) {
    std::vector<std::string> errors = {"kept"};
    scraper::html::parseHtml(GetParam().input, "page", errors);
    std::vector<std::string> expected = GetParam().expected;
    expected.insert(expected.begin(), "kept");
    EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseHtmlErrorsTest,
    testing::Values(
        ErrorCase{"None", "<p>x</p>", {}},
        ErrorCase{"StrayEndTagTwice",
                  "</p>hello",
                  {"page(1, 4) Error: unexpected ending tag: p",
                   "page(1, 4) Error: unexpected ending tag: p"}},
        ErrorCase{"ImplicitCloseAndInputEnd",
                  "<p>One<p>Two",
                  {"page(1, 9) Error: </p> expected", "page(1, 12) Error: </p> expected"}},
        ErrorCase{"MismatchedEndTag",
                  "<div><span>a</div>b<p>c</p>",
                  {"page(1, 18) Error: </span> expected", "page(1, 27) Error: </div> expected"}},
        ErrorCase{"TokenizerErrorInElement", "<p>x<3</p>", {"page(1, 5) Error: name expected"}},
        ErrorCase{
            "TokenizerErrorInTag", "<a href=\"x\" ,y>z</a>", {"page(1, 12) Error: '>' expected"}},
        ErrorCase{"LineNumbers",
                  "<ul>\n<li>a\n</ol>",
                  {"page(3, 5) Error: </li> expected", "page(3, 5) Error: </ul> expected"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Every element built from a start tag holds its code; the wrapper keeps 0.
TEST(ParseHtmlTest, CachesTagCodesInClientData) {
    const scraper::tree::XmlNode root =
        scraper::html::parseHtml("<DIV><x-y>a</x-y><Br><td>t</td></DIV><p>");
    ASSERT_EQ(root.tag(), "document");
    EXPECT_EQ(root.clientData(), 0);
    const scraper::tree::XmlNode div = root[0];
    EXPECT_EQ(div.clientData(), scraper::html::tagDiv);
    EXPECT_EQ(div[0].clientData(), 0); // unlisted
    EXPECT_EQ(div[1].clientData(), scraper::html::tagBr);
    EXPECT_EQ(div[2].clientData(), scraper::html::tagTd);
    EXPECT_EQ(root[1].clientData(), scraper::html::tagP);
    EXPECT_EQ(scraper::html::htmlTag(div), scraper::html::tagDiv);
}

// Values that the reader rebuilds (a reference, folded whitespace) among values that are plain
// page bytes, enough of them to outgrow any buffer they are gathered in: each key keeps its own.
TEST(ParseHtmlTest, KeepsRebuiltAndPlainAttributeValuesApart) {
    std::string page = "<p";
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        const std::string tail(static_cast<std::size_t>(10 * i), 'y');
        switch (i % 3) {
        case 0:
            page += " k" + n + "=\"plain" + n + "\"";
            expected["k" + n] = "plain" + n;
            break;
        case 1:
            page += " k" + n + "=\"x&amp;" + n + tail + "\"";
            expected["k" + n] = "x&" + n + tail;
            break;
        default:
            page += " k" + n + "=\"  folded \r\n " + n + tail + " \"";
            expected["k" + n] = " folded " + n + tail;
            break;
        }
    }
    page += ">";
    const scraper::tree::XmlNode root = scraper::html::parseHtml(page);
    std::map<std::string, std::string> got;
    for (const scraper::tree::StringTable::Pair& pair : root.attrsView())
        got[std::string(pair.key)] = std::string(pair.value);
    EXPECT_EQ(got, expected);
}

struct RepeatedNamesCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> attributes; // as written, in order
};

class RepeatedAttributeNamesTest : public testing::TestWithParam<RepeatedNamesCase> {};

// A tag that repeats its attribute names, many times past where the reader starts looking names
// up: the table is the one made of all the pairs, in the same order, with each name's last
// value, whether the values are page bytes or rebuilt.
TEST_P(RepeatedAttributeNamesTest, GivesTheTableOfAllThePairs) {
    std::string page = "<p";
    std::vector<std::pair<std::string, std::string>> decoded;
    for (const auto& [name, value] : GetParam().attributes) {
        page += " " + name;
        if (value != "-")
            page += "=\"" + value + "\"";
        std::string plain = value == "-" ? "" : value;
        for (std::size_t at; (at = plain.find("&amp;")) != std::string::npos;)
            plain.replace(at, 5, "&");
        decoded.emplace_back(name, plain);
    }
    page += ">";
    std::vector<std::pair<std::string_view, std::string_view>> views(decoded.begin(),
                                                                     decoded.end());
    const scraper::tree::StringTable expected = scraper::tree::newStringTable(views);
    const auto pairsOf = [](const scraper::tree::StringTable& table) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const scraper::tree::StringTable::Pair& pair : table)
            pairs.emplace_back(pair.key, pair.value);
        return pairs;
    };
    const auto want = pairsOf(expected);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(pairsOf(scraper::html::parseHtml(page).attrsView()), want);
    EXPECT_EQ(
        pairsOf(
            scraper::html::parseHtmlPage(std::string(page), {.shareRepeats = true}).attrsView()),
        want);
}

std::vector<std::pair<std::string, std::string>> cycle(int names, int rounds,
                                                       const std::string& value) {
    std::vector<std::pair<std::string, std::string>> attributes;
    for (int round = 0; round < rounds; ++round)
        for (int n = 0; n < names; ++n)
            attributes.emplace_back("n" + std::to_string(n), value + std::to_string(round));
    return attributes;
}

std::vector<std::pair<std::string, std::string>>
concat(std::vector<std::pair<std::string, std::string>> a,
       const std::vector<std::pair<std::string, std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedAttributeNamesTest,
    testing::Values(
        RepeatedNamesCase{"OneValuelessName",
                          std::vector<std::pair<std::string, std::string>>(100'000, {"x", "-"})},
        RepeatedNamesCase{"FewNamesManyRounds", cycle(3, 1'000, "v")},
        RepeatedNamesCase{"MoreNamesThanACompactTable", cycle(50, 20, "v")},
        RepeatedNamesCase{"RepeatsBeforeTheLookUpsBegin",
                          concat(cycle(2, 40, "a"), cycle(70, 3, "b"))},
        RepeatedNamesCase{"ManyDistinctNames", cycle(5'000, 2, "v")},
        RepeatedNamesCase{
            "RebuiltAndPlainValuesAlternate",
            concat(cycle(4, 30, "x&amp;"), concat(cycle(4, 30, "plain"), cycle(4, 30, "y&amp;")))}),
    [](const testing::TestParamInfo<RepeatedNamesCase>& info) { return info.param.name; });

// Attribute tables are shared by the bytes of their tags: tags that differ in those bytes keep
// tables of their own, even where the pairs come out the same, and a tag with an error is never
// shared; whatever is shared, the tree is the one a plain parse builds.
TEST(ParseHtmlTest, SharesRepeatedTextsAndTablesAndNothingThatDiffers) {
    const std::string page =
        "<div>\n<a class=\"x\" href=\"1\">t</a>\n<a class=\"x\" href=\"1\">t</a>\n"
        "<a  class=\"x\" href=\"1\">t</a><a class=\"x\" href=\"1\" >t</a>"
        "<a class='x' href=1>t</a><a href=\"1\" class=\"x\">t</a>"
        "<a class=\"&amp;\">u</a><a class=\"&\">u</a><a class=\"&amp;\">u</a>"
        "<br class=\"x\" href=\"1\"/><br class=\"x\" href=\"1\">"
        "<a class=\"x\" / href=\"1\">t</a><a class=\"x\" / href=\"1\">t</a>"
        "<a class=\"x\" href=\"1\"/><a class=\"x\" href=\"1\">t</a>"
        "<A CLASS=\"x\" HREF=\"1\">t</A><a class=\"x\" href=\"2\">t</a></div>";
    const scraper::tree::XmlNode plain = scraper::html::parseHtml(page);
    const scraper::tree::XmlNode shared = scraper::html::parseHtml(page, {.shareRepeats = true});
    EXPECT_EQ(shape(shared), shape(plain));
    ASSERT_EQ(shared.tag(), "div");
    ASSERT_EQ(shared[1].tag(), "a");
    ASSERT_EQ(shared[3].tag(), "a");
    // The two links written alike, and their line feeds and texts, are one table and one node
    // each; the plain tree holds copies.
    EXPECT_GE(shared[1].attrsView().useCount(), 2);
    EXPECT_EQ(shared[1].attrsView().useCount(), shared[3].attrsView().useCount());
    EXPECT_EQ(plain[1].attrsView().useCount(), 1);
    // Indexing gives a handle of its own, which counts too.
    EXPECT_GT(shared[0].useCount(), plain[0].useCount());
    EXPECT_GT(shared[1][0].useCount(), plain[1][0].useCount());
}

// The parse gives the page back a megabyte at a time while it reads: the pieces put empty-element
// tags, references, comments, instructions, implicit ends, line ends that make texts copies, and
// long texts and attribute values across those points. Under AddressSanitizer the part given
// back is poisoned, so that a read of it fails the test.
TEST(ParseHtmlTest, AHandedOverPageGivesTheTreeOfThatPage) {
    const std::string_view pieces[] = {
        "<p class=\"c\">text</p>\n",
        "<br/>",
        "<img src=\"a.png\" alt=\"x\"/>",
        "<custom-tag data-x=\"1\"/>",
        "<custom-tag data-x=\"1\">in</custom-tag>",
        "<!-- a comment -->",
        "&amp;&copy;&unknown;",
        "<![CDATA[ raw < bytes ]]>",
        "<div><a href=\"#x\">link</a></div>",
        "<ul><li>one<li>two</li></ul>",
        "</stray>",
        "<a x=1/>",
        "<b>bold</i>",
        "<a title=\"&lt;&gt;\" x=y z>v</a>",
        "<?pi some content?>",
        "<div>\r\n</div>",
        "<input value=a\rb>",
        "<img alt=\"a long value\" data-long=\"",
    };
    std::string page = "<html><body>";
    std::uint32_t state = 1;
    bool longText = false;
    while (page.size() < (std::size_t{6} << 20)) {
        state = state * 1664525 + 1013904223;
        const std::size_t pick = (state >> 16) % std::size(pieces);
        page += pieces[pick];
        if (pick + 1 == std::size(pieces))
            page.append(state % 200000, 'v').append("\"/>");
        if (!longText && page.size() > (std::size_t{3} << 20)) {
            page.append((std::size_t{3} << 20) / 2, 'q'); // one text across two release points
            longText = true;
        }
    }
    page += "</body></html>";
    // The text form, as it is written without recursion whatever the page's depth.
    const std::string expected = scraper::tree::toText(scraper::html::parseHtml(page));
    for (bool share : {false, true}) {
        std::string handed = page;
        const scraper::tree::XmlNode root =
            scraper::html::parseHtmlPage(std::move(handed), {.shareRepeats = share});
        EXPECT_TRUE(handed.empty());
        EXPECT_TRUE(scraper::tree::toText(root) == expected) << "shareRepeats " << share;
    }
}

// A parse of a copy of page handed over, whose text form must be expected, and where the copy's
// bytes lay: a text in that range is a view of the page.
struct HandedOver {
    scraper::tree::XmlNode root;
    const char* begin;
    const char* end;

    bool inPage(std::string_view text) const { return text.data() >= begin && text.data() < end; }
};

HandedOver parseHandedOver(const std::string& page, bool share, const std::string& expected) {
    std::string handed = page;
    HandedOver parsed{{}, handed.data(), handed.data() + handed.size()};
    parsed.root = scraper::html::parseHtmlPage(std::move(handed), {.shareRepeats = share});
    EXPECT_TRUE(scraper::tree::toText(parsed.root) == expected) << "shareRepeats " << share;
    return parsed;
}

// A long text that stands in a handed-over page as written is its node's view of the page's
// own bytes, which stay while the node lives and the rest of the page goes back; one rebuilt
// by the reader (a line end, an entity) or shorter is a copy. Texts before and after stay whole.
TEST(ParseHtmlTest, LongTextsOfAHandedOverPageReferToIt) {
    const std::string run(100'000, 'l');
    std::string filler;
    while (filler.size() < (std::size_t{3} << 20))
        filler += "<p class=\"f\">filler text</p>\n";
    struct Expected {
        std::string text;
        scraper::tree::XmlNodeKind kind;
        bool inPage;
    };
    const Expected texts[] = {
        {run, scraper::tree::xnText, true},
        {run, scraper::tree::xnComment, true},
        {run, scraper::tree::xnCData, true},
        {run + "\n" + run, scraper::tree::xnText, false}, // written with "\r\n"
        {run.substr(1), scraper::tree::xnText, true},     // after an entity's text
        {std::string(65'535, 'm'), scraper::tree::xnText, false},
    };
    const std::string page = "<div>" + filler + "<b>" + run + "</b>" + filler + "<i><!--" + run +
                             "--></i><i><![CDATA[" + run + "]]></i>" + filler + "<i>" + run +
                             "\r\n" + run + "</i><i>&amp;" + run.substr(1) + "</i><i>" +
                             std::string(65'535, 'm') + "</i>" + filler + "</div>";
    const std::string expected = scraper::tree::toText(scraper::html::parseHtml(page));
    for (bool share : {false, true}) {
        HandedOver parsed = parseHandedOver(page, share, expected);
        std::vector<scraper::tree::XmlNode> found;
        for (const char* name : {"b", "i"})
            for (const scraper::tree::XmlNode& element : scraper::tree::findAll(parsed.root, name))
                found.push_back(element.len() == 1 ? element[0] : element[1]);
        ASSERT_EQ(found.size(), std::size(texts));
        parsed.root = scraper::tree::XmlNode(); // the nodes found hold the page on their own
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::string_view text = found[i].text();
            EXPECT_EQ(found[i].kind(), texts[i].kind) << i;
            EXPECT_TRUE(text == texts[i].text) << i;
            EXPECT_EQ(parsed.inPage(text), texts[i].inPage) << i;
        }
    }
}

// A long attribute value (or name) that stands in a handed-over page as written is its table's
// view of the page, which stays while the table lives; one the reader decoded (an entity) is a
// copy. Every table still reads as the page's copied parse does.
TEST(ParseHtmlTest, LongAttributeTextsOfAHandedOverPageReferToIt) {
    const std::string run(100'000, 'l');
    std::string filler;
    while (filler.size() < (std::size_t{3} << 20))
        filler += "<p class=\"f\">filler text</p>\n";
    const std::string page = "<div>" + filler + "<a href=\"" + run + "\" " + run +
                             "=v title=\"&amp;" + run + "\">x</a>" + filler + "</div>";
    const std::string expected = scraper::tree::toText(scraper::html::parseHtml(page));
    for (bool share : {false, true}) {
        HandedOver parsed = parseHandedOver(page, share, expected);
        const scraper::tree::StringTable attrs =
            scraper::tree::findAll(parsed.root, "a").at(0).attrs();
        parsed.root = scraper::tree::XmlNode(); // the table holds the page on its own
        EXPECT_TRUE(attrs.get("href") == run);
        EXPECT_TRUE(parsed.inPage(*attrs.get("href")));
        EXPECT_TRUE(attrs.get(run) == "v");
        for (const auto& [key, value] : attrs)
            EXPECT_EQ(parsed.inPage(key), key.size() == run.size());
        EXPECT_TRUE(attrs.get("title") == "&" + run);
        EXPECT_FALSE(parsed.inPage(*attrs.get("title")));
    }
}

// The most memory the process has held since the last reset of that figure, in bytes.
std::int64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// A handed-over page goes back while it is read, whatever holds the parse's attention: elements
// inside a wrapper after an early attribute value, an early instruction, or top-level siblings.
// The page is text-heavy (its texts are too long to share), so the tree alone is about its size:
// holding both would add the page again to the peak.
TEST(ParseHtmlTest, AHandedOverPageIsGivenBackWhileItIsRead) {
    if (scraper::base::addressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator keeps what it frees for a while";
    std::ofstream resetPeak("/proc/self/clear_refs");
    if (!resetPeak)
        GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
    const std::string_view starts[] = {"<html><body><p a=\"1\">x</p>", "<?xml version=\"1.0\"?>",
                                       ""};
    constexpr std::size_t pageSize = std::size_t{48} << 20;
    for (std::string_view start : starts) {
        std::string page(start);
        page.reserve(pageSize + 4096);
        std::uint32_t state = 7;
        while (page.size() < pageSize) {
            page += "<p>";
            for (int i = 0; i < 250; ++i) {
                state = state * 1664525 + 1013904223;
                page += static_cast<char>('a' + (state >> 24) % 26);
                page += static_cast<char>('a' + (state >> 16) % 26);
                page += static_cast<char>('a' + (state >> 8) % 26);
                page += ' ';
            }
            page += "</p>\n";
        }
        resetPeak << "5" << std::flush;
        const std::int64_t before = peakResidentBytes();
        ASSERT_GT(before, 0);
        const scraper::tree::XmlNode root =
            scraper::html::parseHtmlPage(std::move(page), {.shareRepeats = true});
        const std::int64_t growth = peakResidentBytes() - before;
        EXPECT_GT(root.len(), 0);
        // Without the release the peak grows by the tree, about the page's size.
        EXPECT_LT(growth, static_cast<std::int64_t>(pageSize / 2)) << "page starting " << start;
    }
}

TEST(ParseHtmlTest, StreamFormsReadTheWholeStream) {
    std::istringstream page("<p>a</p>\n<p>b");
    EXPECT_EQ(shape(scraper::html::parseHtml(page)), "document(p(\"a\"),\"\n\",p(\"b\"))");
    std::istringstream again("<p>a</ul>");
    std::vector<std::string> errors;
    EXPECT_EQ(shape(scraper::html::parseHtml(again, "s", errors)), "p(\"a\")");
    EXPECT_EQ(errors, (std::vector<std::string>{"s(1, 9) Error: </p> expected"}));
}

struct TagCase {
    const char* name;
    std::string_view tag;
    scraper::html::HtmlTag code;  // of htmlTag
    scraper::html::HtmlTag exact; // of toHtmlTag
};

class HtmlTagTest : public testing::TestWithParam<TagCase> {};

TEST_P(HtmlTagTest, MapsNameToCode) {
    EXPECT_EQ(scraper::html::htmlTag(GetParam().tag), GetParam().code);
    EXPECT_EQ(scraper::html::toHtmlTag(GetParam().tag), GetParam().exact);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HtmlTagTest,
    testing::Values(
        TagCase{"First", "a", scraper::html::tagA, scraper::html::tagA},
        TagCase{"Last", "wbr", scraper::html::tagWbr, scraper::html::tagWbr},
        TagCase{"UpperCase", "A", scraper::html::tagA, scraper::html::tagUnknown},
        TagCase{"MixedCase", "BlockQuote", scraper::html::tagBlockquote, scraper::html::tagUnknown},
        TagCase{"WithDigit", "h1", scraper::html::tagH1, scraper::html::tagH1},
        TagCase{"UpperWithDigit", "H6", scraper::html::tagH6, scraper::html::tagUnknown},
        TagCase{"Unlisted", "foo", scraper::html::tagUnknown, scraper::html::tagUnknown},
        TagCase{"Empty", "", scraper::html::tagUnknown, scraper::html::tagUnknown},
        TagCase{"LongerThanAny", "blockquotes", scraper::html::tagUnknown,
                scraper::html::tagUnknown},
        TagCase{"ZeroByte", "a\0"sv, scraper::html::tagUnknown, scraper::html::tagUnknown}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// Every code's name leads back to the code, in any letter case, and no two codes share a name.
TEST(HtmlTagTest, EveryNameLeadsBackToItsCode) {
    EXPECT_EQ(scraper::html::htmlTagName(scraper::html::tagUnknown), "");
    EXPECT_EQ(scraper::html::htmlTagName(
                  static_cast<scraper::html::HtmlTag>(scraper::html::htmlTagCount)),
              "");
    for (int code = 1; code < scraper::html::htmlTagCount; ++code) {
        const auto tag = static_cast<scraper::html::HtmlTag>(code);
        const std::string name(scraper::html::htmlTagName(tag));
        ASSERT_FALSE(name.empty()) << code;
        EXPECT_EQ(scraper::html::toHtmlTag(name), tag) << name;
        std::string upper = name;
        for (char& c : upper)
            c = scraper::base::toUpperAscii(c);
        EXPECT_EQ(scraper::html::htmlTag(upper), tag) << upper;
        EXPECT_EQ(scraper::html::toHtmlTag(upper), scraper::html::tagUnknown) << upper;
    }
}

TEST(HtmlTagTest, NodeCodeIsCachedAndComputedWhenAbsent) {
    scraper::tree::XmlNode fresh = scraper::tree::newElement("LI");
    EXPECT_EQ(scraper::html::htmlTag(fresh), scraper::html::tagLi);
    EXPECT_EQ(fresh.clientData(), scraper::html::tagLi);
    scraper::tree::XmlNode preset = scraper::tree::newElement("li");
    preset.setClientData(scraper::html::tagP);
    EXPECT_EQ(scraper::html::htmlTag(preset), scraper::html::tagP);
    scraper::tree::XmlNode unlisted = scraper::tree::newElement("x");
    EXPECT_EQ(scraper::html::htmlTag(unlisted), scraper::html::tagUnknown);
    EXPECT_EQ(unlisted.clientData(), 0);
    EXPECT_THROW(scraper::html::htmlTag(scraper::tree::newText("li")), scraper::base::Error);
}

// Nesting depth costs heap only: parse, search and release a million open elements.
// Once the tree's table of names is full, unknown elements hold their names again, and every
// element, before and after, keeps its own.
TEST(ParseHtmlTest, UnknownNamesBeyondTheRegistrysRoom) {
    std::string page;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "unknown-" + std::to_string(i);
        page += "<" + name + ">";
        expected += name + "(";
    }
    page += "t";
    expected += "\"t\"" + std::string(300, ')');
    EXPECT_EQ(shape(scraper::html::parseHtml(page)), expected);
    // A second parse finds the names registered in the first, and the table full.
    EXPECT_EQ(shape(scraper::html::parseHtml(page)), expected);
}

TEST(ParseHtmlDepthTest, MillionNestedDivs) {
    constexpr int depth = 1'000'000;
    std::string page;
    page.reserve(depth * 11 + 32);
    for (int i = 0; i < depth; ++i)
        page += "<div>";
    page += "<a href=\"/x\">x</a>";
    for (int i = 0; i < depth; ++i)
        page += "</div>";
    scraper::tree::XmlNode root = scraper::html::parseHtml(page);
    ASSERT_EQ(root.tag(), "div");
    const std::vector<scraper::tree::XmlNode> divs = scraper::tree::findAll(root, "div");
    ASSERT_EQ(divs.size(), static_cast<std::size_t>(depth - 1));
    const scraper::tree::XmlNode innermost = divs.back();
    EXPECT_EQ(shape(innermost), "div(a{href=/x}(\"x\"))");
    EXPECT_EQ(scraper::tree::findAll(innermost, "a").size(), 1u);
    root = scraper::tree::XmlNode();
}

// The children wait on a stack held in segments: an element whose children span a segment's
// edge, and elements left open at the input's end whose children lie across several edges, get
// exactly theirs, and every one left open is named, innermost first.
TEST(ParseHtmlDepthTest, ChildrenAcrossTheStacksSegments) {
    constexpr int wide = 5'000;
    constexpr int deep = 300'000;
    std::string page = "<x><b>";
    for (int i = 0; i < wide; ++i)
        page += "<br>";
    page += "</b>";
    for (int i = 0; i < deep; ++i)
        page += "<i>t";
    std::vector<std::string> errors;
    scraper::tree::XmlNode root = scraper::html::parseHtml(page, "page", errors);
    ASSERT_EQ(root.tag(), "x");
    ASSERT_EQ(root.len(), 2);
    const scraper::tree::XmlNode b = root[0];
    ASSERT_EQ(b.len(), wide);
    for (int i = 0; i < wide; i += 499)
        EXPECT_EQ(b[i].tag(), "br") << i;
    scraper::tree::XmlNode inner = root[1];
    for (int i = 0; i < deep; ++i) {
        ASSERT_EQ(inner.tag(), "i") << i;
        ASSERT_EQ(inner.len(), i + 1 < deep ? 2 : 1) << i;
        ASSERT_EQ(inner[0].text(), "t") << i;
        if (i + 1 < deep)
            inner = inner[1];
    }
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(deep) + 1);
    const std::string end = "page(1, " + std::to_string(page.size()) + ") Error: ";
    EXPECT_EQ(errors.front(), end + "</i> expected");
    EXPECT_EQ(errors.back(), end + "</x> expected");
    inner = scraper::tree::XmlNode();
    root = scraper::tree::XmlNode();
}

} // namespace
