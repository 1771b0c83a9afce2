#pragma once
// The page's window: the size it opens at, and what the page's script may
// hand its controls through the host functions.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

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
// charged as characters, TextCost.h): a label of 16,000 one-character lines, a multi-line field whose one
// line is 64,000 characters, or a choice of 4,000 items each held the
// window for seconds to minutes, and none of that work is the script's
// own. So what a script hands the controls is bounded, in characters, per
// call, per control and over the page, far above what a real page shows.
struct HandedBounds {
    // A button's label; the text of a message, a question or a prompt; a
    // file chooser's file name and wildcard.
    static constexpr size_t kLabel = 4096;
    // The text of a one-line field or of a combo box; a prompt's initial text.
    static constexpr size_t kField = 16384;
    // The text of a multi-line field, and the longest line it may have.
    static constexpr size_t kMultiLine = 262144;
    static constexpr size_t kLine = 4096;
    // An item of a choice or a combo box, the items a control may hold
    // (those of its layout too), and what the items the script added to one
    // control may hold together.
    static constexpr size_t kItem = 1024;
    static constexpr size_t kItems = 1000;
    static constexpr size_t kItemText = 65536;
    // What the texts and items the script handed all the page's controls
    // may hold together, and how many items it may add to them in all.
    static constexpr size_t kPageText = size_t{1} << 20;
    static constexpr size_t kPageItems = 4000;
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
    // server fill the window without end.
    static constexpr size_t kLogRecord = 4096;
    static constexpr size_t kLogRecords = 1000;
    static constexpr size_t kLogCharacters = 256 * 1024;
};

// What a text handed to the toolkit is, for its bounds.
enum class HandedText {
    Label,      // a button's label
    Field,      // a one-line field's or a combo box's text
    MultiLine,  // a multi-line field's text
    Message,    // a message, question or prompt, or a file chooser's texts: shown and gone, nothing holds them
    Prompt,     // a prompt's initial text, shown and gone as well
};

// What the page's script has handed its controls, held to HandedBounds.
// Each check names the host function in its refusal (an empty text: the
// call may go on, and what it hands is counted from then on).
class PageHoldings {
public:
    // A text that replaces what `control` held (Message: held by none).
    std::string setText(const char* function, const void* control, HandedText kind, const wxString& text);
    // An item added to `control`, which holds `itemsNow` items already.
    std::string addItem(const char* function, const void* control, size_t itemsNow, const wxString& item);
    // The control's text and items are gone.
    void clear(const void* control);

    // A window the page opens; the user's act on the page's controls.
    std::string openWindow(const char* function);
    void userActed() { windowsUnasked = 0; }

    // A record of this many characters the page writes to the log: whether
    // it is written, or left out as the page has written all it may (the
    // first record left out, or a later one).
    enum class LogRoom { Write, FirstLeftOut, LeftOut };
    LogRoom logRecord(size_t characters);

    size_t pageText() const { return totalText; }
    size_t pageItems() const { return totalItems; }

private:
    struct Held {
        size_t text = 0;
        size_t items = 0;
        size_t itemText = 0;
    };
    std::string pageRoom(const char* function, size_t adding, size_t freeing) const;

    std::unordered_map<const void*, Held> held;
    size_t totalText = 0;
    size_t totalItems = 0;
    int windowsUnasked = 0;
    size_t logRecords = 0;
    size_t logCharacters = 0;
};

// The page's text as the log takes it: at most HandedBounds::kLogRecord
// characters, and what was cut said.
wxString logExcerpt(const wxString& text);

}  // namespace admin
