// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/html/markup_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using scraper::html::MarkupOptions;
using scraper::html::MarkupReader;

// One event in a compact form: "start:p", "attr:href=x", "error:name expected", ...; an error
// shows the message of the last recorded kind.
std::string describe(const MarkupReader& r) {
    // The event texts are views that hold until the next next(), so they are copied here, and the
    // string returned stays usable after the reader has moved on. Both texts are taken for every
    // kind, but the second one is shown just for instructions and attributes, the two kinds for
    // which it is defined.
    const std::string a(r.rawData());
    const std::string b(r.rawData2());
    switch (r.kind()) {
    case scraper::html::xmlError:
        // The error kind serves as the index into errorMessages, which works because the table is
        // in the order of the enumerators.
        return "error:" + std::string(scraper::html::errorMessages[r.lastError()]);
    case scraper::html::xmlInputEnd:
        return "end";
    case scraper::html::xmlText:
        return "text:" + a;
    case scraper::html::xmlSpace:
        return "space:" + a;
    case scraper::html::xmlCommentText:
        return "comment:" + a;
    case scraper::html::xmlInstruction:
        return "pi:" + a + ":" + b;
    case scraper::html::xmlStartTag:
        return "start:" + a;
    case scraper::html::xmlEndTag:
        return "endtag:" + a;
    case scraper::html::xmlStartTagOpen:
        return "open:" + a;
    case scraper::html::xmlAttr:
        return "attr:" + a + "=" + b;
    case scraper::html::xmlStartTagClose:
        // The same word stands for ">" and "/>". In the expected lists the two differ by what
        // follows: after "/>" comes an "endtag:" entry with the element's name.
        return "close";
    case scraper::html::xmlCDataSection:
        return "cdata:" + a;
    case scraper::html::xmlNamedRef:
        return "ref:" + a;
    case scraper::html::xmlDeclaration:
        return "decl:" + a;
    }
    // Each of the enumerators has a case above, so this is reached just for a value outside the
    // enumeration; the function still has to return something on that path.
    return "?";
}

// Every event up to and including the first xmlInputEnd.
std::vector<std::string> events(std::string_view input, MarkupOptions options = {}) {
    // The reader holds a view of input and lives no longer than this call, so the caller's text
    // needs to last just as long. The file name appears in no compact form, so its value does not
    // affect a comparison.
    MarkupReader r(input, "unknown_html_doc", options);
    std::vector<std::string> out;
    // The bound keeps a reader that never reaches the end of input from hanging the test. After
    // 1000 events the list is returned without its final "end", and a comparison with an expected
    // list then fails instead. A case must therefore stay below 1000 events.
    for (int guard = 0; guard < 1000; ++guard) {
        r.next();
        out.push_back(describe(r));
        // Tested after the push, so that "end" is in the list exactly once, although the reader
        // would repeat the event for ever.
        if (r.kind() == scraper::html::xmlInputEnd)
            break;
    }
    return out;
}

using scraper::base::test::PrintTo;

// One input with the events it must give. The name is a bare pointer that owns nothing: it must be
// a literal or come from keepName(). The input is a std::string so that it can hold zero bytes;
// such inputs are written with the s suffix, since the conversion from a plain literal would stop
// at the first zero byte.
struct EventCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected; // without the final "end"
};

// The fixture has no state of its own. Several instantiations below share it, each adding a group
// of cases to the one test body.
class MarkupReaderEventsTest : public testing::TestWithParam<EventCase> {};

// Compares the whole list, so an extra, missing or reordered event fails the case, as does
// anything delivered between the last expected event and the end.
TEST_P(MarkupReaderEventsTest, DeliversEvents) {
    std::vector<std::string> expected = GetParam().expected;
    expected.push_back("end");
    EXPECT_EQ(events(GetParam().input), expected);
}

// Gives googletest the readable part of the test name. It accepts letters, digits and underscores
// there and wants no name twice within one instantiation, so a new case needs a name of its own in
// its group.
std::string caseName(const testing::TestParamInfo<EventCase>& info) {
    return info.param.name;
}

