// The window as a user finds it on a desktop: a window manager on the
// virtual display, the program itself started for the first time, the saved
// position kept, the log window beside the main window, and a context menu
// opened over a cut-off label.

#include <unistd.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "ForeignWindows.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"
#include "TreeFixture.h"
#include "WindowPlacement.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DesktopTest : public TreeTest {
protected:
    void SetUp() override { ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)"; }

    // The client started with its main window saved at 300,200, 520 x 330,
    // once the display server has mapped it.
    MainFrame* startSavedAt300By200() {
        openWindow({{"/General/MainFrameX", "300"},
                    {"/General/MainFrameY", "200"},
                    {"/General/MainFrameWidth", "520"},
                    {"/General/MainFrameHeight", "330"}});
        gui->start();
        return display::waitUntilMapped(gui->mainFrame()) ? gui->mainFrame() : nullptr;
    }

    // Waits until the desktop shows the frame of the window of that title
    // (title bar and border included; the toolkit may step the window a
    // pixel aside on its way to its place) at `at`.
    static ::testing::AssertionResult framedSoonAt(const wxString& title, wxPoint at) {
        std::optional<wxPoint> shownAt;
        if (display::yieldUntil([&] { return (shownAt = display::framedAt(title)) == at; }, display::kDesktopPatience))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "framed at " << (shownAt ? wxString::Format("%d,%d", shownAt->x, shownAt->y) : wxString("nowhere"));
    }

    // Waits until the desktop shows the log window beside the main window,
    // both where the window manager has framed them (give or take the few
    // pixels a window manager may shift a window by).
    static ::testing::AssertionResult logWindowShownBeside(MainFrame& frame, wxDialog& log) {
        const wxRect area = wxDisplay(0u).GetClientArea();
        std::optional<wxRect> frameAt, logAt;
        wxPoint beside;
        const bool placed = display::yieldUntil(
            [&] {
                frameAt = display::framedRect(frame);
                logAt = display::framedRect(log);
                if (!frameAt || !logAt) return false;
                beside = logWindowPosition(*frameAt, logAt->GetSize(), area);
                return std::abs(logAt->x - beside.x) <= 10 && std::abs(logAt->y - beside.y) <= 10;
            },
            display::kDesktopPatience);
        if (placed) return ::testing::AssertionSuccess();
        const auto shown = [](const std::optional<wxRect>& r) {
            return r ? wxString::Format("%d,%d %dx%d", r->x, r->y, r->width, r->height) : wxString("not framed");
        };
        return ::testing::AssertionFailure() << "the log window at " << shown(logAt) << " instead of " << beside.x
                                             << "," << beside.y << " beside the main window at " << shown(frameAt);
    }

    display::WindowManager wm;
};

