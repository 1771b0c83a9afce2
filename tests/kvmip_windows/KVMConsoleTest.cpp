// A KVM console from end to end on the virtual display: the user chooses
// "View" on a video-capture adapter in the main window's tree; the test plays
// the server and the kernel (it reports the adapters used and their local
// devices: the fake capture back end's video device, and the adapter
// simulator's pseudo-terminal as the emulator adapter's serial port); the
// program's own viewer opens with the target's screen, and what is typed
// into it reaches the simulated adapter as keyboard reports. What the panel
// holds down goes up at the adapter when the pointer leaves.

#include <wx/uiaction.h>

#include <thread>

#include "AdapterSimulator.h"
#include "EventRecorder.h"
#include "FakeCapture.h"
#include "ForeignWindows.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMTreeFixture.h"
#include "KVMViewer.h"
#include "WindowServices.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kCapturePath = "/dev/video0 Orvane Video usb-vhci_hcd.0-2";
constexpr uint8_t kKeyboardFrame = 7, kAbsoluteMouseFrame = 5;

class KVMConsoleTest : public KVMTreeTest {
protected:
    void SetUp() override {
        // The program's controller and viewer; only the driver's port table
        // is a stand-in: every video device counts as attached.
        windowServices().createKVMController = [this](LocalApplication& app) -> std::unique_ptr<KVMController> {
            KVMIP::Seams seams;
            seams.openViewer = makeKVMViewer;
            seams.localPort = [](uint16_t, uint32_t) { return 3; };
            auto made = std::make_unique<KVMIP>(app, std::move(seams));
            kvm = made.get();
            return made;
        };
        previousCapture = captureContextFactory();
        fake.devices.push_back({kCapturePath, {{640, 360, capture::kMJPG, 30, 24}}});
        captureContextFactory() = fake.factory();
        display::movePointerTo(2, 2);
    }
    void TearDown() override {
        KVMTreeTest::TearDown();
        windowServices().createKVMController = nullptr;
        captureContextFactory() = previousCapture;
    }

    // The tree of a server with the two adapters of a target behind one hub,
    // "View" chosen on the capture adapter, and the server and kernel playing
    // along: the viewer, once the emulated device is ready on the target.
    KVMViewer* openConsole() {
        openWindow();
        gui->popupMenu = [this](wxMenu& menu) {
            wxMenuItem* view = menu.FindItem(wxXmlResource::GetXRCID("shareMenuItem"));
            EXPECT_EQ(view->GetItemLabelText(), "View");
            wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &menu);
            menu.ProcessEvent(close);
        };
        gui->start();
        post(server(1, "Rack server"));
        video = kvmDevice(1, 21, kvmProduct::VideoCapture, "KVM Video Capture", "", 50, 2);
        emulator = kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "KVM Emulator", "", 50, 1);
        show(video);
        show(emulator);
        testbus::pump();

        testbus::EventRecorder uses{EventId::UseDeviceRequest};
        tree().UnselectAll();
        tree().SelectItem(node(1, 21));
        tree().SetFocusedItem(node(1, 21));
        gui->showTreeContextMenu(node(1, 21));
        choose("shareMenuItem");  // "View"
        EXPECT_EQ(uses.payloads<QualifiedAddressPayload>(EventId::UseDeviceRequest).size(), 1u);

        // The server binds the capture adapter; the kernel shows its video device.
        show(usedByUs(video));
        bus::post<EventId::OsVideoDeviceBound>(OsDeviceBoundEventPayload(
            1, 21, ADAPTER_VENDOR_ID, kvmProduct::VideoCapture, "SER21", kCapturePath, "SRV1", 50, {}, 2, 0));
        testbus::pump();
        const auto asked = uses.payloads<QualifiedAddressPayload>(EventId::UseDeviceRequest);
        EXPECT_EQ(asked.size(), 2u) << "the emulator adapter behind the same hub is asked for";
        if (asked.size() == 2) {
            EXPECT_EQ(asked[1].address, 11u);
        }
        // ...and the emulator adapter, whose serial port is the simulator's.
        show(usedByUs(emulator));
        bus::post<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(
            1, 11, ADAPTER_VENDOR_ID, kvmProduct::EmulatorAdapter, "SER11", sim.slavePath(), "SRV1", 50, {}, 1, 0));
        testbus::pump();
        auto* viewer = dynamic_cast<KVMViewer*>(kvm->findViewer(1, 21));
        if (!viewer) return nullptr;
        EXPECT_TRUE(display::waitUntilMapped(viewer));
        // The adapter comes up, the target's emulated keyboard and mouse are
        // attached and configured.
        EXPECT_TRUE(display::yieldUntil([&] { return viewer->getLink().getEmulatorState() == 0x0F; }, 20s))
            << int(viewer->getLink().getEmulatorState());
        return viewer;
    }

    std::vector<std::vector<uint8_t>> frames(uint8_t id) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : sim.received())
            if (r.minId == id) out.push_back(r.payload);
        return out;
    }
    bool waitForFrame(uint8_t id, const std::vector<uint8_t>& payload) {
        return display::yieldUntil(
            [&] {
                for (const auto& f : frames(id))
                    if (f == payload) return true;
                return false;
            },
            10s);
    }
    void mouse(KVMPanel& panel, wxEventType type, int x, int y) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.SetEventObject(&panel);
        panel.ProcessWindowEvent(event);
        testbus::pump();
    }

    AdapterSimulator sim{AdapterSimulator::Kind::Emulator};
    fakecapture::FakeCapture fake;
    KVMIP* kvm = nullptr;
    DeviceEvent video, emulator;