// Whitespace gets an event of its own where it starts a run of content, but stays in the text once
// text has begun: "  Hi " gives the two spaces and then "Hi ". A line end is CR LF, a lone CR or a
// lone LF, so " \r\n\r\r\n\t" holds three of them and yields three LFs. A "<" that starts no
// markup is delivered as text of its own, then the error, and scanning goes on right behind it:
// "x<3" ends with the text "3".
INSTANTIATE_TEST_SUITE_P(
    TextAndInputEnd, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"Empty", "", {}},
        EventCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFhi", {"text:hi"}},
        EventCase{"ByteOrderMarkLaterIsText", "a\xEF\xBB\xBF", {"text:a\xEF\xBB\xBF"}},
        EventCase{"SecondByteOrderMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBF", {"text:\xEF\xBB\xBF"}},
        EventCase{"ZeroByteEndsText", "a\0b"s, {"text:a"}},
        EventCase{"ZeroByteAfterTag", "<p>\0<q>"s, {"start:p"}},
        EventCase{"ZeroByteFirst", "\0abc"s, {}},
        EventCase{"LineEndsInText", "a\r\nb\rc\nd\r", {"text:a\nb\nc\nd\n"}},
        EventCase{"LineEndsInWhitespace", " \r\n\r\r\n\t", {"space: \n\n\n\t"}},
        EventCase{"WhitespaceThenText", "  Hi ", {"space:  ", "text:Hi "}},
        EventCase{"TextAroundReference", "a &amp; b", {"text:a ", "text:&", "space: ", "text:b"}},
        EventCase{"LessThanDigit", "x<3", {"text:x", "text:<", "error:name expected", "text:3"}},
        EventCase{"LessThanSpace",
                  "a < b",
                  {"text:a ", "text:<", "error:name expected", "space: ", "text:b"}},
        EventCase{"LessThanAtEnd", "a<", {"text:a", "text:<", "error:name expected"}},
        EventCase{"FormFeedIsText", "\f", {"text:\f"}}),
    caseName);

// A fault inside a tag ends the tag at that point, and what is left of it is read as content. In
// "<a 1x=2>" no attribute name can start with the digit, so the start tag is delivered, then the
// error, then "1x=2>" as text. In "<br/ >" the slash is already consumed when ">" is missed, which
// leaves a space and the text ">". An empty-element tag gives a start and an end event, with or
// without attributes.
INSTANTIATE_TEST_SUITE_P(
    Tags, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"StartTag", "<p>", {"start:p"}},
        EventCase{"NameKeepsCase", "<DIV>", {"start:DIV"}},
        EventCase{"NameCharacters", "<h1-x.y:z_>", {"start:h1-x.y:z_"}},
        EventCase{"HighBytesInName", "<\xC3\xA9l>", {"start:\xC3\xA9l"}},
        EventCase{"WhitespaceBeforeGt", "<p \r\n>", {"start:p"}},
        EventCase{"EmptyElementTag", "<p/>", {"start:p", "endtag:p"}},
        EventCase{"EmptyElementTagWithAttribute",
                  "<img src=\"a\"/>",
                  {"open:img", "attr:src=a", "close", "endtag:img"}},
        EventCase{
            "SlashSpaceGt", "<br/ >", {"start:br", "error:'>' expected", "space: ", "text:>"}},
        EventCase{"DigitAfterName", "<a 1x=2>", {"start:a", "error:'>' expected", "text:1x=2>"}},
        EventCase{"ZeroByteInTag", "<p\0>"s, {"start:p", "error:'>' expected"}},
        EventCase{"EndTag", "</p>", {"endtag:p"}},
        EventCase{"EndTagWithSpace", "</p\n >", {"endtag:p"}},
        EventCase{"EndTagWithoutName", "</>", {"endtag:", "error:name expected"}},
        EventCase{"EndTagWithAttribute",
                  "</div class=x>",
                  {"endtag:div", "error:'>' expected", "text:class=x>"}},
        EventCase{"EndTagAtEnd", "</p", {"endtag:p", "error:'>' expected"}}),
    caseName);

