// The protocol handler on its own thread inside a real connection to the
// simulated server: device reports, binding and releasing a device with a
// stand-in driver, and lying messages on the wire that leave the link up.

#include <gtest/gtest.h>

#include "Connection.h"
#include "ConnectionFixtures.h"
#include "FakeApplication.h"
#include "HandlerFixtures.h"
#include "Payloads.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "Settings.h"

namespace {

using namespace std::chrono_literals;
using handlertest::StandInDriver;
using sim::SimMessage;
using sim::SimulatedServer;

constexpr uint16_t kId = 3;
constexpr uint32_t kStick = 0x00010001, kCamera = 0x00010002;

// Gives the fields distinct values so that a swapped or shifted field shows up in the first test.
// The bound client's address and host name are filled in but no bound UUID is set, so the device
// still has to be reported as free.
SimulatedServer::Device stick() {
    auto d = SimulatedServer::Device::make(kStick, 0x0781, 0x5581);
    d.vendor = "Stick Maker";
    // The three escaped bytes are the euro sign in UTF-8. The product text therefore arrives
    // intact only if it is decoded as UTF-8.
    d.product = "Stick \xE2\x82\xAC";
    d.serial = "4C530001";
    d.nickname = "backup";
    d.interfaceClass = 8;
    d.interfaceSubClass = 6;
    d.interfaceProtocol = 0x50;
    d.numInterfaces = 1;
    d.clientId = "someone (some)";
    d.boundIPv4 = {192, 168, 1, 20};
    d.boundIPv6[15] = 1;
    d.boundHostname = "otherhost";
    d.hideClientInfo = true;
    d.hubPort = 3;
    d.hubAddress = 0x00010000;
    // Only the first byte of the hub's container id is set, and only the last byte of the device's
    // own. A copy that is off by one, or that mixes up the two ids, fails the comparison.
    d.hubContainerId[0] = 0x5A;
    d.hubContainerIdPrefix = 1;
    d.containerId[15] = 0xA5;
    d.containerIdPrefix = 2;
    d.numPorts = 4;
    d.boundTime = "2026-03-01 08:00:00";
    return d;
}

// SetUp puts the settings and the driver in place, open() starts the link, and the recorder
// collects bus events that the helpers search afterwards. The link has to be opened by the test
// itself, because the server's devices and port are chosen there.
class ProtocolHandlerServer : public ::testing::Test {
protected:
    void SetUp() override {
        testbus::pump();
        app.values[settings::PingInterval.key] = "1";
        app.values[settings::PingTimeout.key] = "10";
        app.values[settings::ClientId.key] = "Test Client";
        slot.set(&driver);
    }
    // Runs after the test body, so a server that was local to the test is already gone. The close
    // request is posted and state 8 awaited before the connection is destroyed. A test that never
    // called open() has no connection and skips this.
    void TearDown() override {
        if (connection) {
            bus::postExtraLong(EventId::CloseConnection, kId);
            recorder.waitForState(kId, 8);
            connection.reset();
        }
        testbus::pump();
    }

    // Does not wait for the link to come up. Callers wait for a device report or a connection
    // state before they rely on it.
    void open(uint16_t port) {
        connection = std::make_unique<Connection>(kId, "found", std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", port, false),
                                                  &app, &slot);
        connection->start();
    }

    // Returns copies of the reports for one address in the order in which the recorder lists them.
    // back() is thus the newest report and size() tells how many there were.
    std::vector<DeviceEvent> devices(uint32_t address) const {
        std::vector<DeviceEvent> found;
        for (const wxThreadEvent* e : recorder.of(EventId::DeviceChanged)) {
            auto d = bus::payloadIf<DeviceEvent>(*e);
            if (d && d->address == address) found.push_back(*d);
        }
        return found;
    }
    // Looks at the newest report only, so it succeeds at once if the device is already in that
    // state. To prove a change, first wait for the other state, as the first test does with InUse
    // before Free.
    bool waitForDeviceState(uint32_t address, DeviceState state) {
        return testbus::pumpUntil([&] {
            auto all = devices(address);
            // The emptiness check has to come first, since back() on an empty vector is undefined.
            return !all.empty() && all.back().state == state;
        });
    }

