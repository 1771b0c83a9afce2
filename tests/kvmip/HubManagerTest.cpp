// The hub manager against the simulated USB server, through a real
// connection manager on loopback: the exact InternalCtrlTransfer of each
// function, completion on the server's answer, the bounded wait of awaited
// requests, lost connections, and power cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "BusHarness.h"
#include "ConnectionManager.h"
#include "EventRecorder.h"
#include "FakeApplication.h"
#include "FoundServer.h"
#include "HubManager.h"
#include "KVMPayloads.h"
#include "Payloads.h"
#include "SerializablePayloads.h"
#include "Settings.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The type is the first byte of a message. The tests count requests by it, and use the second
// value to build an answer by hand.
constexpr uint8_t kInternalCtrlTransfer = 59;
constexpr uint8_t kInternalCtrlTransferAck = 60;
constexpr uint16_t kConnection = 5;
constexpr uint32_t kHub = 0x00030002;

// The message the hub should get, context field zeroed (it is checked apart).
Bytes expected(const std::string& setupAndData) {
    Bytes setup;
    // Each space-separated pair is read as one hexadecimal byte, so "23 01 08 00 03 00 00 00"
    // gives eight.
    std::istringstream in(setupAndData);
    std::string byte;
    while (in >> byte) setup.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    // The header takes 33 bytes: type at 0, context at 17 to 24, hub address at 25 to 28, length
    // at 29 to 32. Eight setup bytes make a message of 41. Header bytes not set here stay zero and
    // are compared as well.
    Bytes m(33 + setup.size(), 0);
    m[0] = kInternalCtrlTransfer;
    // Lowest byte first: 0x00030002 becomes 02 00 03 00.
    for (int i = 0; i < 4; ++i) m[25 + i] = uint8_t(kHub >> (8 * i));
    const uint32_t length = static_cast<uint32_t>(setup.size());
    for (int i = 0; i < 4; ++i) m[29 + i] = uint8_t(length >> (8 * i));
    std::copy(setup.begin(), setup.end(), m.begin() + 33);
    return m;
}

// The context holds a token the test cannot know beforehand, so it is blanked before comparing. A
// message under 25 bytes is returned as it came, which avoids writing past its end.
Bytes withoutContext(const sim::SimMessage& m) {
    Bytes b = m.bytes;
    if (b.size() >= 25) std::fill(b.begin() + 17, b.begin() + 25, 0);
    return b;
}

// Each test gets its own simulated server and a connection manager that has already connected to
// it, so hub requests travel over a real socket. The test thread pumps the bus; without that,
// posted events are not delivered.
class HubManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears out events left by an earlier test before the new objects can receive them.
        testbus::pump();
        app.values[settings::AutoRefreshLookupPeriod.key] = "0";
        ASSERT_TRUE(server.start());
        manager = std::make_unique<ConnectionManager>(&app, nullptr);
        // Must come before the server is announced, because the connection made then takes this
        // number and the tests address the hub by it.
        manager->setNextConnectionId(kConnection);
        found::serverAt(server.port(), nullptr, "sim");
        // The hub manager is created only once the session is ready, so a test can send its first
        // request straight away.
        ASSERT_TRUE(testbus::pumpUntil([&] { return server.session(0) && server.session(0)->isReady(); }));
        // The lambda reads the pointer at each call, so the hub manager keeps no copy of its own.
        hubs = std::make_unique<HubManager>(&app, [this]() -> ConnectionRouter* { return manager.get(); });
    }
    // The hub manager goes first because it reaches the connection manager through the lambda. The
    // last pump delivers what both have left on the bus.
    void TearDown() override {
        hubs.reset();
        manager.reset();
        testbus::pump();
    }
    std::vector<sim::SimMessage> requests() const { return server.receivedOfType(kInternalCtrlTransfer); }
    // Returns as soon as at least n requests have arrived since the server started. A test that
    // must rule out extra ones has to compare the exact count itself.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = 10s) {
        return testbus::pumpUntil([&] { return server.countReceived(kInternalCtrlTransfer) >= n; }, limit);
    }
    // Changes a copy of the current options, so the other settings are kept.
    void setResult(int32_t result) {
        auto o = server.options();
        o.internalCtrlResult = result;
        server.setOptions(o);
    }
    void post(EventId id) { bus::post(id, QualifiedAddressPayload(kHub, kConnection)); }

    FakeApplication app;
    sim::SimulatedServer server;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<HubManager> hubs;
};

