#include "WindowPlacement.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <memory>

#include "ToolkitCalls.h"

FramePlacement chooseFramePlacement(std::optional<long> x, std::optional<long> y, bool pointOnADisplay) {
    if (!x && !y) return FramePlacement::ByDesktop;
    if (x.value_or(0) >= 1 && y.value_or(0) >= 1 && pointOnADisplay) return FramePlacement::AtSavedPoint;
    return FramePlacement::Centred;
}

namespace {

// A label such as "(Port 3) CP2102 USB to UART Bridge (In use by Alice at
// desk-7)" three levels down, and about a dozen rows.
constexpr int kLabelChars = 64;
constexpr int kRowLines = 16;
const wxSize kSmallest(400, 250);

}  // namespace

wxSize firstStartFrameSize(const wxSize& charSize, const wxRect& workArea) {
    wxSize size(charSize.x * kLabelChars, charSize.y * kRowLines);
    size.IncTo(kSmallest);
    if (workArea.width > 0 && workArea.height > 0) size.DecTo(wxSize(workArea.width * 2 / 3, workArea.height * 2 / 3));
    return size;
}

wxPoint logWindowPosition(const wxRect& frame, const wxSize& logWindow, const std::optional<wxRect>& workArea) {
    wxPoint at(frame.x + frame.width / 2, frame.y - 30);
    if (workArea) {
        at.x = std::max(workArea->x, std::min(at.x, workArea->GetRight() + 1 - logWindow.GetWidth()));
        at.y = std::max(workArea->y, std::min(at.y, workArea->GetBottom() + 1 - logWindow.GetHeight()));
    }
    return at;
}

WhenSized::WhenSized(wxTopLevelWindow& window, std::function<void()> action)
    : window(&window), action(std::move(action)) {
    window.Bind(wxEVT_SHOW, &WhenSized::handleShow, this);
    window.Bind(wxEVT_SIZE, &WhenSized::handleSize, this);
}

WhenSized::~WhenSized() {
    if (!window) return;
    window->Unbind(wxEVT_SHOW, &WhenSized::handleShow, this);
    window->Unbind(wxEVT_SIZE, &WhenSized::handleSize, this);
}

void WhenSized::handleShow(wxShowEvent& event) {
    event.Skip();
    waiting = event.IsShown();
    // Without a window manager (or once the toolkit knows the decorations)
    // the window is shown at its own size at once.
    if (waiting && window && !isPassingSize(window->GetSize())) run();
}

void WhenSized::handleSize(wxSizeEvent& event) {
    event.Skip();
    if (waiting && !isPassingSize(event.GetSize())) run();
}

void WhenSized::run() {
    waiting = false;
    if (!window) return;
    // Not from inside the toolkit's own sizing of the window.
    window->CallAfter([this, alive = std::weak_ptr<bool>(alive)] {
        if (alive.lock()) action();
    });
}

namespace {

// The toolkit's signal calls (null where the process has none).
using SignalHandler = int (*)(void*, void*, void*);
using ConnectSignal = unsigned long (*)(void*, const char*, SignalHandler, void*, void*, int);
using DisconnectSignal = void (*)(void*, unsigned long);

ConnectSignal connectSignal() {
    static const auto call = toolkitFunction<ConnectSignal>("g_signal_connect_data");
    return call;
}

DisconnectSignal disconnectSignal() {
    static const auto call = toolkitFunction<DisconnectSignal>("g_signal_handler_disconnect");
    return call;
}

}  // namespace

DesktopShows::DesktopShows(wxTopLevelWindow& window, std::function<void()> onShown)
    : window(&window), onShown(std::move(onShown)) {
    void* widget = window.GetHandle();
    const ConnectSignal connect = connectSignal();
    if (!widget || !connect || !disconnectSignal()) return;
    mapHandler = connect(widget, "map-event", &DesktopShows::handleMap, this, nullptr, 0);
    unmapHandler = connect(widget, "unmap-event", &DesktopShows::handleUnmap, this, nullptr, 0);
}

DesktopShows::~DesktopShows() {
    if (!window || !window->GetHandle()) return;
    for (unsigned long handler : {mapHandler, unmapHandler})
        if (handler) disconnectSignal()(window->GetHandle(), handler);
}

