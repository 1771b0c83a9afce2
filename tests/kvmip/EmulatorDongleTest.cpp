// The emulator adapter against the adapter simulator: the emulated device's
// descriptors as the simulator collects them while it enumerates, keyboard
// and mouse frames with movement coalescing, mode changes, and the user
// settings exchange.

#include <gtest/gtest.h>

#include "EmulatedDeviceBytes.h"
#include "EmulatorDescriptors.h"
#include "EmulatorFixture.h"
#include "KVMDeviceIds.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;

Bytes stringDescriptors(const std::string& serialUnits) { return emulated::strings(serialUnits); }

TEST(EmulatorDongle, TheTargetEnumeratesTheDeviceOfTheSettings) {
    struct Case {
        const char* name;
        std::map<wxString, wxString> settings;
        bool versionFrame;  // the adapter reports firmware 1.2.3
        uint16_t bcdDevice;
        Bytes configuration;
        Bytes report;
    };
    const wxString modeKey = wxString::Format("/KVM/Emulator_MouseMode.%s.%s", kServerSerial, kAdapterSerial);
    using namespace emulated;
    const std::vector<Case> cases = {
        {"absolute mouse (mode 0, the default)", {}, true, 0x0123, mouseConfiguration(false), mouseReport(false)},
        {"relative mouse from the device's own setting", {{modeKey, "1"}}, true, 0x0123, mouseConfiguration(true),
         mouseReport(true)},
        {"always relative wins over the device's setting", {{modeKey, "0"}, {"/KVM/MouseAlwaysRelative", "1"}},
         false, 0x0000, mouseConfiguration(true), mouseReport(true)},
        {"keyboard passthrough: a keyboard alone", {{"/KVM/KeyboardPassthrough", "1"}}, true, 0x0123,
         keyboardConfiguration(), keyboardReport()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorRig rig;
        rig.app.values = c.settings;
        // Without the greeting the adapter reports no version: bcdDevice 0.
        rig.sim.setGreeting(c.versionFrame);
        ASSERT_TRUE(rig.startReady());
        postEmulator(EventId::AttachEmulatedDevice);
        ASSERT_TRUE(testbus::pumpUntil([&] { return rig.sim.enumerations() == 1; }));

        auto answers = rig.sim.descriptorAnswers();
        EXPECT_EQ(answers[15], emulated::device(c.bcdDevice));
        EXPECT_EQ(answers[17], c.configuration);
        EXPECT_EQ(answers[18], c.report);
        EXPECT_EQ(answers[19], stringDescriptors(kAdapterSerial));
        EXPECT_EQ(answers[19].size(), 88 + 2 * std::string(EMULATOR_MANUFACTURER).size());
        // The adapter then reports the device attached and configured.
        EXPECT_TRUE(rig.waitForStateChange(0x0F));
    }
}

TEST(EmulatorDongle, SerialStringOfShortAndForeignSerials) {
    // Sixteen code units whatever the serial: cut, padded with '0', and a
    // character without a single-byte form becomes '?'.
    EXPECT_EQ(emulatorDescriptors::strings("0123456789ABCDEFGH"), stringDescriptors("0123456789ABCDEF"));
    EXPECT_EQ(emulatorDescriptors::strings("AB12"), stringDescriptors("AB12000000000000"));
    EXPECT_EQ(emulatorDescriptors::strings(wxString::FromUTF8("AB\xE2\x82\xAC" "C")),
              stringDescriptors("AB?C000000000000"));
}

Bytes mouseFrame(uint8_t buttons, int16_t x, int16_t y, int8_t wheel = 0) {
    return {0x03, buttons, uint8_t(x), uint8_t(uint16_t(x) >> 8), uint8_t(y), uint8_t(uint16_t(y) >> 8),
            uint8_t(wheel), 0, 0};
}

Body relative(int dx, int dy) { return Body().x(uint16_t(int16_t(dx))).y(uint16_t(int16_t(dy))); }

TEST(EmulatorDongle, RelativeMovementIsGatheredAndAButtonFlushesItFirst) {
    EmulatorRig rig;
    rig.app.values["/KVM/MouseAlwaysRelative"] = "1";
    // A window far longer than the test: whatever is pending leaves only when
    // something flushes it.
    ASSERT_TRUE(rig.startReady(10s));

    postEmulator(EventId::RelativeMouseReport, relative(20, -5));
    postEmulator(EventId::RelativeMouseReport, relative(30, -6));
    postEmulator(EventId::RelativeMouseReport, relative(0, 0));  // nothing to add
    postEmulator(EventId::RelativeMouseReport, Body(relative(0, 0)).buttons(1));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_RELATIVE, 2));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_RELATIVE), (std::vector<Bytes>{mouseFrame(0, 50, -11), mouseFrame(1, 0, 0)}));

    // 100 is held; 50 does not fit beside it, so 100 leaves, then 50 at once.
    postEmulator(EventId::RelativeMouseReport, Body(relative(100, 0)).buttons(1));
    postEmulator(EventId::RelativeMouseReport, Body(relative(50, 0)).buttons(1));
    // Nothing pending now; a delta whose sum with the last frame leaves
    // -127..127 is sent at once too, without waiting for the window.
    postEmulator(EventId::RelativeMouseReport, Body(relative(100, 0)).buttons(1));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_RELATIVE, 5, 5s)) << ::testing::PrintToString(rig.frames(DONGLE_FRAME_MOUSE_RELATIVE));
    const auto frames = rig.frames(DONGLE_FRAME_MOUSE_RELATIVE);
    EXPECT_EQ(frames[2], mouseFrame(1, 100, 0));
    EXPECT_EQ(frames[3], mouseFrame(1, 50, 0));
    EXPECT_EQ(frames[4], mouseFrame(1, 100, 0));

    // A body delta outside 8 bits is taken as its low byte, sign-extended.
    postEmulator(EventId::RelativeMouseReport, Body(relative(0x1FF, 0)).buttons(0));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_RELATIVE, 6));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_RELATIVE)[5], mouseFrame(0, -1, 0));
}

