#pragma once
// The windows of other programs on the test's display, reached as a user
// reaches them: found by their title, given the keyboard. Tests that run
// the program itself type into its dialogs this way (through the toolkit's
// input simulator, which goes through the display server too).

#include <optional>
#include <string>

namespace display {

enum class WindowKind { Any, Dialog };

// Whether a window of that title is shown on the display.
bool foreignWindowShown(const std::string& title, WindowKind kind = WindowKind::Any);

// Raises the shown window of that title and gives it the keyboard; false
// when there is none.
bool focusForeignWindow(const std::string& title, WindowKind kind = WindowKind::Any);

// Returns once the window manager has handled every request the display
// server had for it when this was called (it answers a request of its own
// after them); false when no manager answers within ten seconds. The
// toolkit's own requests reach the display server first with settle().
bool syncWindowManager();

// Moves the real pointer to a point of the screen, with no window of this
// program needed (the toolkit's input simulator asks a window of the
// program for its scale, and GTK fails an assertion when there is none).
void movePointerTo(int x, int y);

// Has the window manager move the shown window of that title as a user's
// drag does, its frame's top-left corner (title bar and border included) to
// x, y of the screen; false when there is no such window.
bool moveForeignWindow(const std::string& title, int x, int y);

// Where the middle of the close button is that the window manager draws in
// the title bar of the shown window of that title (the rightmost of its
// title-bar buttons, where the desktop's layout puts close), in screen
// pixels; none while it has no such button.
struct ScreenPoint {
    int x = 0, y = 0;
};
std::optional<ScreenPoint> closeButtonCentre(const std::string& title, WindowKind kind = WindowKind::Any);

// Asks the window manager to close the shown window of that title, as a
// task bar does (the window gets the close request its close button sends);
// false when there is none.
bool closeForeignWindow(const std::string& title, WindowKind kind = WindowKind::Any);

// Where the display server shows the inside of the window of that title
// (without the window manager's frame); none when no such window is shown.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenRect> foreignWindowRect(const std::string& title);

// Where the window manager's frame of the shown window of that title is on
// the screen (the window with its title bar and borders); none while no such
// window is shown or the manager has not yet put a title bar above it.
std::optional<ScreenRect> framedWindowRect(const std::string& title);
// The same for the display server's window of that id.
std::optional<ScreenRect> framedWindowRect(unsigned long windowId);

}  // namespace display