// Quoted and unquoted values follow different rules. In quotes, each run of whitespace and line
// ends becomes one space and a run at the end goes away, while one at the start stays as a space:
// " a  b " becomes " a b". Unquoted, a CR is kept as an ordinary byte while an LF ends the value,
// so "b=1\r\n" gives "1\r"; a slash is taken too, so "<a href=x/>" has no end event. Where neither
// a name nor the end of the tag follows, an attribute with two empty texts comes before the error.
INSTANTIATE_TEST_SUITE_P(
    Attributes, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"Valueless", "<input disabled>", {"open:input", "attr:disabled=", "close"}},
        EventCase{"TwoValueless",
                  "<input disabled hidden>",
                  {"open:input", "attr:disabled=", "attr:hidden=", "close"}},
        EventCase{"ValuelessSpaceSlash",
                  "<input disabled />",
                  {"open:input", "attr:disabled=", "close", "endtag:input"}},
        EventCase{"ValuelessSlash",
                  "<input disabled/>",
                  {"open:input", "attr:disabled=", "error:'=' expected", "text:/>"}},
        EventCase{"UnquotedWithSpaces", "<a href= x >", {"open:a", "attr:href=x", "close"}},
        EventCase{"UnquotedTakesSlash", "<a href=x/>", {"open:a", "attr:href=x/", "close"}},
        EventCase{"UnquotedEmpty",
                  "<a href=>",
                  {"open:a", "attr:href=", "error:attribute value expected", "text:>"}},
        EventCase{"UnquotedStopsAtBacktick",
                  "<a b=x`y>",
                  {"open:a", "attr:b=x", "attr:=", "error:'>' expected", "text:`y>"}},
        EventCase{"UnquotedKeepsCarriageReturn", "<a t=x\ry>", {"open:a", "attr:t=x\ry", "close"}},
        EventCase{"UnquotedStopsAtZeroByte",
                  "<a t=x\0y>"s,
                  {"open:a", "attr:t=x", "attr:=", "error:'>' expected"}},
        EventCase{"SingleQuotesKeepDoubleQuotes",
                  "<a title='say \"hi\"'>",
                  {"open:a", "attr:title=say \"hi\"", "close"}},
        EventCase{
            "SlashInQuotedValue", "<a title=\"a /b\">", {"open:a", "attr:title=a /b", "close"}},
        EventCase{"QuotedWhitespaceFolds", "<a t=\" a  b \">", {"open:a", "attr:t= a b", "close"}},
        EventCase{"QuotedLineEndsAndTabsFold",
                  "<a t=\"a\r\nb\tc\rd\ne \t\">",
                  {"open:a", "attr:t=a b c d e", "close"}},
        EventCase{"QuotedEmpty", "<a t=\"\">", {"open:a", "attr:t=", "close"}},
        EventCase{"QuotedWhitespaceOnly", "<a t=\"  \">", {"open:a", "attr:t=", "close"}},
        EventCase{"QuotedStopsAtZeroByte",
                  "<a t=\"ab \0cd\">"s,
                  {"open:a", "attr:t=ab", "error:'\"' or \"'\" expected"}},
        EventCase{"QuotedUnterminated",
                  "<a t=\"ab",
                  {"open:a", "attr:t=ab", "error:'\"' or \"'\" expected"}},
        EventCase{"StrayCharacter",
                  "<a href=\"x\" ,y>",
                  {"open:a", "attr:href=x", "attr:=", "error:'>' expected", "text:,y>"}},
        EventCase{"UnclosedAtEnd",
                  "<a href=\"x\"",
                  {"open:a", "attr:href=x", "attr:=", "error:'>' expected"}},
        EventCase{"StraySlashRepeatsAttribute",
                  "<a b=\"c\"/ d>",
                  {"open:a", "attr:b=c", "attr:b=c", "error:'>' expected", "space: ", "text:d>"}},
        EventCase{"MissingEquals",
                  "<a b\"c\">",
                  {"open:a", "attr:b=", "error:'=' expected", "text:\"c\">"}},
        EventCase{"RepeatedAndUpperCaseNames",
                  "<A Href=1 href=2 HREF>",
                  {"open:A", "attr:Href=1", "attr:href=2", "attr:HREF=", "close"}},
        EventCase{"UnquotedValueKeepsCrBeforeLf",
                  "<a\nb=1\r\nc=2\r>",
                  {"open:a", "attr:b=1\r", "attr:c=2\r", "close"}}),
    caseName);

