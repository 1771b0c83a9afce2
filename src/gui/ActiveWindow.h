#pragma once
// The top-level window activated last (the main frame or the KVM viewer),
// raised again on request, e.g. when a second instance asks to be shown.

#include <wx/defs.h>
#include <wx/event.h>

#include "EventBus.h"

class ActiveWindowTracker : public wxEvtHandler {
public:
    // Binds RaiseActiveWindow, then RememberActiveWindow.
    ActiveWindowTracker();

    // Remembers the window id of `object` when it is a live top-level window.
    void remember(wxObject* object);
    // Shows, un-iconizes, raises and focuses the remembered window; posts
    // ShowMainFrame when there is none (any more).
    void raise();

    int rememberedId() const { return windowId; }

private:
    void handleRememberActiveWindow(wxThreadEvent& event);
    void handleRaiseActiveWindow(wxThreadEvent& event);

    int windowId = wxID_NONE;
    bus::Bindings bindings;
};
