// A KVM viewer's target link on the bus, with a clock the test moves: mouse
// requests scaled to the target (absolute and relative), wake-ups instead of
// input for a target that is not ready, keyboard reports and Ctrl+Alt+Del,
// the attach step, the emulator's state and mouse mode, keep-awake at 30 s
// of idleness, the ATX adapter's adoption, and the server's device and
// connection reports. No toolkit window is involved: the link's threads get
// the display size handed to them.

#include <gtest/gtest.h>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LinkFixture.h"

namespace linktest {
namespace {

using Body = std::array<uint8_t, 20>;

TEST(KVMTargetLink, AbsoluteRequestsSpanTheTargetsRange) {
    LinkRig rig;
    rig.attach();
    rig.state(15);
    rig.link->sendMouseRequest(0x01, 960, 540, 0, 0, 1920, 1080, true);
    rig.link->sendMouseRequest(0x00, 1920, 1080, 24, 1, 1920, 1080, true);
    rig.link->sendMouseRequest(0x02, 0, 0, -300, 0, 1920, 1080, true);
    const auto sent = rig.bodies(EventId::AbsoluteMouseReport);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Body{0x01, 0, 0xFF, 0x3F, 0xFF, 0x3F}));  // 16383, 16383
    EXPECT_EQ(sent[1], (Body{0x00, 0, 0xFF, 0x7F, 0xFF, 0x7F, 24, 0, 1}));  // 32767, wheel, double click
    EXPECT_EQ(sent[2], (Body{0x02, 0, 0, 0, 0, 0, 0x81}));  // the wheel clamped to -127
    EXPECT_TRUE(rig.bodies(EventId::RelativeMouseReport).empty());
    EXPECT_TRUE(rig.bodies(EventId::EmulatorRemoteWakeup).empty());

    // A request without a size is not scaled: nothing is sent.
    rig.link->sendMouseRequest(0x01, 10, 10, 0, 0, 0, 0, true);
    EXPECT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), 3u);
}

TEST(KVMTargetLink, RelativeMovesAreScaledToTheDisplayAndClamped) {
    LinkRig rig;
    rig.link->setDisplaySize(1920, 1080);
    rig.attach();
    rig.state(15);
    rig.mouseMode(1);
    ASSERT_EQ(rig.link->getMouseMode(), 1u);

    // The first request only gives the point movements are measured from.
    rig.link->sendMouseRequest(0, 100, 100, 0, 0, 960, 540, true);
    EXPECT_TRUE(rig.bodies(EventId::RelativeMouseReport).empty());
    rig.link->sendMouseRequest(0, 105, 97, 0, 0, 960, 540, true);    // factors 1
    rig.link->sendMouseRequest(0, 110, 94, 0, 0, 640, 360, true);    // factors 2
    rig.link->sendMouseRequest(0x01, 210, 94, 3, 0, 640, 360, true);  // 200 pixels: clamped
    const auto sent = rig.bodies(EventId::RelativeMouseReport);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(LinkRig::x(sent[0]), 5);
    EXPECT_EQ(LinkRig::y(sent[0]), -3);
    EXPECT_EQ(LinkRig::x(sent[1]), 10);
    EXPECT_EQ(LinkRig::y(sent[1]), -6);
    EXPECT_EQ(LinkRig::x(sent[2]), 127);
    EXPECT_EQ(LinkRig::y(sent[2]), 0);
    EXPECT_EQ(sent[2][0], 0x01);
    EXPECT_EQ(sent[2][6], 3);

    // A request at the panel's corner leaves (0, 0) behind, which reads as
    // no point at all: the next request only stores its point again.
    rig.link->sendMouseRequest(0, 0, 0, 0, 0, 640, 360, true);
    rig.link->sendMouseRequest(0, 20, 20, 0, 0, 640, 360, true);
    rig.link->sendMouseRequest(0, 21, 20, 0, 0, 640, 360, true);
    const auto after = rig.bodies(EventId::RelativeMouseReport);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(LinkRig::x(after[3]), -127) << "to the corner";
    EXPECT_EQ(LinkRig::x(after[4]), 2) << "(20,20) was the new start";

    // A mode the link does not know drops mouse input.
    rig.mouseMode(7);
    rig.link->sendMouseRequest(0, 50, 50, 0, 0, 640, 360, true);
    EXPECT_EQ(rig.bodies(EventId::RelativeMouseReport).size(), 5u);
    EXPECT_TRUE(rig.bodies(EventId::AbsoluteMouseReport).empty());
}

