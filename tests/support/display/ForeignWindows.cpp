// Kept out of the unity build: Xlib's macros (None, Bool, Status...) would
// reach the sources compiled after it.
#include "ForeignWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace display {

namespace {

// One connection to the display server for the length of a call. `d` is null when the display
// cannot be opened, so each user tests it before asking for the root window, which reads through
// the pointer.
struct Connection {
    Display* d = XOpenDisplay(nullptr);
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

// Prefers the UTF-8 title and falls back to the older WM_NAME when that property gives no data; a
// window with neither has an empty title. The length asked for counts 32-bit units, so at most
// 4096 bytes of a title are read.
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

// A window may list several types, so up to 16 are read and one match is enough. A window without
// the property counts as no dialog.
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
    // Xlib hands over 32-bit items as an array of longs, whatever the size of a long, which is why
    // the data can be read as Atoms.
    for (unsigned long i = 0; i < count; ++i) found |= reinterpret_cast<Atom*>(data)[i] == dialog;
    XFree(data);
    return found;
}

// The tree is shallow (root, window manager frames, programs' windows).
Window find(Display* d, Window w, const std::string& title, WindowKind kind) {
    // Tests the window itself before its children, so an outer window wins over an inner one of
    // the same title. Viewable means that its ancestors are mapped too: a window inside a hidden
    // frame does not match. The title must match exactly.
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
    // The test of the connection comes first, since DefaultRootWindow must not run on a null
    // display.
    return c.d && find(c.d, DefaultRootWindow(c.d), title, kind) != 0;
}

bool focusForeignWindow(const std::string& title, WindowKind kind) {
    Connection c;
    if (!c.d) return false;
    const Window w = find(c.d, DefaultRootWindow(c.d), title, kind);
    if (!w) return false;
    XRaiseWindow(c.d, w);
    // The server refuses the focus to a window that is not viewable; find() gives only viewable
    // ones. The XSync below returns once the server has processed both requests, so keys simulated
    // after this call come behind them.
    XSetInputFocus(c.d, w, RevertToParent, CurrentTime);
    XSync(c.d, False);
    return true;
}

bool syncWindowManager() {
    Connection c;
    if (!c.d) return false;
    Display* d = c.d;
    // A window of this connection's own, never mapped, for the manager's
    // answer: the frame extents it would give it.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request goes out, so that the property change that answers it cannot be
    // missed.
    XSelectInput(d, w, PropertyChangeMask);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = w;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root with the substructure masks, because that is where a window manager
    // listens; the window it concerns travels inside the message.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        // Empties Xlib's own queue before waiting: poll() sees only the socket and would not wake
        // for an event already read from it. Changes of other properties are passed over.
        while (!answered && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            answered = event.type == PropertyNotify && event.xproperty.window == w && event.xproperty.atom == extents;
        }
        if (answered) break;
        // Waits in slices of at most 100 ms, so that the deadline is looked at again even when
        // nothing arrives.
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    return answered;
}

void movePointerTo(int x, int y) {
    Connection c;
    if (!c.d) return;
    // With no source window the move does not depend on where the pointer is now, and with the
    // root as target x and y are screen coordinates.
    XWarpPointer(c.d, 0, DefaultRootWindow(c.d), 0, 0, 0, 0, x, y);
    XSync(c.d, False);
}

// True means that the request was sent, not that the window has moved: XSync waits for the display
// server only. A caller that needs the new place waits for the manager, as syncWindowManager()
// does.
static bool moveWindowAsUser(Window window, int x, int y) {
    Connection c;
    if (!c.d || !window) return false;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(c.d, "_NET_MOVERESIZE_WINDOW", False);
    request.xclient.format = 32;
    // North-west gravity (the frame's own corner), x and y given, asked for
    // by a pager: the source a user's move has.
    constexpr long kNorthWest = 1, kX = 1L << 8, kY = 1L << 9, kFromPager = 2L << 12;
    // Comes to 1 + 256 + 512 + 8192 = 8961. The bits for width and height stay clear, so the
    // manager keeps the window's size.
    request.xclient.data.l[0] = kNorthWest | kX | kY | kFromPager;
    request.xclient.data.l[1] = x;
    request.xclient.data.l[2] = y;
    XSendEvent(c.d, DefaultRootWindow(c.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(c.d, False);
    return true;
}

bool moveForeignWindow(const std::string& title, int x, int y) {
    Connection c;
    // The id found here holds on the second connection that moveWindowAsUser() opens, as window
    // ids belong to the server. When nothing is found the id is 0, which it turns down.
    return c.d && moveWindowAsUser(find(c.d, DefaultRootWindow(c.d), title, WindowKind::Any), x, y);
}

std::optional<ScreenRect> foreignWindowRect(const std::string& title) {
    Connection c;
    if (!c.d) return std::nullopt;
    const Window w = find(c.d, DefaultRootWindow(c.d), title, WindowKind::Any);
    XWindowAttributes attributes;
    Window child;
    ScreenRect rect;
    // The position in the attributes is relative to the parent, which is the manager's frame for a
    // framed window, so the window's origin is translated to the root instead.
    if (!w || !XGetWindowAttributes(c.d, w, &attributes) ||
        !XTranslateCoordinates(c.d, w, DefaultRootWindow(c.d), 0, 0, &rect.x, &rect.y, &child))
        return std::nullopt;
    rect.width = attributes.width;
    rect.height = attributes.height;
    return rect;
}

// For a window without a frame this gives the window's own rectangle; framedWindowRect() sorts
// that case out.
static std::optional<ScreenRect> windowFrameRect(Window window) {
    Connection c;
    if (!c.d || !window) return std::nullopt;
    Window w = window;
    // The window manager's frame is the ancestor that is a child of the root.
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(c.d, w, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || !parent) break;
        w = parent;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c.d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    // The window is a child of the root here, so its x and y are screen coordinates already. They
    // mark the outer corner of the border while width and height leave the border out: 400 wide
    // with a border of 1 gives 402.
    return ScreenRect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                      attributes.height + 2 * attributes.border_width};
}

std::optional<ScreenRect> framedWindowRect(const std::string& title) {
    Connection c;
    if (!c.d) return std::nullopt;
    // A Window is an unsigned long, so this calls the overload for ids, which answers none for 0.
    return framedWindowRect(find(c.d, DefaultRootWindow(c.d), title, WindowKind::Any));
}

std::optional<ScreenRect> framedWindowRect(unsigned long windowId) {
    Connection c;
    if (!c.d || !windowId) return std::nullopt;
    const Window w = windowId;
    const auto frame = windowFrameRect(w);
    if (!frame) return std::nullopt;
    // The inside's place in the frame stays as the frame moves: one look
    // tells whether the manager has put its title bar above yet.
    Window frameWindow = w, root, parent, *children = nullptr;
    unsigned int count = 0;
    // The list of children is freed and reset at each step, so the free after the loop is right
    // whether the climb ended at the root or at a failed query.
    while (XQueryTree(c.d, frameWindow, &root, &parent, &children, &count) && parent != root && parent) {
        if (children) XFree(children);
        children = nullptr;
        frameWindow = parent;
    }
    if (children) XFree(children);
    int x = 0, y = 0;
    Window child;
    // The inside must lie below the frame's top edge: with a title bar of 22 and a border of 1, y
    // is 23. A y of 0 means there is no title bar yet.
    if (frameWindow == w || !XTranslateCoordinates(c.d, w, frameWindow, 0, 0, &x, &y, &child) || y <= 0)
        return std::nullopt;
    return frame;
}
namespace {

// The frame window of the manager that holds `w` (w itself when unframed).
Window frameOf(Display* d, Window w) {
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (parent == root || !parent) return w;
        w = parent;
    }
}

// The shown windows under `w` (not the program's own window `client`), with
// their places on the screen.
void shownDescendants(Display* d, Window w, Window client, std::vector<std::pair<Window, ScreenRect>>& out) {
    // Goes down depth first and adds to `out`. A hidden window is skipped with all below it, since
    // nothing inside it can be viewable; the client is skipped with its own children, so its
    // widgets are never taken for buttons.
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        const Window c = children[i];
        XWindowAttributes a;
        if (c == client || !XGetWindowAttributes(d, c, &a) || a.map_state != IsViewable) continue;
        ScreenRect rect{0, 0, a.width, a.height};
        Window child;
        if (!XTranslateCoordinates(d, c, DefaultRootWindow(d), 0, 0, &rect.x, &rect.y, &child)) continue;
        out.emplace_back(c, rect);
        shownDescendants(d, c, client, out);
    }
    if (children) XFree(children);
}

}  // namespace