// The server's list of requests grows over the whole table, so each row looks only at the entries
// after those already seen.
TEST_F(HubManagerTest, EachFunctionSendsItsRequestAndCompletesOnTheAnswer) {
    testbus::EventRecorder events{EventId::EmulateDeviceDisconnect};
    testbus::LogCapture log;
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> messages;  // setup and data of each request sent, in order
        bool completion;                    // the first request carries a token
        const char* logged;
    };
    // The first eight bytes are a USB setup packet: request type, request, then value, index and
    // length, each two bytes with the low byte first. In "23 01 08 00 03 00 00 00" the value is 8
    // (port power), the index is port 3 and no data follows. The rows starting with 40 02 have
    // length 2 and carry two data bytes after the packet.
    const std::vector<Case> cases = {
        {"port power off", [&] { hubs->powerOffPort(kConnection, kHub, 3); }, {"23 01 08 00 03 00 00 00"}, true, nullptr},
        {"port power on", [&] { hubs->powerOnPort(kConnection, kHub, 3); }, {"23 03 08 00 03 00 00 00"}, true, nullptr},
        {"host switch", [&] { post(EventId::SwitchFlexConnect); }, {"40 02 62 85 00 00 02 00 01 04"}, false, nullptr},
        {"host switch back", [&] { post(EventId::SwitchFlexDisconnect); }, {"40 02 20 85 00 00 02 00 02 04"}, false,
         nullptr},
        {"reboot", [&] { post(EventId::RebootHub); }, {"40 02 00 00 00 00 02 00 01 02"}, false, "Rebooted Hub"},
        {"HFC on, then a reset", [&] { post(EventId::HFCOn); },
         {"40 02 00 00 00 00 02 00 01 00", "40 02 00 00 00 00 02 00 01 02"}, true, "Enabled HFC"},
        {"HFC off, then a reset", [&] { post(EventId::HFCOff); },
         {"40 02 00 00 00 00 02 00 02 00", "40 02 00 00 00 00 02 00 01 02"}, true, "Disabled HFC"},
        {"boot from ROM, then a reset", [&] { post(EventId::BootHubROM); },
         {"40 02 00 00 00 00 02 00 01 03", "40 02 00 00 00 00 02 00 01 02"}, true, "BOOT ROM set OK"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared with the size before the call, not with zero, so entries that were already in
        // the table do not matter.
        const std::size_t pendingBefore = pendingHubRequests::size();
        c.run();
        ASSERT_TRUE(waitForRequests(seen + c.messages.size()));
        // Every answer has come back and run (or found nothing to run).
        ASSERT_TRUE(testbus::pumpUntil([&] { return pendingHubRequests::size() == pendingBefore; }));
        const auto all = requests();
        ASSERT_EQ(all.size(), seen + c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(withoutContext(all[seen + i]), expected(c.messages[i])) << "request " << i;
            // Only the first request of a row may carry a token; the reset that follows goes out
            // with context 0.
            EXPECT_EQ(all[seen + i].context() != 0, i == 0 && c.completion) << "request " << i;
        }
        if (c.logged) {
            EXPECT_TRUE(testbus::pumpUntil([&] { return log.contains(c.logged); }));
        }
        seen = all.size();
    }
    EXPECT_TRUE(log.contains("Hub Reset"));
    // Only a port switched off is announced to the tree.
    testbus::pump();
    const auto gone = events.payloads<EmulateDeviceDisconnectPayload>(EventId::EmulateDeviceDisconnect);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].connectionId, kConnection);
    EXPECT_EQ(gone[0].address, kHub);
    EXPECT_EQ(gone[0].port, 3);
}

