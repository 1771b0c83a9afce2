/*
 * Computes the window's size, picks the labels to show cut, and keeps account of what the page's
 * controls hold. PageHoldings has one record per control pointer and page-wide totals that must
 * stay the sum of those records, so each change to a record goes with the same change to a total.
 * Layout content is counted unchecked; script content is checked first and counted only when it
 * passes. The counters for opened windows and log records stand apart from the controls: the
 * user's act resets the first, and nothing resets the second.
 */
#include "PageWindow.h"

#include <algorithm>

#include "TextCost.h"

namespace admin {

// The work area is applied last, so it wins over the other sizes: widths of 400 laid out, 520 of
// content and 300 of title bar give 520, cut to 500 on a work area that wide. The zero in each max
// keeps negative input from giving a negative size.
Extent pageWindowSize(Extent laidOut, Extent content, int titleBarWidth, Extent workArea) {
    Extent size{std::max({laidOut.width, content.width, titleBarWidth, 0}),
                std::max({laidOut.height, content.height, 0})};
    if (workArea.width > 0) size.width = std::min(size.width, workArea.width);
    if (workArea.height > 0) size.height = std::min(size.height, workArea.height);
    return size;
}

namespace {

using B = HandedBounds;

std::string n(size_t v) { return std::to_string(v); }

// The last line has no newline to close it, so the return compares it as well.
size_t longestLine(const wxString& text) {
    size_t longest = 0, line = 0;
    for (const wxUniChar c : text) {
        if (c == '\n') {
            longest = std::max(longest, line);
            line = 0;
        } else {
            ++line;
        }
    }
    return std::max(longest, line);
}

// An empty text is one line, and a closing newline adds one: "a\n" counts as two.
size_t linesOf(const wxString& text) {
    size_t lines = 1;
    for (const wxUniChar c : text) lines += c == '\n';
    return lines;
}

}  // namespace

// At 100 pixels, a paragraph 250 wide with 40 characters is charged 2*250/100 + 2 = 7 lines, but
// with 5 characters only 5. One that fits counts as a line even when empty. A width of zero or
// less is taken as 1, which avoids dividing by zero.
size_t wrappedLines(const std::vector<Paragraph>& paragraphs, int width) {
    const auto across = static_cast<size_t>(std::max(width, 1));
    size_t lines = 0;
    for (const Paragraph& p : paragraphs) {
        const auto wide = static_cast<size_t>(std::max(p.width, 0));
        if (wide <= across) {
            ++lines;
            continue;
        }
        lines += std::max<size_t>(1, std::min(p.characters, 2 * wide / across + 2));
    }
    return lines;
}

// Say a text may have 50 lines and the page 100, with 20 elsewhere, and the labels make 60, 40 and
// 45 lines from 2, 5 and 30 paragraphs. The first is cut for its own length, leaving 20+2+40+45 =
// 107. The second saves the most of the rest, 35, which brings the page to 72, so the third stays
// whole.
std::vector<size_t> labelsToCut(const std::vector<LabelLines>& labels, size_t elsewhere, size_t textLines,
                                size_t pageLines) {
    std::vector<bool> cut(labels.size());
    size_t total = elsewhere;
    for (size_t i = 0; i < labels.size(); ++i) {
        // A label with no more lines than paragraphs gains nothing from a cut, however long it is.
        cut[i] = labels[i].wrapped > textLines && labels[i].wrapped > labels[i].paragraphs;
        total += cut[i] ? labels[i].paragraphs : labels[i].wrapped;
    }
    // The costliest first: the fewest labels cut.
    std::vector<size_t> order(labels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // What a cut would save. The min keeps the unsigned subtraction from wrapping when there are
    // more paragraphs than wrapped lines.
    const auto beyond = [&](size_t i) { return labels[i].wrapped - std::min(labels[i].wrapped, labels[i].paragraphs); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return beyond(a) > beyond(b); });
    for (const size_t i : order) {
        // The order is descending, so after the first label that saves nothing no later one can
        // help, even if the page is still over its bound.
        if (total <= pageLines || beyond(i) == 0) break;
        if (cut[i]) continue;
        cut[i] = true;
        total -= beyond(i);
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < cut.size(); ++i)
        if (cut[i]) out.push_back(i);
    return out;
}

// Must follow the call that holds the text, since holding a text sets the line count back to the
// text's own. Unknown controls and multi-line fields are passed over, as the latter count no
// lines.
void PageHoldings::holdShownLines(const void* control, size_t lines) {
    const auto it = held.find(control);
    if (it == held.end() || it->second.multiLine) return;
    totalLines = totalLines - it->second.lines + lines;
    it->second.lines = lines;
}

// Takes the text and lines out of the totals but leaves the items. The old `multiLine` says which
// total the text was counted in, so it must be read before it is reset.
void PageHoldings::release(Held& h) {
    (h.multiLine ? totalMultiLine : totalText) -= h.text;
    totalLines -= h.lines;
    h.text = h.lines = 0;
    h.multiLine = false;
}

void PageHoldings::holdLayoutText(const void* control, HandedText kind, const wxString& text) {
    Held& h = held[control];
    // Drops what an earlier call counted, so that a second text for the same control replaces the
    // first instead of adding to it.
    release(h);
    h.text = textCost(text).charged();
    h.multiLine = kind == HandedText::MultiLine;
    if (h.multiLine) {
        totalMultiLine += h.text;
    } else {
        totalText += h.text;
        h.lines = kind == HandedText::Label ? linesOf(text) : 0;
        totalLines += h.lines;
    }
}

void PageHoldings::holdLayoutItem(const void* control, const wxString& item) {
    Held& h = held[control];
    const size_t chars = textCost(item).charged();
    h.itemText += chars;
    ++h.items;
    totalText += chars;
    ++totalItems;
}

// Checks the text on its own, then works out the page's totals as they would become, and stores
// them only after the last check. A refusal therefore leaves the totals and the control's old text
// counted as they were.
std::string PageHoldings::setText(const char* function, const void* control, HandedText kind, const wxString& text) {
    const std::string f(function);
    const TextCost cost = textCost(text);
    if (const std::string marks = markRunRefusal(cost); !marks.empty()) return f + ": a text of " + marks;
    const size_t chars = cost.charged();
    const auto tooLong = [&](size_t bound, const char* what) {
        return f + ": a text of " + n(chars) + " characters, longer than the " + n(bound) + " " + what + " may take";
    };
    const size_t lines = linesOf(text);
    const auto tooManyLines = [&](const char* what) {
        return f + ": a text of " + n(lines) + " lines, more than the " + n(B::kTextLines) + " " + what + " may have";
    };
    switch (kind) {
    case HandedText::Label:
        if (chars > B::kText) return tooLong(B::kText, "a label");
        if (lines > B::kTextLines) return tooManyLines("a label");
        break;
    case HandedText::Message:
        if (chars > B::kText) return tooLong(B::kText, "a message, question or prompt");
        if (lines > B::kTextLines) return tooManyLines("a message, question or prompt");
        // Messages and prompts return before the records are touched, so `control` is not used for
        // them.
        return {};
    case HandedText::Prompt:
        if (chars > B::kField) return tooLong(B::kField, "a prompt's text");
        return {};
    case HandedText::Field:
        if (chars > B::kField) return tooLong(B::kField, "a one-line field");
        break;
    case HandedText::MultiLine:
        if (chars > B::kMultiLine) return tooLong(B::kMultiLine, "a multi-line field");
        if (const size_t line = longestLine(text); line > B::kLine)
            return f + ": a line of " + n(line) + " characters, longer than the " + n(B::kLine) +
                   " a line of a multi-line field may be";
        break;
    }
    Held& h = held[control];
    const bool multiLine = kind == HandedText::MultiLine;
    const size_t shownLines = kind == HandedText::Label ? lines : 0;
    // The control's old text comes off before the new one goes on: with 5,000 on the page,
    // replacing 300 by 450 gives 5,150. If the kind changes to multi-line, the old text leaves
    // this total and the new one enters the other.
    const size_t textAfter = totalText - (h.multiLine ? 0 : h.text) + (multiLine ? 0 : chars);
    const size_t linesAfter = totalLines - h.lines + shownLines;
    const size_t multiLineAfter = totalMultiLine - (h.multiLine ? h.text : 0) + (multiLine ? chars : 0);
    if (textAfter > B::kPageText)
        return f + ": the page's controls would show " + n(textAfter) + " characters, more than the " +
               n(B::kPageText) + " a page's may";
    if (linesAfter > B::kPageLines)
        return f + ": the page's labels would show " + n(linesAfter) + " lines, more than the " + n(B::kPageLines) +
               " a page's may";
    if (multiLineAfter > B::kPageMultiLine)
        return f + ": the page's multi-line fields would hold " + n(multiLineAfter) + " characters, more than the " +
               n(B::kPageMultiLine) + " a page's may";
    totalText = textAfter;
    totalLines = linesAfter;
    totalMultiLine = multiLineAfter;
    h.text = chars;
    h.lines = shownLines;
    h.multiLine = multiLine;
    return {};
}

std::string PageHoldings::addItem(const char* function, const void* control, size_t itemsNow, const wxString& item) {
    const std::string f(function);
    const TextCost cost = textCost(item);
    if (const std::string marks = markRunRefusal(cost); !marks.empty()) return f + ": an item of " + marks;
    const size_t chars = cost.charged();
    if (chars > B::kItem)
        return f + ": an item of " + n(chars) + " characters, longer than the " + n(B::kItem) + " an item may be";
    // The item is not yet among those counted, so reaching the bound already refuses it. The text
    // check below includes the new item and so refuses only beyond its bound.
    if (itemsNow >= B::kItems)
        return f + ": the control holds " + n(itemsNow) + " items, as many as a control may hold";
    if (totalItems >= B::kPageItems)
        return f + ": the page's controls hold " + n(totalItems) + " items, as many as a page's may";
    if (totalText + chars > B::kPageText)
        return f + ": the page's controls would show " + n(totalText + chars) + " characters, more than the " +
               n(B::kPageText) + " a page's may";
    Held& h = held[control];
    h.itemText += chars;
    ++h.items;
    totalText += chars;
    ++totalItems;
    return {};
}

void PageHoldings::clearItems(const void* control) {
    const auto it = held.find(control);
    if (it == held.end()) return;
    totalText -= it->second.itemText;
    totalItems -= it->second.items;
    it->second.itemText = it->second.items = 0;
}

// Both the items and the text must come off the totals before the record is erased, or they would
// stay counted with nothing left to release them. clearItems does not erase, so `it` stays valid.
void PageHoldings::clear(const void* control) {
    const auto it = held.find(control);
    if (it == held.end()) return;
    clearItems(control);
    release(it->second);
    held.erase(it);
}

std::string PageHoldings::openWindow(const char* function) {
    // Ten windows pass and the eleventh is refused; a refused one is not counted.
    if (windowsUnasked >= B::kWindowsUnasked)
        return std::string(function) + ": the page has opened " + n(B::kWindowsUnasked) +
               " windows since the user last used its controls, as many as it may";
    ++windowsUnasked;
    return {};
}

PageHoldings::LogRoom PageHoldings::logRecord(size_t characters) {
    if (logRecords >= B::kLogRecords || logCharacters + characters > B::kLogCharacters) {
        const bool first = logRecords <= B::kLogRecords;
        // One past the bound marks the log as closed, so that later records get LeftOut even if
        // they are short enough to fit. With 262,000 characters written, a record of 300 would
        // pass 262,144 and gets FirstLeftOut; one of 5 after it gets LeftOut.
        logRecords = B::kLogRecords + 1;
        return first ? LogRoom::FirstLeftOut : LogRoom::LeftOut;
    }
    ++logRecords;
    logCharacters += characters;
    return LogRoom::Write;
}

// The note comes on top of the bound: 5,000 characters become the first 4,096 followed by " [...
// 904 more characters]".
wxString logExcerpt(const wxString& text) {
    if (text.length() <= B::kLogRecord) return text;
    return text.Left(B::kLogRecord) +
           wxString::Format(" [... %zu more characters]", text.length() - B::kLogRecord);
}

}  // namespace admin
