#pragma once
// What a window shows a user in words, and where the toolkit shows a
// notebook's tabs: for tests that a window speaks the user's language
// throughout and that none of its pages hides behind scroll arrows.

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <optional>
#include <set>
#include <vector>

class wxNotebook;
class wxWindow;

namespace display {

// One text of a window: which control shows it (its name and class) and the
// text, as the user reads it (mnemonic markers removed).
struct ShownText {
    wxString where;
    wxString text;
};

// The title of `window` and every label, button, check box, link, box
// heading, notebook tab and tool tip shown in it or its children, hidden
// controls left out. The values of text fields (data, not words of the
// client) are not among them.
std::vector<ShownText> shownTexts(wxWindow& window);

// Every text of `language`'s block of the compiled-in language table, as the
// client shows it (escapes turned into line ends).
std::set<wxString> tableTexts(const wxString& language);

// Where the toolkit shows each tab of `book`, relative to the notebook's own
// rectangle; none for a tab it does not show (one behind its scroll arrows).
std::vector<std::optional<wxRect>> tabRects(wxNotebook& book);

}  // namespace display