TEST_F(HubManagerTest, CustomDeviceEventsNameTheFunctionsInAnyCase) {
    testbus::EventRecorder events{EventId::SwitchFlexConnect, EventId::SwitchFlexDisconnect, EventId::HFCOn,
                                  EventId::HFCOff, EventId::BootHubROM, EventId::RebootHub, EventId::CustomDeviceEvent};
    // Bound after the hub manager, so it sees each event first; the hub
    // manager then acts on it and passes it on to the rest.
    const std::vector<std::pair<const char*, EventId>> texts = {
        {"FLEX", EventId::SwitchFlexConnect}, {"unflex", EventId::SwitchFlexDisconnect},
        {"HFC=ON", EventId::HFCOn},          {"hfc=Off", EventId::HFCOff},
        {"Boot_Rom", EventId::BootHubROM},   {"reboot_hub", EventId::RebootHub},
    };
    // Each event id occurs once in the table, so a count of 1 means that this very text caused it.
    for (const auto& [text, id] : texts) {
        bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(kHub, kConnection, text));
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        ASSERT_TRUE(testbus::pumpUntil([&, id = id] { return events.count(id) == 1; })) << text;
        const auto p = events.payloads<QualifiedAddressPayload>(id)[0];
        EXPECT_EQ(p.address, kHub);
        EXPECT_EQ(p.connectionId, kConnection);
    }
    // Neither text names a function. "flex2" shows that the whole text has to match, not just its
    // beginning. Both are still passed on, which gives 6 + 2 = 8 custom events below.
    bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(kHub, kConnection, "flex2"));
    bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(kHub, kConnection, ""));
    testbus::pump();
    EXPECT_EQ(events.count(EventId::SwitchFlexConnect), 1u);
    EXPECT_EQ(events.count(EventId::CustomDeviceEvent), texts.size() + 2);
}

