// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/tree/test_trees.h"
#include "scraper/tree/text_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::tree {
namespace {

using scraper::base::test::PrintTo;

using test_trees::el;
using test_trees::indentedChain;
using test_trees::text;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A form built in parts: the full parts as the writer saw them, then the last part.
struct WrittenParts {
    // One entry for each call to the writer, then one more for what stays in the object when the
    // walk ends, so a form built in parts gives at least one entry, even when the node is none and
    // that entry is empty.
    std::vector<std::vector<std::string_view>> parts; // each part's pieces (views into the form)
    std::string joined;
};

// Drives TextFormPieces::buildInParts() and rebuilds the form from what it hands out. The result
// lets a test check both the joined bytes and the way they were cut.
WrittenParts buildInParts(TextFormPieces& pieces, const XmlNode& node, std::size_t partBytes) {
    WrittenParts written;
    // The bytes are copied into joined during the call, because the pieces of a full part are
    // valid only that long.
    const auto take = [&](std::span<const std::string_view> part) {
        for (std::string_view piece : part)
            written.joined += piece;
        written.parts.emplace_back(part.begin(), part.end());
    };
    pieces.buildInParts(node, partBytes, take);
    // The writer does not get the last part: it stays in pieces, so it is taken here, after the
    // full ones, to keep joined in order. When the form ends just as a part fills, this last part
    // is empty.
    take(pieces.pieces());
    return written;
}

struct FormCase {
    // Also becomes the test's name through the lambda given to each suite below, so it must be
    // letters and digits and unique within its suite.
    std::string name;
    // A function rather than a tree, so that the tree is built inside the running test and not
    // while the test parameters are being set up.
    std::function<XmlNode()> tree;
    std::string expected;
};

// Carries the parameter for TEST_P only. The plain TEST cases further down share its name but do
// not derive from it.
class TextFormTest : public testing::TestWithParam<FormCase> {};

// Checks one expected form through three routes: toText(), add() to a text that already has
// content, and the piecewise build at several part sizes.
TEST_P(TextFormTest, PrintsByteForByte) {
    const FormCase& c = GetParam();
    XmlNode n = c.tree();
    EXPECT_EQ(toText(n), c.expected);
    std::string appended = "before";
    add(appended, n);
    EXPECT_EQ(appended, "before" + c.expected);
    TextFormPieces pieces;
    // Sizes 1, 2 and 5 cut inside tags, escapes and indentation; 4096 is larger than the forms
    // listed here, so it covers the form that stays whole. One pieces object serves all sizes,
    // which also checks that a build drops what the last one left.
    for (std::size_t partBytes : {1u, 2u, 5u, 4096u}) {
        const WrittenParts written = buildInParts(pieces, n, partBytes);
        EXPECT_EQ(written.joined, c.expected) << partBytes;
        // Strictly smaller matters: a form of exactly partBytes fills its part and is handed out,
        // leaving an empty last part, so there would be two entries.
        if (c.expected.size() < partBytes) {
            EXPECT_EQ(written.parts.size(), 1u) << partBytes;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TextFormTest,
    testing::Values(
        FormCase{"SlotOrder",
                 [] {
                     // The attributes come out in the table's order, not in the order written:
                     // class precedes href here. It is not alphabetical either, as src before alt
                     // in EmptyValue shows.
                     return el("a", {{"href", "/home"}, {"class", "nav"}}, {text("Home")});
                 },
                 R"(<a class="nav" href="/home">Home</a>)"},
        FormCase{"Block",
                 [] {
                     // The div has no text child, so its children go on lines of their own at
                     // indent 2. It starts at indent 0, which gives no leading line feed, yet its
                     // end tag still gets one.
                     return el("div", {el("p", {text("Hi")}), el("br")});
                 },
                 "<div>\n  <p>Hi</p>\n  <br />\n</div>"},
        FormCase{
            "Nested",
            [] {
                return el("div", {el("ul", {el("li", {text("One")}), el("li", {text("Two")})})});
            },
            "<div>\n  <ul>\n    <li>One</li>\n    <li>Two</li>\n  </ul>\n</div>"},
        FormCase{"InlineIndent",
                 [] {
                     // The li holds a text, so it passes its own indent of 2 on unchanged and
                     // turns line breaks off. The b is its first child and does not follow a text,
                     // so it still gets two spaces, without a line feed.
                     return el("ul", {el("li", {el("b", {text("two")}), text(" one")})});
                 },
                 "<ul>\n  <li>  <b>two</b> one</li>\n</ul>"},
        FormCase{
            "ShortChild",
            [] {
                // Unlike InlineIndent, the inline element is at indent 0, so its child inherits 0
                // and no spaces appear before the img.
                return el("a", {{"href", "x"}}, {el("img", {{"src", "i.png"}}), text(" Next")});
            },
            R"(<a href="x"><img src="i.png" /> Next</a>)"},
        FormCase{
            "Escapes",
            [] {
                return el("a", {{"title", R"(Tom & "Jerry" <'x'>)"}},
                          {text(R"(It's 1 < 2 & 3 > "2")")});
            },
            R"(<a title="Tom &amp; &quot;Jerry&quot; &lt;'x'&gt;">It&apos;s 1 &lt; 2 &amp; 3 &gt; &quot;2&quot;</a>)"},
        FormCase{"Comment",
                 [] {
                     // A comment is written without indentation, so it follows the start tag
                     // directly. It does not count as text either, so the element after it is
                     // indented as usual.
                     return el("div", {newComment("note"), el("a", {text("x")})});
                 },
                 "<div><!-- note -->\n  <a>x</a>\n</div>"},
        FormCase{"EmptyValue",
                 [] {
                     return el("img", {{"src", "a.png"}, {"alt", ""}});
                 },
                 R"(<img src="a.png" alt="" />)"},
        FormCase{"OwnLineBreaks",
                 [] {
                     // Both line feeds and the two spaces come from the tree's own texts; the form
                     // adds none, since the link is inline.
                     return el("a", {{"href", "/x"}},
                               {text("\n  "), el("span", {text("Go")}), text("\n")});
                 },
                 "<a href=\"/x\">\n  <span>Go</span>\n</a>"},
        FormCase{
            "BlockInsideInline",
            [] {
                // The span follows a text, so it gets no indentation, but it has no text child
                // itself and so steps its child from 2 to 4. Line breaks stay off below the inline
                // p, which leaves four spaces before the b and two before the span's end tag.
                return el("div", {el("p", {text("text "), el("span", {el("b", {text("x")})})})});
            },
            "<div>\n  <p>text <span>    <b>x</b>  </span></p>\n</div>"}),
    [](const testing::TestParamInfo<FormCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TextFormTest,
    testing::Values(
        FormCase{"ShortForm", [] { return el("br"); }, "<br />"},
        FormCase{"EmptyTextChildIsInline", [] { return el("p", {text("")}); }, "<p></p>"},
        FormCase{"OnlyEmptyTexts",
                 [] {
                     // Empty texts are still children: they rule out the short " />" form and make
                     // the element inline.
                     return el("p", {text(""), text("")});
                 },
                 "<p></p>"},
        FormCase{"EmptyAttributeValue",
                 [] {
                     return el("a", {{"href", ""}}, {text("y")});
                 },
                 R"(<a href="">y</a>)"},
        FormCase{"EmptyAttributeName",
                 [] {
                     return el("a", {{"href", "x"}, {"", ""}}, {text("y")});
                 },
                 R"(<a ="" href="x">y</a>)"},
        FormCase{"ApostropheInCommentEscaped", [] { return el("div", {newComment("it's")}); },
                 "<div><!-- it&apos;s -->\n</div>"},
        FormCase{"ControlAndHighBytesUnchanged",
                 [] {
                     return el("p", {{"v", "a\tb\nc\xC3\xA9"}}, {text("x\ty\nz\xFF")});
                 },
                 "<p v=\"a\tb\nc\xC3\xA9\">x\ty\nz\xFF</p>"},
        FormCase{"ZeroBytes",
                 [] {
                     // The sv and s literals keep the length past the zero byte; a plain literal
                     // would end there and the case would test nothing after it.
                     return el("p", {{"v", "a\0b"sv}}, {text("<\0>"s)});
                 },
                 "<p v=\"a\0b\">&lt;\0&gt;</p>"s},
        FormCase{"CDataUnescaped", [] { return el("p", {newCData("<&'\">")}); },
                 "<p><![CDATA[<&'\">]]>\n</p>"},
        FormCase{"OnlyCommentsIsBlock",
                 [] {
                     // Neither comment brings a line feed. The only one comes from the end tag,
                     // because an element holding just comments is not inline.
                     return el("div", {newComment("a"), newComment("b")});
                 },
                 "<div><!-- a --><!-- b -->\n</div>"},
        FormCase{"TextNodeAlone", [] { return text("a < b"); }, "a &lt; b"},
        FormCase{"CommentAlone", [] { return newComment("c"); }, "<!-- c -->"},
        FormCase{"NoneIsNothing", [] { return XmlNode(); }, ""},
        FormCase{"EmptyTableNoAttributes",
                 [] {
                     // A table without entries must print like no table at all, without a stray
                     // space after the tag name.
                     XmlNode a = el("a", {text("x")});
                     a.setAttrs(newStringTable({}));
                     return a;
                 },
                 "<a>x</a>"},
        FormCase{"ElementAfterTextNotIndented",
                 [] {
                     // Only the child right after a text skips its indentation. The b follows "t"
                     // and gets none; the i follows an element and gets the two spaces inherited
                     // from p.
                     return el("div", {el("p", {text("t"), el("b"), el("i")})});
                 },
                 "<div>\n  <p>t<b />  <i /></p>\n</div>"},
        FormCase{"TopLevelInlineAddsNothing",
                 [] {
                     return el("p", {text("t"), newComment("c"), el("b")});
                 },
                 "<p>t<!-- c --><b /></p>"}),
    [](const testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST(TextFormTest, KeepsItsStartingIndentAndStep) {
    XmlNode div = el("div", {el("p", {text("Hi")})});
    std::string out;
    // The root is indented too once its indent is above 0, including the leading line feed. The p
    // lies at 3 + 4 = 7 spaces, and the end tag returns to 3.
    add(out, div, 3, 4, true);
    EXPECT_EQ(out, "\n   <div>\n       <p>Hi</p>\n   </div>");
    out.clear();
    // Without line breaks the spaces remain: 2 before the start tag, 4 before the p, 2 before the
    // end tag.
    add(out, div, 2, 2, false);
    EXPECT_EQ(out, "  <div>    <p>Hi</p>  </div>");
}

TEST(TextFormTest, Helpers) {
    std::string out;
    addIndent(out, 3, true);
    addIndent(out, 2, false);
    EXPECT_EQ(out, "\n     ");
    out.clear();
    addEscaped(out, "<'&\">");
    addEscapedAttr(out, "<'&\">");
    EXPECT_EQ(out, "&lt;&apos;&amp;&quot;&gt;&lt;'&amp;&quot;&gt;");
    // A text counts wherever it stands among the children, and even when empty.
    EXPECT_TRUE(noWhitespace(el("p", {el("b"), text("")})));
    EXPECT_TRUE(noWhitespace(el("p", {newXmlNode(xnEntity)})));
    EXPECT_TRUE(noWhitespace(el("p", {newXmlNode(xnVerbatimText)})));
    EXPECT_FALSE(noWhitespace(el("p", {newComment("c"), newCData("d")})));
    EXPECT_FALSE(noWhitespace(el("p")));
    EXPECT_FALSE(noWhitespace(text("x")));
    EXPECT_FALSE(noWhitespace(XmlNode()));
}

// The escapes scan many bytes at a time: a special byte must be found at every place of a block
// and in the tail, alone or next to others, in short texts and in texts long enough to get their
// room first.
TEST(TextFormTest, EscapesEveryByteWhereverItLies) {
    // Replaces byte by byte with a switch, sharing neither the escape table nor the block scan
    // with the code under test.
    auto reference = [](std::string_view text, bool apostrophe) {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += apostrophe ? "&apos;" : "'";
                break;
            default:
                out += c;
            }
        }
        return out;
    };
    const std::string specials = "<>&\"'";
    // The sizes lie around multiples of the 16-byte block, with and without a tail; 70000 is above
    // largeText (65536), so the room is reserved before appending.
    for (std::size_t size : {1u, 15u, 16u, 17u, 31u, 33u, 100u, 70000u}) {
        for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
            for (char special : specials) {
                std::string text(size, 'q');
                text[at] = special;
                if (at + 1 < size)
                    text[at + 1] = '\0'; // zero bytes are text like any other
                // Starting from "x" shows that the escape appends and keeps what was there.
                std::string escaped = "x";
                addEscaped(escaped, text);
                std::string expected = "x";
                expected += reference(text, true);
                EXPECT_TRUE(escaped == expected) << size << " " << at;
                std::string attr;
                addEscapedAttr(attr, text);
                EXPECT_TRUE(attr == reference(text, false)) << size << " " << at;
            }
        }
    }
    // No plain byte lies between the specials, so each copied run is empty. The 40000 bytes stay
    // below largeText but grow to 200000, so the result has to grow while it is written.
    std::string dense;
    for (int i = 0; i < 40000; ++i)
        dense += specials[static_cast<std::size_t>(i) % specials.size()];
    std::string escaped;
    addEscaped(escaped, dense);
    EXPECT_TRUE(escaped == reference(dense, true));
}

TEST(TextFormTest, EntityAndVerbatimKinds) {
    // Nothing in the system makes these kinds; their empty forms follow the kinds' table.
    EXPECT_EQ(toText(newXmlNode(xnEntity)), "&;");
    EXPECT_EQ(toText(newXmlNode(xnVerbatimText)), "");
    // An entity child makes its element inline, a verbatim text suppresses the next indent.
    EXPECT_EQ(toText(el("div", {el("p", {newXmlNode(xnEntity), el("b")})})),
              "<div>\n  <p>&;  <b /></p>\n</div>");
    // A verbatim text counts both for making its parent inline and as a preceding text. An entity
    // counts only for the first, hence the two spaces before the b in the entity's form above.
    EXPECT_EQ(toText(el("div", {el("p", {newXmlNode(xnVerbatimText), el("b")})})),
              "<div>\n  <p><b /></p>\n</div>");
}

// The pieces of a form join to the form itself; only runs of a text or attribute value of
// referredFrom bytes or more written as they are, between escapes, are referred to where they lie.
TEST(TextFormTest, PiecesJoinToTheFormAndReferToLongRuns) {
    constexpr std::size_t from = TextFormPieces::referredFrom;
    const std::string run(from, 'r');
    // One byte below the threshold, so it is copied among the form's own bytes.
    const std::string shortRun(from - 1, 's');
    struct PiecesCase {
        std::string name;
        XmlNode tree;
        // An escape splits a text into separate runs, while adjoining plain bytes are one: run +
        // run counts once, run + "<" + shortRun + "&" + run counts twice.
        std::size_t referred; // runs expected to be referred to
    };
    const PiecesCase cases[] = {
        {"None", XmlNode(), 0},
        {"Small", el("a", {{"href", "y"}}, {text("x")}), 0},
        {"RunJustTooShort", el("a", {text(shortRun)}), 0},
        {"OneRun", el("a", {{"href", "&"}}, {text(run)}), 1},
        {"RunsBetweenEscapes", el("a", {text(run + "<" + shortRun + "&" + run)}), 2},
        {"TextOnly", text(run + run), 1},
        {"VerbatimAndCData",
         el("div",
            {newTextNode(xnVerbatimText, run), el("b"), newTextNode(xnCData, run), text(run)}),
         3},
        {"Comment", el("p", {newTextNode(xnComment, run)}), 1},
        {"LongAttributeValue", el("a", {{"title", run}}), 1},
    };
    TextFormPieces pieces;
    for (const PiecesCase& c : cases) {
        pieces.build(c.tree);
        std::string joined;
        std::size_t referred = 0;
        for (std::string_view piece : pieces.pieces()) {
            joined += piece;
            referred += piece.size() >= from && piece.find_first_not_of("r") == piece.npos;
            EXPECT_FALSE(piece.empty()) << c.name;
        }
        EXPECT_TRUE(joined == toText(c.tree)) << c.name;
        EXPECT_EQ(pieces.size(), joined.size()) << c.name;
        EXPECT_EQ(referred, c.referred) << c.name;
        // With nothing referred to, the form's own bytes are one unbroken piece, or no piece for
        // none.
        if (c.referred == 0) {
            EXPECT_LE(pieces.pieces().size(), 1u) << c.name;
        }
    }
}

// Built in parts, every form joins to toText() and every part but the last is full: exactly
// partBytes of the form's own bytes, or, where it refers to a long run, at most partBytes of its
// own and partBytes or more in all. Runs referred to are given whole.
TEST(TextFormTest, WrittenPartsJoinToTheFormAndStayBounded) {
    constexpr std::size_t from = TextFormPieces::referredFrom;
    const std::string run(from, 'r'); // referred to where it lies: only these pieces are all "r"
    // 250000 bytes, which grow to 1100000 as text and 850000 as attribute value, where the
    // apostrophe stays as it is. Parts must therefore be cut within escapes and between them.
    const std::string dense = [] {
        std::string d;
        for (int i = 0; i < 50000; ++i)
            d += "<&\"'q";
        return d;
    }();
    // Nested blocks: a line feed and the indentation before each start and end tag.
    XmlNode blocks = newElement("div");
    // at is a second handle on the same element, so adding through it extends the tree under
    // blocks. Each child is added before at moves on to it.
    XmlNode at = blocks;
    // The innermost indentation reaches 3002 spaces, so a single indentation spans many parts of 7
    // bytes; in all the form holds over four million spaces.
    for (int i = 0; i < 1500; ++i) {
        XmlNode child = newElement("div");
        at.add(child);
        at = std::move(child);
    }
    at.add(el("b"));
    struct PartsCase {
        std::string name;
        XmlNode tree;
    };
    const PartsCase cases[] = {
        {"None", XmlNode()},
        {"Small", el("a", {{"href", "y"}}, {text("x")})},
        {"IndentedChain", indentedChain(1500)},
        {"NestedBlocks", blocks},
        {"DenseEscapes", el("a", {{"title", dense}}, {text(dense)})},
        {"LongRunsAmongShortOnes",
         el("div", {el("a", {{"title", run}}, {text("s<" + run + "&" + run)}),
                    newTextNode(xnVerbatimText, run), newComment(run), el("b"),
                    newTextNode(xnCData, run + run), text(std::string(from - 1, 's'))})},
        {"RunAlone", text(run)},
    };
    TextFormPieces pieces;
    for (const PartsCase& c : cases) {
        const std::string expected = toText(c.tree);
        // 7 is shorter than many single appends. from - 1 and from lie around the length of one
        // referred run, which fills a part of either size by itself and ends it at once.
        for (std::size_t partBytes :
             {std::size_t{7}, std::size_t{4096}, from - 1, from, std::size_t{256} << 10}) {
            SCOPED_TRACE(c.name + " " + std::to_string(partBytes));
            const WrittenParts written = buildInParts(pieces, c.tree, partBytes);
            ASSERT_TRUE(written.joined == expected);
            for (std::size_t i = 0; i < written.parts.size(); ++i) {
                std::size_t own = 0;
                std::size_t referred = 0;
                for (std::string_view piece : written.parts[i]) {
                    EXPECT_FALSE(piece.empty());
                    const bool isRun = piece.size() >= from &&
                                       piece.find_first_not_of('r') == std::string_view::npos;
                    (isRun ? referred : own) += piece.size();
                }
                EXPECT_LE(own, partBytes) << "part " << i;
                // The last part holds whatever was left and may be short or empty, so only the
                // upper bound on its own bytes applies to it.
                if (i + 1 == written.parts.size())
                    continue;
                if (referred == 0) {
                    EXPECT_EQ(own, partBytes) << "part " << i;
                } else {
                    // A referred run is not split, so the total may pass partBytes: with 3 own
                    // bytes before the run and a limit of 7, the part holds 3 + from bytes.
                    EXPECT_GE(own + referred, partBytes) << "part " << i;
                }
            }
            if (expected.size() < partBytes) {
                EXPECT_EQ(written.parts.size(), 1u);
                pieces.build(c.tree);
                // Only the numbers of pieces are compared, since build() reuses the room that the
                // earlier views point into.
                EXPECT_EQ(pieces.pieces().size(), written.parts.back().size());
            }
        }
    }
}

// What the writer throws ends the walk; the next form is built whole, from the start.
TEST(TextFormTest, WriterThatThrowsEndsTheWalk) {
    const XmlNode chain = indentedChain(300);
    TextFormPieces pieces;
    std::size_t calls = 0;
    // The throw leaves the third part's bytes and pieces in the object, because the sink clears
    // them only after the writer returns.
    EXPECT_THROW(pieces.buildInParts(chain, 100,
                                     [&](std::span<const std::string_view>) {
                                         if (++calls == 3)
                                             throw std::runtime_error("gone");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3u);
    // Works on the same object: buildInParts() clears it first, so nothing of the abandoned part
    // may show up in the new form.
    EXPECT_TRUE(buildInParts(pieces, chain, 100).joined == toText(chain));
    pieces.build(chain);
    EXPECT_EQ(pieces.size(), toText(chain).size());
}

TEST(TextFormTest, MillionDeepChainPrintsWithoutRecursion) {
    // Every level holds a text, so every level is inline at indent 0 and the form stays linear.
    constexpr int depth = 1000000;
    XmlNode root = newElement("b");
    XmlNode n = root;
    for (int i = 1; i < depth; ++i) {
        XmlNode child = newElement("b");
        // The text goes in before the child. It makes this level inline, so the child inherits
        // indent 0, and it leaves the child following a text.
        n.add(text("x"));
        n.add(child);
        n = std::move(child);
    }
    std::string out = toText(root);
    std::string expected;
    for (int i = 1; i < depth; ++i)
        expected += "<b>x";
    // The innermost element has no children, so it takes the short form and there is one end tag
    // fewer than there are levels.
    expected += "<b />";
    for (int i = 1; i < depth; ++i)
        expected += "</b>";
    EXPECT_TRUE(out == expected);
}

} // namespace
} // namespace scraper::tree
