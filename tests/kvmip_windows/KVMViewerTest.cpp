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
#include <wx/regex.h>
#include <wx/uiaction.h>

#include "EventRecorder.h"
#include "ForeignWindows.h"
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

// The fallback text tells a key that was never written from one that holds a value; the resize
// test relies on this to show that FrameX is not stored before the close.
wxString setting(LocalApplication& app, const wxString& key) { return stored::text(app, key, "<none>"); }

TEST_F(KVMViewerTest, AFirstViewerIsCentredAtItsDefaultSizeAndShowsTheVideo) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetSize(), wxSize(800, 600));
    // The centres are compared, not the corners. Half the display's size is its centre only
    // because display 0 is taken to start at 0,0, and the halves are rounded down, so 2 pixels of
    // slack are allowed.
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
    // The menu is built on request and belongs to the caller. Its ticks show the state at the
    // moment it was made, so a test that changes something must ask for a new one.
    const std::unique_ptr<wxMenu> menu = viewer->makeOptionsMenu();
    EXPECT_TRUE(menu->FindItem(command::AudioOff)->IsChecked()) << "audio off";
    EXPECT_FALSE(menu->FindItem(command::AspectRatio)->IsChecked());
}


TEST_F(KVMViewerTest, ASavedPlaceOnTheScreenIsTakenAnyOtherCentres) {
    // A negative x in `expected` is the mark for a centred window, and the loop looks at x alone,
    // so a row cannot expect a real place left of the display.
    struct Case {
        const char* x;
        const char* y;
        wxPoint expected;  // (-1, -1): centred
    } cases[] = {
        {"100", "120", wxPoint(100, 120)},
        {"0", "300", wxPoint(-1, -1)},     // 0 on one axis always centres
        {"300", "-5", wxPoint(-1, -1)},
        {"5000", "100", wxPoint(-1, -1)},  // on no display
    };
    startWithViewers();
    const wxRect display = wxDisplay(0u).GetGeometry();
    for (const Case& c : cases) {
        // All four values are written again for each row, because a closing viewer stores its own
        // place under the same keys and would otherwise overwrite what the next row is meant to
        // read.
        stored::set(*application, "/KVM/FrameX.CAP0001", c.x);
        stored::set(*application, "/KVM/FrameY.CAP0001", c.y);
        stored::set(*application, "/KVM/FrameWidth.CAP0001", "700");
        stored::set(*application, "/KVM/FrameHeight.CAP0001", "500");
        wxWeakRef<KVMViewer> viewer(openViewer());
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->GetSize(), wxSize(700, 500)) << c.x << "," << c.y;
        // The centre is worked out from the saved size, not the default one: on a display of 1280
        // by 1024 the 700 by 500 window would be expected at 290,262.
        const wxPoint expected = c.expected.x >= 0 ? c.expected : wxPoint((display.width - 700) / 2, (display.height - 500) / 2);
        EXPECT_EQ(viewer->GetPosition(), expected) << c.x << "," << c.y;
        viewer->Close(true);
        // The toolkit puts off the destruction of a closed frame until it is idle, and the weak
        // reference turns null when that has happened. Without the wait the next row could meet
        // the old window, since a target has one viewer at a time.
        ASSERT_TRUE(display::yieldUntil([&] { return !viewer; }));
    }
}

TEST_F(KVMViewerTest, ResizingIsKeptAtOnceAPlaceWhenTheWindowCloses) {
    wxWeakRef<KVMViewer> viewer(openViewer(emulatorRecord()));
    ASSERT_TRUE(viewer);
    viewer->SetSize(900, 650);
    // The size event has to reach the viewer before the settings are read, so the loop is given a
    // turn here and again after the move.
    display::yield();
    EXPECT_EQ(setting(*application, "/KVM/FrameWidth.CAP0001"), "900");
    EXPECT_EQ(setting(*application, "/KVM/FrameHeight.CAP0001"), "650");
    viewer->Move(150, 160);
    display::yield();
    EXPECT_EQ(setting(*application, "/KVM/FrameX.CAP0001"), "<none>") << "not before the close";

    // Opening the viewer has posted events of its own. They are dropped here, so that what stops()
    // finds afterwards comes from the close.
    events.clear();
    viewer->Close(true);
    testbus::pump();
    EXPECT_EQ(setting(*application, "/KVM/FrameX.CAP0001"), "150");
    EXPECT_EQ(setting(*application, "/KVM/FrameY.CAP0001"), "160");
    // Each pair is an address and then a connection: the emulator adapter at 11 goes first, the
    // capture device at 21 after it.
    EXPECT_EQ(stops(), (std::vector<QualifiedAddressPayload>{{11, 1}, {21, 1}})) << "its adapters go";
    EXPECT_TRUE(display::yieldUntil([&] { return !viewer; }));
}