TEST_F(HubManagerTest, FailuresOfAwaitedRequests) {
    testbus::LogCapture log;
    const std::size_t pendingBefore = pendingHubRequests::size();

    // Refused by the hub: no reset.
    setResult(0);
    // The call returns only when the answer is in or the wait is over, so the log can be checked
    // without pumping.
    hubs->bootHubROM(kConnection, kHub);
    EXPECT_TRUE(log.contains("Error 0 switching Hub boot from ROM"));
    setResult(-5);
    hubs->enableOrvHubHFC(kConnection, kHub, false);
    EXPECT_TRUE(log.contains("Error -5 switching Hub HFC off"));
    // A result above 1 counts as success.
    setResult(2);
    hubs->bootHubROM(kConnection, kHub);
    EXPECT_TRUE(log.contains("BOOT ROM set OK"));
    // Three awaited requests plus one reset make four. Only the third succeeded, so the reset is
    // the last, at index 3.
    ASSERT_TRUE(waitForRequests(4));
    EXPECT_EQ(withoutContext(requests()[3]), expected("40 02 00 00 00 00 02 00 01 02"));

    // A connection that has gone: 19, nothing sent, nothing left in the table.
    hubs->bootHubROM(9, kHub);
    EXPECT_TRUE(log.contains("Error 19 switching Hub boot from ROM"));
    hubs->enableOrvHubHFC(9, kHub, true);
    EXPECT_TRUE(log.contains("Error 19 switching Hub HFC on"));
    testbus::EventRecorder events{EventId::EmulateDeviceDisconnect};
    // These four do not wait for an answer, so a failed send is only logged. The port was not
    // switched off, so no disconnect may be announced either.
    hubs->powerOffPort(9, kHub, 1);
    bus::post(EventId::SwitchFlexConnect, QualifiedAddressPayload(kHub, 9));
    bus::post(EventId::SwitchFlexDisconnect, QualifiedAddressPayload(kHub, 9));
    bus::post(EventId::RebootHub, QualifiedAddressPayload(kHub, 9));
    testbus::pump();
    for (const char* line : {"Failed to send HUB request for power switch, is the hub still connected?",
                             "Failed to send HUB request for host switch, is the hub still connected?",
                             "Failed to send HUB request for host unswitch, is the hub still connected?",
                             "Failed to send HUB request for reboot, is the hub still connected?"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(events.count(EventId::EmulateDeviceDisconnect), 0u);
    // Still the four from the first half: nothing for connection 9 reached the server.
    EXPECT_EQ(server.countReceived(kInternalCtrlTransfer), 4u);
    EXPECT_EQ(pendingHubRequests::size(), pendingBefore);
}

TEST_F(HubManagerTest, ASilentServerCannotHoldTheWindow) {
    testbus::LogCapture log;
    // The handler takes the place of the server's own answer and sends nothing, while the request
    // is still recorded.
    server.onMessage(kInternalCtrlTransfer, [](sim::SimSession&, const sim::SimMessage&) {});
    const std::size_t pendingBefore = pendingHubRequests::size();

    const auto started = Clock::now();
    hubs->enableOrvHubHFC(kConnection, kHub, true);
    const auto waited = Clock::now() - started;
    // The lower bound shows that the full limit was waited; the 3 s on top leave room for a slow
    // machine.
    EXPECT_GE(waited, HubManager::kAckLimit);
    EXPECT_LT(waited, HubManager::kAckLimit + 3s);
    EXPECT_TRUE(log.contains("No answer from the hub"));
    EXPECT_TRUE(log.contains("Error -1 switching Hub HFC on"));
    EXPECT_EQ(pendingHubRequests::size(), pendingBefore);

    // The answer that comes too late finds nothing to run, and the next
    // request gets its own answer.
    ASSERT_TRUE(waitForRequests(1));
    // An answer with a four-byte body: the result, 1 for success, sits at offset 33, right after
    // the header. It carries the token of the request that was given up.
    sim::SimMessage late = sim::SimMessage::make(kInternalCtrlTransferAck, 4, kHub);
    late.setContext(requests()[0].context());
    late.put32(33, 1);
    ASSERT_TRUE(server.send(0, late));
    server.clearHandler(kInternalCtrlTransfer);
    // The late answer says 1 and the next one 0. If the late one were taken for the new request,
    // the log would show a success and a reset instead of error 0.
    setResult(0);
    hubs->bootHubROM(kConnection, kHub);
    EXPECT_TRUE(log.contains("Error 0 switching Hub boot from ROM"));
    EXPECT_FALSE(log.contains("Hub Reset"));
}

TEST_F(HubManagerTest, APortThatCannotBeSwitchedYetIsReported) {
    testbus::LogCapture log;
    setResult(HubManager::kResultNeedsServerReboot);
    hubs->powerOnPort(kConnection, kHub, 2);
    EXPECT_TRUE(testbus::pumpUntil([&] { return log.contains("please reboot the server"); }));
    setResult(0);
    // Drops the first message, which would otherwise be found again below.
    log.lines.clear();
    hubs->powerOnPort(kConnection, kHub, 2);
    ASSERT_TRUE(waitForRequests(2));
    testbus::pump();
    EXPECT_FALSE(log.contains("please reboot the server"));
}

TEST_F(HubManagerTest, APowerCycleRunsOnItsOwnThread) {
    testbus::EventRecorder events{EventId::EmulateDeviceDisconnect};
    const auto started = Clock::now();
    // Sends power off, pauses, then sends power on, all away from the calling thread.
    hubs->startPowerCycle(kConnection, kHub, 4);
    EXPECT_LT(Clock::now() - started, 1s) << "the menu returns at once";
    // A longer limit than usual, as the second request comes only after the pause.
    ASSERT_TRUE(waitForRequests(2, 15s));
    const auto sent = requests();
    EXPECT_EQ(withoutContext(sent[0]), expected("23 01 08 00 04 00 00 00"));
    EXPECT_EQ(withoutContext(sent[1]), expected("23 03 08 00 04 00 00 00"));
    EXPECT_GE(Clock::now() - started, HubManager::kPowerCyclePause);
    testbus::pump();
    // Announced once, by the power-off half.
    EXPECT_EQ(events.count(EventId::EmulateDeviceDisconnect), 1u);
}

TEST_F(HubManagerTest, DeletionDuringAPowerCyclePowersThePortOnAgain) {
    hubs->startPowerCycle(kConnection, kHub, 1);
    // Once the first request has arrived the port is off and the cycle still owes the power-on.
    ASSERT_TRUE(waitForRequests(1));
    const auto started = Clock::now();
    // Deleting the manager cuts the pause short, yet the power-on must still go out. The
    // connection manager is alive here, so it can be sent.
    hubs.reset();
    EXPECT_LT(Clock::now() - started, 1s);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(withoutContext(requests()[1]), expected("23 03 08 00 01 00 00 00"));
}

}  // namespace