TEST(KVMTargetLink, InputWakesATargetThatIsNotReadyInstead) {
    LinkRig rig;
    const std::array<uint8_t, 6> a{0x04};
    // Before any report (and without an emulator) input goes nowhere.
    rig.link->sendMouseRequest(0, 10, 10, 0, 0, 100, 100, true);
    rig.link->sendKeyboardRequest(0, a);
    rig.attach();
    rig.link->sendKeyboardRequest(0, a);
    EXPECT_TRUE(rig.bodies(EventId::EmulatorRemoteWakeup).empty());
    EXPECT_TRUE(rig.bodies(EventId::KeyboardReport).empty());

    struct Step {
        uint8_t state;
        std::size_t wakeups, mouse, keys;
    } steps[] = {
        {7, 2, 0, 0},   // attached, not configured: one wake-up per request
        {15, 2, 1, 1},  // ready
        {31, 4, 1, 1},  // suspended
        {5, 6, 1, 1},   // device attached, no host link
        {64, 6, 1, 1},  // contact lost: dropped
    };
    for (const Step& s : steps) {
        rig.state(s.state);
        rig.link->sendMouseRequest(0, 10, 10, 0, 0, 100, 100, true);
        rig.link->sendKeyboardRequest(0x02, a);
        EXPECT_EQ(rig.bodies(EventId::EmulatorRemoteWakeup).size(), s.wakeups) << int(s.state);
        EXPECT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), s.mouse) << int(s.state);
        EXPECT_EQ(rig.bodies(EventId::KeyboardReport).size(), s.keys) << int(s.state);
    }
    EXPECT_EQ(rig.bodies(EventId::KeyboardReport)[0], (Body{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x04}));
    for (const auto& p : rig.events.payloads<KVMIPEmulatorRequestPayload>(EventId::EmulatorRemoteWakeup)) {
        EXPECT_EQ(p.address, kEmulator);
        EXPECT_EQ(p.request, Body{});
    }
}

TEST(KVMTargetLink, CtrlAltDelGoesEvenToASleepingTarget) {
    LinkRig rig;
    rig.attach();
    rig.state(31);
    rig.keyed<EventId::SendCtrlAltDel>(kEmulator + 1);  // another viewer's
    rig.keyed<EventId::SendCtrlAltDel>(kEmulator);
    const auto sent = rig.bodies(EventId::KeyboardReport);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Body{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x4C}));
    EXPECT_EQ(sent[1], Body{});
}

TEST(KVMTargetLink, TheAttachStepWaitsTwoSecondsThenAsksAndRestoresKeepAwake) {
    LinkRig rig;
    rig.app.values["/KVM/Emulator_Jiggle.SRV-9.EMU-1"] = "1";
    rig.records.emulatorAdapter = record(kEmulator, 0x0001, "EMU-1");
    rig.link->attachEmulator();
    EXPECT_EQ(rig.records.emulatorSerial, "EMU-1") << "known at once, for the controller";
    ASSERT_TRUE(rig.clock->waitBlocked());
    testbus::pump();
    EXPECT_EQ(rig.events.count(EventId::DongleStateRequest), 0u) << "not before 2 s";

    rig.clock->allow(2s);
    // The step asks, then starts the saved keep-awake: both are waited for,
    // as the step's thread may be held between them.
    ASSERT_TRUE(testbus::pumpUntil(
        [&] { return rig.events.count(EventId::MouseModeQuery) == 1 && rig.link->isJiggleRunning(); }));
    const auto asked = rig.events.payloads<KVMIPDongleRequestPayload>(EventId::DongleStateRequest);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address, kEmulator);
    EXPECT_EQ(asked[0].connectionId, kConnection);
    EXPECT_TRUE(rig.link->isJiggleEnabled());
    EXPECT_TRUE(rig.link->isJiggleRunning()) << "the saved keep-awake";

    // The adapter's answers: its state (alive, host link up, no device) asks
    // for the emulated device once; the mode is taken.
    rig.state(3);
    rig.state(3);
    EXPECT_EQ(rig.bodies(EventId::AttachEmulatedDevice).size(), 1u);
    rig.state(1);
    rig.state(5);
    EXPECT_EQ(rig.bodies(EventId::AttachEmulatedDevice).size(), 1u);
    rig.mouseMode(1);
    EXPECT_EQ(rig.link->getMouseMode(), 1u);
    EXPECT_EQ(rig.link->getEmulatorState(), 5);
}