private:
    CaptureContextFactory previousCapture;
};

TEST_F(KVMConsoleTest, ViewingATargetFromTheTreeShowsItsScreenAndTakesItsKeys) {
    display::WindowManager manager;
    KVMViewer* viewer = openConsole();
    ASSERT_NE(viewer, nullptr);
    KVMPanel& panel = *viewer->getPanel();
    const uint64_t painted = panel.paintedFrameCount();
    ASSERT_TRUE(display::yieldUntil([&] { return panel.paintedFrameCount() >= painted + 3; }, 10s));

    // The user moves the pointer onto the screen and types "k".
    viewer->Raise();
    wxUIActionSimulator user;
    const wxRect screen = panel.GetScreenRect();
    user.MouseMove(screen.GetLeft() + screen.width / 2, screen.GetTop() + screen.height / 2);
    ASSERT_TRUE(display::yieldUntil([&] { return panel.isGrabbed(); })) << "the pointer took the input";
    panel.SetFocus();
    ASSERT_TRUE(display::yieldUntil([&] { return wxWindow::FindFocus() == &panel; }));
    user.Char('k');
    EXPECT_TRUE(waitForFrame(kKeyboardFrame, {0x01, 0, 0x0E, 0, 0, 0, 0, 0})) << "k down";
    EXPECT_TRUE(waitForFrame(kKeyboardFrame, {0x01, 0, 0, 0, 0, 0, 0, 0})) << "and up";
    std::printf("the console: %s\n", display::saveScreenshot(viewer, "kvm-console").c_str());
}

TEST_F(KVMConsoleTest, WhatIsHeldWhenThePointerLeavesGoesUpAtTheAdapter) {
    KVMViewer* viewer = openConsole();
    ASSERT_NE(viewer, nullptr);
    KVMPanel& panel = *viewer->getPanel();
    mouse(panel, wxEVT_ENTER_WINDOW, 100, 50);
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = 'A';
    down.m_uniChar = 'A';
    down.SetEventObject(&panel);
    panel.ProcessWindowEvent(down);
    mouse(panel, wxEVT_LEFT_DOWN, 100, 50);
    ASSERT_TRUE(waitForFrame(kKeyboardFrame, {0x01, 0, 0x04, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(display::yieldUntil([&] {
        const auto sent = frames(kAbsoluteMouseFrame);
        return !sent.empty() && sent.back()[1] == 0x01;
    })) << "the button went down";
    const std::size_t keyFrames = frames(kKeyboardFrame).size();

    mouse(panel, wxEVT_LEAVE_WINDOW, 2000, 50);
    EXPECT_TRUE(display::yieldUntil([&] { return frames(kKeyboardFrame).size() > keyFrames; }));
    EXPECT_EQ(frames(kKeyboardFrame).back(), (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0})) << "every key up";
    EXPECT_TRUE(display::yieldUntil([&] { return frames(kAbsoluteMouseFrame).back()[1] == 0x00; }))
        << "the button up";
    const auto last = frames(kAbsoluteMouseFrame).back();
    const auto before = frames(kAbsoluteMouseFrame)[frames(kAbsoluteMouseFrame).size() - 2];
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 2, last.begin() + 6),
              std::vector<uint8_t>(before.begin() + 2, before.begin() + 6))
        << "where the pointer was";
}

}  // namespace
