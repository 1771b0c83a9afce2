// Pictures of the main window and the log window for a person to look at;
// the test checks only that they were written.

#include <wx/filename.h>

#include "Payloads.h"
#include "TreeFixture.h"
#include "WindowFixture.h"

namespace {

// Fills the real windows with made-up servers, devices and log entries and saves pictures of them.
// Nothing is connected: the tests post the events on the bus themselves, then pump it so that the
// windows have taken them in before a picture is saved. An empty path from saveScreenshot counts
// as failure and ends the test. The paths are printed so that a person can find the pictures.
class ScreenshotTest : public TreeTest {
protected:
    // As on a user's desktop: decorated windows, placed by a window manager.
    display::WindowManager wm;

    // This hides every form of TreeTest::server in this class, so a call that needs the base's
    // other arguments must name TreeTest, as the device tree test does for its second server.
    static ConnectionEvent server(uint16_t id, const char* name, ConnectionState state, bool secure) {
        ConnectionEvent c = TreeTest::server(id, name, state);
        c.secure = secure;
        return c;
    }
};

TEST_F(ScreenshotTest, MainWindowWithServersAndTheLogWindow) {
    // Position and size are set here so that the picture does not depend on the window's defaults.
    openWindow({{"/General/MainFrameX", "600"},
                {"/General/MainFrameY", "300"},
                {"/General/MainFrameWidth", "420"},
                {"/General/MainFrameHeight", "300"}});
    gui->start();
    bus::post<EventId::ConnectionChanged>(server(1, "Simulated server", ConnectionEvent::kHelloAccepted, false));
    bus::post<EventId::ConnectionChanged>(server(2, "Lab server (TLS)", ConnectionEvent::kHelloAccepted, true));
    // A server still connecting and without a name, to show its row beside the two named ones.
    bus::post<EventId::ConnectionChanged>(server(3, "", ConnectionEvent::kConnecting, false));
    bus::postString(EventId::SetRootLabel, "(auto-find on)");
    testbus::pump();

    const std::string frameShot = display::saveScreenshot(gui->mainFrame(), "main-window");
    ASSERT_FALSE(frameShot.empty());
    EXPECT_TRUE(wxFileName::FileExists(frameShot));
    std::printf("main window: %s\n", frameShot.c_str());

    // A warning brings the log window up beside the frame.
    wxLogRecordInfo info;
    // One fixed time for all three entries, so the log does not follow the clock of the run.
    info.timestamp = 1765700000;
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Message, "Orvane Client 6.0.2 starting", info));
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, "The server at 10.0.0.9:7575 did not answer", info));
    // Much longer than the other entries, so the picture also shows what the log window does with
    // a long text.
    bus::post<EventId::LogItemAdded>(LogItemEvent(
        wxLOG_Message,
        "Connection 2 (Lab server (TLS)) remotely disconnected gracefully (rx); the server is asked again at the "
        "next refresh of the manual list",
        info));
    testbus::pump();
    CustomLogViewerController& log = *gui->logViewer();
    // Checked before the picture is taken, as nothing else here opens the log window: it must have
    // come up through the warning.
    ASSERT_TRUE(log.dialog->IsShown());
    const std::string logShot = display::saveScreenshot(log.dialog, "log-window");
    ASSERT_FALSE(logShot.empty());
    std::printf("log window: %s\n", logShot.c_str());
    // Without a window to picture, the whole screen is saved, which shows how the two windows lie
    // beside each other.
    const std::string desktop = display::saveScreenshot(nullptr, "desktop");
    ASSERT_FALSE(desktop.empty());
    std::printf("both windows: %s\n", desktop.c_str());
}

TEST_F(ScreenshotTest, TreeWithAServerAHubAndDevicesInSeveralStates) {
    openWindow({{"/General/MainFrameX", "600"},
                {"/General/MainFrameY", "300"},
                {"/General/MainFrameWidth", "660"},
                {"/General/MainFrameHeight", "380"},
                {"/General/ShowHubs.SRV1", "1"}});
    gui->start();
    post(server(1, "Lab server", ConnectionEvent::kHelloAccepted, true));
    post(TreeTest::server(2, "", ConnectionEvent::kConnecting, "SRV2"));
    post(hub(1, 10, 4));
    // The numbers after the names, 3 here and 8, 14, 7 and 11 below, match the USB class codes for
    // input devices, storage, video, printers and smart cards.
    DeviceEvent keyboard = device(1, 11, "USB Keyboard", 3, 10, 1);
    keyboard.firstInterfaceProtocol = 1;
    post(keyboard);
    post(usedByUs(device(1, 12, "CP2102 USB to UART Bridge", 0, 10, 2)));
    // Names the same connection and address, 1 and 12, as the device posted just before.
    bus::post<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(1, 12, 0, 0, "", "/dev/ttyUSB0", "SRV1", 0, {}, 0, 0));
    post(usedElsewhere(device(1, 13, "Flash Disk", 8, 10, 3), "Alice Example (alice)", "desk-7"));
    post(device(1, 14, "HD Webcam", 14, 10, 4));
    post(device(1, 21, "Laser Printer", 7, 20, 1));
    post(usedElsewhere(device(1, 30, "Smart Card Reader", 11), "Bob", "bench"));
    // The address comes first and the connection second, the reverse of device(1, 14, ...). The
    // colour travels as decimal text: 0xC0F0FF is sent as "12644607".
    bus::post<EventId::SetItemTextColour>(AddressConnIdStringPayload(14, 1, wxString::Format("%d", 0xC0F0FF)));
    testbus::pump();
    // Clears what was selected before, so that the keyboard's row is the only one highlighted in
    // the picture.
    tree().UnselectAll();
    tree().SelectItem(node(1, 11));
    display::yield();

    const std::string shot = display::saveScreenshot(gui->mainFrame(), "device-tree");
    ASSERT_FALSE(shot.empty());
    std::printf("device tree: %s\n", shot.c_str());
}

}  // namespace