TEST(EmulatorDongle, MovementLeavesOnItsOwnAfterTheWindow) {
    EmulatorRig rig;
    ASSERT_TRUE(rig.startReady());  // the real 40 ms
    postEmulator(EventId::AbsoluteMouseReport, Body().x(1000).y(2000));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_ABSOLUTE, 1));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_ABSOLUTE)[0], mouseFrame(0, 1000, 2000));
}

TEST(EmulatorDongle, AbsolutePositionsAndChangesOfButtonsAndWheel) {
    EmulatorRig rig;
    ASSERT_TRUE(rig.startReady(10s));

    // The position already sent with the same buttons: no frame at all.
    postEmulator(EventId::AbsoluteMouseReport, Body().buttons(2).x(300).y(400));  // changed: at once
    postEmulator(EventId::AbsoluteMouseReport, Body().buttons(2).x(300).y(400));
    // Two moves: the last position wins, then the wheel flushes it first.
    postEmulator(EventId::AbsoluteMouseReport, Body().buttons(2).x(500).y(600));
    postEmulator(EventId::AbsoluteMouseReport, Body().buttons(2).x(32767).y(0));
    postEmulator(EventId::AbsoluteMouseReport, Body().buttons(2).x(32767).y(0).wheel(-3));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_ABSOLUTE, 3));
    testbus::pump();
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_ABSOLUTE),
              (std::vector<Bytes>{mouseFrame(2, 300, 400), mouseFrame(2, 32767, 0), mouseFrame(2, 32767, 0, -3)}));

    // Requests for another adapter change nothing here.
    postEmulator(EventId::AbsoluteMouseReport, Body().x(1).y(1), kAddress + 1);
    postEmulator(EventId::KeyboardReport, Body().key(0, 4), kAddress + 1);
    postEmulator(EventId::AttachEmulatedDevice, Body(), kAddress + 1);
    // ...while this one's keyboard report goes out at once.
    postEmulator(EventId::KeyboardReport, Body().modifiers(0x22).key(0, 0x04).key(5, 0x29));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_KEYBOARD, 1));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_KEYBOARD)[0], hex("01 22 04 00 00 00 00 29"));
    EXPECT_EQ(rig.sim.count(DONGLE_FRAME_MOUSE_ABSOLUTE), 3u);
    EXPECT_EQ(rig.sim.count(DONGLE_FRAME_EMULATOR_ATTACH), 0u);
}

