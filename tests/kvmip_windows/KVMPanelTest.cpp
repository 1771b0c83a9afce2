// The KVM video panel on the virtual display (Mesa's software renderer) with
// the fake capture back end: the frame on screen and in the screenshot is the
// frame sent, the offered formats and the default, saved formats, the format
// switch, damaged frames, a vanishing device, and the viewer's first size.

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/panel.h>

#include "EventRecorder.h"
#include "KVMPayloads.h"
#include "KVMWindowFixture.h"
#include "TempDir.h"
#include "TestFrames.h"

namespace {

using namespace kvmtest;
using capture::kMJPG;

class KVMPanelTest : public KVMWindowTest {
protected:
    void useDevice(std::vector<capture::FormatInfo> deviceFormats, const char* path = kDevicePath) {
        fake.devices.push_back({path, std::move(deviceFormats)});
    }

    // The frame the fake device sends, as the decoder makes it.
    std::vector<uint8_t> sentFrame(int width, int height) {
        return testframes::decode(fake.normalFrame(width, height, 1), width, height);
    }

    static wxImage loadPng(const std::string& path) {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        return wxImage(path, wxBITMAP_TYPE_PNG);
    }

    static std::vector<uint8_t> pixelsOf(const wxImage& image) {
        return std::vector<uint8_t>(image.GetData(), image.GetData() + size_t(image.GetWidth()) * image.GetHeight() * 3);
    }

    // Posts SaveScreenshot for `address` and returns the file it asked for.
    std::string screenshot(uint32_t address = kAddress) {
        const std::string path = dir.file("shot" + std::to_string(++shots) + ".png");
        bus::post<EventId::SaveScreenshot>(KVMIPTakeScreenshotEventPayload(kConnection, address, path));
        display::yield();
        return path;
    }

    TempDir dir{"orv-kvm-panel"};
    int shots = 0;
};

TEST_F(KVMPanelTest, TheFrameOnScreenIsTheFrameSentPixelForPixel) {
    useDevice({{640, 360, kMJPG, 30, 24}});
    openViewer();
    viewer->SetClientSize(640, 360);
    ASSERT_TRUE(paintsMore(3));
    const std::string shot = display::saveScreenshot(panel, "kvm-panel-640x360");
    ASSERT_FALSE(shot.empty());
    const wxImage screen = loadPng(shot);
    ASSERT_EQ(screen.GetWidth(), 640);
    ASSERT_EQ(screen.GetHeight(), 360);
    EXPECT_EQ(pixelsOf(screen), sentFrame(640, 360));
}

TEST_F(KVMPanelTest, TheScreenshotIsTheFrameShownAtThePanelsSize) {
    useDevice({{640, 360, kMJPG, 30, 24}});
    openViewer();
    viewer->SetClientSize(640, 360);
    ASSERT_TRUE(paintsMore(2));

    const std::string full = screenshot();
    ASSERT_TRUE(wxFileName::FileExists(full));
    const wxImage image = loadPng(full);
    ASSERT_EQ(image.GetWidth(), 640);
    ASSERT_EQ(image.GetHeight(), 360);
    EXPECT_EQ(pixelsOf(image), sentFrame(640, 360)) << "rows the right way up, nothing scaled";

    // Half the size: the picture has the panel's size, each pixel the nearest frame pixel.
    viewer->SetClientSize(320, 180);
    display::settle();
    ASSERT_TRUE(paintsMore(2));
    const wxImage half = loadPng(screenshot());
    ASSERT_EQ(half.GetWidth(), 320);
    ASSERT_EQ(half.GetHeight(), 180);
    const std::vector<uint8_t> frame = sentFrame(640, 360);
    for (int y = 10; y < 180; y += 40)
        for (int x = 10; x < 320; x += 40) {
            const uint8_t* want = &frame[(size_t(2 * y + 1) * 640 + 2 * x + 1) * 3];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(half.GetData()[(size_t(y) * 320 + x) * 3 + c]), int(want[c]), 2) << x << "," << y;
        }

