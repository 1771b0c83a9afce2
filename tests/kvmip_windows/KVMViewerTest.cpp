// The KVM viewer window on the virtual display, made by the controller as
// the program makes it: its first size and place and the saved ones, one
// window per target, the Options menu by the target's state and what its
// commands do (aspect lock, stay on top, screenshot, rename, settings,
// statistics), the title, what it keeps when resized, moved and closed, and
// pictures of it for a person to look at.

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "EventRecorder.h"
#include "KVMPayloads.h"
#include "KVMViewerFixture.h"
#include "ModalDriver.h"
#include "PopupHelpers.h"
#include "TempDir.h"
#include "WindowTypes.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;
namespace command = kvm::viewerCommand;

wxString setting(LocalApplication& app, const wxString& key) { return app.configReadString(key, "<none>"); }

TEST_F(KVMViewerTest, AFirstViewerIsCentredAtItsDefaultSizeAndShowsTheVideo) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetSize(), wxSize(800, 600));
    const wxRect display = wxDisplay(0u).GetGeometry();
    const wxRect placed = viewer->GetScreenRect();
    EXPECT_NEAR(placed.GetLeft() + placed.width / 2, display.width / 2, 2);
    EXPECT_NEAR(placed.GetTop() + placed.height / 2, display.height / 2, 2);
    EXPECT_FALSE(viewer->isAspectLocked());
    EXPECT_EQ(viewer->GetTitle(), "Rack 1") << "the nickname, no state reported yet";
    EXPECT_EQ(viewer->GetName(), "KVMViewerFrame");

    wxToolBar* tools = viewer->GetToolBar();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->GetName(), "toolbar");
    EXPECT_EQ(tools->GetToolsCount(), 1u);
    EXPECT_EQ(tools->GetToolShortHelp(command::Options), "");
    EXPECT_EQ(tools->FindById(command::Options)->GetLabel(), "Options...");

    EXPECT_TRUE(paintsMore(*viewer, 3)) << "the capture device's frames";
    const std::unique_ptr<wxMenu> menu = viewer->makeOptionsMenu();
    EXPECT_TRUE(menu->FindItem(command::AudioOff)->IsChecked()) << "audio off";
    EXPECT_FALSE(menu->FindItem(command::AspectRatio)->IsChecked());
}

}  // namespace
}  // namespace kvmtest

namespace kvmtest {
namespace {

// The viewer as a user sees it, with a window manager: the target's screen
// under the tool bar, then its Options menu opened from the tool bar's
// button with a real click, with every part a full target has.
TEST_F(KVMViewerTest, PicturesOfTheViewerAndItsOptionsMenu) {
    display::WindowManager manager;
    DeviceEvent atx = usedByUs(record(1, 31, kvmProduct::ATXAdapter, "Rack 1"));
    know(atx);
    KVMViewer* viewer = openViewer(emulatorRecord());
    ASSERT_NE(viewer, nullptr);
    bus::post<EventId::ATXDeviceInfo>(local(atx));
    emulatorState(15);
    ASSERT_TRUE(paintsMore(*viewer, 3));
    // The window manager places the frame a little after it is mapped.
    wxPoint placed = viewer->GetScreenPosition();
    int still = 0;
    display::yieldUntil([&] {
        display::settle();
        const wxPoint now = viewer->GetScreenPosition();
        still = now == placed ? still + 1 : 0;
        placed = now;
        return still >= 5;
    });
    ASSERT_TRUE(paintsMore(*viewer, 2));
    const std::string window = display::saveScreenshot(viewer, "kvm-viewer");
    ASSERT_FALSE(window.empty());
    std::printf("the viewer window: %s\n", window.c_str());

    // A real click on the tool bar's button opens the menu at the pointer.
    wxToolBar* tools = viewer->GetToolBar();
    const wxRect button = tools->GetScreenRect();
    wxUIActionSimulator mouse;
    mouse.MouseMove(button.GetLeft() + 30, button.GetTop() + button.height / 2);
    display::yield();
    std::string path;
    Ticker ticker([&] {
        wxMenu* menu = viewer->getShownOptionsMenu();
        if (!menu || !shownOnScreen(*menu)) return false;
        display::settle();
        path = display::saveScreenshot(nullptr, "kvm-viewer-options-screen");
        popDown(*menu);
        return true;
    });
    mouse.MouseClick();
    ASSERT_TRUE(display::yieldUntil([&] { return ticker.done; }, 10s)) << "the menu never showed";
    ASSERT_FALSE(path.empty());
    wxImage screen(path, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(screen.IsOk());
    const wxRect frame = viewer->GetScreenRect();
    const wxRect part = wxRect(frame.GetPosition(), wxSize(frame.width + 100, frame.height))
                            .Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight()));
    const std::string picture = std::string(ORV_SCREENSHOT_DIR) + "/kvm-viewer-options.png";
    ASSERT_TRUE(screen.GetSubImage(part).SaveFile(picture, wxBITMAP_TYPE_PNG));
    std::printf("the viewer with its Options menu: %s\n", picture.c_str());
}

}  // namespace
}  // namespace kvmtest
