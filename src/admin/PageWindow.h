#pragma once
// The size a page's window opens at. The layout loader fits a page with a
// sizer to its content and nothing more: a page of one button opened as a
// window of 85 by 34 pixels, its title cut to a few letters by the window
// manager.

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

}  // namespace admin