// The content of a comment starts right behind "<!--", so the ">" in "<!-->x-->" belongs to it and
// the comment ends at the later "-->". An instruction's second text keeps the space after the
// target. The "xml" instruction is dropped when it comes first and delivered anywhere later. In a
// declaration, an inner pair of angle brackets is part of the text: "<!ELEMENT a <b>>" ends at the
// second ">". An unterminated construct delivers what it has gathered, and then the error.
INSTANTIATE_TEST_SUITE_P(
    CommentsInstructionsDeclarations, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"Comment", "<!-- a-b--c -->", {"comment: a-b--c "}},
        EventCase{"CommentLineEnds", "<!--a\r\nb\rc\n-->", {"comment:a\nb\nc\n"}},
        EventCase{"ShortCommentIsNotClosed", "<!-->x-->", {"comment:>x"}},
        EventCase{"CommentUnterminated", "<!--abc", {"comment:abc", "error:'-->' expected"}},
        EventCase{"CommentZeroByte", "<!--a\0b-->"s, {"comment:a", "error:'-->' expected"}},
        EventCase{"CData", "<![CDATA[a]]b<p>]]>", {"cdata:a]]b<p>"}},
        EventCase{"CDataLineEnds", "<![CDATA[a\r\nb\rc]]>", {"cdata:a\nb\nc"}},
        EventCase{"CDataUnterminated", "<![CDATA[abc", {"cdata:abc", "error:']]>' expected"}},
        EventCase{"CDataNeedsUpperCase", "<![cdata[x]]>", {"decl:[cdata[x]]"}},
        EventCase{"XmlDeclarationFirstIsDropped", "<?xml version=\"1.0\"?><p>", {"start:p"}},
        EventCase{"XmlDeclarationLaterStays",
                  "<p><?xml version=\"1.0\"?>",
                  {"start:p", "pi:xml: version=\"1.0\""}},
        EventCase{"OtherInstructionFirstStays",
                  "<?xml-stylesheet href=\"a\"?>",
                  {"pi:xml-stylesheet: href=\"a\""}},
        EventCase{"InstructionTargetIsCaseSensitive", "<?XML a?>", {"pi:XML: a"}},
        EventCase{"InstructionQuestionMarkInside", "<?pi a?b>c?>", {"pi:pi: a?b>c"}},
        EventCase{"InstructionLineEnds", "<?pi a\r\nb\rc?>", {"pi:pi: a\nb\nc"}},
        EventCase{"InstructionWithoutName", "<?>", {"pi::>", "error:'?>' expected"}},
        EventCase{"InstructionUnterminated", "<?pi abc", {"pi:pi: abc", "error:'?>' expected"}},
        EventCase{"Doctype", "<!DOCTYPE html>", {"decl:DOCTYPE html"}},
        EventCase{"NestedDeclaration", "<!ELEMENT a <b>>", {"decl:ELEMENT a <b>"}},
        EventCase{"DeclarationLineEnds", "<!A\r\nB\rC/>", {"decl:A\nB\nC/"}},
        EventCase{"DeclarationUnterminated", "<!DOCTYPE", {"decl:DOCTYPE", "error:'>' expected"}},
        EventCase{"DeclarationZeroByte", "<!A\0>"s, {"decl:A", "error:'>' expected"}}),
    caseName);

// Numbers are encoded by value, without a check for valid characters: a surrogate gets its three
// bytes, and 2147483647 the six-byte form. From 2147483648 on, the event still comes but its text
// is empty. Hexadecimal digits wrap at 64 bits, so the leading 1 of x10000000000000041 falls out
// and 0x41, "A", is left. No digits count as zero, hence a text of one zero byte. A name without
// its semicolon stays as written and gives no error event ("&copy" in "&copy=2"), whereas "&"
// without a name gives one.
INSTANTIATE_TEST_SUITE_P(
    ReferencesInText, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"Decimal", "&#65;", {"text:A"}}, EventCase{"Hexadecimal", "&#x41;", {"text:A"}},
        EventCase{"HexadecimalUpperDigits", "&#xE9;&#xe9;", {"text:\xC3\xA9", "text:\xC3\xA9"}},
        EventCase{"DecimalWithoutSemicolon", "&#233 x", {"text:\xC3\xA9", "space: ", "text:x"}},
        EventCase{"NoDigitsGivesZeroByte", "&#;", {"text:\0"s}},
        EventCase{"UpperCaseXIsNotHexadecimal", "&#X41;", {"text:\0"s, "text:X41;"}},
        EventCase{"LetterAfterHash", "&#a", {"text:\0"s, "text:a"}},
        EventCase{"Emoji", "&#128512;", {"text:\xF0\x9F\x98\x80"}},
        EventCase{"SurrogateIsEncoded", "&#xD800;", {"text:\xED\xA0\x80"}},
        EventCase{"LargestCodePoint", "&#2147483647;", {"text:\xFD\xBF\xBF\xBF\xBF\xBF"}},
        EventCase{"DecimalAbove32BitsGivesNothing", "&#2147483648;", {"text:"}},
        EventCase{
            "DecimalAbove64BitsGivesNothing", "&#99999999999999999999;x", {"text:", "text:x"}},
        EventCase{"HexadecimalAbove32BitsGivesNothing", "&#x80000000;", {"text:"}},
        EventCase{"HexadecimalMinusOneGivesNothing", "&#xffffffffffffffff;", {"text:"}},
        EventCase{"HexadecimalWrapsIn64Bits", "&#x10000000000000041;", {"text:A"}},
        EventCase{"Builtins",
                  "&lt;&gt;&amp;&apos;&quot;",
                  {"text:<", "text:>", "text:&", "text:'", "text:\""}},
        EventCase{"BuiltinWithoutSemicolon", "&lt x", {"text:&lt", "space: ", "text:x"}},
        EventCase{"BuiltinsAreCaseSensitive", "&AMP;", {"ref:AMP"}},
        EventCase{"NamedReference", "&nbsp;", {"ref:nbsp"}},
        EventCase{"UnknownNamedReference", "&foo;", {"ref:foo"}},
        EventCase{"NameWithoutSemicolon", "&copy=2", {"text:&copy", "text:=2"}},
        EventCase{"AmpersandSpace", "& x", {"text:&", "error:';' expected", "space: ", "text:x"}},
        EventCase{"AmpersandSemicolon", "&;", {"text:&", "error:name expected"}},
        EventCase{"DecodedOnlyOnce", "&amp;lt;", {"text:&", "text:lt;"}},
        EventCase{"NameAtEnd", "AT&T", {"text:AT", "text:&T"}},
        EventCase{"NumberAtEnd", "&#65", {"text:A"}},
        EventCase{"ZeroByteAfterAmpersand", "&\0x"s, {"text:&", "error:';' expected"}},
        EventCase{"SameEventAfterEarlierError",
                  "< &nbsp;",
                  {"text:<", "error:name expected", "space: ", "ref:nbsp"}}),
    caseName);

