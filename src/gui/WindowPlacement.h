#pragma once
// Where the main window and the log window go, and how big the main window
// is at the first start: rules as pure functions, and the toolkit behaviours
// of a desktop with a window manager that the windows guard against.

#include <wx/gdicmn.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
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

// Runs an action each time a top-level window is shown, once it has a size of
// its own.
// Under a window manager the toolkit maps a new top-level window only once
// the manager has told it the size of its decorations; while it does, it
// lays the window out at a few pixels (a passing size), and the manager takes
// the window some time later. What is asked of the window in between races
// the manager (the window may end up at the toolkit's least size), and
// controls laid out then get less room than they take. The first size that
// is not a passing one after the show comes from the manager: it has the
// window by then.
class WhenSized {
public:
    WhenSized(wxTopLevelWindow& window, std::function<void()> action);
    ~WhenSized();
    WhenSized(const WhenSized&) = delete;
    WhenSized& operator=(const WhenSized&) = delete;

private:
    void handleShow(wxShowEvent& event);
    void handleSize(wxSizeEvent& event);
    void run();

    wxWeakRef<wxTopLevelWindow> window;
    std::function<void()> action;
    bool waiting = false;
    // What a queued run checks: this object may be gone by then.
    std::shared_ptr<bool> alive = std::make_shared<bool>();
};

// Whether the desktop shows a top-level window yet. From the window's show
// until the window manager has framed, placed and mapped it, the window has no
// place of its own: the toolkit reports where it was asked to be (the
// screen's corner when nothing was asked) and its decorations nowhere, so
// whatever is placed from it then lands wrong. A window manager maps a window
// once it has placed it; the display server's map of the window ends the
// wait. Runs `onShown` after each such map. Made before the window's first
// show; where the toolkit cannot tell, a shown window counts as shown by the
// desktop.
class DesktopShows {
public:
    DesktopShows(wxTopLevelWindow& window, std::function<void()> onShown);
    ~DesktopShows();
    DesktopShows(const DesktopShows&) = delete;
    DesktopShows& operator=(const DesktopShows&) = delete;

    // Shown by the program and not yet by the desktop (nor while the desktop
    // has taken it away, minimised): where it is, is not known.
    bool waiting() const;

private:
    static int handleMap(void* widget, void* event, void* self);
    static int handleUnmap(void* widget, void* event, void* self);

    wxWeakRef<wxTopLevelWindow> window;
    std::function<void()> onShown;
    unsigned long mapHandler = 0;
    unsigned long unmapHandler = 0;
    bool mapped = false;
    // What a queued run checks: this object may be gone by then.
    std::shared_ptr<bool> alive = std::make_shared<bool>();
};

// Moves a top-level window, and moves it (with the size it has then) once
// more when it has a size of its own after it is shown: the position asked
// for before the show is lost on the way under a window manager (the window
// lands in a corner).
class PositionKeeper {
public:
    explicit PositionKeeper(wxTopLevelWindow& window);
    void moveTo(const wxPoint& at);

private:
    void apply();

    wxWeakRef<wxTopLevelWindow> window;
    std::optional<wxRect> pending;
    WhenSized sized;
};

// Where a top-level window's frame, title bar included, is on the screen:
// the point Move() takes, which a saved position is.
// The toolkit works a window's position out of each move the display server
// reports, less the size of the decorations it keeps for all windows of one
// kind together; a window of the same kind taken away (a dialog closing)
// would set that size to nothing (ignoreFramesOfHiddenWindows, below, keeps
// that from the toolkit), and from the next move on the toolkit would give
// the place of the window's inside, a title bar lower, so a saved position
// would creep down at every start. The inside's place comes from the display server and
// the window's own decorations are right, and a frame's menu and tool bars
// are taken into account. A hidden window gives where the display server has
// its frame: the window manager puts a window it lets go of back on the
// screen where its frame was, without one, and the toolkit, taking the frame
// away from that place, has it a title bar too high. A minimised window, or
// one not yet on the display, gives what the toolkit last knew.
wxPoint frameOrigin(wxTopLevelWindow& window);

// While it maps a top-level window under a window manager, the toolkit sizes
// it for a moment to a few pixels; laying the window out at that size gives
// its scrolled controls a negative room for their scroll bars. A size no one
// could use is such a moment: it is neither laid out nor kept.
bool isPassingSize(const wxSize& size);

// From the first call on, for as long as the process runs, what the window
// manager says of the frame of a window the program has hidden no longer
// reaches the toolkit (later calls do nothing; nothing where the display is
// not an X server).
// The toolkit keeps one size of the frame (title bar and borders) for all
// windows of one kind together and updates it from whatever the window
// manager says of any window of that kind, a hidden one too. A manager lets
// go of a window the program hides and says it has no frame (System
// Messages or the message list closed, a dialog hidden while the question it
// asks is up), and the next window of the kind is made for no frame: the
// toolkit holds its show back until the manager has told it its frame, as
// for the program's very first window, and on the way the place asked for is
// lost (it lands in the screen's corner) and its inside gets smaller by the
// frame, so what was sized from its inside (a fitted layout, the room of the
// settings' tabs) no longer fits.
void ignoreFramesOfHiddenWindows();
