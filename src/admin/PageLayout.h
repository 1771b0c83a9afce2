#pragma once
// What the toolkit makes of the page's controls as it gives each its place:
// room enough for each control's own parts, and labels wrapped at their
// width no costlier than the bounds of their lines (PageWindow.h).

#include <string>
#include <vector>

class wxWindow;

namespace admin {

class PageHoldings;

// Gives the page's multi-line fields, buttons, check boxes, radio buttons
// and notebooks at least the room the toolkit's own control takes, where the
// page gave them less: the toolkit asserts on a control whose parts (a
// field's scroll bars, a button's frame, a check box's mark beside its text,
// a notebook's tabs) it must fit in less room than they take (a page's
// fields and boxes 20 pixels wide). Labels keep theirs: they wrap their text, and asking their least
// width lays it out at every break. Before the page is laid out.
void giveControlsTheirRoom(wxWindow& page);

// Once the page is laid out: each label the toolkit will wrap at the width
// the layout gave it is charged the lines it makes there (in `holdings` too),
// and those past the bounds of lines are shown cut, a line a paragraph. What
// was cut, one text a label ("its wxStaticText "t0": 3002 lines at 20
// pixels").
std::vector<std::string> cutLabelsPastTheirLines(wxWindow& page, PageHoldings& holdings);

}  // namespace admin