// On a desktop the viewer opens where it was kept, with the main window shown
// or put away, and, after a dialog has closed (which upsets how the toolkit
// follows a window's moves), the place kept when it closes is where the user
// left its frame, not a title and tool bar lower.
TEST_F(KVMViewerTest, ItOpensWhereItWasKeptAndKeepsWhereTheUserLeftIt) {
    // Declared before the main window and so destroyed after it: the window manager is still
    // running when the test's own frame goes.
    display::WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox could not be started (packages.txt lists it)";
    // Where the window manager shows a window's frame, once it has done all
    // that was asked of it.
    const auto frameAt = [](const wxString& title) { return display::framedAt(title).value_or(wxDefaultPosition); };
    // As in the program, the main window was on the desktop before any viewer.
    wxFrame mainWindow(nullptr, wxID_ANY, "Main window", wxDefaultPosition, wxSize(300, 200));
    mainWindow.Show();
    ASSERT_TRUE(display::yieldUntil([&] { return display::framedAt("Main window").has_value(); }, display::kDesktopPatience))
        << "the window manager frames it";
    stored::set(*application, "/KVM/FrameWidth.CAP0001", "700");
    stored::set(*application, "/KVM/FrameHeight.CAP0001", "500");
    // Where the next viewer has to appear. It starts as the place stored by hand below and then
    // follows each drag.
    wxPoint saved(100, 120);
    stored::set(*application, "/KVM/FrameX.CAP0001", "100");
    stored::set(*application, "/KVM/FrameY.CAP0001", "120");
    // Counts the drags over both rounds of the outer loop, so that no two openings share a place
    // and a viewer that ignored the newest one would be noticed.
    int move = 0;
    for (const bool mainShown : {true, false}) {
        // The user may have closed the main window: it waits hidden.
        mainWindow.Show(mainShown);
        // The result is not used. The call is made for its wait, so that the window manager has
        // finished showing or hiding the main window before the viewer opens.
        frameAt("Main window");
        // Opening twice matters: the second viewer starts from a place that a closing viewer wrote
        // itself, not from the values the test stored.
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(wxString::Format("main window %s, kept at %d,%d", mainShown ? "shown" : "hidden", saved.x,
                                          saved.y)
                             .ToStdString());
            wxWeakRef<KVMViewer> viewer(openViewer());
            ASSERT_TRUE(viewer);
            const wxString title = viewer->GetTitle();
            wxPoint at;
            // The condition also stores the last place seen in `at`, so that a failure prints
            // where the frame really ended up. The later wait for the drag does the same.
            EXPECT_TRUE(display::yieldUntil([&] { return (at = frameAt(title)) == saved; }, display::kDesktopPatience)) << at.x << "," << at.y;
            // Its tool bar is shown by then.
            EXPECT_TRUE(display::yieldUntil([&] { return viewer->GetToolBar() && viewer->GetToolBar()->IsShown(); }));
            {
                // Shown without a modal loop, so the test goes on while it is open. It is hidden
                // before the block ends and destroys it, and the frameAt call then waits for the
                // window manager to catch up.
                wxDialog dialog(viewer, wxID_ANY, "Dialog", wxDefaultPosition, wxSize(300, 200));
                dialog.Show();
                ASSERT_TRUE(display::waitUntilMapped(&dialog));
                dialog.Hide();
                frameAt(title);
            }
            // The user drags the viewer elsewhere.
            ++move;
            // The first drag goes to 340,230 and the fourth to 460,320, each different from the
            // 100,120 the test began with.
            const wxPoint to(300 + 40 * move, 200 + 30 * move);
            // The window is found by its title and moved from outside, not with the toolkit's
            // Move, so the viewer has to learn of its new place as it would when a user drags it.
            ASSERT_TRUE(display::moveForeignWindow(title.utf8_string(), to.x, to.y));
            ASSERT_TRUE(display::yieldUntil([&] { return (at = frameAt(title)) == to; }, display::kDesktopPatience)) << at.x << "," << at.y;
            viewer->Close(true);
            testbus::pump();
            // Both coordinates are compared as one text, so that a place kept too low by the
            // height of the title and tool bars shows in a single message.
            EXPECT_EQ(setting(*application, "/KVM/FrameX.CAP0001") + "," +
                          setting(*application, "/KVM/FrameY.CAP0001"),
                      wxString::Format("%d,%d", to.x, to.y));
            ASSERT_TRUE(display::yieldUntil([&] { return !viewer; }));
            // Nothing is stored by hand for the next round: it reads what this viewer kept, also
            // when the main window goes from shown to hidden.
            saved = to;
        }
    }
}