TEST(KVMTargetLink, AViewerGoingAwayDuringTheAttachStepEndsItAtOnce) {
    LinkRig rig;
    rig.records.emulatorAdapter = record(kEmulator, 0x0001, "EMU-1");
    rig.link->attachEmulator();
    ASSERT_TRUE(rig.clock->waitBlocked());
    const auto start = std::chrono::steady_clock::now();
    rig.link.reset();  // the clock never lets the 2 s pass
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    testbus::pump();
    EXPECT_EQ(rig.events.count(EventId::DongleStateRequest), 0u);
}

TEST(KVMTargetLink, ModeChangesAreAskedOfTheAdapterAndTakenFromItsAnswer) {
    LinkRig rig;
    rig.attach();
    rig.keyed<EventId::SetRelativeMouse>(kEmulator);
    rig.keyed<EventId::SetAbsoluteMouse>(kEmulator);
    const auto asked = rig.bodies(EventId::SetMouseMode);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (Body{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(asked[1], Body{});
    EXPECT_EQ(rig.link->getMouseMode(), 0u) << "unchanged until the adapter answers";
    bus::post<EventId::MouseModeSet>(KVMIPEmulatorMouseModePayload(kConnection, kEmulator, 1));
    testbus::pump();
    EXPECT_EQ(rig.link->getMouseMode(), 1u);
}

// The jiggle thread looks every 30 s (60 ticks of 0.5 s) and sends the last
// position again when the last input is 30 whole seconds old.
TEST(KVMTargetLink, KeepAwakeRepeatsThePositionAfterThirtyIdleSeconds) {
    LinkRig rig;
    rig.attach();  // the clock reads 2 s
    rig.state(15);
    rig.keyed<EventId::ToggleJiggle>(kEmulator);
    EXPECT_EQ(rig.app.values["/KVM/Emulator_Jiggle.SRV-9.EMU-1"], "1");
    ASSERT_TRUE(rig.link->isJiggleRunning());

    rig.clock->allow(3s);  // two ticks
    ASSERT_TRUE(rig.clock->waitBlocked());
    rig.link->sendMouseRequest(0, 960, 540, 0, 0, 1920, 1080, true);  // input at 3 s
    ASSERT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), 1u);

    rig.clock->allow(32s);  // the first look, 29 s after the input
    ASSERT_TRUE(rig.clock->waitBlocked());
    EXPECT_DOUBLE_EQ(rig.clock->elapsed(), 32.0);
    EXPECT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), 1u) << "29 s idle: nothing";

    rig.clock->allow(62s);  // the next look, 59 s after
    ASSERT_TRUE(rig.clock->waitBlocked());
    const auto sent = rig.bodies(EventId::AbsoluteMouseReport);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], sent[0]) << "the same position again";

    rig.clock->allow(92s);  // 30 s after the jiggle, which counts as input
    ASSERT_TRUE(rig.clock->waitBlocked());
    EXPECT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), 3u);

    // A sleeping target is woken instead.
    rig.state(31);
    rig.clock->allow(122s);
    ASSERT_TRUE(rig.clock->waitBlocked());
    EXPECT_EQ(rig.bodies(EventId::AbsoluteMouseReport).size(), 3u);
    EXPECT_EQ(rig.bodies(EventId::EmulatorRemoteWakeup).size(), 1u);

    // Off: the thread ends, the setting follows.
    rig.keyed<EventId::ToggleJiggle>(kEmulator);
    EXPECT_FALSE(rig.link->isJiggleRunning());
    EXPECT_EQ(rig.app.values["/KVM/Emulator_Jiggle.SRV-9.EMU-1"], "0");
}

TEST(KVMTargetLink, KeepAwakeInRelativeModeIsAMoveOfNothing) {
    LinkRig rig;
    rig.link->setDisplaySize(1920, 1080);
    rig.attach();
    rig.state(15);
    rig.mouseMode(1);
    rig.link->sendMouseRequest(0, 300, 200, 0, 0, 960, 540, true);
    rig.keyed<EventId::ToggleJiggle>(kEmulator);
    rig.clock->allow(40s);
    ASSERT_TRUE(rig.clock->waitBlocked());
    const auto sent = rig.bodies(EventId::RelativeMouseReport);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Body{});
}

