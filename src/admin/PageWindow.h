#pragma once
// The page's window: the size it opens at, and what the page's script may
// hand its controls through the host functions.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "PageContent.h"

namespace admin {

struct Extent {
    int width = 0;
    int height = 0;
    bool operator==(const Extent&) const = default;
};

// The inside of the page's window: what the layout gave it, grown to hold
// its content and to the width its title needs in the title bar (the
// title's text with room for the bar's icon and buttons), and no larger
// than the screen's work area, where the window manager would cut it.
// Sizes of zero or less count as unknown.
Extent pageWindowSize(Extent laidOut, Extent content, int titleBarWidth, Extent workArea);

// What the toolkit must lay out and draw for a text grows faster than the
// text (and faster still for its changes of script or direction, which are
// charged as characters, TextCost.h). A page shows what its layout put in its
// controls and what its script hands them since, and both are charged alike:
// what a script hands a control is held to the bounds of the layout's own
// texts (PageContentBounds), and counts with what the layout put in the
// page's other controls against the page's. So nothing a script may hand
// costs the toolkit more than a page's layout at its bounds, which the table
// of pages at the bounds measures. Two kinds of text are cheap to show at any
// length and keep longer bounds: a one-line field lays out one line, and a
// multi-line field (which wraps only between words, PageContent.h) lays out
// its lines a few at a time as it is shown, so long as each line is short.
struct HandedBounds {
    // A button's label; the text of a message, a question or a prompt; a
    // file chooser's file name and wildcard: a text of the layout's, in
    // characters and in lines.
    static constexpr size_t kText = PageContentBounds{}.maxTextCharacters;
    static constexpr size_t kTextLines = PageContentBounds{}.maxTextLines;
    // The text of a one-line field or of a combo box; a prompt's initial text.
    static constexpr size_t kField = 16384;
    // The text of a multi-line field, the longest line it may have, and
    // what the page's multi-line fields may hold together.
    static constexpr size_t kMultiLine = 262144;
    static constexpr size_t kLine = 4096;
    static constexpr size_t kPageMultiLine = size_t{1} << 20;
    // An item of a choice or a combo box; the items a control may hold and
    // the page's controls together, those of the layout too. The toolkit
    // adds an item in time that grows with the items before it.
    static constexpr size_t kItem = 1024;
    static constexpr size_t kItems = PageContentBounds{}.maxItems;
    static constexpr size_t kPageItems = PageContentBounds{}.maxItemsInAll;
    // What the page's controls show together but for multi-line fields,
    // texts and items, the layout's and the script's: the layout's bounds.
    static constexpr size_t kPageText = PageContentBounds{}.maxCharactersInAll;
    static constexpr size_t kPageLines = PageContentBounds{}.maxLinesInAll;
    // Windows the page may open (messages, questions, prompts, file
    // choosers, menus) between two acts of the user on the page's own
    // controls: a page that answers each answer of its server with another
    // window would never let the user reach the page to close it.
    static constexpr int kWindowsUnasked = 10;
    // A record the page writes to the log is cut to this many characters.
    // Over its whole life a page may write this many records and this many
    // characters to the log; what it writes beyond them is left out. Each
    // record costs the log window its line whatever the call it came from,
    // so a bound a call would let a page that logs after each answer of its
    // server fill the window without end. What the toolkit and the client
    // log while the page's work runs counts as the page's own.
    static constexpr size_t kLogRecord = 4096;
    static constexpr size_t kLogRecords = 1000;
    static constexpr size_t kLogCharacters = 256 * 1024;
};

// A label wraps its text at the width the layout gives it (the toolkit wraps
// every label, asked to or not), and lays the text out again for every line
// it makes there: a label 20 pixels wide breaks a line at every character of
// Chinese or Japanese, every Thai word, every short word and every "/" (16
// such labels of 4,000 characters took a loaded machine 6 s to show). So a
// label is charged the lines it makes at its width, against the same bounds
// as its lines (a text's and the page's), and one past them is shown cut: a
// line a paragraph, ended where the width ends it.
//
// A paragraph of a label, unwrapped: its characters and its width in pixels.
struct Paragraph {
    size_t characters = 0;
    int width = 0;
};
// The most lines the paragraphs make wrapped at `width` pixels. A wrap ends
// a line only where what comes next would not fit, so two lines after one
// another are wider together than the width: a paragraph `w` pixels wide
// makes at most 2w/width + 1 lines (one more for what shaping across the
// breaks adds), and no more lines than it has characters.
size_t wrappedLines(const std::vector<Paragraph>& paragraphs, int width);

// A label's lines: at its width, and cut to a line a paragraph.
struct LabelLines {
    size_t wrapped = 0;
    size_t paragraphs = 0;
};
// Which labels (their indices) are shown cut: each whose lines at its width
// pass what a text may have, then, while the page's lines (theirs and
// `elsewhere`, the lines of its other texts) pass what a page may have, those
// that make the most lines beyond their paragraphs.
std::vector<size_t> labelsToCut(const std::vector<LabelLines>& labels, size_t elsewhere,
                                size_t textLines = PageContentBounds{}.maxTextLines,
                                size_t pageLines = PageContentBounds{}.maxLinesInAll);

// What a text handed to the toolkit is, for its bounds.
enum class HandedText {
    Label,      // a button's label (or any text the layout put in a control that shows it as it is)
    Field,      // a one-line field's or a combo box's text
    MultiLine,  // a multi-line field's text
    Message,    // a message, question or prompt, or a file chooser's texts: shown and gone, nothing holds them
    Prompt,     // a prompt's initial text, shown and gone as well
};

// What the page's controls hold, the layout's and what the script handed
// them, held to HandedBounds. Each check names the host function in its
// refusal (an empty text: the call may go on, and what it hands is counted
// from then on).
class PageHoldings {
public:
    // What the layout put in `control`, counted as the script's would be.
    // (The content check has held the layout to its own bounds.)
    void holdLayoutText(const void* control, HandedText kind, const wxString& text);
    void holdLayoutItem(const void* control, const wxString& item);