// The ids of the events of interest in the order they were posted.
struct PostingOrder {
    // Listening begins with construction, so the object has to be made after the events that are
    // not wanted have been pumped through.
    PostingOrder() {
        for (EventId id : {EventId::KeyboardReport, EventId::StopUsingDeviceRequest})
            bindings.bind(id, &PostingOrder::handle, this);
    }
    void handle(wxThreadEvent& event) {
        // Skipping lets the program's own handlers receive the event too; without it the recorder
        // could swallow the requests it is only meant to watch.
        event.Skip();
        ids.push_back(static_cast<EventId>(event.GetId()));
        // Events that carry another payload give null here, so a stop request adds an id but no
        // report, and the two lists can differ in length.
        if (auto report = bus::payloadIf<KVMIPEmulatorRequestPayload>(event)) reports.push_back(report->request);
    }
    std::vector<EventId> ids;
    std::vector<std::array<uint8_t, 20>> reports;
    // Declared last so that it is destroyed first, while the two vectors that the handler fills
    // still exist.
    bus::Bindings bindings;
};

TEST_F(KVMViewerTest, ClosingLetsGoOfWhatIsHeldBeforeTheAdaptersAreReleased) {
    display::movePointerTo(2, 2);  // the real pointer away from the window
    KVMViewer* viewer = openViewer(emulatorRecord());
    ASSERT_NE(viewer, nullptr);
    emulatorState(15);
    KVMPanel& panel = *viewer->getPanel();
    panel.grabInput();
    // A key press made by hand, with no key-up after it, so that the letter is still held when the
    // window closes. Both code fields are filled, as the handler may read either.
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = 'A';
    down.m_uniChar = 'A';
    down.SetEventObject(&panel);
    panel.ProcessWindowEvent(down);
    // The press sends a report as well. It must be through before the recorder below exists, or it
    // would be counted among the events of the close.
    testbus::pump();  // the key's own report
    PostingOrder order;
    viewer->Close(true);
    testbus::pump();
    // Only the order is checked here, and it is the point of the test: a report sent after the
    // first stop request would come too late for the adapter to let the key go.
    EXPECT_EQ(order.ids, (std::vector<EventId>{EventId::KeyboardReport, EventId::StopUsingDeviceRequest,
                                               EventId::StopUsingDeviceRequest}))
        << "every key up while the emulator adapter is still there";
    ASSERT_EQ(order.reports.size(), 1u);
    EXPECT_EQ(order.reports[0], (std::array<uint8_t, 20>{}));
}

TEST_F(KVMViewerTest, ASecondOpeningOfTheSameTargetHandsTheOpenWindowTheEmulator) {
    KVMViewer* viewer = openViewer(emulatorRecord(11));
    ASSERT_NE(viewer, nullptr);
    // The video device is the same and only the emulator adapter differs, 12 in place of 11, so
    // the controller must find the open window and not make a second one.
    controller->openViewer(videoOf(captureDevice()), OsDeviceBoundEventPayload(), emulatorRecord(12));
    // findViewer takes the connection first and the address second, the reverse of the address and
    // connection in QualifiedAddressPayload.
    EXPECT_EQ(controller->findViewer(1, 21), viewer);
    // The address is held by the window and by its link. Both have to change, or the title and
    // menu would follow one adapter and the input another.
    EXPECT_EQ(viewer->emulatorAdapter.address, 12u);
    EXPECT_EQ(viewer->getLink().emulatorKey().address, 12u);
    EXPECT_EQ(viewer->emulatorSerial, "EMU12");
    // Opened again without an emulator adapter: the window keeps its own.
    controller->openViewer(videoOf(captureDevice()), OsDeviceBoundEventPayload(), OsDeviceBoundEventPayload());
    EXPECT_EQ(viewer->emulatorAdapter.address, 12u);
}

