#pragma once
// How a message box's text is laid out so that the box stays on the screen.
//
// The desktop's message box wraps its text between words only, at about
// sixty characters, and grows to the width of a longer word and to the
// height of all its lines: a server's message of one word of 1,000 letters
// opened a box 8,000 pixels wide with its OK button off the screen, one of
// 4,096 letters a window wider than the display server can make, and a
// message of many lines a box taller than the screen. A text the box shows
// whole within the screen is handed to it unchanged. Any other is laid out
// here, in lines no wider than the box's own wrapping (broken between words
// where a line has room for the next word, inside a word only where the
// word does not fit a line by itself), and cut after the lines the screen
// has room for. The box then shows those lines as they are.
//
// Each paragraph is measured once, the widths of all its prefixes in one
// pass of the text layout, so the cost grows with the text's length alone:
// breaking inside a word never measures the word again from its start, as
// the toolkit's own wrap inside words does.

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace msgbox {

// What a box shows of a message at most: as many characters as a page may
// hand a message, and as many combining marks in a row as the stream-safe
// text format allows (each mark more made a cluster the text layout spends
// ever longer on).
inline constexpr std::size_t kMostCharacters = 4096;
inline constexpr std::size_t kMostMarksInARow = 30;

// The desktop's box wraps at this many of its font's average characters.
inline constexpr int kToolkitWrapCharacters = 60;

// The widths, in pixels, of the prefixes of `text` as the text layout
// measures them: element i is the width of its first i + 1 characters.
using PrefixWidths = std::function<std::vector<int>(const wxString& text)>;

struct TextRoom {
    int width = 0;  // the widest line the box may have
    int lines = 0;  // the most lines it may have
    // Whether the box's own wrapping keeps it within the screen's width.
    bool toolkitWrapFits = true;
    bool operator==(const TextRoom&) const = default;
};

// The room for a box's text on a screen's work area of `workArea`, for a box
// that wraps text at `toolkitWrapWidth` pixels in lines `lineHeight` high:
// the box's margins, buttons and the window manager's frame around it
// leave the rest of the work area to the text. Lines are a little narrower
// than the box's wrapping, so that the box never wraps one of them again.
TextRoom textRoom(const wxSize& workArea, int toolkitWrapWidth, int lineHeight);

// A line of a paragraph, from `start` to before `end`.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Lines {
    std::vector<Span> spans;
    bool brokeInsideWord = false;  // a word did not fit a line by itself
};

// The lines of `paragraph` (no line breaks in it), each no wider than
// `width` by `prefixWidths` (its prefixes' widths, as PrefixWidths gives
// them). A line ends at the blanks before the first word that does not fit
// on it; the blanks at a break are on neither line. A word wider than a
// whole line is broken inside: after a mark that parts an address or a
// path (/ \ - _ . , ; ? & =) where that leaves the line at least half
// full, else after the last character that fits, never between a letter
// and the marks that combine with it. A line holds at least one character
// with its marks, however narrow the width.
Lines wrapParagraph(const wxString& paragraph, const std::vector<int>& prefixWidths, int width);

struct ShownText {
    wxString text;
    bool rewritten = false;  // text is not the message
    bool cut = false;        // some of the message is left out, and the text ends in a line "…"
};

// The text a box with `room` shows of `message`: the message itself when
// the box's own wrapping shows it whole within the room (no word wider than
// a line, no more lines than the room has, no longer than kMostCharacters,
// no marks beyond kMostMarksInARow). Otherwise its lines as wrapParagraph
// breaks each paragraph, joined by line feeds, with the marks beyond the
// bound left out; when they are more lines than the room has (or the
// message is longer than kMostCharacters), the lines that fit but one and a
// last line "…". Paragraphs end at a line feed, a carriage return (with or
// without a line feed after it), or a line or paragraph separator.
ShownText shownText(const wxString& message, const TextRoom& room, const PrefixWidths& prefixWidths);

}  // namespace msgbox