TEST_F(DesktopTest, FirstStartOfTheProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "the client's driver lock is root's";
    sim::SimulatedServer sim;
    sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(0x10001, 0x10c4, 0xea60);
    device.product = "CP2102 USB to UART Bridge Controller";
    sim.addDevice(device);
    sim::SimulatedServer::Device disk = sim::SimulatedServer::Device::make(0x10002, 0x0781, 0x5567);
    disk.product = "Flash Disk";
    disk.interfaceClass = 8;
    sim.addDevice(disk);
    ASSERT_TRUE(sim.start());

    const std::string root = dir.file("root");
    programrun::layOutVhciSysfs(root);
    const std::string config = dir.file("first.ini");
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << sim.port() << "\n";
    const std::string errors = dir.file("stderr.txt");
    const pid_t client = programrun::startProgram({ORVCLIENT_BINARY, "-c", config}, root, "", errors);
    ASSERT_GT(client, 0);

    // LIST is answered on the window's thread after the records before it,
    // so once it names the device, the tree holds it.
    const std::string listed = dir.file("list.txt");
    ASSERT_TRUE(display::yieldUntil(
        [&] {
            programrun::runAndWait({ORVCLIENT_BINARY, "-t", "LIST"}, root, listed);
            return readAll(listed).find("Flash Disk") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << readAll(listed) << readAll(errors);
    // The size of the first start is in the file at once, not with some later write.
    EXPECT_TRUE(display::yieldUntil([&] { return readAll(config).find("MainFrameWidth=") != std::string::npos; }))
        << readAll(config);
    const std::string shot = display::saveScreenshot(nullptr, "first-start");
    EXPECT_FALSE(shot.empty());
    std::printf("first start of the program on a desktop: %s\n", shot.c_str());

    EXPECT_EQ(programrun::runAndWait({ORVCLIENT_BINARY, "-t", "EXIT"}, root), 0);
    EXPECT_EQ(programrun::waitForProgram(client), 0);
    const std::string stderrText = readAll(errors);
    EXPECT_EQ(stderrText.find("CRITICAL"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("WARNING"), std::string::npos) << stderrText;
    sim.stop();
}

// The program started again with the size and place it saved: the window
// manager takes the window as the toolkit maps it, and the window stays
// where and as big as it was.
TEST_F(DesktopTest, TheProgramStartedAgainKeepsItsPlaceAndSize) {
    if (::geteuid() != 0) GTEST_SKIP() << "the client's driver lock is root's";
    const std::string root = dir.file("root");
    programrun::layOutVhciSysfs(root);
    const std::string config = dir.file("again.ini");
    std::ofstream(config) << "[General]\nAutoFind=0\nMainFrameWidth=602\nMainFrameHeight=425\nMainFrameX=300\n"
                             "MainFrameY=200\n";
    const std::string errors = dir.file("stderr.txt");
    const pid_t client = programrun::startProgram({ORVCLIENT_BINARY, "-c", config}, root, "", errors);
    ASSERT_GT(client, 0);
    // The inside of the frame: the frame's size less the decorations the
    // toolkit allows for (a border, the title bar).
    std::optional<display::ScreenRect> rect;
    const auto placed = [&] {
        display::syncWindowManager();
        rect = display::foreignWindowRect("Orvane Client");
        return rect && rect->x >= 300 && rect->x <= 310 && rect->y >= 200 && rect->y <= 240 && rect->width == 600 &&
               rect->height == 400;
    };
    const auto shown = [&] {
        return rect ? wxString::Format("%d,%d %dx%d", rect->x, rect->y, rect->width, rect->height) : wxString("none");
    };
    EXPECT_TRUE(display::yieldUntil(placed, std::chrono::seconds(20))) << shown() << readAll(errors);
    // Still so once the window manager has answered all the program asked.
    EXPECT_TRUE(placed()) << shown();
    const std::string shot = display::saveScreenshot(nullptr, "started-again");
    std::printf("the program started again at its saved place: %s\n", shot.c_str());

    EXPECT_EQ(programrun::runAndWait({ORVCLIENT_BINARY, "-t", "EXIT"}, root), 0);
    EXPECT_EQ(programrun::waitForProgram(client), 0);
    const std::string saved = readAll(config);
    EXPECT_NE(saved.find("MainFrameX=300\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MainFrameY=200\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MainFrameWidth=602"), std::string::npos) << saved;
}

TEST_F(DesktopTest, FirstStartIsPlacedByTheDesktopWithTheLogWindowBesideIt) {
    openWindow();
    gui->start();
    MainFrame* frame = gui->mainFrame();
    ASSERT_TRUE(display::waitUntilMapped(frame));
    const wxSize charSize(tree().GetCharWidth(), tree().GetCharHeight());
    const wxRect area = wxDisplay(0u).GetClientArea();
    // Mapped is not yet sized: on a loaded machine the toolkit's first
    // allocation can still be on its way.
    const wxSize expected = firstStartFrameSize(charSize, area);
    EXPECT_TRUE(display::yieldUntil([&] { return frame->GetSize() == expected; }, std::chrono::seconds(30)))
        << frame->GetSize().x << "x" << frame->GetSize().y << " instead of " << expected.x << "x" << expected.y;
    EXPECT_TRUE(display::yieldUntil([&] { return setting("/General/MainFrameWidth") != "<none>"; }));

    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, "The server at 10.0.0.9:7575 did not answer",
                                                  wxLogRecordInfo()));
    testbus::pump();
    CustomLogViewerController& log = *gui->logViewer();
    ASSERT_TRUE(display::waitUntilMapped(log.dialog));
    EXPECT_TRUE(logWindowShownBeside(*frame, *log.dialog));
    EXPECT_GT(frame->GetPosition().x + frame->GetPosition().y, 0) << "not in the corner";
}

// The window manager takes its time to place the main window at the first
// start, and a warning brings the log window up meanwhile: the log window
// still comes up beside the main window, where the desktop has put that.
TEST_F(DesktopTest, FirstStartOnASlowDesktopHasTheLogWindowBesideTheMainWindow) {
    // The toolkit has met the window manager's decorations before, on another
    // window of the program, so it shows the main window at once instead of
    // first asking the manager for them.
    auto* before = new wxFrame(nullptr, wxID_ANY, "Another window");
    before->Show();
    ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(*before).has_value(); }, display::kDesktopPatience));
    before->Destroy();
    display::settle();
    openWindow();
    // Held until the client has shown both windows: the main window is
    // shown but not yet placed when the log window takes its place.
    wm.pause();
    gui->start();
    wxLogRecordInfo now;
    now.timestamp = std::time(nullptr);
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, "The server at 10.0.0.9:7575 did not answer", now));
    testbus::pump();
    CustomLogViewerController& log = *gui->logViewer();
    EXPECT_TRUE(display::yieldUntil([&] { return gui->mainFrame()->IsShown() && log.dialog->IsShown(); }));
    display::settle();
    wm.resume();
    MainFrame* frame = gui->mainFrame();
    const wxSize expected =
        firstStartFrameSize(wxSize(tree().GetCharWidth(), tree().GetCharHeight()), wxDisplay(0u).GetClientArea());
    EXPECT_TRUE(display::yieldUntil([&] { return frame->GetSize() == expected; }, display::kDesktopPatience))
        << frame->GetSize().x << "x" << frame->GetSize().y << " instead of " << expected.x << "x" << expected.y;
    EXPECT_TRUE(logWindowShownBeside(*frame, *log.dialog));
    std::printf("first start on a slow desktop: %s\n", display::saveScreenshot(nullptr, "first-start-slow-desktop").c_str());
}