// Inside attribute values a table name is decoded and an unknown name stays as written.
INSTANTIATE_TEST_SUITE_P(
    ReferencesInValues, MarkupReaderEventsTest,
    testing::Values(
        EventCase{"AmpersandInQuery",
                  "<a href=\"/s?q=1&lang=en\">",
                  {"open:a", "attr:href=/s?q=1&lang=en", "close"}},
        EventCase{"BuiltinAndTableName",
                  "<a title=\"Tom &amp; Jerry &hearts;\">",
                  {"open:a", "attr:title=Tom & Jerry \xE2\x99\xA5", "close"}},
        EventCase{"UnknownNameStays",
                  "<a t=\"&foo; &nbsp;\">",
                  {"open:a", "attr:t=&foo; \xC2\xA0", "close"}},
        EventCase{"NumericAndNameWithoutSemicolon",
                  "<a t=\"&#65;&copy=2&#x42\">",
                  {"open:a", "attr:t=A&copy=2B", "close"}},
        EventCase{"SpaceBeforeReference", "<a t=\"a  &amp;\">", {"open:a", "attr:t=a &", "close"}},
        EventCase{"UnquotedReferences",
                  "<a href=a&amp;b&foo;c&nbsp;>",
                  {"open:a", "attr:href=a&b&foo;c\xC2\xA0", "close"}},
        EventCase{"UnquotedFailedName",
                  "<a href=a&=b>",
                  {"open:a", "attr:href=a&", "error:';' expected", "text:=b>"}},
        EventCase{"FailedNameEndsTheTag",
                  "<a title=\"x &= y\" href=\"z\">go</a>",
                  {"open:a", "attr:title=x &= y", "error:';' expected", "text:href=\"z\">go",
                   "endtag:a"}}),
    caseName);

// Runs of plain bytes, which the reader may scan many at a time, ending at every offset around
// two scan widths: plain text and quoted values of 0 to 40 bytes, with bytes at and above 0x80,
// each followed by every kind of byte that ends such a run.
const char* keepName(std::string name) {
    // EventCase and PositionCase keep a bare pointer to their name, so generated names need
    // storage that lasts as long as the tests run. Each string sits in its own allocation because
    // the vector moves its elements when it grows: a short string may hold its characters inside
    // the object, and a pointer to them would dangle after such a move.
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(std::move(name)));
    return names.back()->c_str();
}

// n bytes of text: no whitespace, no markup, high bytes at some offsets.
std::string textRun(int n) {
    // Offsets 3, 8, 13 and so on get the byte 0xE9, the others run through the alphabet: five
    // bytes are "abc", 0xE9, "e". Zero gives an empty string.
    std::string run;
    for (int i = 0; i < n; ++i)
        run += i % 5 == 3 ? '\xE9' : static_cast<char>('a' + i % 26);
    return run;
}