    // A screenshot for another capture device is not this panel's to take.
    const std::string other = screenshot(kAddress + 1);
    EXPECT_FALSE(wxFileName::FileExists(other));
}

TEST_F(KVMPanelTest, OffersTheDevicesMJPEGFormatsAndStartsWithTheDefault) {
    useDevice({{1920, 1080, kMJPG, 60, 24}, {1280, 720, kMJPG, 30, 24}, {640, 480, capture::kYUYV, 30, 0}});
    testbus::LogCapture log;
    openViewer();
    std::vector<wxString> labels;
    for (const CaptureFormat& f : formats) labels.push_back(formatLabel(f) + wxString::Format("#%u", f.formatIndex));
    EXPECT_EQ(labels, (std::vector<wxString>{"1920x1080 x 60fps#0", "1920x1080 x 30fps#0", "1920x1080 x 10fps#0",
                                             "1920x1080 x 5fps#0", "1280x720 x 30fps#1", "1280x720 x 15fps#1"}));
    EXPECT_EQ(panel->getActiveFormat(), formatValue(30, 0));
    EXPECT_TRUE(panel->isStreaming());
    EXPECT_EQ(fake.openedFormats(), (std::vector<std::pair<int, int>>{{0, 0}}));
    // 1920 x 1080 video on a 1920 x 1080 display: the viewer at half size, centred.
    EXPECT_EQ(viewer->GetSize(), wxSize(960, 540));
    EXPECT_EQ(viewer->GetPosition(), wxPoint(480, 270));
    EXPECT_TRUE(paintsMore(2));
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

TEST_F(KVMPanelTest, SavedFormatsAreUsedOrClearedOrFailToOpen) {
    struct Case {
        const char* saved;
        uint64_t active;
        bool cleared, streaming;
    };
    const std::vector<Case> cases = {
        {"", formatValue(30, 0), false, true},
        {"15,1", formatValue(15, 1), false, true},
        {"0,3", formatValue(30, 0), true, true},
        {",3", formatValue(30, 0), true, true},
        {"abc", formatValue(30, 0), true, true},
        {"30", formatValue(30, 0), true, true},
        {"30,7", formatValue(30, 7), false, false},  // an index the device lacks
    };
    useDevice({{1920, 1080, kMJPG, 60, 24}, {1280, 720, kMJPG, 30, 24}});
    const wxString key = "/KVM/Video_ActiveFormatBySerial.SRV-1.CAP0001";
    for (const Case& c : cases) {
        app.values.clear();
        if (*c.saved) app.values[key] = c.saved;
        testbus::LogCapture log;
        openViewer();
        EXPECT_EQ(panel->getActiveFormat(), c.active) << c.saved;
        EXPECT_EQ(panel->isStreaming(), c.streaming) << c.saved;
        EXPECT_EQ(log.contains("Invalid saved video format, clearing"), c.cleared) << c.saved;
        const wxString left = *c.saved && !c.cleared ? wxString(c.saved) : wxString();
        EXPECT_EQ(app.values[key], left) << c.saved << (c.cleared ? ": cleared" : ": kept");
        EXPECT_EQ(log.contains("Error opening video stream"), !c.streaming) << c.saved;
        closeViewer();
    }
}

// A device may offer any size up to 65535x65535; the panel would hold two
// RGB buffers of it (26 GB). Such a size is left out with a record, and a
// saved choice naming it does not open.
TEST_F(KVMPanelTest, SizesBeyondWhatADisplayShowsAreRefusedWithARecord) {
    useDevice({{65535, 65535, kMJPG, 60, 24}, {1920, 1080, kMJPG, 60, 24}});
    {
        testbus::LogCapture log;
        openViewer();
        EXPECT_TRUE(log.contains("offers a size the viewer does not take: 65535x65535 is outside what the client "
                                 "shows (at most 8192 pixels a side"));
        EXPECT_EQ(formats.size(), 4u) << "1920x1080 at 60, 30, 10 and 5 fps";
        EXPECT_EQ(panel->getActiveFormat(), formatValue(30, 1));
        EXPECT_TRUE(panel->isStreaming());
        closeViewer();
    }
    {
        app.values["/KVM/Video_ActiveFormatBySerial.SRV-1.CAP0001"] = "30,0";
        testbus::LogCapture log;
        openViewer();
        EXPECT_FALSE(panel->isStreaming());
        EXPECT_TRUE(log.contains("Error opening video stream"));
        EXPECT_TRUE(log.contains("format 0 of 65535x65535 is outside what the client shows"));
        closeViewer();
    }
    EXPECT_EQ(fake.openedFormats(), (std::vector<std::pair<int, int>>{{0, 1}}));
}

TEST_F(KVMPanelTest, WithoutAUsableDeviceThePanelStaysBlackAndUnbound) {
    struct Case {
        const char* what;
        std::vector<capture::FormatInfo> device;
        const char* path;
        std::vector<const char*> logged;
    };
    const std::vector<Case> cases = {
        {"YUYV only", {{640, 480, capture::kYUYV, 30, 0}}, kDevicePath, {"Video dongle doesnt support any resolution!"}},
        {"another device",
         {{640, 480, kMJPG, 30, 24}},
         "/dev/video1 Other Camera usb-0000:00:14.0-1",
         {"Did not match virtual video usb port 2 to the captured device at connectionId 4, address 131075",
          "Failed to initialize capture..."}},
    };
    for (const Case& c : cases) {
        fake.devices = {{c.path, c.device}};
        testbus::LogCapture log;
        openViewer();
        for (const char* line : c.logged) EXPECT_TRUE(log.contains(line)) << c.what << ": " << line;
        EXPECT_FALSE(panel->isStreaming()) << c.what;
        // Not bound: a format switch opens nothing.
        bus::post<EventId::SetResolution>(KVMIPSetResolutionPayload(kConnection, kAddress, int64_t(formatValue(30, 0))));
        display::yield();
        EXPECT_EQ(fake.streamsOpened(), 0) << c.what;
        // A light strip under the panel, so the picture is not one colour.
        auto* strip = new wxPanel(viewer, wxID_ANY, wxDefaultPosition, wxSize(-1, 24));
        strip->SetBackgroundColour(*wxWHITE);
        viewer->GetSizer()->Add(strip, 0, wxEXPAND);
        viewer->SetClientSize(320, 204);
        const wxImage image = loadPng(display::saveScreenshot(viewer, "kvm-panel-without-video"));
        ASSERT_TRUE(image.IsOk()) << c.what;
        const wxImage shown = image.GetSubImage(wxRect(panel->GetPosition(), panel->GetSize()));
        const std::vector<uint8_t> pixels = pixelsOf(shown);
        EXPECT_EQ(panel->GetSize(), wxSize(320, 180)) << c.what;
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; })) << c.what << ": black";
        closeViewer();
    }
}