TEST_F(KVMViewerTest, AVideoDeviceThisClientHasNotAttachedGetsNoViewer) {
    KVMIP::Seams seams;
    // Port 0 for every device stands for a video device that is not attached to this computer.
    seams.localPort = [](uint16_t, uint32_t) { return 0; };
    // The seam still leads to the real KVMViewer::open, so a viewer could be made if the missing
    // port did not prevent it.
    seams.openViewer = [](KVMIP& c, const OsDeviceBoundEventPayload& v, const OsDeviceBoundEventPayload& s,
                          const OsDeviceBoundEventPayload& e, int port) -> KVMViewerBase* {
        return KVMViewer::open(c, c.getApplication(), port, v, s, e);
    };
    start(std::move(seams));
    EXPECT_EQ(openViewer(), nullptr);
}

TEST_F(KVMViewerTest, TheOptionsMenuShowsTheTargetsStateAndItsCommandsPostTheirEvents) {
    // Stored before the viewer opens, so that its first menu already finds the setting.
    stored::set(*application, "/KVM/MouseAlwaysRelative", "1");
    DeviceEvent atx = usedByUs(record(1, 31, kvmProduct::ATXAdapter, "Rack 1"));
    know(atx);
    KVMViewer* viewer = openViewer(emulatorRecord());
    ASSERT_NE(viewer, nullptr);
    // The adapter has the same nickname as the capture device, and the viewer takes it as its own
    // on that ground. The table below needs this, as its three button rows expect address 31.
    bus::post<EventId::ATXDeviceInfo>(local(atx));
    testbus::pump();
    ASSERT_EQ(viewer->atxAdapter.address, 31u) << "the ATX adapter named as the target";

    std::unique_ptr<wxMenu> menu = viewer->makeOptionsMenu();
    const auto label = [&](int id) { return menu->FindItem(id)->GetItemLabelText(); };
    EXPECT_EQ(label(command::Settings), "Resolution...");
    EXPECT_EQ(label(command::CtrlAltDel), "Send Ctrl-Alt-Del");
    EXPECT_EQ(label(command::MouseModeMenu), "Mouse Mode");
    EXPECT_EQ(label(command::PressPowerLong), "Long Press Power Button");
    // The setting disables both mouse items but does not move the tick, which stays on the
    // absolute mode.
    EXPECT_TRUE(menu->FindItem(command::AbsoluteMouse)->IsChecked());
    EXPECT_FALSE(menu->FindItem(command::AbsoluteMouse)->IsEnabled()) << "the mouse is always relative";
    EXPECT_FALSE(menu->FindItem(command::RelativeMouse)->IsEnabled());
    EXPECT_TRUE(menu->FindItem(command::AudioOff)->IsChecked());

    // The address shows which device a command is for: 11 is the emulator adapter, 31 the ATX
    // adapter and 21 the capture device. The order of the rows counts, because a toggle depends on
    // the one before: the first AspectRatio row locks and the second unlocks, while Statistics
    // posts the same event both times.
    struct Case {
        int id;
        EventId posts;
        uint32_t address;
    } cases[] = {
        {command::AbsoluteMouse, EventId::SetAbsoluteMouse, 11}, {command::RelativeMouse, EventId::SetRelativeMouse, 11},
        {command::CtrlAltDel, EventId::SendCtrlAltDel, 11},      {command::Jiggle, EventId::ToggleJiggle, 11},
        {command::PressReset, EventId::PressReset, 31},          {command::PressPowerShort, EventId::PressPowerShort, 31},
        {command::PressPowerLong, EventId::PressPowerLong, 31},  {command::AlwaysOnTop, EventId::ToggleAlwaysOnTop, 21},
        {command::AspectRatio, EventId::LockAspectRatio, 21},    {command::AspectRatio, EventId::UnlockAspectRatio, 21},
        {command::Statistics, EventId::ShowKvmStatistics, 21},   {command::Statistics, EventId::ShowKvmStatistics, 21},
    };
    // One recorder for all: a receiver unbound between two events would leave
    // the bus's handler table changing under the window events a handler causes.
    testbus::EventRecorder posted{EventId::SetAbsoluteMouse, EventId::SetRelativeMouse, EventId::SendCtrlAltDel,
                                  EventId::ToggleJiggle,     EventId::PressReset,       EventId::PressPowerShort,
                                  EventId::PressPowerLong,   EventId::ToggleAlwaysOnTop, EventId::LockAspectRatio,
                                  EventId::UnlockAspectRatio, EventId::ShowKvmStatistics, EventId::ShowKvmSettings,
                                  EventId::TakeScreenshot};
    for (const Case& c : cases) {
        posted.clear();
        // The command is given to the viewer directly, so the two mouse rows post their events
        // although their menu items are disabled.
        command(*viewer, c.id);
        const auto keys = posted.payloads<QualifiedAddressPayload>(c.posts);
        // Exactly one event is asked for, so a command that posted twice fails here before its
        // payload is read.
        ASSERT_EQ(keys.size(), 1u) << c.id;
        EXPECT_EQ(keys[0], QualifiedAddressPayload(c.address, 1)) << c.id;
    }
    posted.clear();
    // The settings and screenshot events belong to no row of the table; they are recorded for this
    // check alone, to show that an unknown id does not fall through to either command.
    command(*viewer, 10103);  // no such command
    EXPECT_EQ(posted.count(EventId::ShowKvmSettings) + posted.count(EventId::TakeScreenshot), 0u);
}