// n bytes of a quoted value: single spaces inside it, none at its start or end.
std::string valueRun(int n) {
    // The spaces are four bytes apart, so no two touch and the folding of whitespace leaves the
    // value as it is; that lets the cases use the run itself as the expected value. Starting at 2
    // keeps the first byte, and the test i + 1 < n the last one, free of a space: for n = 3 there
    // is none, for n = 4 there is one at offset 2.
    std::string run = textRun(n);
    for (int i = 2; i + 1 < n; i += 4)
        run[static_cast<std::size_t>(i)] = ' ';
    return run;
}

// Builds the cases for every run length, with the length as the end of each name, which keeps the
// names unique within the instantiation.
std::vector<EventCase> runCases() {
    std::vector<EventCase> cases;
    // Starts at 1: without a byte before the "<b>" or the reference there would be no event for
    // the run, while the expected lists begin with one.
    for (int n = 1; n <= 40; ++n) {
        const std::string run = textRun(n);
        const std::string tag = std::to_string(n);
        cases.push_back({keepName("TextThenTag" + tag), run + "<b>", {"text:" + run, "start:b"}});
        cases.push_back(
            {keepName("TextThenReference" + tag), run + "&amp;", {"text:" + run, "text:&"}});
        // The CR becomes an LF in the delivered text, so the run before it has to be kept and the
        // byte replaced, all within one text event.
        cases.push_back(
            {keepName("TextThenCr" + tag), run + "\r" + run, {"text:" + run + "\n" + run}});
        // Here the LF stays as it is; the two runs and the line end between them still have to
        // arrive as one text.
        cases.push_back({keepName("TextThenLf" + tag),
                         run + "\n" + run + "<b>",
                         {"text:" + run + "\n" + run, "start:b"}});
        // The s suffix keeps the bytes behind the zero byte in the input; without it there would
        // be no tag there, and the case could not show that scanning stops.
        cases.push_back({keepName("TextThenZeroByte" + tag), run + "\0<b>"s, {"text:" + run}});
        cases.push_back({keepName("TextToEnd" + tag), run, {"text:" + run}});
    }
    // Starts at 0, since an attribute with an empty value still gives its event.
    for (int n = 0; n <= 40; ++n) {
        const std::string run = valueRun(n);
        const std::string tag = std::to_string(n);
        const std::string open = "<p t=\"";
        cases.push_back({keepName("ValueThenQuote" + tag),
                         open + run + "\">",
                         {"open:p", "attr:t=" + run, "close"}});
        cases.push_back({keepName("ValueThenReference" + tag),
                         open + run + "&amp;x\">",
                         {"open:p", "attr:t=" + run + "&x", "close"}});
        // Two spaces fold to one, so the value changes length behind the run. With n = 0 they
        // stand at the start of the value, where one space stays as well.
        cases.push_back({keepName("ValueThenSpaces" + tag),
                         open + run + "  x\">",
                         {"open:p", "attr:t=" + run + " x", "close"}});
        // CR and LF together give a single space, not one each.
        cases.push_back({keepName("ValueThenLineEnd" + tag),
                         open + run + "\r\nx\">",
                         {"open:p", "attr:t=" + run + " x", "close"}});
        // A quote of the other sort is an ordinary byte of the value, even though it may look like
        // a possible end to the scan.
        cases.push_back({keepName("ValueThenOtherQuote" + tag),
                         open + run + "'x\">",
                         {"open:p", "attr:t=" + run + "'x", "close"}});
        // The value ends at the zero byte, and the quote behind it is not seen: the quote error
        // follows, and after it the end, with no event for the close of the tag.
        cases.push_back({keepName("ValueThenZeroByte" + tag),
                         open + run + "\0\">"s,
                         {"open:p", "attr:t=" + run, "error:'\"' or \"'\" expected"}});
        cases.push_back({keepName("ValueToEnd" + tag),
                         open + run,
                         {"open:p", "attr:t=" + run, "error:'\"' or \"'\" expected"}});
    }
    // One single space at each offset, so that it falls on every place of a 16-byte chunk,
    // the last included; at the start and at the end of the value it stays or goes as usual.
    for (int at = 0; at < 34; ++at) {
        // With 34 bytes, the space visits offsets 0 to 33: two full chunks of 16 and two bytes
        // more. Since the space replaces a byte, the length stays the same in every case.
        std::string run = textRun(34);
        run[static_cast<std::size_t>(at)] = ' ';
        // At offset 33 the space is the last byte of the value and is dropped, so the first 33
        // bytes are expected. At offset 0 it is kept, as elsewhere.
        const std::string kept = at == 33 ? run.substr(0, 33) : run;
        cases.push_back({keepName("ValueWithSpaceAt" + std::to_string(at)),
                         "<p t=\"" + run + "\">",
                         {"open:p", "attr:t=" + kept, "close"}});
    }
    return cases;
}

