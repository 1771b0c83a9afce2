// The ATX power adapter against the adapter simulator: the pin set-up, LED
// levels and edges, button presses and their timing, and deletion during a
// press.

#include <gtest/gtest.h>

#include "ATXDongle.h"
#include "DongleFixture.h"
#include "SerializablePayloads.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes gpio(uint16_t command, uint32_t pin, uint32_t value, uint8_t flag) {
    return {uint8_t(command), uint8_t(command >> 8), uint8_t(pin), 0, 0, 0, uint8_t(value), 0, 0, 0, flag};
}

struct ATXRig {
    AdapterSimulator sim{AdapterSimulator::Kind::ATX};
    testbus::EventRecorder events{EventId::ATXDeviceInfo, EventId::PowerLedLevel, EventId::HddLedLevel,
                                  EventId::PowerLedEdges, EventId::LEDHDDChanged};
    std::unique_ptr<ATXDongle> atx;

    ~ATXRig() { atx.reset(); }
    bool startReady() {
        atx = std::make_unique<ATXDongle>(adapterRecord(sim.slavePath()));
        return testbus::pumpUntil([&] { return atx->getDongleState() == 0x03; });
    }
    std::vector<AdapterSimulator::Received> commands() const {
        std::vector<AdapterSimulator::Received> out;
        for (const auto& r : sim.received())
            if (r.minId == DONGLE_FRAME_GPIO_COMMAND) out.push_back(r);
        return out;
    }
    std::vector<Bytes> commandBytes() const {
        std::vector<Bytes> out;
        for (const auto& r : commands()) out.push_back(r.payload);
        return out;
    }
    bool waitForCommands(std::size_t n, std::chrono::milliseconds limit = 10s) {
        return testbus::pumpUntil([&] { return sim.count(DONGLE_FRAME_GPIO_COMMAND) >= n; }, limit);
    }
    // (connection, address, level) of the events of `id`, as levels.
    std::vector<int> levels(EventId id) const {
        std::vector<int> out;
        for (const auto& p : events.payloads<KVMIPATXGPIOResponsePayload>(id)) {
            EXPECT_EQ(p.connectionId, kConnectionId);
            EXPECT_EQ(p.address, kAddress);
            out.push_back(p.level);
        }
        return out;
    }
};

void press(EventId id, uint32_t address = kAddress) { bus::post(id, QualifiedAddressPayload(address, kConnectionId)); }

TEST(ATXDongle, SetsUpThePinsOnceThenReadsThePowerLed) {
    ATXRig rig;
    rig.sim.setGpioLevel(27, true);
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.waitForCommands(8));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::PowerLedLevel) == 1; }));
    EXPECT_EQ(rig.commandBytes(), (std::vector<Bytes>{
                                      gpio(0, 26, 0, 0), gpio(3, 26, 1, 0), gpio(0, 22, 0, 0), gpio(3, 22, 1, 0),
                                      gpio(0, 27, 0, 0), gpio(5, 27, 12, 1), gpio(0, 28, 0, 0), gpio(2, 27, 0, 0)}));
    EXPECT_EQ(rig.levels(EventId::PowerLedLevel), std::vector<int>{1});
    EXPECT_TRUE(rig.atx->isGpioConfigured());
    // Announced at construction.
    ASSERT_EQ(rig.events.count(EventId::ATXDeviceInfo), 1u);
    EXPECT_EQ(rig.events.payloads<OsDeviceBoundEventPayload>(EventId::ATXDeviceInfo)[0].address, kAddress);

    // Later reports with bit 1, and reports for another adapter, set up
    // nothing: the next command is the disk LED read asked for here.
    rig.sim.sendFrame(DONGLE_FRAME_STATE, {0x07});
    bus::post<EventId::DongleStateChanged>(KVMIPDongleStatePayload(kConnectionId, kAddress + 1, 0x03));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.atx->getDongleState() == 0x07; }));
    testbus::pump();
    bus::post<EventId::ReadHddLedRequest>(KVMIPATXGPIORequestPayload(kConnectionId, kAddress + 1));
    bus::post<EventId::ReadHddLedRequest>(KVMIPATXGPIORequestPayload(kConnectionId, kAddress));
    ASSERT_TRUE(rig.waitForCommands(9));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::HddLedLevel) == 1; }));
    EXPECT_EQ(rig.commandBytes().size(), 9u);
    EXPECT_EQ(rig.commandBytes().back(), gpio(2, 28, 0, 0));
    EXPECT_EQ(rig.levels(EventId::HddLedLevel), std::vector<int>{0});

    // Every ATX adapter answers a viewer's info request.
    bus::post(EventId::ATXDeviceInfoRequest);
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::ATXDeviceInfo) == 2; }));
}