TEST_F(KVMPanelTest, AFormatSwitchClosesTheOldStreamBeforeTheNewOneOpens) {
    useDevice({{1920, 1080, kMJPG, 60, 24}, {1280, 720, kMJPG, 30, 24}});
    testbus::EventRecorder others{EventId::SetResolution};  // bound first: sees only what the panel passes on
    openViewer();
    ASSERT_TRUE(paintsMore(1));
    bus::post<EventId::SetResolution>(KVMIPSetResolutionPayload(kConnection, kAddress, int64_t(formatValue(15, 1))));
    display::yield();
    EXPECT_EQ(fake.openedFormats(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
    EXPECT_EQ(fake.opensRefusedAsBusy(), 0);
    EXPECT_EQ(fake.mostStreamsOpenAtOnce(), 1);
    EXPECT_EQ(fake.contextsMade(), 2) << "a new context for the new stream";
    EXPECT_TRUE(panel->isStreaming());
    EXPECT_EQ(panel->getActiveFormat(), formatValue(15, 1));
    EXPECT_EQ(panel->getVideoWidth(), 1280);
    EXPECT_EQ(viewer->GetSize(), wxSize(1280, 720));
    EXPECT_TRUE(paintsMore(2));

    // Another device's switch changes nothing here and goes on to the others.
    bus::post<EventId::SetResolution>(KVMIPSetResolutionPayload(kConnection, kAddress + 1, int64_t(formatValue(30, 0))));
    bus::post<EventId::SetResolution>(KVMIPSetResolutionPayload(kConnection + 1, kAddress, int64_t(formatValue(30, 0))));
    display::yield();
    EXPECT_EQ(fake.streamsOpened(), 2);
    EXPECT_EQ(others.count(EventId::SetResolution), 3u);

    // A rate of 0 from outside shows at the device's own pace rather than dividing by it.
    bus::post<EventId::SetResolution>(KVMIPSetResolutionPayload(kConnection, kAddress, int64_t(formatValue(0, 1))));
    display::yield();
    EXPECT_TRUE(panel->isStreaming());
    EXPECT_TRUE(paintsMore(2));
}

TEST_F(KVMPanelTest, ADerivedRateShowsOnlySomeOfTheDevicesFrames) {
    useDevice({{320, 180, kMJPG, 60, 24}});
    app.values["/KVM/Video_ActiveFormatBySerial.SRV-1.CAP0001"] = "10,0";
    openViewer();
    struct Shown {
        capture::FrameStamp frame;
        std::chrono::steady_clock::time_point painted;
    };
    std::vector<Shown> shown;
    panel->framePainted = [&](const capture::FrameStamp& frame, auto) {
        shown.push_back({frame, std::chrono::steady_clock::now()});
    };
    ASSERT_TRUE(paintsMore(4));
    // 10 of 60 frames a second: a frame is taken a tenth of a second, less
    // half a device frame, after the one before arrived, never sooner. Judged
    // by time, not by counting device frames in between: the simulated
    // device's thread falls behind on a loaded machine and sends fewer.
    const auto spacing = std::chrono::microseconds(1000000 / 10 - 500000 / 60);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].frame.sequence, shown[i - 1].frame.sequence) << i;
        EXPECT_GE(shown[i].painted - shown[i - 1].frame.arrived, spacing) << i;
    }
}

