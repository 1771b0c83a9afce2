// Kept out of the unity build: Xlib's macros (None, Bool, Status...) would
// reach the sources compiled after it.
#include "ForeignWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace display {

namespace {

struct Connection {
    Display* d = XOpenDisplay(nullptr);
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

std::string titleOf(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::string();
}

bool isDialog(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) != Success || !data)
        return false;
    const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    bool found = false;
    for (unsigned long i = 0; i < count; ++i) found |= reinterpret_cast<Atom*>(data)[i] == dialog;
    XFree(data);
    return found;
}

// The tree is shallow (root, window manager frames, programs' windows).
Window find(Display* d, Window w, const std::string& title, WindowKind kind) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable && titleOf(d, w) == title &&
        (kind == WindowKind::Any || isDialog(d, w)))
        return w;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // Newest on top: the last child is the topmost.
    for (unsigned int i = count; i-- > 0 && !found;) found = find(d, children[i], title, kind);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool foreignWindowShown(const std::string& title, WindowKind kind) {
    Connection c;
    return c.d && find(c.d, DefaultRootWindow(c.d), title, kind) != 0;
}

bool focusForeignWindow(const std::string& title, WindowKind kind) {
    Connection c;
    if (!c.d) return false;
    const Window w = find(c.d, DefaultRootWindow(c.d), title, kind);
    if (!w) return false;
    XRaiseWindow(c.d, w);
    XSetInputFocus(c.d, w, RevertToParent, CurrentTime);
    XSync(c.d, False);
    return true;
}

}  // namespace display
