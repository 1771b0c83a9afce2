#pragma once
// Where the main window and the log window go, and how big the main window
// is at the first start: rules as pure functions, and the two toolkit
// behaviours of a desktop with a window manager that the windows guard
// against.

#include <wx/gdicmn.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <optional>

// What the saved position asks for: the saved point (on a display), the
// screen's centre (a point on no display), or nothing saved yet, where the
// desktop places the frame as it places every new window.
enum class FramePlacement { AtSavedPoint, Centred, ByDesktop };
FramePlacement chooseFramePlacement(std::optional<long> x, std::optional<long> y, bool pointOnADisplay);

// The main window's size at the first start: room for a server with a few
// devices and their labels in the desktop's font (`charSize`: an average
// character), never below the long-standing 400 x 250 and never above two
// thirds of the display's work area.
wxSize firstStartFrameSize(const wxSize& charSize, const wxRect& workArea);

// The log window's top-left corner beside the frame: its left edge at the
// frame's horizontal middle, 30 pixels above the frame's top, moved inside
// the work area when one is known, so its title bar can always be reached.
wxPoint logWindowPosition(const wxRect& frame, const wxSize& logWindow, const std::optional<wxRect>& workArea);

// Moves a top-level window, and moves it (with the size it has now) once more
// when it is next shown.
// Under a window manager the toolkit maps a new top-level window only once
// the manager has told it the size of its decorations, and the position
// asked for before is lost on the way (the window lands in a corner); asking
// again once the window is shown puts it where it was meant to be.
class PositionKeeper {
public:
    explicit PositionKeeper(wxTopLevelWindow& window);
    ~PositionKeeper();
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;
    void moveTo(const wxPoint& at);

private:
    void handleShow(wxShowEvent& event);

    wxWeakRef<wxTopLevelWindow> window;
    std::optional<wxRect> pending;
};

// While it maps a top-level window under a window manager, the toolkit sizes
// it for a moment to a few pixels; laying the window out at that size gives
// its scrolled controls a negative room for their scroll bars. A size no one
// could use is such a moment: it is neither laid out nor kept.
bool isPassingSize(const wxSize& size);