    // The order of these members matters: they are destroyed in reverse. The connection is given
    // pointers to app and slot, and the slot one to driver, so the connection stands last and goes
    // first.
    FakeApplication app;
    StandInDriver driver;
    DriverSlot slot;
    conntest::EventRecorder recorder{{EventId::ConnectionChanged, EventId::DeviceChanged, EventId::BindAckReceived,
                                      EventId::UnbindAckReceived, EventId::DeviceBusyQueued}};
    std::unique_ptr<Connection> connection;
};

TEST_F(ProtocolHandlerServer, DeviceReportsBindingAndRelease) {
    SimulatedServer server;
    server.addDevice(stick());
    server.addDevice(SimulatedServer::Device::make(kCamera, 0x046D, 0x0825));
    ASSERT_TRUE(server.start());
    open(server.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kStick).empty() && !devices(kCamera).empty(); }));
    // A device report has come over the link by now, so session 0 exists and can be dereferenced.
    const sim::Uuid uuid = server.session(0)->uuid();

    const DeviceEvent d = devices(kStick).back();
    EXPECT_EQ(d.idVendor, 0x0781);
    EXPECT_EQ(d.idProduct, 0x5581);
    EXPECT_EQ(d.vendor, "Stick Maker");
    EXPECT_EQ(d.product, wxString::FromUTF8("Stick \xE2\x82\xAC"));
    EXPECT_EQ(d.address, kStick);
    EXPECT_EQ(d.connectionId, kId);
    EXPECT_EQ(d.state, DeviceState::Free);
    // stick() does not set the server's serial, name and interface. These are the simulator's own
    // values, passed on with the device.
    EXPECT_EQ(d.serverSerial, "SIM-0001");
    EXPECT_EQ(d.serverName, "Simulated Server");
    EXPECT_EQ(d.serverInterfaceName, "lo");
    EXPECT_EQ(d.deviceSerial, "4C530001");
    EXPECT_EQ(d.connectionUUID, uuid);
    // The bound UUID decides who holds the device. It is empty here, so the device is not held by
    // this client, although a bound address and host name are present.
    EXPECT_EQ(d.boundConnectionUUID, sim::Uuid{});
    EXPECT_FALSE(d.isHeldByThisClient());
    EXPECT_EQ(d.boundConnectionIp, (std::array<uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(d.boundConnectionIp6[15], 1);
    EXPECT_EQ(d.boundClientHostname, "otherhost");
    EXPECT_EQ(d.nickname, "backup");
    EXPECT_EQ(d.clientId, "someone (some)");
    EXPECT_EQ(d.numConfigurations, 1);
    EXPECT_EQ(d.numInterfacesInFirstConfiguration, 1);
    EXPECT_EQ(d.firstInterfaceClass, 8);
    EXPECT_EQ(d.firstInterfaceSubClass, 6);
    EXPECT_EQ(d.firstInterfaceProtocol, 0x50);
    EXPECT_TRUE(d.hideClientInfo);
    EXPECT_EQ(d.parentHubPort, 3);
    EXPECT_EQ(d.parentHubAddress, 0x00010000u);
    EXPECT_EQ(d.parentHubContainerID[0], 0x5A);
    EXPECT_EQ(d.parentHubContainerIDPrefix, 1);
    EXPECT_EQ(d.containerID[15], 0xA5);
    EXPECT_EQ(d.containerIDPrefix, 2);
    EXPECT_EQ(d.numPorts, 4);
    EXPECT_EQ(d.boundTime, "2026-03-01 08:00:00");

    // Use: the server binds, the driver receives the whole answer, and the
    // next report shows the device held by this client.
    bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kStick, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::BindAckReceived) == 1; }));
    const auto bound = bus::payloadIf<BindAckEvent>(*recorder.of(EventId::BindAckReceived)[0]);
    EXPECT_EQ(std::tuple(bound->address, bound->connectionId, bound->result), std::tuple(kStick, kId, 0u));
    // The driver is waited for separately, because the event on the bus does not show that the
    // driver has its bytes yet.
    ASSERT_TRUE(driver.waitForCount(1));
    EXPECT_EQ(driver.items()[0].connectionId, kId);
    // The expected bytes are built afresh by the simulator for the same device, so the comparison
    // covers the whole message and not just the result.
    EXPECT_EQ(driver.items()[0].bytes, server.bindAck(*server.device(kStick)).bytes);
    ASSERT_TRUE(waitForDeviceState(kStick, DeviceState::InUse));
    EXPECT_TRUE(devices(kStick).back().isHeldByThisClient());

    // Release.
    bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(kStick, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::UnbindAckReceived) == 1; }));
    const auto released = bus::payloadIf<UnbindAckEvent>(*recorder.of(EventId::UnbindAckReceived)[0]);
    EXPECT_EQ(std::tuple(released->address, released->connectionId, released->reason), std::tuple(kStick, kId, 0u));
    ASSERT_TRUE(driver.waitForCount(2));
    // Byte 0 is the message type. Type 7 is what a release is answered with, as the handler for
    // type 35 in a later test shows.
    EXPECT_EQ(driver.items()[1].bytes[0], 7);
    EXPECT_EQ(driver.stops(), (std::vector<std::pair<uint32_t, uint16_t>>{{kStick, kId}}));
    ASSERT_TRUE(waitForDeviceState(kStick, DeviceState::Free));
    // One use and one release must put exactly one request each on the wire.
    EXPECT_EQ(server.countReceived(25), 1u);
    EXPECT_EQ(server.countReceived(35), 1u);
}

