// The ATX power adapter against the adapter simulator: the pin set-up, LED
// levels and edges, button presses and their timing, and deletion during a
// press.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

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

// A clock of the test's own for the presses: a press waits until the test
// has moved the time past its end, or the clock is ended.
struct ManualClock {
    bool wait(std::chrono::milliseconds held) {
        std::unique_lock<std::mutex> lock(mutex);
        asked.push_back(held);
        const auto until = now + held;
        changed.notify_all();
        changed.wait(lock, [&] { return ended || now >= until; });
        return ended;
    }
    void advanceTo(std::chrono::milliseconds t) {
        std::lock_guard<std::mutex> lock(mutex);
        now = t;
        changed.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
    // Waits (on the presses, not on time) until `n` presses hold their button.
    bool waitForPresses(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return asked.size() >= n; });
    }
    std::vector<std::chrono::milliseconds> holds() {
        std::lock_guard<std::mutex> lock(mutex);
        auto sorted = asked;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::milliseconds now{0};
    bool ended = false;
    std::vector<std::chrono::milliseconds> asked;
};

struct ATXRig {
    ManualClock clock;
    AdapterSimulator sim{AdapterSimulator::Kind::ATX};
    testbus::EventRecorder events{EventId::ATXDeviceInfo, EventId::PowerLedLevel, EventId::HddLedLevel,
                                  EventId::PowerLedEdges, EventId::LEDHDDChanged};
    std::unique_ptr<ATXDongle> atx;

    ~ATXRig() {
        clock.end();
        atx.reset();
    }
    // Presses from now on run on the test's clock.
    void useManualClock() {
        atx->setPressWait([this](std::chrono::milliseconds held) { return clock.wait(held); });
    }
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

    rig.useManualClock();
    const Bytes power1 = gpio(1, 26, 1, 0), power0 = gpio(1, 26, 0, 0);
    const Bytes reset1 = gpio(1, 22, 1, 0), reset0 = gpio(1, 22, 0, 0);
    // Byte by byte: GCC 12 at -O3 warns of a bound of memcmp it makes up
    // when vectors are compared with their own operator.
    auto sorted = [](std::vector<Bytes> v) {
        std::sort(v.begin(), v.end(), [](const Bytes& a, const Bytes& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](uint8_t x, uint8_t y) { return x < y; });
        });
        return v;
    };
    auto sentSince = [&](std::size_t from) {
        const auto all = rig.commandBytes();
        return sorted({all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()});
    };

    press(EventId::PressPowerLong);
    ASSERT_TRUE(rig.waitForCommands(setUp + 1));
    press(EventId::PressPowerShort);
    press(EventId::PressReset);
    press(EventId::PressReset, kAddress + 1);  // another adapter's
    testbus::pump();
    // Every button goes down at once, and stays down while the time stands.
    ASSERT_TRUE(rig.clock.waitForPresses(3));
    ASSERT_TRUE(rig.waitForCommands(setUp + 3));
    EXPECT_EQ(rig.commandBytes()[setUp], power1) << "the long press came first";
    EXPECT_EQ(sentSince(setUp), sorted({power1, power1, reset1}));

    // At one second the short presses end: the power pin is released although
    // the long press that started first still runs.
    rig.clock.advanceTo(1000ms);
    ASSERT_TRUE(rig.waitForCommands(setUp + 5));
    EXPECT_EQ(sentSince(setUp + 3), sorted({power0, reset0}));
    // At 4.5 s the long one ends and releases the pin once more.
    rig.clock.advanceTo(4500ms);
    ASSERT_TRUE(rig.waitForCommands(setUp + 6));
    testbus::pump();
    ASSERT_EQ(rig.commands().size(), setUp + 6) << "nothing for the other adapter";
    EXPECT_EQ(rig.commandBytes().back(), power0);
    EXPECT_EQ(rig.clock.holds(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 4500ms}));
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