std::optional<ScreenPoint> closeButtonCentre(const std::string& title, WindowKind kind) {
    Connection c;
    if (!c.d) return std::nullopt;
    const Window w = find(c.d, DefaultRootWindow(c.d), title, kind);
    if (!w) return std::nullopt;
    const Window frame = frameOf(c.d, w);
    int frameX = 0, frameY = 0, insideX = 0, insideY = 0;
    Window child;
    if (frame == w || !XTranslateCoordinates(c.d, frame, DefaultRootWindow(c.d), 0, 0, &frameX, &frameY, &child) ||
        !XTranslateCoordinates(c.d, w, DefaultRootWindow(c.d), 0, 0, &insideX, &insideY, &child))
        return std::nullopt;
    // Both heights are screen coordinates, so their difference is the space above the inside: a
    // frame at 100 and an inside at 123 give 23.
    const int titleBar = insideY - frameY;
    if (titleBar <= 0) return std::nullopt;
    // The manager draws each title-bar button as a window of its own: small,
    // about square and inside the title bar (the label is wide, the borders
    // thin).
    std::vector<std::pair<Window, ScreenRect>> shown;
    shownDescendants(c.d, frame, w, shown);
    std::optional<ScreenRect> rightmost;
    for (const auto& [window, r] : shown) {
        const bool inTitleBar = r.y >= frameY && r.y + r.height <= insideY;
        // With a title bar of 23, a button is 6 to 27 wide and 6 to 23 high; a label 300 wide
        // drops out, and so does a border 1 thick.
        const bool buttonSized = r.width >= 6 && r.height >= 6 && r.width <= titleBar + 4 && r.height <= titleBar;
        if (inTitleBar && buttonSized && (!rightmost || r.x > rightmost->x)) rightmost = r;
    }
    if (!rightmost) return std::nullopt;
    // Whole pixels, rounded down: a button at 480 that is 17 wide gives 488.
    return ScreenPoint{rightmost->x + rightmost->width / 2, rightmost->y + rightmost->height / 2};
}

// True once the request is sent. The window may still be shown then, so a caller that needs it
// gone waits until foreignWindowShown() is false.
bool closeForeignWindow(const std::string& title, WindowKind kind) {
    Connection c;
    if (!c.d) return false;
    const Window w = find(c.d, DefaultRootWindow(c.d), title, kind);
    if (!w) return false;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = w;
    request.xclient.message_type = XInternAtom(c.d, "_NET_CLOSE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = 2;  // from a pager or task bar
    XSendEvent(c.d, DefaultRootWindow(c.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(c.d, False);
    return true;
}

}  // namespace display