// Two refusals take different ways: result -6 becomes DeviceBusyQueued without a BindAckReceived,
// while -7 becomes a BindAckReceived whose result is 6.
TEST_F(ProtocolHandlerServer, RefusalsAndABusyDevice) {
    SimulatedServer server;
    auto busy = SimulatedServer::Device::make(kStick, 1, 2);
    busy.bindResult = -6;
    auto locked = SimulatedServer::Device::make(kCamera, 1, 3);
    locked.bindResult = -7;
    server.addDevice(busy);
    server.addDevice(locked);
    ASSERT_TRUE(server.start());
    open(server.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kStick).empty() && !devices(kCamera).empty(); }));

    bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kStick, kId));
    bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kCamera, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] {
        // Both counts are in one condition because the two answers may arrive in either order.
        return recorder.count(EventId::DeviceBusyQueued) == 1 && recorder.count(EventId::BindAckReceived) == 1;
    }));
    EXPECT_EQ(bus::payloadIf<QualifiedAddressPayload>(*recorder.of(EventId::DeviceBusyQueued)[0])->address, kStick);
    EXPECT_EQ(bus::payloadIf<BindAckEvent>(*recorder.of(EventId::BindAckReceived)[0])->result, 6u);
    EXPECT_EQ(driver.count(), 0u) << "refusals never reach the driver";
}

TEST_F(ProtocolHandlerServer, AnswersToOurOwnRequestsArriveForAddressesTheServerNeverReported) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    open(server.port());
    ASSERT_TRUE(recorder.waitForState(kId, 3));
    // With no devices there is no report to wait for, so the server's side is polled too. The
    // session may not exist yet, hence the null check before isReady().
    ASSERT_TRUE(server.waitFor([&] { return server.session(0) && server.session(0)->isReady(); }));

    // The server refuses a use request for an address it does not know: the
    // application learns that its request failed, and does not wait.
    const uint32_t unknown = 0x00770001;
    bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(unknown, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::BindAckReceived) == 1; }));
    const auto refused = bus::payloadIf<BindAckEvent>(*recorder.of(EventId::BindAckReceived)[0]);
    EXPECT_EQ(std::tuple(refused->address, refused->connectionId, refused->result), std::tuple(unknown, kId, 1u));

    // The same for a release; its answer goes on to the driver as well.
    SimulatedServer::Device stranger = SimulatedServer::Device::make(unknown, 1, 2);
    // The test supplies the answer to type 35 itself: type 7 with a 4-byte payload, sent to the
    // address that was asked for. It has to be installed before the release is posted.
    server.onMessage(35, [&](sim::SimSession& s, const SimMessage& m) {
        s.send(SimMessage::make(7, 4, m.address()));
    });
    bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(unknown, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::UnbindAckReceived) == 1; }));
    EXPECT_EQ(bus::payloadIf<UnbindAckEvent>(*recorder.of(EventId::UnbindAckReceived)[0])->address, unknown);
    ASSERT_TRUE(driver.waitForCount(1));
    // This is the driver's first item, so the refused use request before it was not passed on.
    EXPECT_EQ(driver.items()[0].bytes[0], 7);

    // One answer per request: a second, unasked answer is dropped again.
    testbus::LogCapture log;
    server.send(0, server.bindAck(stranger));
    // The new device serves as a marker. Its report follows the unasked answer on the same link,
    // so once it arrives the answer has been dealt with and the counts below are final.
    server.addDevice(SimulatedServer::Device::make(kCamera, 1, 3));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kCamera).empty(); }));
    // wxLog holds back messages logged on other threads until the main thread flushes them.
    // Without this the text might not be in the capture yet.
    wxLog::FlushActive();
    EXPECT_EQ(recorder.count(EventId::BindAckReceived), 1u);
    EXPECT_TRUE(log.contains("which the server never reported"));
    EXPECT_EQ(driver.count(), 1u);
}

