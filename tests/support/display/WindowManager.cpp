#include "WindowManager.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include <wx/window.h>

#include "DisplayHelpers.h"

extern char** environ;

namespace display {

namespace {

template <class F>
F x11Call(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

using Display = void;
using Atom = unsigned long;
using Window = unsigned long;

// Whether the X window `window` (0: the root window) has the one-item
// property `name`, asked over a connection of our own. The X library is
// loaded with the toolkit; its calls are looked up there.
bool hasProperty(Window window, const char* name) {
    static const auto open = x11Call<Display* (*)(const char*)>("XOpenDisplay");
    static const auto close = x11Call<int (*)(Display*)>("XCloseDisplay");
    static const auto defaultRoot = x11Call<Window (*)(Display*)>("XDefaultRootWindow");
    static const auto intern = x11Call<Atom (*)(Display*, const char*, int)>("XInternAtom");
    static const auto property = x11Call<int (*)(Display*, Window, Atom, long, long, int, Atom, Atom*, int*,
                                                 unsigned long*, unsigned long*, unsigned char**)>(
        "XGetWindowProperty");
    static const auto release = x11Call<int (*)(void*)>("XFree");
    if (!open || !close || !defaultRoot || !intern || !property || !release) return false;
    Display* connection = open(nullptr);
    if (!connection) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = intern(connection, name, 1);
    bool found = false;
    if (atom != 0 && property(connection, window ? window : defaultRoot(connection), atom, 0, 1, 0,
                              0 /* AnyPropertyType */, &type, &format, &count, &after, &data) == 0 /* Success */) {
        found = count >= 1;
        if (data) release(data);
    }
    close(connection);
    return found;
}

// A window manager announces itself on the root window.
bool managerAnnounced() { return hasProperty(0, "_NET_SUPPORTING_WM_CHECK"); }

// The X window of a toolkit window, 0 while it has none.
Window xWindowOf(wxWindow* window) {
    static const auto gdkWindow = x11Call<void* (*)(void*)>("gtk_widget_get_window");
    static const auto xid = x11Call<Window (*)(void*)>("gdk_x11_window_get_xid");
    if (!gdkWindow || !xid || !window->GetHandle()) return 0;
    void* gdk = gdkWindow(window->GetHandle());
    return gdk ? xid(gdk) : 0;
}

}  // namespace

WindowManager::WindowManager() {
    char program[] = "openbox";
    char option[] = "--sm-disable";
    char* argv[] = {program, option, nullptr};
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        pid = -1;
        std::fprintf(stderr, "no window manager (openbox) could be started; windows are shown bare\n");
        return;
    }
    managing = yieldUntil(managerAnnounced);
    settle();
}

bool WindowManager::waitUntilFramed(wxWindow* window) const {
    if (!managing) return false;
    waitUntilMapped(window);
    const bool framed = yieldUntil([window] {
        const Window x = xWindowOf(window);
        return x != 0 && hasProperty(x, "_NET_FRAME_EXTENTS");
    });
    // The toolkit resizes the contents once it has read the frame's size.
    settle();
    settle();
    return framed;
}

WindowManager::~WindowManager() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    settle();
}

}  // namespace display