bool DesktopShows::waiting() const {
    return window && window->IsShown() && mapHandler && unmapHandler && !mapped;
}

int DesktopShows::handleMap(void*, void*, void* self) {
    auto* shows = static_cast<DesktopShows*>(self);
    shows->mapped = true;
    // Once the toolkit has handled the map itself.
    if (shows->window && shows->onShown)
        shows->window->CallAfter([shows, alive = std::weak_ptr<bool>(shows->alive)] {
            if (alive.lock()) shows->onShown();
        });
    return 0;  // the toolkit goes on with the event
}

int DesktopShows::handleUnmap(void*, void*, void* self) {
    static_cast<DesktopShows*>(self)->mapped = false;
    return 0;
}

PositionKeeper::PositionKeeper(wxTopLevelWindow& window) : window(&window), sized(window, [this] { apply(); }) {}

void PositionKeeper::moveTo(const wxPoint& at) {
    if (!window) return;
    window->Move(at);
    pending = wxRect(at, window->GetSize());
}

void PositionKeeper::apply() {
    if (!pending || !window) return;
    const wxRect meant = *pending;
    pending.reset();
    // The toolkit believes the window is already there and would ask for
    // nothing: a step aside makes it ask. The size goes with it, in case the
    // manager took the window at another.
    window->SetSize(wxRect(meant.GetPosition() + wxPoint(1, 0), meant.GetSize()));
    window->SetSize(meant);
}

namespace {

// A rectangle as the toolkit's drawing layer lays it out.
struct ToolkitRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the display server has the frame of a top-level window the program
// has hidden: the window manager puts a window it lets go of back on the
// screen where its frame was, without a frame, and says it has none (until
// then it still stands in its frame). None where the toolkit cannot tell.
std::optional<wxPoint> hiddenFrameOrigin(wxTopLevelWindow& window) {
    static const auto frameExtents = toolkitFunction<void (*)(void*, ToolkitRect*)>("gdk_window_get_frame_extents");
    void* onDisplay = toolkitWindowOf(window.GetHandle());
    if (!onDisplay || !frameExtents) return std::nullopt;
    ToolkitRect frame;
    frameExtents(onDisplay, &frame);
    return wxPoint(frame.x, frame.y);
}

}  // namespace

wxPoint frameOrigin(wxTopLevelWindow& window) {
    // Hidden: the window manager has let go of the window (or is about to),
    // and the toolkit takes the frame it knows off the place the manager
    // left the window at, a title bar too high. The display server knows.
    if (!window.IsShown() && !window.IsIconized() && window.GTKGetDrawingWindow())
        if (const std::optional<wxPoint> at = hiddenFrameOrigin(window)) return *at;
    // Shown but not yet on the display (the toolkit holds a first show back
    // until the window manager has told it its decorations): nothing there
    // to ask.
    if (!window.IsShown() || window.IsIconized() || !window.GTKGetDrawingWindow()) return window.GetPosition();
    wxPoint inside = window.ClientToScreen(wxPoint(0, 0));
    // The toolkit's client area of a frame starts below its menu bar and
    // beside its tool bar. A tool bar at the top or the left starts at the
    // edge of the inside (known even while the bar still waits for its
    // layout, when the client area has not moved yet).
    if (auto* frame = dynamic_cast<wxFrame*>(&window)) {
        const wxMenuBar* menus = frame->GetMenuBar();
        const int menuHeight = menus && menus->IsShown() ? menus->GetSize().y : 0;
        inside.y -= menuHeight;
        if (wxToolBar* tools = frame->GetToolBar(); tools && tools->IsShown()) {
            const wxPoint toolsAt = tools->ClientToScreen(wxPoint(0, 0));
            if (!tools->IsVertical() && !tools->HasFlag(wxTB_BOTTOM)) inside.y = toolsAt.y - menuHeight;
            if (tools->IsVertical() && !tools->HasFlag(wxTB_RIGHT)) inside.x = toolsAt.x;
        }
    }
    return inside - wxPoint(window.m_decorSize.left, window.m_decorSize.top);
}

bool isPassingSize(const wxSize& size) {
    // Below the room of a title bar's buttons: the toolkit's own moment,
    // where it lays a window out at 4 x 26 pixels.
    constexpr int kLeast = 48;
    return size.x < kLeast || size.y < kLeast;
}