TEST_F(ProtocolHandlerServer, ABoundAnswerWithoutItsDescriptorsFailsAndReleasesTheDevice) {
    SimulatedServer server;
    auto d = SimulatedServer::Device::make(kStick, 1, 2);
    d.bindAckLength = 4;  // the result alone
    server.addDevice(d);
    ASSERT_TRUE(server.start());
    open(server.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kStick).empty(); }));

    testbus::LogCapture log;
    bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kStick, kId));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::BindAckReceived) == 1; }));
    EXPECT_EQ(bus::payloadIf<BindAckEvent>(*recorder.of(EventId::BindAckReceived)[0])->result,
              BindAckEvent::kIncomplete);
    EXPECT_TRUE(log.contains("BindAck for device 65537 is too short to attach the device (4 payload bytes)"));

    // The server was told: it sees the release and reports the device free.
    ASSERT_TRUE(server.waitForMessage(35));
    // Three reports are expected: free at the start, in use after the bind, free after the
    // release. Checking for Free alone would succeed at once on the first report.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        auto reports = devices(kStick);
        return reports.size() >= 3 && reports.back().state == DeviceState::Free;
    }));
    EXPECT_EQ(server.device(kStick)->state, 1);
    EXPECT_EQ(server.device(kStick)->boundUuid, sim::Uuid{});
    // Nothing was attached: the driver saw the release's answer only.
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::UnbindAckReceived) == 1; }));
    ASSERT_TRUE(driver.waitForCount(1));
    for (const auto& item : driver.items()) EXPECT_NE(item.bytes[0], 39);
}

TEST_F(ProtocolHandlerServer, LyingMessagesOnTheWireAreDroppedAndTheLinkStays) {
    SimulatedServer server;
    server.addDevice(SimulatedServer::Device::make(kStick, 1, 2));
    ASSERT_TRUE(server.start());
    open(server.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kStick).empty(); }));

    testbus::LogCapture log;
    // A record too short for its fixed part, a gadget list that claims more
    // records than it holds, a bind and a transfer answer for a device the
    // server never reported, a packed isochronous answer that lies.
    server.send(0, SimMessage::make(16, 100));
    // The payload has 4 bytes for the count and 130 for records, yet the count written at byte 33
    // says 1000.
    SimMessage gadgets = SimMessage::make(90, 4 + 130, kStick);
    gadgets.put32(33, 1000);
    server.send(0, gadgets);
    SimMessage strangerBind = server.bindAck(SimulatedServer::Device::make(0x00990001, 1, 2));
    server.send(0, strangerBind, true);
    server.send(0, SimMessage::make(19, 4, 0x00990001));
    // The payload begins at byte 33, so the 12-byte fixed part ends at 44 and the 12-byte packet
    // record starts at 45. Its first two fields are set to 2 and 4, with 4 data bytes behind the
    // record.
    SimMessage iso = SimMessage::make(76, 12 + 12 + 4, kStick);
    iso.put32(33, 4);
    iso.put32(45, 2);
    iso.put32(49, 4);
    server.send(0, iso);
    // Then a good record: it arrives, so everything before it was handled.
    server.addDevice(SimulatedServer::Device::make(kCamera, 1, 3));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !devices(kCamera).empty(); }));
    wxLog::FlushActive();

    // One report for each of the two real devices; the 100-byte record must not have produced a
    // third.
    EXPECT_EQ(recorder.count(EventId::DeviceChanged), 2u);
    EXPECT_EQ(recorder.count(EventId::BindAckReceived), 0u);
    EXPECT_EQ(driver.count(), 0u);
    EXPECT_TRUE(log.contains("DeviceInfo with a payload of 100 bytes"));
    EXPECT_TRUE(log.contains("record count 1000"));
    // 10027009 is 0x00990001 in decimal, the address of the device that was never added.
    EXPECT_TRUE(log.contains("BindAck for device 10027009, which the server never reported"));
    EXPECT_TRUE(log.contains("above its length"));
    EXPECT_EQ(recorder.last(kId)->state, ConnectionState::HelloAccepted) << "the link stays up";
    EXPECT_TRUE(server.session(0)->isOpen());
}

// Uses a handler from the rig and no connection. The fixture's recorder still sees the reports
// because they travel over the shared bus.
TEST_F(ProtocolHandlerServer, MessagesQueuedBeforeTheThreadRunAreHandledInOrder) {
    handlertest::HandlerRig rig;
    ProtocolHandler& h = rig.handler();
    for (uint32_t a : {5u, 6u, 7u}) {
        // 226 payload bytes make a record that is accepted, unlike the 100 bytes in the test
        // before. The address goes to byte 165.
        SimMessage info = SimMessage::make(16, 226);
        info.put32(165, a);
        info.put8(169, 1);
        h.queueMsg(handlertest::toMessage(info));
    }
    h.start();
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::DeviceChanged) == 3; }));
    std::vector<uint32_t> order;
    for (const wxThreadEvent* e : recorder.of(EventId::DeviceChanged))
        order.push_back(bus::payloadIf<DeviceEvent>(*e)->address);
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(h.messagesHandled(), 3u);
    h.stop();
    // The second call checks that stopping a handler that has already stopped returns normally.
    h.stop();
}

}  // namespace