// Uses the same test body as the written cases. The generator takes copies of the cases, but their
// names still point into the storage of keepName().
INSTANTIATE_TEST_SUITE_P(RunsOfPlainBytes, MarkupReaderEventsTest, testing::ValuesIn(runCases()),
                         caseName);

// An input read with options other than the defaults. With designated initializers a case names
// just the option it turns off, and the others keep their default of true.
struct OptionCase {
    const char* name;
    MarkupOptions options;
    std::string input;
    std::vector<std::string> expected; // without the final "end"
};

class MarkupReaderOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(MarkupReaderOptionsTest, DeliversEvents) {
    std::vector<std::string> expected = GetParam().expected;
    expected.push_back("end");
    EXPECT_EQ(events(GetParam().input, GetParam().options), expected);
}

// Without whitespace events, the space after "<p>" and the line end after "<b>" vanish, while
// those after "&amp;", the comment and "&foo;" stay, as does the one inside the text "a ". A
// dropped comment still separates the texts around it: "a" and "b" are not joined. With unquoted
// values off, the bytes up to ">" are taken as written, so "&amp;" is not decoded. In both
// attribute cases the error ends the tag, which makes its ">" text.
INSTANTIATE_TEST_SUITE_P(
    OptionsOff, MarkupReaderOptionsTest,
    testing::Values(
        OptionCase{"NoWhitespace",
                   {.reportWhitespace = false},
                   "<p> a <b>\n&amp; x<!--c--> &foo; y",
                   {"start:p", "text:a ", "start:b", "text:&", "space: ", "text:x", "comment:c",
                    "space: ", "ref:foo", "space: ", "text:y"}},
        OptionCase{"NoComments", {.reportComments = false}, "a<!--c-->b", {"text:a", "text:b"}},
        OptionCase{"NoUnquotedValues",
                   {.allowUnquotedValues = false},
                   "<a href=x/&amp;y>z",
                   {"open:a", "attr:href=x/&amp;y", "error:'\"' or \"'\" expected", "text:>z"}},
        OptionCase{"NoValuelessAttributes",
                   {.allowValuelessAttributes = false},
                   "<input disabled >",
                   {"open:input", "attr:disabled=", "error:'=' expected", "text:>"}}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// An input with the complete message expected at its first error, which pins the format as well as
// the line and column.
struct PositionCase {
    const char* name;
    std::string input;
    std::string message; // of the first xmlError event
};

class MarkupReaderErrorMessageTest : public testing::TestWithParam<PositionCase> {};

TEST_P(MarkupReaderErrorMessageTest, GivesFileLineAndColumn) {
    MarkupReader r(GetParam().input, "page.html");
    // Stopping at the end of input too is what makes the loop finish when there is no error,
    // because that event repeats without end.
    do
        r.next();
    while (r.kind() != scraper::html::xmlError && r.kind() != scraper::html::xmlInputEnd);
    // Has to stop the test on failure: errorMsg() without an argument raises an AssertionDefect on
    // an event of another kind.
    ASSERT_EQ(r.kind(), scraper::html::xmlError);
    EXPECT_EQ(r.errorMsg(), GetParam().message);
}

// The position is taken when the error event is current, and the column counts the bytes of the
// line up to there: in "ab\ncd <" the "<" is consumed, so the column is 4. A missing name in a tag
// consumes nothing, hence 10 for the bytes before "=>". A byte-order mark does not count. A CR
// counts as a line end wherever the reader turns it into one, as in a quoted value, but not in an
// unquoted one, which keeps it as a plain byte. "&x" gives no error event, so the first one in "&x
// <" belongs to the "<".
INSTANTIATE_TEST_SUITE_P(
    LinesAndColumns, MarkupReaderErrorMessageTest,
    testing::Values(
        PositionCase{"FirstLine", "ab <", "page.html(1, 4) Error: name expected"},
        PositionCase{"SecondLine", "ab\ncd <", "page.html(2, 4) Error: name expected"},
        PositionCase{"CrLfCountsOnce", "a\r\nb\r\nc <", "page.html(3, 3) Error: name expected"},
        PositionCase{"CrAloneCounts", "a\rb\rc <", "page.html(3, 3) Error: name expected"},
        PositionCase{"LineEndInCommentCounts", "<!--\n\r\n-->x<",
                     "page.html(3, 5) Error: name expected"},
        PositionCase{"CrInUnquotedValueDoesNotCount", "<a t=x\ry>\n<",
                     "page.html(2, 1) Error: name expected"},
        PositionCase{"CrInQuotedValueCounts", "<a t=\"x\ry\">\n<",
                     "page.html(3, 1) Error: name expected"},
        PositionCase{"ByteOrderMarkIsNotAColumn", "\xEF\xBB\xBF<",
                     "page.html(1, 1) Error: name expected"},
        PositionCase{"SemicolonExpected", "a\n& x", "page.html(2, 1) Error: ';' expected"},
        PositionCase{"LaterKindReplacesSemicolonKind", "&x <",
                     "page.html(1, 4) Error: name expected"},
        PositionCase{"AttributeWithoutName", "<a t=\"&x\" =>",
                     "page.html(1, 10) Error: '>' expected"}),
    [](const testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

// Line ends inside runs of text that the reader may scan many bytes at a time: the line count and
// the column stay exact wherever in a run the line ends fall.
std::vector<PositionCase> lineEndCases() {
    std::vector<PositionCase> cases;
    for (int n = 0; n <= 40; ++n) {
        const std::string run = textRun(n);
        const int last = n % 7;
        cases.push_back({keepName("LineEndsInRun" + std::to_string(n)),
                         "a" + run + "\n" + run + "\n\n" + textRun(last) + "<",
                         "page.html(4, " + std::to_string(last + 1) + ") Error: name expected"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LineEndsInRuns, MarkupReaderErrorMessageTest,
                         testing::ValuesIn(lineEndCases()),
                         [](const testing::TestParamInfo<PositionCase>& info) {
                             return info.param.name;
                         });

TEST(MarkupReaderTest, ErrorMessageWithOwnTextWorksOnAnyEvent) {
    MarkupReader r("<p>\n<q>", "f");
    r.next();
    EXPECT_EQ(r.errorMsg("</p> expected"), "f(1, 3) Error: </p> expected");
    r.next();
    r.next();
    EXPECT_EQ(r.kind(), scraper::html::xmlStartTag);
    EXPECT_EQ(r.errorMsg("x"), "f(2, 3) Error: x");
    EXPECT_EQ(r.getLine(), 2);
    EXPECT_EQ(r.getColumn(), 3);
}

// The error must be of the assertion kind and quote the condition that failed, so a rewording of
// that check in the reader needs a change here as well.
TEST(MarkupReaderTest, ErrorMessageOfTheLastKindNeedsAnErrorEvent) {
    MarkupReader r("<p>", "f");
    r.next();
    try {
        (void)r.errorMsg();
        // Reached when nothing was raised. FAIL records the failure and returns from the test; it
        // does not throw, so the handler below does not catch it.
        FAIL() << "no error raised";
    } catch (const scraper::base::Error& e) {
        EXPECT_EQ(e.kind(), scraper::base::ErrorKind::assertionDefect);
        EXPECT_NE(e.message().find("`kind_ == xmlError`"), std::string::npos) << e.message();
    }
}

TEST(MarkupReaderTest, InputEndRepeatsWithoutMoving) {
    // The sv suffix keeps all three bytes in the view; a plain literal would be measured up to the
    // zero byte, and the reader would have no byte there to stop at.
    MarkupReader r("a\0b"sv, "f");
    r.next();
    EXPECT_EQ(r.kind(), scraper::html::xmlText);
    for (int i = 0; i < 3; ++i) {
        r.next();
        EXPECT_EQ(r.kind(), scraper::html::xmlInputEnd);
        EXPECT_EQ(r.rawData(), "");
        // The position stays on the zero byte at offset 1: it is neither consumed nor skipped to
        // the end of the text at 3.
        EXPECT_EQ(r.position(), 1);
    }
}

TEST(MarkupReaderTest, EveryErrorKindHasItsMessage) {
    // Ties the table's size to the last enumerator, so a kind added behind it has to be matched
    // here. It ends the test on failure, because the lookups below would otherwise read past a
    // table that is too short.
    ASSERT_EQ(std::size(scraper::html::errorMessages),
              scraper::html::errAttributeValueExpected + 1u);
    EXPECT_EQ(scraper::html::errorMessages[scraper::html::errNone], "no error");
    // A sample from the middle and one from the end: a message left out or put in before them
    // would shift the entries and show up here.
    EXPECT_EQ(scraper::html::errorMessages[scraper::html::errQuoteExpected],
              "'\"' or \"'\" expected");
    EXPECT_EQ(scraper::html::errorMessages[scraper::html::errAttributeValueExpected],
              "attribute value expected");
}

} // namespace
