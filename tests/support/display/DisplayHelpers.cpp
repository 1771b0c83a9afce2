#include "DisplayHelpers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "BusHarness.h"
#include "ForeignWindows.h"

extern char** environ;

namespace display {

void yield() {
    wxTheApp->Yield(true);
    testbus::pump();
    wxTheApp->ProcessIdle();
}

bool yieldUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// The toolkit's own libraries are loaded in this process; the few calls
// needed here are looked up there rather than built against.
template <class F>
F toolkitCall(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void settle() {
    static const auto defaultDisplay = toolkitCall<void* (*)()>("gdk_display_get_default");
    static const auto sync = toolkitCall<void (*)(void*)>("gdk_display_sync");
    static const auto pending = toolkitCall<int (*)()>("gtk_events_pending");
    // After a round trip to the display server every event it has sent
    // (map, expose, configure) is queued here; then they are all handled.
    if (defaultDisplay && sync) sync(defaultDisplay());
    for (int round = 0; round < 100; ++round) {
        yield();
        if (pending && !pending()) break;
    }
}

std::optional<wxPoint> framedAt(const wxString& title) {
    settle();
    syncWindowManager();
    settle();
    const auto frame = framedWindowRect(title.utf8_string());
    if (!frame) return std::nullopt;
    return wxPoint(frame->x, frame->y);
}

std::optional<wxRect> framedRect(wxWindow& window) {
    static const auto gdkWindowOf = toolkitCall<void* (*)(void*)>("gtk_widget_get_window");
    static const auto xidOf = toolkitCall<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    settle();
    syncWindowManager();
    settle();
    void* gdkWindow = gdkWindowOf && window.GetHandle() ? gdkWindowOf(window.GetHandle()) : nullptr;
    const auto frame = gdkWindow && xidOf ? framedWindowRect(xidOf(gdkWindow)) : std::nullopt;
    if (!frame) return std::nullopt;
    return wxRect(frame->x, frame->y, frame->width, frame->height);
}

bool waitUntilMapped(wxWindow* window) {
    const bool shown = yieldUntil([window] { return window->IsShownOnScreen(); });
    settle();
    return shown;
}

namespace {

// What the screen shows in `rect`, read from the display server's root
// window. (Reading through the toolkit's screen device context stops the
// toolkit from painting its windows afterwards on a bare virtual display.)
wxBitmap grab(const wxRect& rect) {
    static const auto root = toolkitCall<void* (*)()>("gdk_get_default_root_window");
    static const auto fromWindow = toolkitCall<void* (*)(void*, int, int, int, int)>("gdk_pixbuf_get_from_window");
    static const auto pixels = toolkitCall<unsigned char* (*)(void*)>("gdk_pixbuf_get_pixels");
    static const auto rowstride = toolkitCall<int (*)(void*)>("gdk_pixbuf_get_rowstride");
    static const auto channels = toolkitCall<int (*)(void*)>("gdk_pixbuf_get_n_channels");
    static const auto unref = toolkitCall<void (*)(void*)>("g_object_unref");
    if (!root || !fromWindow || !pixels || !rowstride || !channels || !unref) return wxBitmap();
    void* pixbuf = fromWindow(root(), rect.x, rect.y, rect.width, rect.height);
    if (!pixbuf) return wxBitmap();
    wxImage image(rect.width, rect.height);
    const unsigned char* source = pixels(pixbuf);
    const int stride = rowstride(pixbuf);
    const int step = channels(pixbuf);
    unsigned char* target = image.GetData();
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            std::copy_n(source + y * stride + x * step, 3, target + (y * rect.width + x) * 3);
    unref(pixbuf);
    return wxBitmap(image);
}

// A window not drawn yet reads back as one colour (the empty screen).
bool drawn(const wxBitmap& bitmap) {
    const wxImage image = bitmap.ConvertToImage();
    const unsigned char* data = image.GetData();
    const size_t size = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 3;
    for (size_t i = 3; i < size; ++i)
        if (data[i] != data[i % 3]) return true;
    return false;
}

}  // namespace

std::string saveScreenshot(wxWindow* window, const std::string& name) {
    wxRect rect(wxPoint(0, 0), wxGetDisplaySize());
    if (window) {
        waitUntilMapped(window);
        window->Refresh();
        window->Update();
        rect = window->GetScreenRect();
        // Under a window manager a top-level window's rectangle starts at its
        // title bar but is only as high as the window itself: the client
        // area below is added, so the picture is not cut short.
        if (window->IsTopLevel()) rect.Union(wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize()));
    }
    return saveScreenshot(rect, name);
}

std::string saveScreenshot(const wxRect& area, const std::string& name) {
    const wxRect rect = area.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
    settle();
    // The toolkit paints on its frame clock, a little after the events that
    // asked for it: the picture is taken once it is drawn and has stopped
    // changing between two looks.
    wxImage previous;
    wxBitmap bitmap;
    yieldUntil([&] {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bitmap = grab(rect);
        wxImage image = bitmap.ConvertToImage();
        const bool stable = previous.IsOk() && drawn(bitmap) &&
                            std::equal(image.GetData(), image.GetData() + rect.width * rect.height * 3,
                                       previous.GetData());
        previous = image;
        return stable;
    });
    wxFileName::Mkdir(ORV_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string path = std::string(ORV_SCREENSHOT_DIR) + "/" + name + ".png";
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    return bitmap.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

WindowManager::WindowManager() {
    // Openbox runs its start-up command once it manages the screen.
    char ready[] = "/tmp/orv-wm-ready-XXXXXX";
    const int fd = ::mkstemp(ready);
    if (fd < 0) return;
    ::close(fd);
    ::unlink(ready);
    const std::string startup = std::string("touch ") + ready;
    const char* argv[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, "openbox", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return;
    pid = child;
    const bool managing = yieldUntil([&] { return ::access(ready, F_OK) == 0; }, std::chrono::seconds(10));
    ::unlink(ready);
    if (!managing) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

void WindowManager::pause() {
    if (pid > 0) ::kill(pid, SIGSTOP);
}

void WindowManager::resume() {
    if (pid > 0) ::kill(pid, SIGCONT);
}

WindowManager::~WindowManager() {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);  // a held manager cannot end
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    settle();
}

}  // namespace display