TEST_F(KVMPanelTest, DamagedFramesAreDroppedAndThePictureGoesOn) {
    useDevice({{640, 360, kMJPG, 60, 24}});
    fake.frameKinds = {fakecapture::FrameKind::Normal, fakecapture::FrameKind::Garbled,
                       fakecapture::FrameKind::Truncated, fakecapture::FrameKind::NoHuffmanTables};
    testbus::LogCapture log;
    openViewer();
    viewer->SetClientSize(640, 360);
    ASSERT_TRUE(paintsMore(10)) << "the panel went on painting";
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("A damaged video frame of") != std::string::npos; }),
              1)
        << "reported once per stream";
    const wxImage image = loadPng(screenshot());
    EXPECT_EQ(pixelsOf(image), sentFrame(640, 360));
    panel->closeStream();
    EXPECT_TRUE(log.contains("damaged video frames of /dev/video0 Orvane Video usb-vhci_hcd.0-2 were dropped"));
}

TEST_F(KVMPanelTest, AVanishingDeviceEndsTheStreamWithAMessage) {
    useDevice({{640, 360, kMJPG, 30, 24}});
    fake.vanishAfterFrames = 6;
    testbus::LogCapture log;
    openViewer();
    ASSERT_TRUE(display::yieldUntil([&] { return !panel->isStreaming(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("The video of /dev/video0 Orvane Video usb-vhci_hcd.0-2 stopped: the device went away"));
    EXPECT_EQ(fake.streamsOpenNow(), 0);
    const wxImage image = loadPng(screenshot());
    ASSERT_TRUE(image.IsOk());
    const std::vector<uint8_t> pixels = pixelsOf(image);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; })) << "black";
}

TEST_F(KVMPanelTest, APanelDestroyedWhileStreamingStopsItsThreadAndFreesTheDevice) {
    useDevice({{640, 360, kMJPG, 60, 24}});
    openViewer();
    ASSERT_TRUE(paintsMore(1));
    viewer->Destroy();  // without closing the stream first
    viewer = nullptr;
    panel = nullptr;
    display::yield();
    EXPECT_EQ(fake.streamsOpenNow(), 0);
}

}  // namespace
