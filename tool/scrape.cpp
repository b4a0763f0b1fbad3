// SPDX-License-Identifier: Apache-2.0
#include "tool/scrape.h"

#include "scraper/base/checks.h"
#include "scraper/base/frame.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/text_form.h"
#include "tool/kept_forms.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace scraper::tool {
namespace {

// A reported element found inside at least one context element. A page lists one per link, so
// it is kept small.
struct Reported {
    const tree::XmlNode* node;
    KeptForm form;             // kept from a print to the next while the budget allows
    std::uint32_t lastContext; // the innermost enclosing context, which prints it last
    bool examined = false;     // hasKey and containsString are known
    bool hasKey = false;
    bool containsString = false;
};

static_assert(sizeof(Reported) <= 24);

// A context element: its reported elements are the run [first, last) of the pre-order list,
// because a subtree is one contiguous run of the pre-order walk.
struct Context {
    std::size_t first;
    std::size_t last;
};

struct Walk {
    std::vector<Reported> reported;
    std::vector<Context> contexts;
};

// One pre-order walk of root's descendants, with an explicit stack (any depth): collects every
// context element with its run of reported elements, and every reported element that lies in
// at least one context element.
Walk walk(const tree::XmlNode& root, std::string_view contextTag, std::string_view reportedTag) {
    Walk result;
    if (!root || root.kind() != tree::xnElement)
        return result;
    // A level is the rest of one element's children. The walk goes down into the last child of
    // a level in the level's place, so that a chain of nested elements, each the last child of
    // the one before, takes one level however long it is; the contexts that the levels given up
    // so opened close when the level that took their place ends.
    struct Level {
        const tree::XmlNode* next;
        const tree::XmlNode* end;
        std::size_t closes; // the contexts open at the end of this level's elements (innermost)
    };
    std::vector<Level> stack;
    std::vector<std::uint32_t> open; // the contexts whose subtree the walk is in, outermost first
    const auto closeContexts = [&](std::size_t count) {
        for (; count > 0; --count) {
            result.contexts[open.back()].last = result.reported.size();
            open.pop_back();
        }
    };
    std::span<const tree::XmlNode> top = root.children();
    stack.push_back({top.data(), top.data() + top.size(), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            closeContexts(level.closes);
            stack.pop_back();
            continue;
        }
        const tree::XmlNode& node = *level.next++;
        if (!node || node.kind() != tree::xnElement)
            continue;
        std::string_view tag = node.tag();
        // An element that is both reported and a context counts in the enclosing contexts
        // only, as a search never gives its start node: list it before opening its own run.
        if (tag == reportedTag && !open.empty())
            result.reported.push_back({&node, {}, open.back()});
        std::size_t opened = 0;
        if (tag == contextTag) {
            // Each context element is a node of its own: no tree that fits in memory has this
            // many.
            if (result.contexts.size() == std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
                base::raiseOverflowDefect();
            opened = 1;
            result.contexts.push_back({result.reported.size(), result.reported.size()});
            open.push_back(static_cast<std::uint32_t>(result.contexts.size() - 1));
        }
        std::span<const tree::XmlNode> children = node.children();
        if (children.empty()) {
            closeContexts(opened);
            continue;
        }
        const Level below{children.data(), children.data() + children.size(), opened};
        if (level.next == level.end) {
            // The level's last child: its children take the level's place.
            level = {below.next, below.end, below.closes + level.closes};
            continue;
        }
        stack.push_back(below);
    }
    return result;
}

// Whether a text given in pieces holds the needle (not empty), also where it crosses the edges of
// pieces: an occurrence that starts in one piece and ends in a later one starts in the last
// needle.size() - 1 bytes seen, which are all that is kept.
class PieceSearch {
public:
    explicit PieceSearch(std::string_view needle) : needle_(needle) {}

    void restart() noexcept {
        tail_.clear();
        found_ = false;
    }

    void add(std::string_view piece) {
        if (found_ || piece.empty())
            return;
        const std::size_t keep = needle_.size() - 1;
        if (!tail_.empty()) {
            tail_.append(piece.substr(0, keep));
            if (tail_.find(needle_) != std::string::npos) {
                found_ = true;
                return;
            }
            if (piece.size() < keep) {
                // The piece lies within the tail: the tail's last bytes are the last seen.
                tail_.erase(0, tail_.size() - std::min(tail_.size(), keep));
                return;
            }
        }
        if (piece.find(needle_) != std::string_view::npos) {
            found_ = true;
            return;
        }
        tail_.assign(piece.substr(piece.size() - std::min(piece.size(), keep)));
    }

    bool found() const noexcept { return found_; }

private:
    std::string_view needle_;
    std::string tail_;
    bool found_ = false;
};

// Prints the reported elements to write, called as a LinePartSink is: each form, kept or written
// as it is made, then its key and string lines.
template <class Write> class Printer {
public:
    Printer(const Entry& r, Write& write, std::size_t cacheBudget, std::size_t partBytes)
        : r_(r), write_(write), kept_(cacheBudget), partBytes_(partBytes),
          search_(r.contains_string), toWrite_([this](LineTexts pieces) { part(pieces); }) {}
    Printer(const Printer&) = delete; // toWrite_ refers to this printer
    Printer& operator=(const Printer&) = delete;

    void print(Reported& e, std::uint32_t context) {
        if (e.form) {
            const std::string_view form = e.form.view();
            write_(LineTexts(&form, 1), true);
        } else {
            if (!e.examined) {
                e.hasKey = !r_.attrs.empty() && tree::hasKey(e.node->attrsView(), r_.attrs);
                search_.restart();
            }
            current_ = &e;
            split_ = false;
            built_.buildInParts(*e.node, partBytes_, toWrite_);
            // The form's last part, or the whole form.
            const LineTexts pieces = built_.pieces();
            if (!e.examined) {
                if (searching()) {
                    search(pieces);
                    e.containsString = search_.found();
                }
                e.examined = true;
            }
            // Nested chains print a form once per enclosing context, and the forms of nested
            // reported elements contain each other: keeping every form until its last print
            // could take far more than the page. Forms are kept only while the kept ones fit the
            // budget; any other is built again for each print, which costs about as much as
            // printing it. A form that refers to a long text, or that came in parts, is never
            // kept: building it again copies only its own bytes, and it may be far larger than
            // the budget.
            if (e.lastContext != context && !split_ && pieces.size() <= 1)
                e.form = kept_.keep(pieces.empty() ? std::string_view() : pieces[0]);
            write_(pieces, true);
        }
        if (e.hasKey) {
            write_(lineTexts({"found key"}), true);
            if (e.containsString)
                write_(lineTexts({" and string"}), true);
        }
        if (e.containsString)
            write_(lineTexts({"found string"}), true);
        if (e.lastContext == context)
            kept_.letGo(e.form);
    }

private:
    // Whether the contained string is still to be looked for in the form being built.
    bool searching() const noexcept { return !current_->examined && !r_.contains_string.empty(); }

    void search(LineTexts pieces) {
        for (std::string_view piece : pieces)
            search_.add(piece);
    }

    // A full part of the form being built, as the walk makes it.
    void part(LineTexts pieces) {
        split_ = true;
        if (searching())
            search(pieces);
        write_(pieces, false);
    }

    const Entry& r_;
    Write& write_;
    KeptForms kept_;
    std::size_t partBytes_;
    PieceSearch search_;
    tree::TextFormPieces built_; // the form being printed when it is not kept; its room is reused
    tree::TextFormPieces::PartWriter toWrite_;
    Reported* current_ = nullptr; // the element being built, and whether it came in parts
    bool split_ = false;
};

// A line sink of whole lines called as a LinePartSink: a line in parts is joined first.
class WholeLines {
public:
    explicit WholeLines(const LineSink& writeLine) noexcept : writeLine_(writeLine) {}

    void operator()(LineTexts texts, bool lineEnds) {
        if (lineEnds && !inParts_) [[likely]] {
            writeLine_(texts);
            return;
        }
        for (std::string_view text : texts)
            joined_ += text;
        inParts_ = !lineEnds;
        if (lineEnds) {
            const std::string_view line = joined_;
            writeLine_(LineTexts(&line, 1));
            joined_.clear();
        }
    }

private:
    const LineSink& writeLine_;
    std::string joined_; // the parts of the line so far
    bool inParts_ = false;
};

// Output as a LinePartSink is called.
struct PreparedLines {
    Output& output;
    void operator()(LineTexts texts, bool lineEnds) { output.prepareLine(texts, lineEnds); }
};

template <class Write>
void scrape(const Entry& r, const tree::XmlNode& root, Write& write, std::size_t cacheBudget,
            std::size_t partBytes) {
    TRACE_PROC("getEntryFromHtml");
    TRACE_LINE();
    const std::string opening = entryText(r);
    write(lineTexts({opening}), true);
    TRACE_LINE();
    Walk found = walk(root, r.html_context_tag, r.html_tag);
    Printer<Write> printer(r, write, cacheBudget, partBytes);
    for (std::size_t c = 0; c < found.contexts.size(); ++c) {
        const Context& context = found.contexts[c];
        for (std::size_t i = context.first; i < context.last; ++i) {
            TRACE_LINE();
            printer.print(found.reported[i], static_cast<std::uint32_t>(c));
        }
    }
}

} // namespace

std::size_t formCacheBudget(std::size_t pageSize) {
    return std::max(pageSize, minFormCacheBudget);
}

void getEntryFromHtml(const Entry& r, const tree::XmlNode& root, const LinePartSink& write,
                      std::size_t cacheBudget, std::size_t partBytes) {
    scrape(r, root, write, cacheBudget, partBytes);
}

void getEntryFromHtml(const Entry& r, const tree::XmlNode& root, Output& output,
                      std::size_t cacheBudget, std::size_t partBytes) {
    PreparedLines prepared{output};
    scrape(r, root, prepared, cacheBudget, partBytes);
}

void getEntryFromHtml(const Entry& r, const tree::XmlNode& root, const LineSink& writeLine,
                      std::size_t cacheBudget) {
    WholeLines whole(writeLine);
    scrape(r, root, whole, cacheBudget, formPartBytes);
}

} // namespace scraper::tool
