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

// The pieces in one view: the one piece itself, or their copy in room.
std::string_view joined(LineTexts pieces, std::string& room) {
    if (pieces.size() == 1)
        return pieces[0];
    room.clear();
    for (std::string_view piece : pieces)
        room += piece;
    return room;
}

} // namespace

std::size_t formCacheBudget(std::size_t pageSize) {
    return std::max(pageSize, minFormCacheBudget);
}

void getEntryFromHtml(const Entry& r, const tree::XmlNode& root, const LineSink& writeLine,
                      std::size_t cacheBudget) {
    TRACE_PROC("getEntryFromHtml");
    TRACE_LINE();
    const std::string opening = entryText(r);
    writeLine(lineTexts({opening}));
    TRACE_LINE();
    Walk found = walk(root, r.html_context_tag, r.html_tag);
    // Nested chains print a form once per enclosing context, and the forms of nested reported
    // elements contain each other: keeping every form until its last print could take far more
    // than the page. Forms are kept only while the kept ones fit the budget; any other is built
    // again for each print, which costs about as much as printing it.
    // A form holding a long text is built as pieces that refer to the text (TextFormPieces):
    // such a form is never kept, as building it again copies only its short parts.
    KeptForms kept(cacheBudget);
    tree::TextFormPieces built; // the form being printed when it is not kept; its room is reused
    std::string whole;          // a form of several pieces in one text, to search it
    for (std::size_t c = 0; c < found.contexts.size(); ++c) {
        const Context& context = found.contexts[c];
        for (std::size_t i = context.first; i < context.last; ++i) {
            Reported& e = found.reported[i];
            std::string_view keptForm = e.form.view();
            LineTexts form(&keptForm, 1);
            if (!e.form) {
                TRACE_LINE();
                built.build(*e.node);
                form = built.pieces();
                if (!e.examined) {
                    e.examined = true;
                    e.hasKey = !r.attrs.empty() && tree::hasKey(e.node->attrsView(), r.attrs);
                    e.containsString =
                        !r.contains_string.empty() &&
                        joined(form, whole).find(r.contains_string) != std::string_view::npos;
                }
                if (e.lastContext != c && form.size() <= 1)
                    e.form = kept.keep(form.empty() ? std::string_view() : form[0]);
            }
            TRACE_LINE();
            writeLine(form);
            if (e.hasKey) {
                writeLine(lineTexts({"found key"}));
                if (e.containsString)
                    writeLine(lineTexts({" and string"}));
            }
            if (e.containsString)
                writeLine(lineTexts({"found string"}));
            if (e.lastContext == c)
                kept.letGo(e.form);
        }
    }
}

} // namespace scraper::tool
