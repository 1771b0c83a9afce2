// Kept out of the unity build: Xlib's macros (None, Bool, Status...) would
// reach the sources compiled after it. Only Xlib's event layout is used; the
// calls go to the toolkit's own libraries.
#include "WindowPlacement.h"

#include <wx/toplevel.h>

#include "ToolkitCalls.h"

// Last: its macros would reach the headers after it.
#include <X11/Xlib.h>

namespace {

// What a filter of the toolkit's display events answers.
constexpr int kGoOn = 0;    // the toolkit handles the event
constexpr int kDrop = 2;    // the toolkit never sees it
using EventFilter = int (*)(void* displayEvent, void* toolkitEvent, void* data);

// The display server's name of the property in which the window manager
// states a window's frame.
Atom frameExtents = 0;

// The display server's id of a top-level window's own window (0 while it
// has none).
unsigned long serverWindowOf(wxTopLevelWindow& window) {
    static const auto idOf = toolkitFunction<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    void* onDisplay = toolkitWindowOf(window.GetHandle());
    return onDisplay && idOf ? idOf(onDisplay) : 0;
}

int dropFramesOfHiddenWindows(void* displayEvent, void*, void*) {
    const auto* event = static_cast<const XEvent*>(displayEvent);
    if (event->type != PropertyNotify || event->xproperty.atom != frameExtents) return kGoOn;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* topLevel = dynamic_cast<wxTopLevelWindow*>(window);
        // A window shown by the program, or one whose show waits for this
        // very answer, learns its frame as the toolkit means it to.
        if (topLevel && !topLevel->IsShown() && serverWindowOf(*topLevel) == event->xproperty.window) return kDrop;
    }
    return kGoOn;
}

}  // namespace

void ignoreFramesOfHiddenWindows() {
    static bool installed = false;
    if (installed) return;
    const auto defaultDisplay = toolkitFunction<void* (*)()>("gdk_display_get_default");
    const auto x11DisplayType = toolkitFunction<unsigned long (*)()>("gdk_x11_display_get_type");
    const auto isA = toolkitFunction<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    const auto atomByName = toolkitFunction<Atom (*)(const char*)>("gdk_x11_get_xatom_by_name");
    const auto addFilter = toolkitFunction<void (*)(void*, EventFilter, void*)>("gdk_window_add_filter");
    if (!defaultDisplay || !x11DisplayType || !isA || !atomByName || !addFilter) return;
    void* display = defaultDisplay();
    if (!display || !isA(display, x11DisplayType())) return;
    frameExtents = atomByName("_NET_FRAME_EXTENTS");
    // Before the toolkit's own handling of every window's events.
    addFilter(nullptr, &dropFramesOfHiddenWindows, nullptr);
    installed = true;
}