TEST_F(DesktopTest, SavedPositionAndSizeAreKept) {
    ASSERT_TRUE(startSavedAt300By200());
    // Where and how big the display server shows the tree, not what the
    // toolkit believes of the frame; then, once the window manager has
    // handled all that was asked of it, still so (the window could shrink
    // to the toolkit's least size at its last answer).
    const auto placed = [&](wxRect& rect) {
        display::settle();
        display::syncWindowManager();
        display::settle();
        rect = wxRect(tree().GetScreenPosition(), tree().GetSize());
        return rect.x >= 300 && rect.x <= 310 && rect.y >= 200 && rect.y <= 240 && rect.width >= 500 &&
               rect.height >= 250;
    };
    wxRect rect;
    const auto shown = [&] { return wxString::Format("%d,%d %dx%d", rect.x, rect.y, rect.width, rect.height); };
    EXPECT_TRUE(display::yieldUntil([&] { return placed(rect); })) << shown();
    EXPECT_TRUE(placed(rect)) << shown();
    EXPECT_EQ(gui->mainFrame()->GetSize(), wxSize(520, 330));
}

// A dialog the desktop takes away (any of the client's, closing) upsets how
// the toolkit follows the main window's later moves; the position saved as
// the client ends is still where the window is, not a title bar lower.
TEST_F(DesktopTest, TheSavedPositionIsWhereTheWindowIsAfterADialogClosed) {
    MainFrame* frame = startSavedAt300By200();
    ASSERT_TRUE(frame);
    const wxString title = frame->GetTitle();
    ASSERT_TRUE(framedSoonAt(title, wxPoint(300, 200)));

    {
        wxDialog dialog(frame, wxID_ANY, "Dialog", wxDefaultPosition, wxSize(300, 200));
        dialog.Show();
        ASSERT_TRUE(display::waitUntilMapped(&dialog));
        dialog.Hide();
        display::framedAt(title);
    }
    // The user moves the main window.
    frame->Move(wxPoint(340, 230));
    ASSERT_TRUE(framedSoonAt(title, wxPoint(340, 230)));
    gui->stop();
    EXPECT_EQ(setting("/General/MainFrameX") + "," + setting("/General/MainFrameY"), "340,230");
}