TEST(KVMTargetLink, KeepAwakeOfOneViewerLeavesAnotherAlone) {
    LinkRig first, second;
    first.attach();
    second.attach(kEmulator + 1);
    second.keyed<EventId::ToggleJiggle>(kEmulator);
    EXPECT_TRUE(first.link->isJiggleRunning());
    EXPECT_FALSE(second.link->isJiggleRunning());
    first.keyed<EventId::ToggleJiggle>(kEmulator);
}

TEST(KVMTargetLink, AnATXAdapterJoinsByNameOrAsTheOnlyUnnamedOneOnTheHub) {
    const auto announce = [](LinkRig& rig, const OsDeviceBoundEventPayload& atx) {
        bus::post<EventId::ATXDeviceInfo>(atx);
        testbus::pump();
        return rig.records.atxAdapter.address;
    };
    const OsDeviceBoundEventPayload atx = record(kATX, 0x0007, "ATX-1");
    const OsDeviceBoundEventPayload other = record(kATX + 1, 0x0007, "ATX-2");
    const OsDeviceBoundEventPayload elsewhere = record(kATX + 2, 0x0007, "ATX-3", 60);

    {  // The target's name.
        LinkRig rig;
        rig.link->setNickname("Lab");
        rig.nicknames[{kConnection, kATX + 1}] = "Office";
        rig.nicknames[{kConnection, kATX}] = "Lab";
        EXPECT_EQ(announce(rig, other), 0u) << "another group";
        EXPECT_EQ(announce(rig, atx), kATX);
        EXPECT_EQ(announce(rig, other), kATX) << "one ATX adapter per viewer";
    }
    {  // No names: the only unnamed ATX adapter on the capture device's hub.
        LinkRig rig;
        rig.atxAdapters = {atx, elsewhere};
        EXPECT_EQ(announce(rig, atx), kATX);
    }
    {  // Two such adapters: neither.
        LinkRig rig;
        rig.atxAdapters = {atx, other};
        EXPECT_EQ(announce(rig, atx), 0u);
        EXPECT_EQ(announce(rig, other), 0u);
        // ...until one of them carries a name.
        rig.nicknames[{kConnection, kATX + 1}] = "Office";
        EXPECT_EQ(announce(rig, atx), kATX);
    }
    {  // The single unnamed adapter on the hub counts only for itself: one on
       // another hub announcing itself is not taken in its place.
        LinkRig rig;
        rig.atxAdapters = {atx, elsewhere};
        EXPECT_EQ(announce(rig, elsewhere), 0u);
    }
}

DeviceEvent report(uint32_t address, DeviceState state, const wxString& nickname = "", const wxString& product = "Capture") {
    DeviceEvent d;
    d.connectionId = kConnection;
    d.address = address;
    d.state = state;
    d.nickname = nickname;
    d.product = product;
    return d;
}

TEST(KVMTargetLink, ANewNameOfTheCaptureDeviceBecomesTheGroupsName) {
    LinkRig rig;
    rig.attach();
    rig.records.atxAdapter = record(kATX, 0x0007, "ATX-1");
    rig.link->setNickname("Rack");
    bus::post<EventId::DeviceChanged>(report(kVideo, DeviceState::InUse, "Lab"));
    testbus::pump();
    EXPECT_EQ(rig.link->getNickname(), "Lab");
    const auto names = rig.events.payloads<SetDeviceNicknamePayload>(EventId::SendSetDeviceNickname);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].address, kEmulator);
    EXPECT_EQ(names[0].deviceSerial, "EMU-1");
    EXPECT_EQ(names[0].nickname, "Lab");
    EXPECT_EQ(names[1].address, kATX);
    EXPECT_EQ(names[1].idProduct, 0x0007);
    EXPECT_EQ(rig.events.count(EventId::ViewerStatusUpdate), 1u);

    // The same name again changes nothing; without a nickname the product text is the name.
    rig.events.clear();
    bus::post<EventId::DeviceChanged>(report(kVideo, DeviceState::InUse, "Lab"));
    testbus::pump();
    EXPECT_EQ(rig.events.count(EventId::SendSetDeviceNickname), 0u);
    bus::post<EventId::DeviceChanged>(report(kVideo, DeviceState::InUse, "", "Capture"));
    testbus::pump();
    EXPECT_EQ(rig.link->getNickname(), "Capture");

    // An ATX adapter renamed to something else leaves the target.
    bus::post<EventId::DeviceChanged>(report(kATX, DeviceState::InUse, "Office"));
    testbus::pump();
    EXPECT_EQ(rig.records.atxAdapter.address, 0u);
    EXPECT_EQ(rig.closes, 0);
}

