#include "PageWindow.h"

#include <algorithm>

#include "TextCost.h"

namespace admin {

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

}  // namespace

std::string PageHoldings::pageRoom(const char* function, size_t adding, size_t freeing) const {
    const size_t after = totalText - freeing + adding;
    if (after <= B::kPageText) return {};
    return std::string(function) + ": the page's controls would hold " + n(after) +
           " characters the script handed them, more than the " + n(B::kPageText) + " a page's may";
}

std::string PageHoldings::setText(const char* function, const void* control, HandedText kind, const wxString& text) {
    const std::string f(function);
    const TextCost cost = textCost(text);
    if (const std::string marks = markRunRefusal(cost); !marks.empty()) return f + ": a text of " + marks;
    const size_t chars = cost.charged();
    const auto tooLong = [&](size_t bound, const char* what) {
        return f + ": a text of " + n(chars) + " characters, longer than the " + n(bound) + " " + what + " may take";
    };
    switch (kind) {
    case HandedText::Label:
        if (chars > B::kLabel) return tooLong(B::kLabel, "a label");
        break;
    case HandedText::Message:
        if (chars > B::kLabel) return tooLong(B::kLabel, "a message, question or prompt");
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
    if (std::string refused = pageRoom(function, chars, h.text); !refused.empty()) return refused;
    totalText = totalText - h.text + chars;
    h.text = chars;
    return {};
}

std::string PageHoldings::addItem(const char* function, const void* control, size_t itemsNow, const wxString& item) {
    const std::string f(function);
    const TextCost cost = textCost(item);
    if (const std::string marks = markRunRefusal(cost); !marks.empty()) return f + ": an item of " + marks;
    const size_t chars = cost.charged();
    if (chars > B::kItem)
        return f + ": an item of " + n(chars) + " characters, longer than the " + n(B::kItem) + " an item may be";
    if (itemsNow >= B::kItems)
        return f + ": the control holds " + n(itemsNow) + " items, as many as a control may hold";
    Held& h = held[control];
    if (h.itemText + chars > B::kItemText)
        return f + ": the control's items would hold " + n(h.itemText + chars) + " characters, more than the " +
               n(B::kItemText) + " a control's items may";
    if (totalItems >= B::kPageItems)
        return f + ": the script has added " + n(totalItems) + " items to the page's controls, as many as it may";
    if (std::string refused = pageRoom(function, chars, 0); !refused.empty()) return refused;
    h.itemText += chars;
    ++h.items;
    totalText += chars;
    ++totalItems;
    return {};
}

void PageHoldings::clear(const void* control) {
    const auto it = held.find(control);
    if (it == held.end()) return;
    totalText -= it->second.text + it->second.itemText;
    totalItems -= it->second.items;
    held.erase(it);
}

std::string PageHoldings::openWindow(const char* function) {
    if (windowsUnasked >= B::kWindowsUnasked)
        return std::string(function) + ": the page has opened " + n(B::kWindowsUnasked) +
               " windows since the user last used its controls, as many as it may";
    ++windowsUnasked;
    return {};
}

PageHoldings::LogRoom PageHoldings::logRecord(size_t characters) {
    if (logRecords >= B::kLogRecords || logCharacters + characters > B::kLogCharacters) {
        const bool first = logRecords <= B::kLogRecords;
        logRecords = B::kLogRecords + 1;
        return first ? LogRoom::FirstLeftOut : LogRoom::LeftOut;
    }
    ++logRecords;
    logCharacters += characters;
    return LogRoom::Write;
}

wxString logExcerpt(const wxString& text) {
    if (text.length() <= B::kLogRecord) return text;
    return text.Left(B::kLogRecord) +
           wxString::Format(" [... %zu more characters]", text.length() - B::kLogRecord);
}

}  // namespace admin
