#include "ActiveWindow.h"

#include <wx/toplevel.h>

ActiveWindowTracker::ActiveWindowTracker() {
    bindings.bind(EventId::RaiseActiveWindow, &ActiveWindowTracker::handleRaiseActiveWindow, this);
    bindings.bind(EventId::RememberActiveWindow, &ActiveWindowTracker::handleRememberActiveWindow, this);
}

void ActiveWindowTracker::remember(wxObject* object) {
    // The event carries a bare pointer that may have outlived its window:
    // only a window still in the list of top-level windows is read.
    for (wxWindow* window : wxTopLevelWindows) {
        if (window == object) {
            windowId = window->GetId();
            return;
        }
    }
}

void ActiveWindowTracker::raise() {
    wxWindow* window = windowId == wxID_NONE ? nullptr : wxWindow::FindWindowById(windowId);
    auto* topLevel = wxDynamicCast(window, wxTopLevelWindow);
    if (!topLevel || topLevel->IsBeingDeleted()) {
        bus::post(EventId::ShowMainFrame);
        return;
    }
    topLevel->Show();
    topLevel->Iconize(false);
    topLevel->Raise();
    topLevel->SetFocus();
}

void ActiveWindowTracker::handleRememberActiveWindow(wxThreadEvent& event) { remember(event.GetEventObject()); }

void ActiveWindowTracker::handleRaiseActiveWindow(wxThreadEvent&) { raise(); }