TEST(EmulatorDongle, ModeChangeSendsPendingMovementThenReenumerates) {
    EmulatorRig rig;
    ASSERT_TRUE(rig.startReady(10s));
    postEmulator(EventId::AttachEmulatedDevice);
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.sim.enumerations() == 1; }));

    postEmulator(EventId::AbsoluteMouseReport, Body().x(700).y(800));  // pending
    postEmulator(EventId::SetMouseMode, Body().mode(1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::MouseModeSet) == 1; }));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.sim.enumerations() == 2; }));

    // The pending movement left in the old mode's frame, before frame 20.
    EXPECT_EQ(rig.inputOrder(), (std::vector<uint8_t>{DONGLE_FRAME_MOUSE_ABSOLUTE, DONGLE_FRAME_EMULATOR_REENUMERATE}));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_ABSOLUTE)[0], mouseFrame(0, 700, 800));
    const auto set = rig.events.payloads<KVMIPEmulatorMouseModePayload>(EventId::MouseModeSet);
    EXPECT_EQ(set[0].mode, 1u);
    EXPECT_EQ(set[0].address, kAddress);
    EXPECT_EQ(rig.app.values[wxString::Format("/KVM/Emulator_MouseMode.%s.%s", kServerSerial, kAdapterSerial)], "1");
    // The target now reads the relative descriptors.
    auto answers = rig.sim.descriptorAnswers();
    EXPECT_EQ(answers[17][25], 0xD5);
    EXPECT_EQ(answers[18].size(), 213u);

    // The report starts from zero: a first relative delta of 20 is held as 20.
    postEmulator(EventId::RelativeMouseReport, relative(20, 0));
    postEmulator(EventId::RelativeMouseReport, Body(relative(0, 0)).buttons(4));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_MOUSE_RELATIVE, 2));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_MOUSE_RELATIVE)[0], mouseFrame(0, 20, 0));

    postEmulator(EventId::MouseModeQuery);
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::MouseModeReply) == 1; }));
    EXPECT_EQ(rig.events.payloads<KVMIPEmulatorMouseModePayload>(EventId::MouseModeReply)[0].mode, 1u);
}

