#pragma once
// A window manager on the test's virtual display, so that screenshots show
// windows as a user sees them: with title bar, title and frame. Started for
// as long as the object lives; without one installed, windows stay bare.

#include <sys/types.h>

class wxWindow;

namespace display {

class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether it runs and manages the display.
    bool running() const { return managing; }

    // Waits until the manager has put its frame around the shown top-level
    // `window` and the toolkit has fitted the window's contents to it.
    bool waitUntilFramed(wxWindow* window) const;

private:
    pid_t pid = -1;
    bool managing = false;
};

}  // namespace display
