// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/tree/node_pool.h"
#include "scraper/tree/page.h"
#include "scraper/tree/test_trees.h"
#include "scraper/tree/xml_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace scraper::tree {
namespace {

using scraper::base::test::PrintTo;

using test_trees::el;
using test_trees::text;
using testing::EndsWith;
using testing::MatchesRegex;

// Runs f, expecting an error; gives it.
base::Error raised(const std::function<void()>& f) {
    // Only base::Error is caught, and it is returned by value so the caller can check its kind and
    // message. An exception of another type leaves this function and fails the test through
    // GoogleTest itself.
    try {
        f();
    } catch (const base::Error& e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a placeholder error
    // still has to be returned. Its message then normally fails the caller's own checks as well.
    ADD_FAILURE() << "nothing was raised";
    return base::Error(base::ErrorKind::exception, "nothing raised");
}

// ---- Kinds, constructors, accessors --------------------------------------------------------

// A failed kind check names the kind of the node it was applied to, as the kind is spelled.
TEST(XmlNodeTest, AFailedCheckNamesTheNodesKind) {
    // These are the five kinds other than xnElement, which all share the text record. A kind added
    // to XmlNodeKind needs a row here, since nothing ties the list to the enum.
    const std::pair<XmlNodeKind, std::string_view> kinds[] = {
        {xnText, "xnText"},     {xnVerbatimText, "xnVerbatimText"}, {xnCData, "xnCData"},
        {xnEntity, "xnEntity"}, {xnComment, "xnComment"},
    };
    for (const auto& [kind, name] : kinds) {
        // Only the end of the message is compared, because the message starts with the file, line
        // and column of the failed check.
        const base::Error e = raised([kind] { (void)newXmlNode(kind).tag(); });
        EXPECT_THAT(e.message(), EndsWith("`n.k == xnElement` Got " + std::string(name)));
    }
    // The reverse check: text() accepts each kind but xnElement, so the condition in the message
    // is the negated one.
    const base::Error e = raised([] { (void)newElement("a").text(); });
    EXPECT_THAT(e.message(), EndsWith("`n.k != xnElement` Got xnElement"));
}

// The case holds a function rather than a node, so each test makes its own. A node stored here
// would also be held by the saved parameter, and useCount() could not be 1.
struct ConstructorCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // must be unique in the suite and use only letters, digits and underscores.
    std::string name;
    std::function<XmlNode()> make;
    XmlNodeKind kind;
    std::string content; // tag for elements, text otherwise
};

class ConstructorTest : public testing::TestWithParam<ConstructorCase> {};

TEST_P(ConstructorTest, MakesAFreshNode) {
    const ConstructorCase& c = GetParam();
    XmlNode n = c.make();
    EXPECT_EQ(n.kind(), c.kind);
    EXPECT_EQ(n.len(), 0);
    EXPECT_EQ(n.clientData(), 0);
    EXPECT_EQ(n.useCount(), 1);
    // tag() and text() each raise on the other's kinds, so the content has to be read through the
    // accessor that fits the kind.
    if (c.kind == xnElement) {
        EXPECT_EQ(n.tag(), c.content);
        EXPECT_FALSE(n.attrs());
        EXPECT_TRUE(n.children().empty());
    } else {
        EXPECT_EQ(n.text(), c.content);
    }
}

// The text "a\0b" is built with an explicit length of 3, since a plain literal would end at the
// zero byte. The Plain cases go through newXmlNode, which takes only a kind and so must give empty
// content, for the element an empty tag.
INSTANTIATE_TEST_SUITE_P(
    Makers, ConstructorTest,
    testing::Values(
        ConstructorCase{"Element", [] { return newElement("div"); }, xnElement, "div"},
        ConstructorCase{"Text", [] { return newText(std::string("a\0b", 3)); }, xnText,
                        std::string("a\0b", 3)},
        ConstructorCase{"Comment", [] { return newComment("note"); }, xnComment, "note"},
        ConstructorCase{"CData", [] { return newCData("<x>"); }, xnCData, "<x>"},
        ConstructorCase{"PlainEntity", [] { return newXmlNode(xnEntity); }, xnEntity, ""},
        ConstructorCase{"PlainVerbatim", [] { return newXmlNode(xnVerbatimText); }, xnVerbatimText,
                        ""},
        ConstructorCase{"PlainElement", [] { return newXmlNode(xnElement); }, xnElement, ""}),
    [](const testing::TestParamInfo<ConstructorCase>& info) { return info.param.name; });

// A string of 1000 characters keeps them on the heap, and it is too long to be stored in the
// node's block, so the node keeps the string object itself. An unchanged data pointer shows that
// the bytes were not copied. A short text would lie in the block, at another address.
TEST(XmlNodeTest, ConstructorsMoveTheText) {
    std::string big(1000, 'x');
    // Taken before the move, because big no longer owns the buffer afterwards.
    const char* bytes = big.data();
    XmlNode n = newText(std::move(big));
    EXPECT_EQ(n.text().data(), bytes);
}

TEST(XmlNodeTest, ChildrenAttributesAndClientData) {
    XmlNode div = newElement("div");
    XmlNode p = newElement("p");
    div.add(p);
    // div was made without children, so its block has room for one. This second child makes them
    // move to an ExternalKids array, and the indexes below must still find both.
    div.add(newText("t"));
    EXPECT_EQ(div.len(), 2);
    EXPECT_EQ(div[0], p);
    EXPECT_EQ(div[1].text(), "t");
    // One reference is the variable p, the other is the child slot in div.
    EXPECT_EQ(p.useCount(), 2);
    StringTable table = newStringTable({{"id", "x"}});
    // div was made without a table, so this one is kept in the side table (lateTable) rather than
    // in the block. The handle is shared, not copied: the variable and the element make the count
    // of 2 checked below.
    div.setAttrs(table);
    EXPECT_EQ(div.attrs(), table);
    EXPECT_EQ(table.useCount(), 2);
    div.setClientData(-7);
    EXPECT_EQ(div.clientData(), -7);
    XmlNode t = newText("x");
    t.setClientData(5);
    EXPECT_EQ(t.clientData(), 5);
}

TEST(XmlNodeTest, ClientDataKeepsEverySixtyFourBitValue) {
    // The head stores clientData in a signed byte, so 127 and -128 are the last values that fit,
    // and 128 and -129 are the first that need the side table. The closing 5 follows a wide value,
    // so a node that kept its wideClient flag would still give the old number.
    const std::int64_t values[] = {0,
                                   1,
                                   -1,
                                   127,
                                   -128,
                                   128,
                                   -129,
                                   123456,
                                   1LL << 40,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(),
                                   5};
    // Both nodes are kept through the whole loop, so every value replaces the one before it, and
    // the change between narrow and wide storage is tested in both directions, for the element
    // record and the text record.
    XmlNode element = newElement("div");
    XmlNode text = newText("x");
    for (std::int64_t value : values) {
        element.setClientData(value);
        text.setClientData(value);
        EXPECT_EQ(element.clientData(), value);
        EXPECT_EQ(text.clientData(), value);
    }
    // Two nodes with wide values at the same time: the side table has to keep one entry per node,
    // so setting the second must leave the first as it was.
    XmlNode wide = newComment("c");
    wide.setClientData(1LL << 50);
    XmlNode other = newComment("d");
    other.setClientData(-(1LL << 50));
    EXPECT_EQ(wide.clientData(), 1LL << 50);
    EXPECT_EQ(other.clientData(), -(1LL << 50));
}

struct CopyCase {
    std::string name;
    XmlNodeKind kind;
    std::string text;
};

class TextCopyTest : public testing::TestWithParam<CopyCase> {};

// A node that copies its text into its own block holds what a moved-in text gives.
TEST_P(TextCopyTest, HoldsTheBytes) {
    const CopyCase& c = GetParam();
    XmlNode copied = newTextNode(c.kind, c.text);
    EXPECT_EQ(copied.kind(), c.kind);
    EXPECT_EQ(copied.text(), c.text);
    EXPECT_EQ(copied.len(), 0);
    EXPECT_EQ(copied.clientData(), 0);
    EXPECT_EQ(copied.useCount(), 1);
}

// The cases run from an empty text to one of 5000 bytes. The one with a zero byte shows that the
// length, and not a terminator, decides where the text ends.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TextCopyTest,
    testing::Values(CopyCase{"Empty", xnText, ""}, CopyCase{"LineFeed", xnText, "\n"},
                    CopyCase{"ZeroByte", xnText, std::string("a\0b", 3)},
                    CopyCase{"Comment", xnComment, " c "}, CopyCase{"CData", xnCData, "<x>"},
                    CopyCase{"Long", xnText, std::string(5000, 'y')},
                    CopyCase{"Entity", xnEntity, "amp"}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// An element's record is laid out differently from a text's, and the kind alone decides which of
// the two textArm and elementArm cast to. A text record marked xnElement would be read as flags,
// slots and a name, so the maker must refuse it.
TEST(XmlNodeTest, TextNodeOfElementKindRaises) {
    EXPECT_THROW((void)newTextNode(xnElement, "x"), base::Error);
}

// A node made with a page refers to the page's bytes and holds the page: the bytes stay where
// they are while any node made with them lives, after the page's own handle is gone (under
// AddressSanitizer a read of a freed page would be reported).
TEST(XmlNodeTest, TextsReferringToAPageHoldIt) {
    // The opening tag takes 3 bytes, so the run of w starts at offset 3 and is 100,000 bytes long.
    // The string ends with the three c, which the comment node takes as the last 3 bytes.
    std::string bytes = "<p>" + std::string(100'000, 'w') + "</p><!--" + std::string(3, 'c');
    const char* const where = bytes.data();
    SharedPage page(std::move(bytes));
    // An ASSERT, because the address checks below mean something only if the page took over the
    // string's buffer instead of copying it.
    ASSERT_EQ(page.bytes().data(), where);
    const std::string_view all = page.bytes();
    XmlNode text = newTextNode(xnText, page, all.substr(3, 100'000));
    XmlNode comment = newTextNode(xnComment, page, all.substr(all.size() - 3));
    // An empty range at the page's start is accepted, and its node must give an empty text after
    // the page's handle is gone.
    XmlNode empty = newTextNode(xnCData, page, all.substr(0, 0));
    // The range is valid here, so the element kind is the only reason to refuse. The next calls
    // keep a text kind and vary the range or the page.
    EXPECT_THROW((void)newTextNode(xnElement, page, all.substr(0, 1)), base::Error);
    EXPECT_THROW((void)newTextNode(xnText, page, std::string_view("outside")), base::Error);
    // The view starts one byte into the page but keeps the page's full length, so it ends one byte
    // past the page. Checking the start alone would let it through.
    EXPECT_THROW((void)newTextNode(xnText, page, std::string_view(all.data() + 1, all.size())),
                 base::Error);
    EXPECT_THROW((void)newTextNode(xnText, SharedPage(), "x"), base::Error);
    // From here on only the three nodes keep the page alive, and the views made from it stay valid
    // only as long as one of them does.
    page = SharedPage();
    XmlNode element = newElement("p");
    element.add(text);
    // The text node now lives only through its slot in element, so the reads below go through a
    // child that holds the page.
    text = XmlNode();
    EXPECT_EQ(element[0].kind(), xnText);
    EXPECT_EQ(element[0].text(), std::string(100'000, 'w'));
    EXPECT_EQ(element[0].text().data(), where + 3);
    // This frees the element and the text in it, which lets go of one hold on the page. The
    // comment and the empty node still have theirs, so their bytes must remain readable.
    element = XmlNode();
    EXPECT_EQ(comment.kind(), xnComment);
    EXPECT_EQ(comment.text(), "ccc");
    EXPECT_EQ(empty.text(), "");
}

// An element made with its children in one block is the element that add() builds, and grows
// on with add() like it.
TEST(XmlNodeTest, ElementMadeWithItsChildren) {
    // internedNames holds string views, so the bytes of a name registered this way must last as
    // long as the entry is used. A literal lasts for the whole program.
    static constexpr std::string_view sharedName = "section";
    const std::uint8_t number = internName(sharedName);
    // In an element's record the number 0 means that the name is its own copy, so a registered
    // name can never have it. Registering the name again must find the existing entry and not use
    // up another of the 256.
    ASSERT_NE(number, 0);
    EXPECT_EQ(internName(sharedName), number);
    for (bool interned : {true, false}) {
        std::vector<XmlNode> kids = {newText("a"), newElement("b"), newComment("c")};
        // Copied before the call because newElement moves the nodes out of kids. The copies let
        // the test compare the nodes later and account for one of the two references counted
        // below.
        const std::vector<XmlNode> same = kids;
        StringTable table = newStringTable({{"id", "x"}});
        XmlNode e = interned ? newElement(number, table, kids) : newElement("section", table, kids);
        EXPECT_EQ(e.tag(), "section");
        EXPECT_EQ(e.attrs(), table);
        EXPECT_EQ(e.clientData(), 0);
        ASSERT_EQ(e.len(), 3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(kids[i]) << i; // moved out
            EXPECT_EQ(e[static_cast<std::int64_t>(i)], same[i]) << i;
            EXPECT_EQ(same[i].useCount(), 2) << i;
        }
        // The block has room for the three children it was made with, so the first add() moves
        // them to an ExternalKids array, which the later ones fill. The count ends at 3 + 100 =
        // 103, and index 102 holds the text of the last round, "99".
        for (int i = 0; i < 100; ++i)
            e.add(newText(std::to_string(i)));
        ASSERT_EQ(e.len(), 103);
        EXPECT_EQ(e[0], same[0]);
        EXPECT_EQ(e[102].text(), "99");
        // Releasing the element must also release the children in its outside array. The entries
        // of kids were emptied by the call, so same is left as their only holder.
        e = XmlNode();
        for (const XmlNode& kid : same)
            EXPECT_EQ(kid.useCount(), 1);
    }
    // An empty name, no table and no children at once. StringTable() is the absence of a table, so
    // attrs() must be false.
    XmlNode empty = newElement("", StringTable(), {});
    EXPECT_EQ(empty.tag(), "");
    EXPECT_EQ(empty.len(), 0);
    EXPECT_FALSE(empty.attrs());
}

// A name registered as a copy stays the registry's own once the caller's bytes are gone, and
// is found again under the same number, by either form of registration.
TEST(XmlNodeTest, NameRegisteredAsACopyOutlivesTheCallersBytes) {
    auto name = std::make_unique<std::string>("copied-name");
    const std::uint8_t number = internNameCopy(*name);
    ASSERT_NE(number, 0);
    EXPECT_EQ(internNameCopy(*name), number);
    // Overwrites the bytes before they are freed. If the registry still pointed at them, the tag
    // below would come out as a row of # instead of perhaps looking right in freed memory.
    name->assign(name->size(), '#');
    name.reset();
    EXPECT_EQ(newElement(number, StringTable(), {}).tag(), "copied-name");
    // The lookup goes by content: this literal lies at another address than the registered bytes
    // and must still give the same number.
    EXPECT_EQ(internName("copied-name"), number);
}

// One form of the element's record. The test appends a none to the children, so the block is made
// with made + 1 of them: 13 gives 14, the largest count the flags' four bits hold themselves, and
// 14 gives 15, which equals countInWord and puts the count in a word of its own.
struct RecordCase {
    const char* name;
    std::size_t made;  // children the element is made with
    bool withTable;    // made with a table
    bool ownName;      // a name of its own, not a registered one
    std::size_t added; // children added afterwards
    bool tableLater;   // a table set afterwards
};

class ElementRecordTest : public testing::TestWithParam<RecordCase> {};

// Whatever form the element's record takes (with or without a table, a short or long child
// count, the children in its block or grown out of it, a table set on an element made without
// one), it gives back what it was made with and what was added, and its release lets go of
// every child and table it held and hands every block back.
TEST_P(ElementRecordTest, HoldsAndReleasesWhatItWasGiven) {
    const RecordCase& c = GetParam();
    static constexpr std::string_view registered = "record";
    const std::uint8_t number = internName(registered);
    ASSERT_NE(number, 0);
    // Read after the name is registered, since the registration outlives the test, and before the
    // first node or table is made. All blocks taken from here on must be back at the end.
    const std::size_t blocksBefore = pool::liveBlocks();
    std::vector<XmlNode> children;
    // Every third child, at 1, 4, 7 and so on, is an element and the others are texts, so the
    // release meets both kinds of record.
    for (std::size_t i = 0; i < c.made; ++i)
        children.push_back(i % 3 == 1 ? newElement("k" + std::to_string(i))
                                      : newText(std::to_string(i)));
    // A none takes a slot and counts in len(), but there is no node behind it, so reading and
    // releasing the children must cope with it.
    children.push_back(XmlNode()); // none among the children
    // Gives each child a second holder that outlives the element. The counts of 2 and later 1 rest
    // on this copy.
    std::vector<XmlNode> expected = children;
    StringTable table = newStringTable({{"id", "first"}});
    StringTable later = newStringTable({{"id", "later"}, {"x", ""}});
    {
        // Moving the vector leaves children empty, and newElement then moves the nodes out of
        // moved. Had either kept its nodes, the counts checked below would be 3.
        std::vector<XmlNode> moved = std::move(children);
        XmlNode e = c.ownName ? newElement("own-name", c.withTable ? table : StringTable(), moved)
                              : newElement(number, c.withTable ? table : StringTable(), moved);
        // expected gets a handle first and the element shares the node, so added children have the
        // same two holders as the original ones.
        for (std::size_t i = 0; i < c.added; ++i) {
            expected.push_back(newText("added" + std::to_string(i)));
            e.add(expected.back());
        }
        if (c.tableLater)
            e.setAttrs(later);
        EXPECT_EQ(e.tag(), c.ownName ? "own-name" : "record");
        ASSERT_EQ(e.len(), static_cast<std::int64_t>(expected.size()));
        // The span points straight into the element's storage. It is taken after the last add(),
        // because growing can move the children to another array and leave an earlier span
        // dangling.
        const std::span<const XmlNode> held = e.children();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(held[i], expected[i]) << i;
        {
            // A table set later replaces the one the element was made with, as in
            // CountInAWordGrown, which has both. With neither, the element must give no table and
            // no attribute.
            const StringTable want = c.tableLater ? later : c.withTable ? table : StringTable();
            EXPECT_EQ(e.attrsView(), want);
            EXPECT_EQ(e.attribute("id"),
                      want ? std::optional<std::string_view>(c.tableLater ? "later" : "first")
                           : std::nullopt);
        }
        EXPECT_EQ(e.clientData(), 0);
        // clientData shares the 8-byte head with the name's number and the flags. The tag is read
        // again afterwards to show that writing it left those bytes alone.
        e.setClientData(-5);
        EXPECT_EQ(e.clientData(), -5);
        EXPECT_EQ(e.tag(), c.ownName ? "own-name" : "record");
        // Setting none takes the table away, and setting later again brings it back. The element
        // must drop its reference in between, or later would end with a count of 3 instead of the
        // 2 expected below.
        if (c.tableLater) {
            e.setAttrs(StringTable());
            EXPECT_FALSE(e.attrsView());
            e.setAttrs(later);
        }
        // Held by the caller and by e.
        for (const XmlNode& child : expected) {
            // Skips the none appended above, which has no node whose references could be counted.
            if (child) {
                EXPECT_EQ(child.useCount(), 2);
            }
        }
        EXPECT_EQ(later.useCount(), c.tableLater ? 2 : 1);
    }
    // The element is gone, so expected holds the last reference to each child. A count still at 2
    // would mean the release missed a slot, in the block or in the outside array.
    for (const XmlNode& child : expected) {
        if (child) {
            EXPECT_EQ(child.useCount(), 1);
        }
    }
    EXPECT_EQ(table.useCount(), 1);
    EXPECT_EQ(later.useCount(), 1);
    // The test's own handles keep nodes and tables alive, so they have to go before the live
    // blocks are compared. A difference after that is a block that was not handed back.
    expected.clear();
    table = StringTable();
    later = StringTable();
    EXPECT_EQ(pool::liveBlocks(), blocksBefore);
}

// With the appended none, the blocks are made with 1, 1, 2, 14, 15, 16, 41, 4 and 3 children, in
// this order. Three cases then add more and outgrow the block: 1 + 9 = 10, 41 + 100 = 141 and 4 +
// 20 = 24. The cases also mix own and registered names with tables given at the start, set later,
// or both.
INSTANTIATE_TEST_SUITE_P(
    Forms, ElementRecordTest,
    testing::Values(RecordCase{"NoChildrenNoTable", 0, false, false, 0, false},
                    RecordCase{"NoChildrenThenAdded", 0, false, true, 9, false},
                    RecordCase{"OneChildWithTable", 1, true, false, 0, false},
                    RecordCase{"ShortCountOwnName", 13, false, true, 0, true},
                    RecordCase{"LastShortCount", 14, true, true, 0, false},
                    RecordCase{"FirstCountInAWord", 15, false, false, 0, false},
                    RecordCase{"CountInAWordGrown", 40, true, true, 100, true},
                    RecordCase{"ShortCountGrownTwice", 3, false, false, 20, true},
                    RecordCase{"TableSetLater", 2, false, false, 0, true}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// A chain of elements deeper than any machine stack, each with its children in its block and
// a text beside the next element, is released whole.
TEST(ElementRecordDepthTest, DeepChainIsReleased) {
    const std::size_t blocksBefore = pool::liveBlocks();
    XmlNode shared = newText("x");
    {
        XmlNode chain = newElement(std::string_view("i"), StringTable(), {});
        for (int depth = 0; depth < 1'000'000; ++depth) {
            // chain is moved in and newElement moves it on from pair, so each element ends up
            // holding the only reference to the next. Dropping the outermost one therefore has to
            // free the whole chain.
            std::vector<XmlNode> pair = {shared, std::move(chain)};
            chain = newElement(std::string_view("i"), StringTable(), pair);
        }
        // One reference is the variable shared, and each of the 1,000,000 rounds put another in an
        // element: 1,000,001.
        EXPECT_EQ(shared.useCount(), 1'000'001);
    }
    EXPECT_EQ(shared.useCount(), 1);
    shared = XmlNode();
    EXPECT_EQ(pool::liveBlocks(), blocksBefore);
}

// ---- Kind checks and their messages --------------------------------------------------------

struct CheckCase {
    std::string name;
    std::function<void()> call;
    base::ErrorKind kind;
    // Compared with the end of the message only, since what comes before it can hold a line and
    // column that change whenever the header is edited.
    std::string messageEnd;
};

class KindCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(KindCheckTest, RaisesTheDefect) {
    const CheckCase& c = GetParam();
    base::Error e = raised(c.call);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_THAT(e.message(), EndsWith(c.messageEnd));
    // The position in an assertion's message is that of the check inside xml_node.h, not of the
    // caller. The numbers are matched only as digits, and the pattern ends in .* because
    // MatchesRegex has to match the whole message.
    if (c.kind == base::ErrorKind::assertionDefect) {
        EXPECT_THAT(e.message(), MatchesRegex("xml_node\\.h\\([0-9]+, [0-9]+\\) `.*"));
    }
}

constexpr base::ErrorKind assertion = base::ErrorKind::assertionDefect;
constexpr base::ErrorKind index = base::ErrorKind::indexDefect;
constexpr base::ErrorKind field = base::ErrorKind::fieldDefect;

// The kind checks end with the kind they got. The nil checks have none to name, so their message
// ends with the space after the condition. An index message gives the valid range, 0 .. 1 for two
// children, while an empty element has no range and gets a text of its own. FieldGuard calls
// raiseNodeFieldDefect directly, because the accessors above fail their own kind check with an
// assertion instead.
INSTANTIATE_TEST_SUITE_P(
    Accessors, KindCheckTest,
    testing::Values(
        CheckCase{"TagOfText", [] { (void)newText("x").tag(); }, assertion,
                  "`n.k == xnElement` Got xnText"},
        CheckCase{"TagOfComment", [] { (void)newComment("x").tag(); }, assertion,
                  "`n.k == xnElement` Got xnComment"},
        CheckCase{"AddToText", [] { newText("x").add(newElement("a")); }, assertion,
                  "`father.k == xnElement` Got xnText"},
        CheckCase{"AddToCData", [] { newCData("x").add(newElement("a")); }, assertion,
                  "`father.k == xnElement` Got xnCData"},
        CheckCase{"AttrsOfText", [] { (void)newText("x").attrs(); }, assertion,
                  "`n.k == xnElement` Got xnText"},
        CheckCase{"AttributeOfText", [] { (void)newText("x").attribute("href"); }, assertion,
                  "`n.k == xnElement` Got xnText"},
        CheckCase{"AttributeIgnoringCaseOfComment",
                  [] { (void)newComment("x").attributeIgnoringCase("href"); }, assertion,
                  "`n.k == xnElement` Got xnComment"},
        CheckCase{"AttributeOfNone", [] { (void)XmlNode().attribute("href"); }, assertion,
                  "`n != nil` "},
        CheckCase{"SetAttrsOfEntity", [] { newXmlNode(xnEntity).setAttrs(StringTable()); },
                  assertion, "`n.k == xnElement` Got xnEntity"},
        CheckCase{"IndexOfComment", [] { (void)newComment("x")[0]; }, assertion,
                  "`n.k == xnElement` Got xnComment"},
        CheckCase{"TextOfElement", [] { (void)newElement("a").text(); }, assertion,
                  "`n.k != xnElement` Got xnElement"},
        CheckCase{"KindOfNone", [] { (void)XmlNode().kind(); }, assertion, "`n != nil` "},
        CheckCase{"IndexPastTheEnd",
                  [] {
                      (void)el("div", {el("a"), el("b")})[2];
                  },
                  index, "index 2 not in 0 .. 1"},
        CheckCase{"NegativeIndex",
                  [] {
                      (void)el("div", {el("a"), el("b")})[-1];
                  },
                  index, "index -1 not in 0 .. 1"},
        CheckCase{"IndexOfEmpty", [] { (void)newElement("div")[0]; }, index,
                  "index out of bounds, the container is empty"},
        CheckCase{"FieldGuard", [] { detail::raiseNodeFieldDefect("fTag", xnText); }, field,
                  "field 'fTag' is not accessible for type 'XmlNodeObj' using 'k = xnText'"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// ---- Attribute lookup by name ----------------------------------------------------------------

struct AttributeCase {
    std::string name;
    std::function<XmlNode()> make;
    std::string lookup;
    // nullopt means that the attribute is absent, and an empty string that it is there with an
    // empty value. The two must stay distinct, as the PresentEmpty case shows.
    std::optional<std::string> exact;
    std::optional<std::string> ignoringCase;
};

class AttributeTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTest, FindsTheValueOrNothing) {
    const AttributeCase& c = GetParam();
    XmlNode e = c.make();
    EXPECT_EQ(e.attribute(c.lookup), c.exact);
    EXPECT_EQ(e.attributeIgnoringCase(c.lookup), c.ignoringCase);
}

// Builds the whole table from the pairs in one call, then sets it on an element made without one,
// so the lookup reads it from the side table.
XmlNode withPairs(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    XmlNode e = newElement("a");
    e.setAttrs(newStringTable(pairs));
    return e;
}

// Six bytes: the five written in the literal and its closing zero, so the name has zero bytes at 1
// and 5. The folded lookup below spells its name with the same length of 6, and both would have to
// change together.
const std::string zeroName("h\0ref", 6);
const std::string zeroValue("/x\0y", 4);

// Every case asks the same name in both ways. A name in another case is found only by the folding
// lookup, and a byte-for-byte match wins in both. Names must agree in length as well as in
// letters, so HREF does not find hrefs, and "h" does not find the name whose second byte is zero.
INSTANTIATE_TEST_SUITE_P(
    Lookups, AttributeTest,
    testing::Values(AttributeCase{"Present",
                                  [] {
                                      return el("a", {{"class", "c"}, {"href", "/x"}});
                                  },
                                  "href", "/x", "/x"},
                    AttributeCase{"PresentEmpty",
                                  [] {
                                      return el("img", {{"alt", ""}});
                                  },
                                  "alt", "", ""},
                    AttributeCase{"Absent",
                                  [] {
                                      return el("a", {{"class", "c"}});
                                  },
                                  "href", std::nullopt, std::nullopt},
                    AttributeCase{"EmptyTable", [] { return el("a", {}, {}); }, "href",
                                  std::nullopt, std::nullopt},
                    AttributeCase{"NoTable", [] { return el("a"); }, "href", std::nullopt,
                                  std::nullopt},
                    AttributeCase{"WrittenInCapitals",
                                  [] {
                                      return el("a", {{"HREF", "/up"}});
                                  },
                                  "href", std::nullopt, "/up"},
                    AttributeCase{"AskedInCapitals",
                                  [] {
                                      return el("a", {{"href", "/x"}});
                                  },
                                  "HRef", std::nullopt, "/x"},
                    AttributeCase{"SameLettersOtherLength",
                                  [] {
                                      return el("a", {{"hrefs", "/x"}});
                                  },
                                  "HREF", std::nullopt, std::nullopt},
                    AttributeCase{"OnlyLettersFold",
                                  [] {
                                      return el("a", {{"h-ref", "/x"}});
                                  },
                                  "H_REF", std::nullopt, std::nullopt},
                    // Names differing in case only are distinct attributes: the byte-for-byte one
                    // wins, whichever slot comes first.
                    AttributeCase{"ExactBeatsFolded",
                                  [] {
                                      return el("a", {{"href", "lower"}, {"HREF", "upper"}});
                                  },
                                  "HREF", "upper", "upper"},
                    AttributeCase{"ExactBeatsFoldedOtherOrder",
                                  [] {
                                      return el("a", {{"HREF", "upper"}, {"href", "lower"}});
                                  },
                                  "href", "lower", "lower"},
                    AttributeCase{"ZeroBytes",
                                  [] {
                                      return el("a", {{zeroName, zeroValue}, {"h", "short"}});
                                  },
                                  zeroName, zeroValue, zeroValue},
                    AttributeCase{"ZeroBytesFolded",
                                  [] {
                                      return el("a", {{zeroName, zeroValue}});
                                  },
                                  std::string("H\0REF", 6), std::nullopt, zeroValue},
                    AttributeCase{"ZeroByteIsNotTheEnd",
                                  [] {
                                      return el("a", {{zeroName, zeroValue}});
                                  },
                                  "h", std::nullopt, std::nullopt},
                    AttributeCase{"CompactTable",
                                  [] {
                                      return withPairs({{"id", "i"}, {"HREF", "/c"}});
                                  },
                                  "href", std::nullopt, "/c"}),
    [](const testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

// Many names that fold to the same letters in one table: the search stays one walk and still
// finds the byte-for-byte name, wherever it lies.
TEST(AttributeTest, ManyCaseVariants) {
    StringTable table = newStringTable();
    std::vector<std::string> names;
    // The 256 values of bits cover every choice of capitals for eight letters. Bit i makes letter
    // i a capital, so 5, with bits 0 and 2 set, gives "AbCdefgh".
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::string name = "abcdefgh";
        for (unsigned i = 0; i < 8; ++i)
            if ((bits >> i & 1) != 0)
                name[i] = static_cast<char>(name[i] - 'a' + 'A');
        names.push_back(name);
        // The value is the variant's own number, so a lookup that stops at another spelling shows
        // up as a wrong number and not just as found.
        table.set(name, std::to_string(bits));
    }
    XmlNode e = newElement("a");
    e.setAttrs(table);
    for (unsigned bits = 0; bits < 256; ++bits) {
        EXPECT_EQ(e.attribute(names[bits]), std::to_string(bits));
        // Each spelling asked for is in the table, so the folding lookup must also return that
        // exact one, although 255 others match it once case is ignored.
        EXPECT_EQ(e.attributeIgnoringCase(names[bits]), std::to_string(bits));
    }
    EXPECT_TRUE(e.attributeIgnoringCase("ABCDEFGh"));
    // Seven letters that begin every name in the table, folded or not: a match needs the full
    // length.
    EXPECT_FALSE(e.attributeIgnoringCase("abcdefg"));
}

// len() counts children, so a text of three bytes gives 0. Unlike tag() or an index, it does not
// raise on these kinds.
TEST(XmlNodeTest, LenOfNonElementsIsZero) {
    EXPECT_EQ(newText("abc").len(), 0);
    EXPECT_EQ(newComment("abc").len(), 0);
    EXPECT_EQ(newCData("abc").len(), 0);
}

// ---- findAll -------------------------------------------------------------------------------

// A tree, the start node's path from the root (child indexes), the search and the expected
// matches, each given as its path from the root.
struct FindCase {
    std::string name;
    std::function<XmlNode()> tree;
    // Child indexes from the root down: {} is the root itself, and {0, 1} is the second child of
    // the root's first child.
    std::vector<int> start;
    std::string search;
    bool ignoreCase;
    std::vector<std::vector<int>> expected;
};

XmlNode at(const XmlNode& root, const std::vector<int>& path) {
    // n is a handle of its own, so stepping it down the tree changes nothing in the tree. An index
    // that does not exist raises, so a mistaken path fails the test instead of picking some other
    // node.
    XmlNode n = root;
    for (int i : path)
        n = n[i];
    return n;
}

class FindAllTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindAllTest, GivesPreOrderMatches) {
    const FindCase& c = GetParam();
    XmlNode root = c.tree();
    XmlNode start = at(root, c.start);
    // The expected nodes are taken from the same tree by their paths, and their order in the list
    // is part of the check.
    std::vector<XmlNode> expected;
    for (const auto& path : c.expected)
        expected.push_back(at(root, path));
    EXPECT_EQ(findAll(start, c.search, c.ignoreCase), expected);
    // The appending form keeps what the sequence held.
    std::vector<XmlNode> appended{root};
    // The sequence starts with the root in it, and the matches must come after it. Overwriting the
    // sequence would lose that first entry.
    findAll(start, c.search, appended, c.ignoreCase);
    expected.insert(expected.begin(), root);
    EXPECT_EQ(appended, expected);
}

// The start node is never among its own matches, as RootDivNotItself shows. A match is searched
// further, so nested ones are found too, and a node comes before those inside it and those before
// its next sibling: {0, 0} precedes {1}.
INSTANTIATE_TEST_SUITE_P(
    Trees, FindAllTest,
    testing::Values(
        FindCase{"RootDivNotItself",
                 [] { return el("div", {el("p", {el("a")})}); },
                 {},
                 "div",
                 false,
                 {}},
        FindCase{"InnerBeforeFollowingSibling",
                 [] {
                     return el("div", {el("p", {el("a")}), el("a")});
                 },
                 {},
                 "a",
                 false,
                 {{0, 0}, {1}}},
        FindCase{"NestedDivsOuterFirst",
                 [] { return el("body", {el("div", {el("div", {el("a")})})}); },
                 {},
                 "div",
                 false,
                 {{0}, {0, 0}}},
        FindCase{"FromOuterDiv",
                 [] { return el("body", {el("div", {el("div", {el("a")})})}); },
                 {0},
                 "a",
                 false,
                 {{0, 0, 0}}},
        FindCase{"FromInnerDiv",
                 [] { return el("body", {el("div", {el("div", {el("a")})})}); },
                 {0, 0},
                 "a",
                 false,
                 {{0, 0, 0}}},
        FindCase{"NestedMatchesAll",
                 [] {
                     // The path {0, 0, 0} is the b element, so it is missing from the expected
                     // list, but the search must go through it to reach the a at {0, 0, 0, 0}.
                     return el("r", {el("a", {el("a", {el("b", {el("a")})})}), el("a")});
                 },
                 {},
                 "a",
                 false,
                 {{0}, {0, 0}, {0, 0, 0, 0}, {1}}},
        FindCase{"NotIntoTextCommentCData",
                 [] {
                     // The first three children only contain characters that look like markup and
                     // have no child nodes, so the single match is the real element at index 3.
                     return el("div", {text("<a>x</a>"), newComment("<a>y</a>"),
                                       newCData("<a>z</a>"), el("a")});
                 },
                 {},
                 "a",
                 false,
                 {{3}}},
        FindCase{
            "TextNodeFindsNothing", [] { return text("<div><a></a></div>"); }, {}, "a", false, {}},
        FindCase{"CaseExactByDefault",
                 [] {
                     return el("r", {el("a"), el("A")});
                 },
                 {},
                 "A",
                 false,
                 {{1}}},
        FindCase{"IgnoreCaseAtEveryDepth",
                 [] {
                     return el("r", {el("a", {el("p", {el("A")})}), el("aa")});
                 },
                 {},
                 "A",
                 true,
                 {{0}, {0, 0, 0}}},
        FindCase{"IgnoreCaseFoldsOnlyLetters",
                 [] {
                     // In ASCII "[" and "{" differ only in the bit that separates capitals from
                     // small letters, and so do "@" and "`". Folding by that bit alone would match
                     // "{" as well, so letters have to be told apart first.
                     return el("r", {el("{"), el("["), el("@"), el("`")});
                 },
                 {},
                 "[",
                 true,
                 {{1}}},
        FindCase{"DifferentLengthsNeverMatch",
                 [] {
                     return el("r", {el("div"), el("di")});
                 },
                 {},
                 "DIVS",
                 true,
                 {}},
        FindCase{"ZeroByteInName",
                 [] {
                     return el("r", {el(std::string("a\0b", 3)), el("a")});
                 },
                 {},
                 std::string("a\0b", 3),
                 false,
                 {{0}}}),
    [](const testing::TestParamInfo<FindCase>& info) { return info.param.name; });

TEST(FindAllTest, NoneGivesNothing) {
    // Searching from none gives an empty result, while accessors such as kind() raise when applied
    // to none.
    EXPECT_TRUE(findAll(XmlNode(), "a").empty());
}

TEST(FindAllTest, ResultsShareTheNodes) {
    XmlNode root = el("div", {el("a")});
    XmlNode a = root[0];
    // The two holders are the variable a and the child slot in root. Each result vector below adds
    // one reference, as it holds the node itself and not a copy, and the end of the block takes
    // both away.
    EXPECT_EQ(a.useCount(), 2);
    {
        std::vector<XmlNode> found = findAll(root, "a");
        EXPECT_EQ(a.useCount(), 3);
        std::vector<XmlNode> again = findAll(root, "a");
        EXPECT_EQ(a.useCount(), 4);
    }
    EXPECT_EQ(a.useCount(), 2);
}

// ---- Release -------------------------------------------------------------------------------

TEST(ReleaseTest, LastReferenceFreesTheTree) {
    XmlNode leaf = newText("x");
    StringTable table = newStringTable({{"a", "b"}});
    {
        XmlNode root = el("div", {el("p", {leaf})});
        // root[0] gives a handle to the p node, and the table is set on the node behind it, so it
        // stays after the temporary handle is gone.
        root[0].setAttrs(table);
        EXPECT_EQ(leaf.useCount(), 2);
        EXPECT_EQ(table.useCount(), 2);
    }
    // Only root was released by name. The count falls to 1 because freeing the div released its p,
    // which in turn released the leaf and the table.
    EXPECT_EQ(leaf.useCount(), 1);
    EXPECT_EQ(table.useCount(), 1);
}

// Builds depth nested elements: a div at the top, then a at odd levels and div at even ones, so a
// depth of 4 gives div, a, div, a. deepest receives a handle to the innermost, which its parent
// holds as well.
XmlNode chain(int depth, XmlNode& deepest) {
    XmlNode root = newElement("div");
    XmlNode n = root;
    for (int i = 1; i < depth; ++i) {
        XmlNode child = newElement(i % 2 == 0 ? "div" : "a");
        n.add(child);
        // Done after the add, so the parent already holds the child when n lets go of the parent.
        // The earlier elements stay alive through root and the chain below it.
        n = std::move(child);
    }
    deepest = n;
    return root;
}

TEST(ReleaseTest, MillionDeepChainIsSearchedAndReleased) {
    constexpr int depth = 1000000;
    XmlNode deepest;
    XmlNode root = chain(depth, deepest);
    std::vector<XmlNode> found = findAll(root, "a");
    // The levels run from 0 to 999,999 and the odd ones are a, which makes 500,000. The innermost
    // level is odd, so the last match is deepest, held by its parent, the variable and found.
    EXPECT_EQ(found.size(), depth / 2);
    EXPECT_EQ(found.back(), deepest);
    EXPECT_EQ(deepest.useCount(), 3);
    root = XmlNode(); // the "a" nodes are still held by found, and each holds its "div"
    EXPECT_EQ(deepest.useCount(), 3);
    found.clear(); // a chain of shared nodes, each holding the next: released without recursion
    EXPECT_EQ(deepest.useCount(), 1);
}

TEST(ReleaseTest, SharedChainReleasedFromTheBottomUp) {
    constexpr int depth = 1000000;
    XmlNode deepest;
    XmlNode root = chain(depth, deepest);
    // Gives the even levels from 2 to 999,998, as the root is not its own match: 499,999 nodes.
    // Clearing root then frees only levels 0 and 1, because found still holds level 2.
    std::vector<XmlNode> found = findAll(root, "div");
    root = XmlNode();
    // Releasing the outermost first frees it and hands its child on; releasing from the end
    // first only drops counts. Both orders must stay flat.
    while (!found.empty())
        found.pop_back();
    // Each pop but the last leaves its div held by the a above it. The last one drops level 2, and
    // the rest of the chain is freed in one release that stops at deepest, which the variable
    // still holds.
    EXPECT_EQ(deepest.useCount(), 1);
}

} // namespace
} // namespace scraper::tree
