#pragma once
// Real KVM viewer windows on the virtual display, made by the KVM controller
// as the program makes them: the fake capture back end in place of V4L2
// (one 640 x 360 MJPEG device), every video device counted as attached by
// the driver, and the file picker answered by the test.

#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include "DesktopServices.h"
#include "EmbeddedFiles.h"
#include "FakeCapture.h"
#include "KVMFixture.h"
#include "KVMPanel.h"
#include "KVMPayloads.h"
#include "KVMViewer.h"
#include "Translation.h"

namespace kvmtest {

inline constexpr const char* kCapturePath = "/dev/video0 Orvane Video usb-vhci_hcd.0-2";

class KVMViewerTest : public KVMTest {
protected:
    void SetUp() override {
        KVMTest::SetUp();
        // What the main window does at its start: the toolkit's layout
        // handlers, and the main layout (the statistics window is in it).
        static const bool mainLayout = [] {
            wxXmlResource::Get()->InitAllHandlers();
            const wxString layout = translateText(getEmbeddedFile("UserInterface.xrc"), "EN-US");
            const wxScopedCharBuffer utf8 = layout.utf8_str();
            wxMemoryInputStream in(utf8.data(), utf8.length());
            auto* document = new wxXmlDocument(in);
            return document->IsOk() && wxXmlResource::Get()->LoadDocument(document, "UserInterface.xrc");
        }();
        ASSERT_TRUE(mainLayout);
        previousCapture = captureContextFactory();
        fake.devices.push_back({kCapturePath, {{640, 360, capture::kMJPG, 30, 24}}});
        captureContextFactory() = fake.factory();
        previousPicker = desktopServices().pickFile;
        desktopServices().pickFile = [this](wxWindow* parent, const wxString& message, const wxString& defaultFile,
                                            const wxString& wildcard, long style) {
            picked.push_back({parent, message, defaultFile, wildcard, style});
            return pickerAnswer;
        };
    }
    void TearDown() override {
        controller.reset();
        display::yield();
        captureContextFactory() = previousCapture;
        desktopServices().pickFile = previousPicker;
        KVMTest::TearDown();
    }

    // The controller with the program's viewer window.
    void startWithViewers() {
        KVMIP::Seams seams;
        seams.openViewer = [this](KVMIP& c, const OsDeviceBoundEventPayload& video,
                                  const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator,
                                  int port) -> KVMViewerBase* {
            return KVMViewer::open(c, c.getApplication(), port, video, sound, emulator, linkSeams);
        };
        start(std::move(seams));
    }

    // The server's capture device (serial CAP0001), known to the client core.
    DeviceEvent captureDevice(const wxString& nickname = "Rack 1") {
        DeviceEvent d = usedByUs(record(1, 21, kvmProduct::VideoCapture, nickname));
        d.deviceSerial = "CAP0001";
        d.product = "KVM Video Capture";
        return d;
    }
    OsDeviceBoundEventPayload videoOf(const DeviceEvent& d) { return local(d, d.deviceSerial, kCapturePath); }
    // An emulator adapter (no port of its own) and its local record.
    OsDeviceBoundEventPayload emulatorRecord(uint32_t address = 11) {
        DeviceEvent e = usedByUs(record(1, address, kvmProduct::EmulatorAdapter));
        know(e);
        return local(e, wxString::Format("EMU%u", unsigned(address)));
    }

    // Opens the viewer of the capture device; null when none opened.
    KVMViewer* openViewer(const OsDeviceBoundEventPayload& emulator = OsDeviceBoundEventPayload(),
                          const OsDeviceBoundEventPayload& sound = OsDeviceBoundEventPayload(),
                          const DeviceEvent& device = DeviceEvent()) {
        if (!controller) startWithViewers();
        const DeviceEvent capture = device.address ? device : captureDevice();
        know(capture);
        controller->openViewer(videoOf(capture), sound, emulator);
        auto* viewer = dynamic_cast<KVMViewer*>(controller->findViewer(1, capture.address));
        if (viewer) {
            display::waitUntilMapped(viewer);
            testbus::pump();
            display::yield();
        }
        return viewer;
    }

    // Runs a command of the viewer as the Options menu or tool bar delivers it.
    static void command(KVMViewer& viewer, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(&viewer);
        viewer.ProcessWindowEvent(event);
        testbus::pump();
        display::yield();
    }
    // The emulator adapter reports its state.
    static void emulatorState(uint8_t state, uint32_t address = 11) {
        bus::post<EventId::DongleStateChanged>(KVMIPDongleStatePayload(1, address, state));
        testbus::pump();
    }
    bool paintsMore(KVMViewer& viewer, uint64_t count) {
        const uint64_t target = viewer.getPanel()->paintedFrameCount() + count;
        return display::yieldUntil([&] { return viewer.getPanel()->paintedFrameCount() >= target; },
                                   std::chrono::seconds(10));
    }

    struct Pick {
        wxWindow* parent;
        wxString message, defaultFile, wildcard;
        long style;
    };
    fakecapture::FakeCapture fake;
    KVMTargetLink::Seams linkSeams;
    std::vector<Pick> picked;
    wxString pickerAnswer;

private:
    CaptureContextFactory previousCapture;
    decltype(DesktopServices::pickFile) previousPicker;
};

}  // namespace kvmtest