TEST(KVMTargetLink, TheWindowClosesWhenTheVideoOrEmulatorGoesOrTheConnectionCloses) {
    const DeviceState free = DeviceState::Free;
    struct Case {
        const char* what;
        std::function<void()> post;
        int closes;
        bool atxKept;
    };
    const auto device = [](uint32_t address, DeviceState state) {
        return [=] { bus::post<EventId::DeviceChanged>(report(address, state)); };
    };
    ConnectionEvent closed, otherClosed, connected;
    closed.connectionId = kConnection;
    closed.state = ConnectionEvent::kClosed;
    otherClosed = closed;
    otherClosed.connectionId = kConnection + 1;
    connected = closed;
    connected.state = ConnectionEvent::kConnected;
    const std::vector<Case> cases = {
        {"video gone", device(kVideo, DeviceState::Gone), 1, true},
        {"video released", device(kVideo, free), 1, true},
        {"emulator released", device(kEmulator, free), 1, true},
        {"emulator gone", device(kEmulator, DeviceState::Gone), 1, true},
        {"ATX released", device(kATX, free), 0, false},
        {"another device gone", device(99, DeviceState::Gone), 0, true},
        {"connection closed", [=] { bus::post<EventId::ConnectionChanged>(closed); }, 1, true},
        {"another connection closed", [=] { bus::post<EventId::ConnectionChanged>(otherClosed); }, 0, true},
        {"connection up", [=] { bus::post<EventId::ConnectionChanged>(connected); }, 0, true},
    };
    for (const Case& c : cases) {
        LinkRig rig;
        rig.attach();
        rig.records.atxAdapter = record(kATX, 0x0007, "ATX-1");
        c.post();
        testbus::pump();
        EXPECT_EQ(rig.closes, c.closes) << c.what;
        EXPECT_EQ(rig.records.atxAdapter.address != 0, c.atxKept) << c.what;
    }
}

TEST(KVMTargetLink, GrabReportsOfTheEmulatorFeedTheTitle) {
    LinkRig rig;
    rig.attach();
    rig.keyed<EventId::InputGrabbed>(kEmulator + 1);
    EXPECT_FALSE(rig.link->isInputGrabbed());
    rig.keyed<EventId::InputGrabbed>(kEmulator);
    EXPECT_TRUE(rig.link->isInputGrabbed());
    rig.keyed<EventId::InputReleased>(kEmulator);
    EXPECT_FALSE(rig.link->isInputGrabbed());
    rig.keyed<EventId::InputGrabbed>(kEmulator);
    rig.link->handleGrabLost();
    testbus::pump();
    EXPECT_FALSE(rig.link->isInputGrabbed());
    EXPECT_EQ(rig.events.count(EventId::ViewerStatusUpdate), 4u);
}

TEST(KVMTargetLink, ReleasingEverythingLiftsKeysAndButtonsWhereThePointerIs) {
    LinkRig rig;
    rig.attach();
    rig.link->releaseEverything();  // nothing reported yet: nothing to release
    EXPECT_TRUE(rig.bodies(EventId::KeyboardReport).empty());
    rig.state(15);
    rig.link->sendMouseRequest(0x01, 960, 540, 0, 0, 1920, 1080, true);
    rig.link->releaseEverything();
    EXPECT_EQ(rig.bodies(EventId::KeyboardReport), (std::vector<Body>{Body{}}));
    const auto mouse = rig.bodies(EventId::AbsoluteMouseReport);
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[1], (Body{0x00, 0, 0xFF, 0x3F, 0xFF, 0x3F})) << "buttons up at the same place";
    rig.state(31);
    rig.link->releaseEverything();
    EXPECT_TRUE(rig.bodies(EventId::EmulatorRemoteWakeup).empty()) << "a sleeping target is not woken for it";
}

}  // namespace
}  // namespace linktest