TEST_F(KVMViewerTest, LockingTheAspectRatioKeepsTheVideosShape) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    command(*viewer, command::AspectRatio);
    EXPECT_TRUE(viewer->isAspectLocked());
    // This key names the server as well as the capture device, unlike the frame's size and place,
    // which are kept by the device's serial alone.
    EXPECT_EQ(setting(*application, "/KVM/LockAspectRatio.SRV1.CAP0001"), "1");
    EXPECT_TRUE(viewer->makeOptionsMenu()->FindItem(command::AspectRatio)->IsChecked());
    const wxSize client = viewer->GetClientSize();
    wxRect panel = viewer->getPanel()->GetRect();
    // The height is scaled to 360 and the width must then be near 640. A panel of 800 by 450 gives
    // exactly 640, and one row too many, 451, gives about 638.6, so the slack of 4 covers
    // whole-pixel rounding.
    EXPECT_NEAR(panel.width * 360.0 / panel.height, 640.0, 4.0) << panel.width << "x" << panel.height;
    EXPECT_TRUE(panel.width == client.x || panel.height == client.y) << "as large as fits";
    EXPECT_NEAR(panel.x + panel.width / 2, client.x / 2, 1) << "centred";
    EXPECT_NEAR(panel.y + panel.height / 2, client.y / 2, 1);
    // Now the width is the limit: a panel 600 wide should be about 337 high, with the rest of the
    // window left empty.
    viewer->SetSize(600, 800);  // a tall window: the video keeps its shape
    display::yield();
    panel = viewer->getPanel()->GetRect();
    EXPECT_NEAR(panel.width * 360.0 / panel.height, 640.0, 4.0) << panel.width << "x" << panel.height;

    command(*viewer, command::AspectRatio);
    EXPECT_FALSE(viewer->isAspectLocked());
    EXPECT_EQ(setting(*application, "/KVM/LockAspectRatio.SRV1.CAP0001"), "0");
    EXPECT_EQ(viewer->getPanel()->GetSize(), viewer->GetClientSize()) << "filling the window again";

    // Saved locked: the next window keeps the video's shape from the start.
    stored::set(*application, "/KVM/LockAspectRatio.SRV1.CAP0001", "1");
    // `viewer` is a plain pointer and dangles once the frame is destroyed. The weak reference is
    // what may be asked whether it has gone.
    wxWeakRef<KVMViewer> first(viewer);
    viewer->Close(true);
    ASSERT_TRUE(display::yieldUntil([&] { return !first; }));
    viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isAspectLocked());
    panel = viewer->getPanel()->GetRect();
    EXPECT_NEAR(panel.width * 360.0 / panel.height, 640.0, 4.0) << panel.width << "x" << panel.height;
}

TEST_F(KVMViewerTest, StayOnTopFlipsTheWindowsStyle) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    command(*viewer, command::AlwaysOnTop);
    EXPECT_TRUE(viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    // The menu is made after the command, so its tick shows the new state.
    EXPECT_TRUE(viewer->makeOptionsMenu()->FindItem(command::AlwaysOnTop)->IsChecked());
    command(*viewer, command::AlwaysOnTop);
    EXPECT_FALSE(viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP);
}

