// Pictures of the main window and the log window for a person to look at;
// the test checks only that they were written.

#include <wx/filename.h>

#include "Payloads.h"
#include "WindowFixture.h"

namespace {

class ScreenshotTest : public WindowTest {};

ConnectionEvent server(uint16_t id, const char* name, int32_t state, bool secure) {
    ConnectionEvent c;
    c.connectionId = id;
    c.serverName = name;
    c.host = "127.0.0.1";
    c.port = 7575;
    c.state = state;
    c.secure = secure;
    return c;
}

TEST_F(ScreenshotTest, MainWindowWithServersAndTheLogWindow) {
    openWindow({{"/General/MainFrameX", "600"},
                {"/General/MainFrameY", "300"},
                {"/General/MainFrameWidth", "420"},
                {"/General/MainFrameHeight", "300"}});
    gui->start();
    bus::post<EventId::ConnectionChanged>(server(1, "Simulated server", ConnectionEvent::kHelloAccepted, false));
    bus::post<EventId::ConnectionChanged>(server(2, "Lab server (TLS)", ConnectionEvent::kHelloAccepted, true));
    bus::post<EventId::ConnectionChanged>(server(3, "", ConnectionEvent::kConnecting, false));
    bus::postString(EventId::SetRootLabel, "(auto-find on)");
    testbus::pump();

    const std::string frameShot = display::saveScreenshot(gui->mainFrame(), "main-window");
    ASSERT_FALSE(frameShot.empty());
    EXPECT_TRUE(wxFileName::FileExists(frameShot));
    std::printf("main window: %s\n", frameShot.c_str());

    // A warning brings the log window up beside the frame.
    wxLogRecordInfo info;
    info.timestamp = 1765700000;
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Message, "Orvane Client 6.0.2 starting", info));
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, "The server at 10.0.0.9:7575 did not answer", info));
    testbus::pump();
    CustomLogViewerController& log = *gui->logViewer();
    ASSERT_TRUE(log.dialog->IsShown());
    const std::string logShot = display::saveScreenshot(log.dialog, "log-window");
    ASSERT_FALSE(logShot.empty());
    std::printf("log window: %s\n", logShot.c_str());
    const std::string desktop = display::saveScreenshot(nullptr, "desktop");
    ASSERT_FALSE(desktop.empty());
    std::printf("both windows: %s\n", desktop.c_str());
}

}  // namespace
