/*
 * Decides whether a message can go to the box untouched and otherwise lays it out in lines that
 * fit. shownText first bounds the text's length and its runs of marks, then splits it into
 * paragraphs, has each one measured by the caller's function and passes the widths to
 * wrapParagraph, which answers in spans of that paragraph. The room from textRoom sets both the
 * width to wrap at and the number of lines after which the rest is cut.
 */
#include "MessageBoxText.h"

#include <glib.h>

#include <algorithm>

#include "TextClusters.h"

namespace msgbox {

namespace {

// Around the text: the box's margins (30 pixels a side) and the window
// manager's border; above and below it the box's spacing, its row of
// buttons (which grow with the font) and the title bar.
constexpr int kFrameWidth = 100;
constexpr int kFrameHeight = 60;
constexpr int kFrameHeightInLines = 4;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool isBlank(wxUniChar c) { return c == ' ' || c == '\t' || c == 0x3000; }

bool isMark(wxUniChar c) { return textclusters::joinsThePrevious(c.GetValue()); }

// Where an address or a path may be broken.
bool partsAWord(wxUniChar c) {
    switch (c.GetValue()) {
        case '/':
        case '\\':
        case '-':
        case '_':
        case '.':
        case ',':
        case ';':
        case '?':
        case '&':
        case '=':
            return true;
        default:
            return false;
    }
}

bool endsParagraph(wxUniChar c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// The message without the marks beyond the bound in each run of marks.
wxString withoutLongMarkRuns(const wxString& text, bool& dropped) {
    wxString kept;
    kept.reserve(text.length());
    std::size_t run = 0;
    for (const wxUniChar c : text) {
        run = isMark(c) ? run + 1 : 0;
        if (run > kMostMarksInARow) {
            dropped = true;
            continue;
        }
        kept += c;
    }
    return kept;
}

}  // namespace

TextRoom textRoom(const wxSize& workArea, int toolkitWrapWidth, int lineHeight) {
    lineHeight = std::max(lineHeight, 1);
    const int screenWidth = std::max(workArea.x - kFrameWidth, lineHeight);
    TextRoom room;
    room.width = std::max(std::min(toolkitWrapWidth - toolkitWrapWidth / 20, screenWidth), lineHeight);
    room.toolkitWrapFits = toolkitWrapWidth <= screenWidth;
    room.lines = std::max((workArea.y - kFrameHeight) / lineHeight - kFrameHeightInLines, 2);
    return room;
}

Lines wrapParagraph(const wxString& paragraph, const std::vector<int>& prefixWidths, int width) {
    const std::size_t n = paragraph.length();
    // Pixel position where character i starts, which is the width of the i characters before it.
    // An index past the measured widths takes the last one, and with no widths at all everything
    // counts as fitting.
    const auto x = [&](std::size_t i) {
        if (i == 0 || prefixWidths.empty()) return 0;
        return prefixWidths[std::min(i, prefixWidths.size()) - 1];
    };
    const auto joined = [&](std::size_t i) {
        return i < n && (isMark(paragraph[i]) || paragraph[i - 1] == wxUniChar(0x200D));
    };
    Lines lines;
    std::size_t start = 0;
    while (start < n) {
        const int left = x(start);
        // The last places the line may end at: before blanks that follow a
        // word, after a mark parting a word, after a whole character.
        std::size_t atBlank = kNone, atPart = kNone, atCharacter = kNone;
        std::size_t i = start;
        while (i < n) {
            if (isBlank(paragraph[i])) {
                // Only the first blank of a run counts: in "ab  cd" this stays 2, so the line ends
                // right after "ab" and both blanks fall between the lines.
                if (i > start && !isBlank(paragraph[i - 1])) atBlank = i;
                ++i;  // blanks may stand past the line's end
                continue;
            }
            std::size_t next = i + 1;
            while (joined(next)) ++next;
            // Until the line holds a character it has no break, so the first one is taken even
            // when wider than the line. That keeps end beyond start and the outer loop moving.
            const bool hasABreak = atBlank != kNone || atCharacter != kNone;
            if (x(next) - left > width && hasABreak) break;
            i = next;
            atCharacter = i;
            if (partsAWord(paragraph[i - 1])) atPart = i;
        }
        if (i >= n) {
            lines.spans.push_back({start, n});
            break;
        }
        std::size_t end = atBlank;
        if (end == kNone) {
            lines.brokeInsideWord = true;
            // At a width of 100, a break after a slash is used from 50 pixels on; one at 40 would
            // leave the line too empty, so the last fitting character wins.
            end = atPart != kNone && x(atPart) - left >= width / 2 ? atPart : atCharacter;
        }
        lines.spans.push_back({start, end});
        start = end;
        while (start < n && isBlank(paragraph[start])) ++start;
    }
    return lines;
}

ShownText shownText(const wxString& message, const TextRoom& room, const PrefixWidths& prefixWidths) {
    const bool tooLong = message.length() > kMostCharacters;
    bool marksDropped = false;
    const wxString text = withoutLongMarkRuns(tooLong ? message.Left(kMostCharacters) : message, marksDropped);

    const std::size_t roomLines = static_cast<std::size_t>(std::max(room.lines, 2));
    std::vector<wxString> lines;
    bool brokeInsideWord = false, wrapped = false;
    std::size_t start = 0;
    // Past the room's lines nothing more is shown, nor measured.
    while (lines.size() <= roomLines) {
        std::size_t end = start;
        while (end < text.length() && !endsParagraph(text[end])) ++end;
        const wxString paragraph = text.Mid(start, end - start);
        // An empty paragraph gets one empty span, so blank lines of the message still appear and
        // count towards the room.
        const Lines laid = paragraph.empty() ? Lines{{Span{}}, false}
                                             : wrapParagraph(paragraph, prefixWidths(paragraph), room.width);
        brokeInsideWord = brokeInsideWord || laid.brokeInsideWord;
        wrapped = wrapped || laid.spans.size() > 1;
        for (const Span& span : laid.spans) lines.push_back(paragraph.Mid(span.start, span.end - span.start));
        if (end >= text.length()) break;
        // A carriage return and line feed together are stepped over as one end, or each such pair
        // would add a blank line.
        start = end + (text[end] == '\r' && end + 1 < text.length() && text[end + 1] == '\n' ? 2 : 1);
    }
    // The loop above stops only once it holds more lines than the room or the text has ended, so a
    // single surplus line is enough to tell.
    const bool tooTall = lines.size() > roomLines;

    ShownText shown;
    if (!tooLong && !marksDropped && !brokeInsideWord && !tooTall && (room.toolkitWrapFits || !wrapped)) {
        shown.text = message;
        return shown;
    }
    shown.rewritten = true;
    if (tooLong || tooTall) {
        shown.cut = true;
        // One line is kept free for the ellipsis: with room for 10 lines, 15 become 9 plus it. A
        // message cut only for its length may have fewer lines, and min keeps resize from adding
        // empty ones.
        lines.resize(std::min(lines.size(), roomLines - 1));
        lines.push_back(wxString::FromUTF8("\xe2\x80\xa6"));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) shown.text += (i ? "\n" : "") + lines[i];
    return shown;
}

}  // namespace msgbox
