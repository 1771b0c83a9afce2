// A KVM target's sound against a PulseAudio server of the test's own: the
// capture adapter's source (found by the device's serial) plays on the
// default output until it is stopped; the refusals (no "/card" device, no
// serial, no such source, no server) leave nothing running and say why. And
// the lookup of the sudo user's sound server as a table.

#include <gtest/gtest.h>

#include <map>

#include "BusHarness.h"
#include "KVMAudio.h"
#include "KVMDeviceIds.h"
#include "PulseAudioServer.h"
#include "PulseAudioSession.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "CAP0001";

OsDeviceBoundEventPayload soundRecord(const wxString& serial = kSerial,
                                      const wxString& path = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.2/sound/card3/pcmC3D0c") {
    return OsDeviceBoundEventPayload(4, 0x00020003, ADAPTER_VENDOR_ID, kvmProduct::VideoCapture, serial, path, "SRV-1", 0,
                                     {}, 0, 0);
}

class KVMAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.failure();
        server.useInThisProcess();
    }
    // The loudest sample on the default output while a tone of 8000 plays into
    // the adapter's source: over one second for silence; for the tone until a
    // sample above 6000 comes, at most 10 s (on a loaded machine a stream that
    // starts can take seconds to get going).
    int heard() { return peak(1000ms, 0); }
    int heardTone() { return peak(10s, 6001); }
    int peak(std::chrono::milliseconds limit, int enough) {
        return server.peakWhilePlaying(PulseAudioServer::captureSink(kSerial), "speakers.monitor", limit, 8000,
                                       enough);
    }
    bool waitRunning(KVMAudio& audio, bool running) {
        return testbus::pumpUntil([&] { return audio.isRunning() == running; });
    }

    PulseAudioServer server{{kSerial, "OTHER"}};
};

TEST_F(KVMAudioTest, TheAdaptersSoundPlaysOnTheDefaultOutputUntilStopped) {
    KVMAudio audio;
    audio.startAudioThread(soundRecord());
    ASSERT_TRUE(waitRunning(audio, true));
    EXPECT_GT(heardTone(), 6000) << "the tone of 8000 comes through";

    audio.stopAudioThread();
    ASSERT_TRUE(waitRunning(audio, false));
    EXPECT_LT(heard(), 50) << "silence once stopped";

    // And again, after a stop.
    audio.startAudioThread(soundRecord());
    ASSERT_TRUE(waitRunning(audio, true));
    EXPECT_GT(heardTone(), 6000);
}

TEST_F(KVMAudioTest, OnlyTheSourceOfItsOwnSerialIsPlayed) {
    KVMAudio audio;
    audio.startAudioThread(soundRecord("OTHER"));
    ASSERT_TRUE(waitRunning(audio, true));
    EXPECT_LT(heard(), 50) << "another adapter's source";
}

TEST_F(KVMAudioTest, RefusalsLeaveNothingRunningAndSayWhy) {
    struct Case {
        const char* what;
        OsDeviceBoundEventPayload sound;
        const char* logged;
    } cases[] = {
        {"no sound device yet", OsDeviceBoundEventPayload(), "Error could not match "},
        {"not a sound card", soundRecord(kSerial, "/dev/video0"), "Error could not match /dev/video0"},
        // Every source name contains the empty text: it must not pick the first.
        {"no serial", soundRecord(""), "has no serial"},
        {"no such source", soundRecord("NOT-THERE"), "Error, did not find any associated sound device!"},
    };
    for (const Case& c : cases) {
        testbus::LogCapture log;
        KVMAudio audio;
        audio.startAudioThread(c.sound);
        EXPECT_TRUE(testbus::pumpUntil([&] { return log.contains(c.logged); })) << c.what;
        EXPECT_FALSE(audio.isRunning()) << c.what;
    }
}

TEST(KVMAudioWithoutServer, ASoundServerThatIsNotThereIsAnError) {
    TempDir nowhere{"orv-pulse-none"};
    setenv("PULSE_SERVER", ("unix:" + nowhere.file("native")).c_str(), 1);
    testbus::LogCapture log;
    KVMAudio audio;
    audio.startAudioThread(soundRecord());
    EXPECT_TRUE(testbus::pumpUntil([&] { return log.contains("initializing sound context"); }));
    EXPECT_FALSE(audio.isRunning());
}

TEST(PulseAudioSession, TheSudoUsersServerIsUsedWhenItIsThere) {
    const std::map<unsigned, std::string> homes = {{1000, "/home/ann"}};
    std::map<std::string, bool> present;
    const auto homeOf = [&](unsigned uid) -> std::optional<std::string> {
        auto it = homes.find(uid);
        return it == homes.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto exists = [&](const std::string& path) { return present[path]; };
    using kvmaudio::lookUpPulseAudioSession;

    for (const char* uid : {static_cast<const char*>(nullptr), "", "abc", "-5", "1000x", "99999999999"}) {
        const auto lookup = lookUpPulseAudioSession(uid, homeOf, exists);
        EXPECT_FALSE(lookup.found) << (uid ? uid : "(unset)");
        EXPECT_TRUE(lookup.missing.empty()) << (uid ? uid : "(unset)");
    }
    EXPECT_FALSE(lookUpPulseAudioSession("1001", homeOf, exists).found) << "no such user";

    EXPECT_EQ(lookUpPulseAudioSession("1000", homeOf, exists).missing, "/home/ann/.config/pulse/cookie");
    present["/home/ann/.config/pulse/cookie"] = true;
    EXPECT_EQ(lookUpPulseAudioSession("1000", homeOf, exists).missing, "/run/user/1000/pulse/native");
    present["/run/user/1000/pulse/native"] = true;
    const auto lookup = lookUpPulseAudioSession("1000", homeOf, exists);
    EXPECT_TRUE(lookup.found);
    EXPECT_EQ(lookup.cookie, "/home/ann/.config/pulse/cookie");
    EXPECT_EQ(lookup.server, "/run/user/1000/pulse/native");
}

}  // namespace
