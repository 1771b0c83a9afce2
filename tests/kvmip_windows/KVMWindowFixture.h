#pragma once
// The KVM video panel and settings dialog on the virtual display: a viewer
// stand-in (a frame the panel fills), the fake capture back end in place of
// V4L2, a settings stand-in, and the KVM layout loaded into the toolkit's
// resources.

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <memory>
#include <string>
#include <vector>

#include "BusHarness.h"
#include "CaptureFormats.h"
#include "DisplayHelpers.h"
#include "EmbeddedFiles.h"
#include "EventPayloads.h"
#include "FakeApplication.h"
#include "FakeCapture.h"
#include "KVMDeviceIds.h"
#include "KVMPanel.h"
#include "KVMTargetLink.h"
#include "KVMTranslation.h"
#include "Translation.h"

namespace kvmtest {

inline constexpr uint16_t kConnection = 4;
inline constexpr uint32_t kAddress = 0x00020003;
inline const char* const kDevicePath = "/dev/video0 Orvane Video usb-vhci_hcd.0-2";

inline OsDeviceBoundEventPayload videoRecord(const char* path = kDevicePath) {
    return OsDeviceBoundEventPayload(kConnection, kAddress, ADAPTER_VENDOR_ID, kvmProduct::VideoCapture, "CAP0001", path,
                                     "SRV-1", 0, {}, 0, 0);
}

// The KVM layout translated as the KVM controller loads it (English here).
inline void loadKVMLayout() {
    static bool loaded = false;
    if (loaded) return;
    wxXmlResource::Get()->InitAllHandlers();
    const wxString layout = translateKVMLayout(kvmLanguageBlock(), getKVMSettingsLayout(), currentLanguage());
    const wxScopedCharBuffer utf8 = layout.utf8_str();
    wxMemoryInputStream in(utf8.data(), utf8.length());
    auto* document = new wxXmlDocument(in);
    ASSERT_TRUE(document->IsOk());
    loaded = wxXmlResource::Get()->LoadDocument(document, "KVMIPUserInterface.xrc");
    ASSERT_TRUE(loaded);
}

class KVMWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousFactory = captureContextFactory();
        captureContextFactory() = fake.factory();
    }

    void TearDown() override {
        closeViewer();
        captureContextFactory() = previousFactory;
        testbus::pump();
    }

    // A viewer frame with a panel for `record` filling it, shown; its input
    // goes to `input` when given.
    KVMPanel& openViewer(const OsDeviceBoundEventPayload& record = videoRecord(), KVMInputTarget* input = nullptr) {
        viewer = new wxFrame(nullptr, wxID_ANY, "Lab PC");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        panel = new KVMPanel(viewer, &app, 2, record, formats, input);
        sizer->Add(panel, 1, wxEXPAND);
        viewer->SetSizer(sizer);
        viewer->Show();
        display::waitUntilMapped(viewer);
        viewer->Layout();
        return *panel;
    }

    void closeViewer() {
        if (!viewer) return;
        panel->closeStream();  // as the viewer does before it goes
        viewer->Destroy();
        viewer = nullptr;
        panel = nullptr;
        display::yield();
    }

    // Waits until `count` more frames than now were painted.
    bool paintsMore(uint64_t count) {
        const uint64_t target = panel->paintedFrameCount() + count;
        return display::yieldUntil([&] { return panel->paintedFrameCount() >= target; }, std::chrono::seconds(10));
    }

    fakecapture::FakeCapture fake;
    FakeApplication app;
    std::vector<CaptureFormat> formats;
    wxFrame* viewer = nullptr;
    KVMPanel* panel = nullptr;

private:
    CaptureContextFactory previousFactory;
};

}  // namespace kvmtest