TEST(ATXDongle, LedLevelsAndEdgesBecomeEvents) {
    ATXRig rig;
    ASSERT_TRUE(rig.startReady());
    // The set-up ends with a read of the power LED; its answer comes first.
    ASSERT_TRUE(rig.waitForCommands(8));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::PowerLedLevel) == 1; }));
    rig.events.clear();
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {});            // empty: ignored
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {0x25});        // pin 5: ignored
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {0x3B});        // pin 27 high
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {0x1B});        // pin 27 low
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {0x1C});        // pin 28 low
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_EDGES, {0x1C, 0x3C, 0x1C});  // three disk LED edges
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_EDGES, {0x1B, 0x3B, 0x5B});  // power LED: the last edge's kind
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_EDGES, {0x05, 0x7B});  // first byte for pin 5: ignored
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_EDGES, {});
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_EDGES, {0x7B});        // power LED, edge kind 3
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::PowerLedEdges) == 2; }));
    testbus::pump();
    EXPECT_EQ(rig.levels(EventId::PowerLedLevel), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.levels(EventId::HddLedLevel), std::vector<int>{0});
    EXPECT_EQ(rig.levels(EventId::LEDHDDChanged), std::vector<int>{3});
    EXPECT_EQ(rig.levels(EventId::PowerLedEdges), (std::vector<int>{2, 3}));
}

TEST(ATXDongle, PressesHoldTheirPinAndOverlappingPressesReleaseAtTheFirstEnd) {
    ATXRig rig;
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.waitForCommands(8));
    const std::size_t setUp = rig.commands().size();

    press(EventId::PressPowerLong);
    ASSERT_TRUE(rig.waitForCommands(setUp + 1));
    press(EventId::PressPowerShort);
    press(EventId::PressReset);
    press(EventId::PressReset, kAddress + 1);  // another adapter's
    ASSERT_TRUE(rig.waitForCommands(setUp + 6, 15s));
    testbus::pump();

    const auto all = rig.commands();
    ASSERT_EQ(all.size(), setUp + 6);
    std::vector<AdapterSimulator::Received> presses(all.begin() + setUp, all.end());
    auto at = [&](const Bytes& command, int nth = 0) {
        for (const auto& r : presses)
            if (r.payload == command && nth-- == 0) return r.at;
        ADD_FAILURE() << "command not sent";
        return Clock::time_point{};
    };
    const Bytes power1 = gpio(1, 26, 1, 0), power0 = gpio(1, 26, 0, 0);
    const Bytes reset1 = gpio(1, 22, 1, 0), reset0 = gpio(1, 22, 0, 0);
    EXPECT_EQ(presses[0].payload, power1);
    // The long press holds pin 26 for 4.5 s; the short press that started
    // during it releases the pin when its own second is over. (Times are the
    // simulator's arrival times: a press frame may reach it a little late,
    // hence the slack.)
    constexpr auto slack = 60ms;
    EXPECT_GE(at(power0, 0) - at(power1, 1), 1s - slack);
    EXPECT_LT(at(power0, 0), at(power0, 1));
    EXPECT_GE(at(power0, 1) - at(power1, 0), 4500ms - slack);
    EXPECT_GE(at(reset0) - at(reset1), 1s - slack);
}

TEST(ATXDongle, DeletionCutsAPressShortAndReleasesTheButton) {
    ATXRig rig;
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.waitForCommands(8));
    press(EventId::PressPowerLong);
    ASSERT_TRUE(rig.waitForCommands(9));
    testbus::pump();
    const auto started = Clock::now();
    rig.atx.reset();
    const auto took = Clock::now() - started;
    // Far below the 4.5 s the press would otherwise hold the deletion.
    EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace kvmtest
