// The keyboard passthrough: which state reports bring an attach request, and
// Ctrl+Alt+Del from the hot key to the emulator adapter's keyboard frames.

#include <gtest/gtest.h>

#include "EmulatorFixture.h"
#include "KeyboardPassthrough.h"

namespace kvmtest {
namespace {

TEST(KeyboardPassthrough, AsksForTheStateAndAttachesWhenTheAdapterIsReadyWithoutDevice) {
    testbus::EventRecorder events{EventId::DongleStateRequest, EventId::MouseModeQuery, EventId::AttachEmulatedDevice};
    KeyboardPassthrough passthrough(emulatorRecord("/nonexistent"));
    testbus::pump();
    const auto asked = events.payloads<KVMIPDongleRequestPayload>(EventId::DongleStateRequest);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].connectionId, kConnectionId);
    EXPECT_EQ(asked[0].address, kAddress);
    ASSERT_EQ(events.count(EventId::MouseModeQuery), 1u);
    EXPECT_EQ(events.payloads<KVMIPEmulatorRequestPayload>(EventId::MouseModeQuery)[0].request,
              (std::array<uint8_t, 20>{}));

    struct Step {
        EventId via;
        uint32_t address;
        uint8_t state;
        bool attach;
    };
    const std::vector<Step> steps = {
        {EventId::DongleStateReply, kAddress, 0x00, false},     // the first report is a change, stored
        {EventId::DongleStateChanged, kAddress, 0x03, true},    // alive, host link up, no device
        {EventId::DongleStateReply, kAddress, 0x03, false},     // the same again
        {EventId::DongleStateChanged, kAddress + 1, 0x01, false},  // another adapter
        {EventId::DongleStateChanged, kAddress, 0x07, false},   // attached
        {EventId::DongleStateChanged, kAddress, 0x0F, false},   // configured
        {EventId::DongleStateChanged, kAddress, 0x40, false},   // contact lost
        {EventId::DongleStateChanged, kAddress, 0x03, true},    // back and ready: attach again
        {EventId::DongleStateChanged, kAddress, 0x01, false},   // host link not up
    };
    std::size_t attaches = 0;
    for (const Step& s : steps) {
        bus::post(s.via, KVMIPDongleStatePayload(kConnectionId, s.address, s.state));
        testbus::pump();
        attaches += s.attach;
        EXPECT_EQ(events.count(EventId::AttachEmulatedDevice), attaches) << "after state " << int(s.state);
    }
    for (const auto& a : events.payloads<KVMIPEmulatorRequestPayload>(EventId::AttachEmulatedDevice)) {
        EXPECT_EQ(a.address, kAddress);
        EXPECT_EQ(a.request, (std::array<uint8_t, 20>{}));
    }
}

TEST(KeyboardPassthrough, KeepsTheKeyboardAttachedAndSendsCtrlAltDel) {
    EmulatorRig rig;
    rig.app.values["/KVM/KeyboardPassthrough"] = "1";
    // Bound before the passthrough, so it runs after it: the hot key must
    // not reach it.
    testbus::EventRecorder hotKeys{EventId::CtrlAltDelHotKey};
    rig.start();
    KeyboardPassthrough passthrough(emulatorRecord(rig.sim.slavePath()));

    // The adapter comes up, the passthrough asks for the device, the target
    // enumerates a keyboard alone.
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.sim.enumerations() == 1; }));
    EXPECT_EQ(rig.sim.descriptorAnswers()[17].size(), 34u);
    EXPECT_EQ(rig.sim.descriptorAnswers()[18].size(), 98u);
    EXPECT_TRUE(rig.waitForStateChange(0x0F));
    testbus::pump();
    EXPECT_EQ(rig.sim.count(DONGLE_FRAME_EMULATOR_ATTACH), 1u);

    bus::post(EventId::CtrlAltDelHotKey);
    ASSERT_TRUE(rig.waitForFrames(DONGLE_FRAME_KEYBOARD, 2));
    EXPECT_EQ(rig.frames(DONGLE_FRAME_KEYBOARD),
              (std::vector<Bytes>{hex("01 05 4C 00 00 00 00 00"), hex("01 00 00 00 00 00 00 00")}));
    EXPECT_EQ(hotKeys.count(EventId::CtrlAltDelHotKey), 0u);
}

}  // namespace
}  // namespace kvmtest