    // A text that replaces what `control` held (Message: held by none).
    std::string setText(const char* function, const void* control, HandedText kind, const wxString& text);
    // An item added to `control`, which holds `itemsNow` items already.
    std::string addItem(const char* function, const void* control, size_t itemsNow, const wxString& item);
    // The control's text and items are gone.
    void clear(const void* control);
    // The control's items are gone; its text stays.
    void clearItems(const void* control);
    // The lines the control's text makes as it is shown (a label wrapped at
    // its width), counted in place of its own.
    void holdShownLines(const void* control, size_t lines);

    // A window the page opens; the user's act on the page's controls.
    std::string openWindow(const char* function);
    void userActed() { windowsUnasked = 0; }

    // A record of this many characters the page writes to the log: whether
    // it is written, or left out as the page has written all it may (the
    // first record left out, or a later one).
    enum class LogRoom { Write, FirstLeftOut, LeftOut };
    LogRoom logRecord(size_t characters);

    size_t pageText() const { return totalText; }
    size_t pageLines() const { return totalLines; }
    size_t pageMultiLine() const { return totalMultiLine; }
    size_t pageItems() const { return totalItems; }

private:
    struct Held {
        size_t text = 0;  // charged characters of its text
        size_t lines = 0;
        bool multiLine = false;  // its text counts among the multi-line fields'
        size_t items = 0;
        size_t itemText = 0;
    };
    void release(Held& h);

    std::unordered_map<const void*, Held> held;
    size_t totalText = 0;
    size_t totalLines = 0;
    size_t totalMultiLine = 0;
    size_t totalItems = 0;
    int windowsUnasked = 0;
    size_t logRecords = 0;
    size_t logCharacters = 0;
};

// The page's text as the log takes it: at most HandedBounds::kLogRecord
// characters, and what was cut said.
wxString logExcerpt(const wxString& text);

}  // namespace admin
