#pragma once
// Helpers of the display tests: running the toolkit's own event queue (paint,
// size, close) as well as the bus, answering modal message boxes, and saving
// a window as a PNG for a person to look at.

#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace display {

// Runs pending toolkit and bus events once.
void yield();
// Yields until pred() holds or the limit passes; returns pred().
bool yieldUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Handles every event the display server has sent so far.
void settle();
// Waits until the top-level `window` is shown and its mapping by the display
// server has been handled. (The toolkit marks a window shown again when the
// map arrives, even if it was hidden in between: tests that hide a window
// they have just shown wait for this first.)
bool waitUntilMapped(wxWindow* window);

// Where the window manager shows the frame (title bar and borders included)
// of the window of that title, once it has handled all that was asked of it;
// none while that window is not shown in a frame.
std::optional<wxPoint> framedAt(const wxString& title);

// How long a test waits for the window manager to place or frame a window: a
// machine loaded several times over answers far later than an idle one, and a
// wait for the state it needs ends as soon as it holds.
inline constexpr std::chrono::seconds kDesktopPatience{30};

// Where the window manager shows the frame of this top-level window, title
// bar and border included, as framedAt does; none while it is not framed.
std::optional<wxRect> framedRect(wxWindow& window);

// Saves what the screen shows of `window` (null: the whole screen) as
// <screenshot dir>/<name>.png and returns the path ("" when it could not be
// saved).
std::string saveScreenshot(wxWindow* window, const std::string& name);
// The same of an area of the screen (a window the toolkit does not measure
// itself, such as the desktop's file chooser, by where it is framed).
std::string saveScreenshot(const wxRect& area, const std::string& name);

// A window manager (openbox, from Debian) on the test's virtual display for
// as long as it lives, so that windows are placed, decorated and mapped as on
// a user's desktop. The constructor returns once it manages the screen;
// running() says whether it could be started.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return pid > 0; }
    // Holds the window manager still (SIGSTOP) and lets it go on (SIGCONT):
    // what it is asked meanwhile it handles only then, as a manager that is
    // slow to place a window would.
    void pause();
    void resume();

private:
    int pid = -1;
};

// A message box expectation for wxTEST_DIALOG that keeps what was shown.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog> {
public:
    ExpectMessageBox(wxString* message, wxString* caption, long* style, int answer = wxID_OK)
        : message(message), caption(caption), style(style), answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        *message = dialog->GetMessage();
        *caption = dialog->GetTitle();
        *style = dialog->GetMessageDialogStyle();
        return answer;
    }

private:
    wxString* message;
    wxString* caption;
    long* style;
    int answer;
};

}  // namespace display