TEST_F(KVMViewerTest, TheTitleSaysTheNameTheReleaseHintAndTheEmulatorsState) {
    // This setting decides the wording of the release hint checked below, which names
    // CTRL+ALT+WIN.
    stored::set(*application, "/KVM/RelativeHotKeysWithWindows", "1");
    KVMViewer* viewer = openViewer(emulatorRecord());
    ASSERT_NE(viewer, nullptr);
    // Posted events take effect when the bus is pumped. Pumping inside the lambda means that no
    // check can read the title from before its event.
    const auto title = [&] {
        testbus::pump();
        return viewer->GetTitle().utf8_string();
    };
    EXPECT_EQ(title(), "Rack 1");
    emulatorState(31);
    EXPECT_EQ(title(), "Rack 1 Sleeping (move the mouse to wake up...)");
    // The hint needs the relative mode and grabbed input together. It goes between the name and
    // the emulator's state, and each part comes and goes without disturbing the other.
    bus::post<EventId::MouseModeReply>(KVMIPEmulatorMouseModePayload(1, 11, 1));
    bus::post<EventId::InputGrabbed>(QualifiedAddressPayload(11, 1));
    EXPECT_EQ(title(), "Rack 1(Relative mouse - CTRL+ALT+WIN to release) Sleeping (move the mouse to wake up...)");
    emulatorState(15);
    EXPECT_EQ(title(), "Rack 1(Relative mouse - CTRL+ALT+WIN to release)");
    bus::post<EventId::InputReleased>(QualifiedAddressPayload(11, 1));
    EXPECT_EQ(title(), "Rack 1");
    emulatorState(64);
    EXPECT_EQ(title(), "Rack 1 Lost contact with the Orvane Emulator...");
    // The server renames the capture device.
    bus::post<EventId::DeviceChanged>(captureDevice("Lab"));
    EXPECT_EQ(title(), "Lab Lost contact with the Orvane Emulator...");
}

TEST_F(KVMViewerTest, AScreenshotIsSavedWhereTheUserChose) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    // Waits for painted frames, so that the panel has video to save.
    ASSERT_TRUE(paintsMore(*viewer, 2));
    testbus::EventRecorder saves{EventId::SaveScreenshot};
    // No answer has been set for the picker yet, which counts as a cancel: the user is asked, but
    // no save request may follow.
    command(*viewer, command::Screenshot);  // cancelled
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(saves.count(EventId::SaveScreenshot), 0u);
    // This refers into the list of picks. The second screenshot adds to that list and may move it,
    // so everything is read from here before that command.
    const Pick& asked = picked[0];
    EXPECT_EQ(asked.parent, viewer);
    EXPECT_EQ(asked.message, "Save Screenshot");
    EXPECT_EQ(asked.wildcard, "PNG files (*.png)|*.png");
    EXPECT_EQ(asked.style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    const wxFileName offered(asked.defaultFile);
    EXPECT_EQ(offered.GetPath(), wxStandardPaths::Get().GetDocumentsDir());
    // Six groups of two digits, as in 01_02_03_04_05_06.png. The digits themselves differ from run
    // to run, so only the shape is checked.
    EXPECT_TRUE(wxRegEx("^[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}\\.png$").Matches(offered.GetFullName()))
        << offered.GetFullName();

    TempDir dir{"orv-shot"};
    pickerAnswer = dir.file("target.png");
    command(*viewer, command::Screenshot);
    // The recorder was not cleared, but the cancelled attempt left nothing in it, so the one
    // request found is the second command's.
    const auto asks = saves.payloads<KVMIPTakeScreenshotEventPayload>(EventId::SaveScreenshot);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].fileName, pickerAnswer);
    EXPECT_EQ(asks[0].address, 21u);
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(pickerAnswer, wxBITMAP_TYPE_PNG)) << "the panel wrote it";
    // The picture has the size of the panel as shown in the window, not that of the video frames.
    EXPECT_EQ(saved.GetSize(), viewer->getPanel()->GetSize());
}