// The user closes the main window (the client goes on without it) and the
// client ends later: the position saved is where the window was, not a title
// bar higher. (The window manager puts a window it lets go of back on the
// screen where its frame was, without a frame.)
TEST_F(DesktopTest, TheSavedPositionIsWhereTheWindowWasWhenItWasClosed) {
    MainFrame* frame = startSavedAt300By200();
    ASSERT_TRUE(frame);
    const wxString title = frame->GetTitle();
    ASSERT_TRUE(framedSoonAt(title, wxPoint(300, 200)));
    ASSERT_TRUE(display::moveForeignWindow(title.utf8_string(), 340, 230));
    ASSERT_TRUE(framedSoonAt(title, wxPoint(340, 230)));
    ASSERT_TRUE(display::closeForeignWindow(title.utf8_string()));
    EXPECT_TRUE(display::yieldUntil([&] { return !frame->IsShown() && !display::framedRect(*frame); }, display::kDesktopPatience))
        << "the window manager still shows the closed main window";
    gui->stop();
    EXPECT_EQ(setting("/General/MainFrameX") + "," + setting("/General/MainFrameY"), "340,230");
}

// After a dialog has closed, the log window still comes up beside the main
// window where the desktop shows it (not a title bar lower), and still
// follows the main window as the user moves it.
TEST_F(DesktopTest, TheLogWindowIsBesideTheMainWindowAfterADialogClosed) {
    MainFrame* frame = startSavedAt300By200();
    ASSERT_TRUE(frame);
    // Where the window manager shows a window's frame, once it has done all
    // that was asked of it.
    const auto frameAt = [](const wxString& title) { return display::framedAt(title).value_or(wxDefaultPosition); };
    const wxString mainTitle = frame->GetTitle();
    wxPoint shownAt;
    const auto userMoves = [&](const wxPoint& to) {
        ASSERT_TRUE(display::moveForeignWindow(mainTitle.utf8_string(), to.x, to.y));
        ASSERT_TRUE(display::yieldUntil([&] { return (shownAt = frameAt(mainTitle)) == to; }, display::kDesktopPatience))
            << shownAt.x << "," << shownAt.y << " after a move to " << to.x << "," << to.y;
    };
    ASSERT_TRUE(display::yieldUntil([&] { return (shownAt = frameAt(mainTitle)) == wxPoint(300, 200); }, display::kDesktopPatience))
        << shownAt.x << "," << shownAt.y;

    const auto aDialogCloses = [&] {
        wxDialog dialog(frame, wxID_ANY, "Dialog", wxDefaultPosition, wxSize(300, 200));
        dialog.Show();
        ASSERT_TRUE(display::waitUntilMapped(&dialog));
        dialog.Hide();
        frameAt(mainTitle);
    };
    aDialogCloses();
    userMoves(wxPoint(340, 230));

    // A warning brings the log window up.
    bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, "The server at 10.0.0.9:7575 did not answer",
                                                  wxLogRecordInfo()));
    testbus::pump();
    CustomLogViewerController& log = *gui->logViewer();
    ASSERT_TRUE(display::waitUntilMapped(log.dialog));
    const wxRect area = wxDisplay(0u).GetClientArea();
    wxPoint logAt, beside;
    // Give or take the few pixels a window manager may shift a window by.
    const auto logBeside = [&](const wxPoint& mainAt) {
        return display::yieldUntil([&] {
            logAt = frameAt(log.dialog->GetTitle());
            beside = logWindowPosition(wxRect(mainAt, frame->GetSize()), log.dialog->GetSize(), area);
            return std::abs(logAt.x - beside.x) <= 5 && std::abs(logAt.y - beside.y) <= 5;
        }, display::kDesktopPatience);
    };
    EXPECT_TRUE(logBeside(wxPoint(340, 230)))
        << "the log window at " << logAt.x << "," << logAt.y << " instead of " << beside.x << "," << beside.y;

    // The log window goes with the main window, shown and hidden, dialogs
    // closing meanwhile.
    aDialogCloses();
    userMoves(wxPoint(400, 260));
    EXPECT_TRUE(logBeside(wxPoint(400, 260)))
        << "the log window at " << logAt.x << "," << logAt.y << " instead of " << beside.x << "," << beside.y;
    std::printf("the log window beside the main window: %s\n",
                display::saveScreenshot(nullptr, "log-window-beside-after-dialog").c_str());
    wxCommandEvent close(wxEVT_BUTTON, log.closeButton->GetId());
    close.SetEventObject(log.closeButton);
    log.closeButton->GetEventHandler()->ProcessEvent(close);
    frameAt(mainTitle);
    userMoves(wxPoint(360, 240));
    bus::post(EventId::ShowLogViewer);
    testbus::pump();
    ASSERT_TRUE(display::waitUntilMapped(log.dialog));
    EXPECT_TRUE(logBeside(wxPoint(360, 240)))
        << "the log window at " << logAt.x << "," << logAt.y << " instead of " << beside.x << "," << beside.y;

    // The user puts the log window elsewhere: it comes back there.
    aDialogCloses();
    const wxString logTitle = log.dialog->GetTitle();
    ASSERT_TRUE(display::moveForeignWindow(logTitle.utf8_string(), 900, 500));
    ASSERT_TRUE(display::yieldUntil([&] { return (logAt = frameAt(logTitle)) == wxPoint(900, 500); }, display::kDesktopPatience))
        << logAt.x << "," << logAt.y;
    log.closeButton->GetEventHandler()->ProcessEvent(close);
    frameAt(mainTitle);
    bus::post(EventId::ShowLogViewer);
    testbus::pump();
    ASSERT_TRUE(display::waitUntilMapped(log.dialog));
    EXPECT_TRUE(display::yieldUntil([&] { return (logAt = frameAt(logTitle)) == wxPoint(900, 500); }, display::kDesktopPatience))
        << "the log window came back at " << logAt.x << "," << logAt.y << ", not where the user left it";
}

