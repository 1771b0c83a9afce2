// A KVM viewer's sound as the user chooses it in the Options menu, against a
// PulseAudio server of the test's own: "Always" plays the capture adapter's
// source on the default output, "Off" stops it, the choice is kept per
// capture device, and a sound device that appears after the window is taken
// up by itself.

#include "KVMAudio.h"
#include "KVMViewerFixture.h"
#include "PulseAudioServer.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;
namespace command = kvm::viewerCommand;

class KVMViewerAudioTest : public KVMViewerTest {
protected:
    void SetUp() override {
        KVMViewerTest::SetUp();
        ASSERT_TRUE(server.ready()) << server.failure();
        server.useInThisProcess();
    }
    // The capture adapter's sound device, as the kernel reports it.
    static OsDeviceBoundEventPayload soundDevice() {
        return OsDeviceBoundEventPayload(1, 21, ADAPTER_VENDOR_ID, kvmProduct::VideoCapture, "CAP0001",
                                         "add@/devices/platform/vhci_hcd.0/usb3/3-2/3-2:1.2/sound/card3/pcmC3D0c",
                                         "SRV1", 50, {}, 2, 0);
    }
    // The loudest sample on the default output while a tone of 8000 plays into
    // the adapter's source: over one second for silence; for the tone until a
    // sample above 6000 comes, at most 10 s (on a loaded machine a stream that
    // starts can take seconds to get going).
    int heard() { return peak(1000ms, 0); }
    int heardTone() { return peak(10s, 6001); }
    int peak(std::chrono::milliseconds limit, int enough) {
        return server.peakWhilePlaying(PulseAudioServer::captureSink("CAP0001"), "speakers.monitor", limit, 8000,
                                       enough);
    }
    static bool running(KVMViewer& viewer, bool on) {
        return display::yieldUntil([&] { return viewer.getAudio().isRunning() == on; }, 10s);
    }

    PulseAudioServer server{{"CAP0001"}};
};

TEST_F(KVMViewerAudioTest, AlwaysPlaysTheTargetsSoundAndOffStopsIt) {
    KVMViewer* viewer = openViewer(OsDeviceBoundEventPayload(), soundDevice());
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->getAudio().isRunning()) << "off by default";

    command(*viewer, command::AudioAlways);
    ASSERT_TRUE(running(*viewer, true));
    EXPECT_EQ(stored::text(*application, "/KVM/AudioMode.SRV1.CAP0001"), "2");
    EXPECT_TRUE(viewer->makeOptionsMenu()->FindItem(command::AudioAlways)->IsChecked());
    EXPECT_GT(heardTone(), 6000) << "the target's tone on the default output";

    command(*viewer, command::AudioOff);
    ASSERT_TRUE(running(*viewer, false));
    EXPECT_EQ(stored::text(*application, "/KVM/AudioMode.SRV1.CAP0001"), "0");
    EXPECT_LT(heard(), 50);
}

TEST_F(KVMViewerAudioTest, TheSavedChoicePlaysOnceTheSoundDeviceAppears) {
    stored::set(*application, "/KVM/AudioMode.SRV1.CAP0001", "2");
    testbus::LogCapture log;
    KVMViewer* viewer = openViewer();  // no sound device yet
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->getAudio().isRunning());
    bus::post<EventId::OsAudioDeviceBound>(soundDevice());
    testbus::pump();
    EXPECT_EQ(viewer->getSoundDevice().osDevicePath, soundDevice().osDevicePath);
    ASSERT_TRUE(running(*viewer, true));
    EXPECT_GT(heardTone(), 6000);
    // Closing the window ends the sound with it.
    wxWeakRef<KVMViewer> closing(viewer);
    viewer->Close(true);
    ASSERT_TRUE(display::yieldUntil([&] { return !closing; }));
    EXPECT_LT(heard(), 50);
}

TEST_F(KVMViewerAudioTest, WhenActivePlaysWhileTheWindowIsTheActiveOne) {
    KVMViewer* viewer = openViewer(OsDeviceBoundEventPayload(), soundDevice());
    ASSERT_NE(viewer, nullptr);
    command(*viewer, command::AudioWhenActive);
    ASSERT_TRUE(running(*viewer, true)) << "at once, active or not";
    EXPECT_EQ(stored::text(*application, "/KVM/AudioMode.SRV1.CAP0001"), "1");
    const auto activate = [&](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active);
        event.SetEventObject(viewer);
        viewer->ProcessWindowEvent(event);
    };
    activate(false);
    EXPECT_TRUE(running(*viewer, false));
    activate(true);
    EXPECT_TRUE(running(*viewer, true));
}

}  // namespace
}  // namespace kvmtest