// The viewer learns of a mode change only from the adapter's answer, so
// requests of the old kind still arrive after it; and each kind of request
// may follow the other. Whatever the mode is when a frame leaves, it keeps
// the kind of its request, and the two kinds never merge.
TEST(EmulatorDongle, EveryMovementLeavesInTheKindItWasMadeIn) {
    struct Post {
        EventId id;
        Body body;
    };
    auto absolute = [](int x, int y) { return Post{EventId::AbsoluteMouseReport, Body().x(uint16_t(x)).y(uint16_t(y))}; };
    auto delta = [](int dx, int dy) { return Post{EventId::RelativeMouseReport, relative(dx, dy)}; };
    auto mode = [](uint32_t m) { return Post{EventId::SetMouseMode, Body().mode(m)}; };
    struct Case {
        const char* name;
        uint32_t startMode;
        std::vector<Post> posts;  // a mode change ends each case, sending what is pending
        std::vector<std::pair<uint8_t, Bytes>> frames;
    };
    constexpr uint8_t A = DONGLE_FRAME_MOUSE_ABSOLUTE, R = DONGLE_FRAME_MOUSE_RELATIVE;
    const std::vector<Case> cases = {
        {"an absolute move made just before a switch to relative", 0, {mode(1), absolute(15408, 26671), mode(0)},
         {{A, mouseFrame(0, 15408, 26671)}}},
        {"a relative move made just before a switch to absolute", 1, {mode(0), delta(3, 4), mode(1)},
         {{R, mouseFrame(0, 3, 4)}}},
        {"a held relative move, then an absolute one", 1, {delta(20, 0), absolute(1000, 2000), mode(0)},
         {{R, mouseFrame(0, 20, 0)}, {A, mouseFrame(0, 1000, 2000)}}},
        {"a held absolute move, then a small relative one", 0, {absolute(10, 10), delta(5, 5), mode(1)},
         {{A, mouseFrame(0, 10, 10)}, {R, mouseFrame(0, 5, 5)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorRig rig;
        rig.app.values[wxString::Format("/KVM/Emulator_MouseMode.%s.%s", kServerSerial, kAdapterSerial)] =
            wxString::Format("%u", c.startMode);
        // Nothing leaves on its own during the case: only the requests send.
        ASSERT_TRUE(rig.startReady(10s));
        std::size_t modeChanges = 0;
        for (const Post& p : c.posts) {
            postEmulator(p.id, p.body);
            if (p.id == EventId::SetMouseMode) ++modeChanges;
        }
        ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_EMULATOR_REENUMERATE, modeChanges));
        std::vector<std::pair<uint8_t, Bytes>> frames;
        for (const auto& r : rig.sim.received())
            if (r.minId == A || r.minId == R) frames.emplace_back(r.minId, r.payload);
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(EmulatorDongle, ModeAndMouseRequestsWhereTheyDoNotApply) {
    struct Case {
        const char* name;
        const char* key;
        uint32_t modeAfter;
    };
    for (const Case& c : {Case{"always relative: a mode change is dropped", "/KVM/MouseAlwaysRelative", 1},
                          Case{"keyboard only: no mouse, no mode", "/KVM/KeyboardPassthrough", 0}}) {
        SCOPED_TRACE(c.name);
        EmulatorRig rig;
        rig.app.values[c.key] = "1";
        ASSERT_TRUE(rig.startReady());
        postEmulator(EventId::SetMouseMode, Body().mode(c.modeAfter == 1 ? 0 : 1));
        if (c.modeAfter == 0) {
            postEmulator(EventId::MouseModeQuery);
            postEmulator(EventId::AbsoluteMouseReport, Body().buttons(1).x(5));
            postEmulator(EventId::RelativeMouseReport, Body().buttons(1).x(5));
        }
        // Frames leave in the order they were asked for: once the wake-up is
        // there, anything asked for before it would be too.
        postEmulator(EventId::EmulatorRemoteWakeup);
        ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_REMOTE_WAKEUP, 1));
        testbus::pump();
        EXPECT_EQ(rig.inputOrder(), std::vector<uint8_t>{DONGLE_FRAME_REMOTE_WAKEUP});
        EXPECT_EQ(rig.events.count(EventId::MouseModeSet), 0u);
        EXPECT_EQ(rig.events.count(EventId::MouseModeReply), 0u);
        EXPECT_EQ(rig.emulator->getMouseMode(), c.modeAfter);
        EXPECT_EQ(rig.app.values.count(wxString::Format("/KVM/Emulator_MouseMode.%s.%s", kServerSerial, kAdapterSerial)),
                  0u);
    }
}

TEST(EmulatorDongle, UserSettingsAndTheAdaptersReports) {
    EmulatorRig rig;
    ASSERT_TRUE(rig.startReady());
    testbus::LogCapture log;
    postEmulator(EventId::SetEmulatorUserSettings, Body().key(0, 0xAB).key(1, 0xCD).key(2, 0xEF).modifiers(7));
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_SET_USER_SETTINGS, 1));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_SET_USER_SETTINGS)[0], hex("02 00 AB CD 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));

    rig.sim.sendFrame(DONGLE_FRAME_GET_USER_SETTINGS_ACK, {'v', '=', '2', 0, 'x'});
    rig.sim.sendFrame(DONGLE_FRAME_SET_USER_SETTINGS_ACK, {0xFE});
    rig.sim.sendFrame(DONGLE_FRAME_SET_USER_SETTINGS_ACK, {});
    rig.sim.sendFrame(DONGLE_FRAME_IGNORED, {1, 2});
    rig.sim.sendFrame(DONGLE_FRAME_HID_REPORT_ISSUE, {9});
    ASSERT_TRUE(testbus::pumpUntil([&] { return log.contains("handleHidReportIssue"); }));
    EXPECT_TRUE(log.contains("Get User Settings Ack = v=2"));
    EXPECT_FALSE(log.contains("v=2x"));
    EXPECT_TRUE(log.contains("Set user settings ack = -2"));
    EXPECT_TRUE(log.contains("Set user settings ack without a result"));
}

}  // namespace
}  // namespace kvmtest

TEST(EmulatorDongleKeys, ServerSuppliedSerialsStayInsideTheMouseModeGroup) {
    OsDeviceBoundEventPayload device;
    device.serverSerial = "../General";
    device.deviceSerial = "x/y,z";
    const wxString key = EmulatorDongle::mouseModeKey(device).text;
    EXPECT_TRUE(key.StartsWith("/KVM/Emulator_MouseMode.")) << key;
    EXPECT_EQ(key.Find("/General"), wxNOT_FOUND) << key;
    EXPECT_EQ(key.Find(','), wxNOT_FOUND) << key;
    device.serverSerial = "SIM-0001";
    device.deviceSerial = "EMU-1";
    EXPECT_EQ(EmulatorDongle::mouseModeKey(device).text, "/KVM/Emulator_MouseMode.SIM-0001.EMU-1");
}
