#pragma once
// Windows that come up by themselves (the log window on a warning, the
// message list on a message) wait while a modal dialog runs: the modal
// dialog takes every input, so a window shown over it could not even be
// closed until the dialog ends, and one raised would cover the dialog. They
// come up once the last modal dialog has closed. Main thread only.

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

class ModalWatch : public wxEvtHandler, public wxModalDialogHook {
public:
    ModalWatch();

    // Whether a modal dialog (of the client's own or a message box) runs.
    bool modalRunning();
    // Whether one runs over `dialog`: shown modally after it, while it runs.
    bool modalRunningOver(const wxDialog& dialog);
    // Runs `show` now when no modal dialog runs, otherwise once the last one
    // has closed; not at all when `window` has gone by then. A later request
    // for a window still waiting takes the place of the earlier one.
    void showWhenFree(wxWindow& window, std::function<void()> show);
    // Drops what waits for `window` (its owner goes first).
    void cancel(wxWindow& window);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void showWaiting();

    // Dialogs that went away without their end being reported (a test's
    // hook answered them unseen) drop out of their own accord.
    std::vector<wxWeakRef<wxDialog>> running;
    struct Waiting {
        wxWeakRef<wxWindow> window;
        std::function<void()> show;
    };
    std::vector<Waiting> waiting;
};

// The one watch of the process, registered on first use (the main window
// makes it as it starts).
ModalWatch& modalWatch();