TEST_F(DesktopTest, ContextMenuOverALongLabelIsNotCovered) {
    openWindow({{"/General/MainFrameX", "100"},
                {"/General/MainFrameY", "100"},
                {"/General/MainFrameWidth", "300"},
                {"/General/MainFrameHeight", "240"}});
    gui->start();
    post(server(1, "Lab server"));
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    display::yieldUntil([&] {
        display::settle();
        const wxPoint at = tree().GetScreenPosition();
        return at.x >= 100 && at.x <= 110 && at.y >= 100 && at.y <= 140;
    });
    // A device whose label is longer than the window is wide.
    post(usedElsewhere(device(1, 7, "CP2102 USB to UART Bridge Controller", 0), "Alice Example", "desk-7"));
    display::settle();

    // The pointer rests on the cut-off label, and the tree offers its full
    // text as a tool tip (as it does on hovering such a row).
    wxRect row;
    ASSERT_TRUE(tree().GetBoundingRect(node(1, 7), row, true));
    wxUIActionSimulator().MouseMove(tree().ClientToScreen(wxPoint(row.x + 40, row.y + row.height / 2)));
    display::settle();
    tree().SetToolTip(tree().GetItemText(node(1, 7)));
    ASSERT_NE(tree().GetToolTip(), nullptr);

    bool tipAtPopup = true;
    std::string shot;
    const auto defaultPopup = gui->popupMenu;
    gui->popupMenu = [&](wxMenu& menu) {
        tipAtPopup = tree().GetToolTip() != nullptr;
        // Runs inside the menu's own event loop.
        tree().CallAfter([&] {
            shot = display::saveScreenshot(nullptr, "menu-over-long-label");
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        defaultPopup(menu);
    };
    // The menu the right button opens there.
    gui->showTreeContextMenu(node(1, 7));
    ASSERT_TRUE(display::yieldUntil([&] { return !shot.empty(); }));
    EXPECT_FALSE(tipAtPopup) << "no tool tip over the menu";
    std::printf("device menu over a cut-off label: %s\n", shot.c_str());
}

}  // namespace