TEST_F(KVMViewerTest, RenamingOffersTheNicknameOrAnUnnamedTargetName) {
    KVMViewer* viewer = openViewer(OsDeviceBoundEventPayload(), OsDeviceBoundEventPayload(), captureDevice(""));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetTitle(), "KVM Video Capture") << "no nickname: the product text";
    testbus::EventRecorder prompts{EventId::DisplayNicknameChangeDialog};
    command(*viewer, command::Rename);
    // The nickname becomes known while the window is open. The second prompt must therefore look
    // it up when the command is given, not reuse what was found at opening.
    know(captureDevice("Rack 1"));
    command(*viewer, command::Rename);
    const auto asked = prompts.payloads<DisplayNicknameChangeDialogPayload>(EventId::DisplayNicknameChangeDialog);
    ASSERT_EQ(asked.size(), 2u);
    // The number in the made-up name is not fixed, so any digits are accepted.
    EXPECT_TRUE(wxRegEx("^unnamed_target_[0-9]+$").Matches(asked[0].currentNickname)) << asked[0].currentNickname;
    EXPECT_EQ(asked[0].prompt, "Please enter a nickname for this target");
    EXPECT_EQ(asked[0].address, 21u);
    EXPECT_EQ(asked[0].connectionId, 1u);
    EXPECT_EQ(asked[0].deviceSerial, "CAP0001");
    EXPECT_EQ(asked[0].idProduct, kvmProduct::VideoCapture);
    EXPECT_FALSE(asked[0].addressOnly);
    EXPECT_EQ(asked[0].parent, viewer);
    EXPECT_EQ(asked[1].currentNickname, "Rack 1");
}

TEST_F(KVMViewerTest, TheSettingsDialogAndTheStatisticsWindowOpenOverTheViewer) {
    KVMViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    wxWindow* parent = nullptr;
    // The driver has to be ready before the command: a modal dialog runs its own loop inside that
    // call, and the test gets no turn until the dialog has been closed.
    display::ModalDriver driver(display::ModalDriver::named("KVMSettingsDialog"),
                                [&](wxDialog& dialog) { parent = dialog.GetParent(); });
    command(*viewer, command::Settings);
    EXPECT_TRUE(driver.ran());
    EXPECT_EQ(parent, viewer);

    command(*viewer, command::Statistics);
    ASSERT_NE(viewer->getStatisticsWindow(), nullptr);
    EXPECT_EQ(viewer->getStatisticsWindow()->GetTitle(), "Rack 1 KVM Session Statistics");
    EXPECT_EQ(viewer->getStatisticsWindow()->GetParent(), viewer);
    command(*viewer, command::Statistics);
    EXPECT_EQ(viewer->getStatisticsWindow(), nullptr) << "the command closes it again";
    // Opened a third time so that a statistics window exists when the viewer closes; the second
    // command had closed the earlier one.
    command(*viewer, command::Statistics);
    wxWeakRef<wxWindow> statistics(viewer->getStatisticsWindow());
    viewer->Close(true);
    EXPECT_TRUE(display::yieldUntil([&] { return !statistics; })) << "it goes with the viewer";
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
    // Five equal readings in a row count as settled, and one that differs starts the count again.
    // The result is not checked: if the frame keeps moving, the pictures are still taken when the
    // wait runs out.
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
    // This is the rectangle of the whole tool bar. Its one tool sits at the left, so a point 30
    // pixels in and halfway down lands on the button.
    const wxRect button = tools->GetScreenRect();
    wxUIActionSimulator mouse;
    mouse.MouseMove(button.GetLeft() + 30, button.GetTop() + button.height / 2);
    display::yield();
    std::string path;
    // An open popup runs its own loop, so the code after the click may not go on until it closes.
    // The timer still fires there: it waits until the menu is mapped, takes the picture and then
    // closes the menu, which ends that loop.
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
    // The menu may reach past the frame's right edge, so 100 more pixels are taken, cut to the
    // screen because GetSubImage needs a rectangle inside the image. On a screen 1280 wide, a
    // frame 800 wide at x 600 would ask for 900 pixels and get 680.
    const wxRect part = wxRect(frame.GetPosition(), wxSize(frame.width + 100, frame.height))
                            .Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight()));
    const std::string picture = std::string(ORV_SCREENSHOT_DIR) + "/kvm-viewer-options.png";
    ASSERT_TRUE(screen.GetSubImage(part).SaveFile(picture, wxBITMAP_TYPE_PNG));
    std::printf("the viewer with its Options menu: %s\n", picture.c_str());
}

}  // namespace
}  // namespace kvmtest
