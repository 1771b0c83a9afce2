// Using and releasing devices through the whole client: the application core
// with its real driver (on the fake kernel side) and its real connection
// manager, talking over loopback TCP to the simulated USB server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "AppStandIns.h"
#include "BusRecorder.h"
#include "FakeKernel.h"
#include "FoundServer.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "WholeClient.h"

using namespace standins;

namespace {

constexpr uint32_t kDeviceA = 0x10001;
constexpr uint32_t kDeviceB = 0x10002;
constexpr uint8_t kInterruptIn = 0x83;
const wxString kServerSerial = "SIM-0001";

class DeviceUseEndToEnd : public AppTest {
protected:
    void SetUp() override {
        wholeclient::serveAsModelledDevices(sim, model, kInterruptIn);
        ASSERT_TRUE(sim.start());

        app.useStandIns();
        wholeclient::useFakeKernelDriver(app, kernel);
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        settings::write(&app, settings::AutoRefreshLookupPeriod, 3600);
        // The links here end by the server's close, which the link sees at
        // once. A short ping time-out would only add a way for a loaded
        // machine, whose threads can stall for seconds, to end a healthy one.
        settings::write(&app, settings::PingTimeout, 600, true);
        app.bindStartupHandlers();
        app.createConnectionManager();
    }

    void TearDown() override {
        wholeclient::shutDown(app);
        store.reset();
        sim.stop();
        AppTest::TearDown();
    }

    sim::SimulatedServer::Device simDevice(uint32_t address) const { return wholeclient::modelledDevice(model, address); }

    // Hands the server to the connection manager as the manual list's finder
    // would, under the text of its entry; the id of the connection once its
    // hello is done.
    uint16_t connectServer() { return connectServer(sim); }
    uint16_t connectServer(sim::SimulatedServer& server) {
        std::set<uint16_t> before = liveConnections();
        found::serverAt(server.port(), nullptr, wxString::Format("127.0.0.1:%d", server.port()));
        uint16_t id = 0;
        EXPECT_TRUE(testbus::pumpUntil([&] {
            for (uint16_t c : liveConnections())
                if (!before.count(c)) id = c;
            return id != 0;
        })) << "no hello with the simulated server";
        return id;
    }

    std::set<uint16_t> liveConnections() {
        std::set<uint16_t> ids;
        for (const auto& [id, state] : app.table())
            if (state.connection.state == ConnectionEvent::kHelloAccepted) ids.insert(id);
        return ids;
    }

    // The application's record of a device, if it has one.
    std::optional<DeviceEvent> record(uint16_t connection, uint32_t address) {
        return app.servers().device(connection, address);
    }
    bool heldByUs(uint16_t connection, uint32_t address) {
        auto d = record(connection, address);
        return d && d->isInUse() && d->isHeldByThisClient();
    }
    bool knownFree(uint16_t connection, uint32_t address) {
        auto d = record(connection, address);
        return d && d->isPresent() && !d->isInUse();
    }

    std::shared_ptr<FakeUsbipDevice> waitForAttach() {
        std::shared_ptr<FakeUsbipDevice> device;
        testbus::pumpUntil(
            [&] { return (device = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; });
        return device;
    }

    // The server offers the device, the client connects and uses it; the
    // attached device once the server's record shows it held by this client.
    std::shared_ptr<FakeUsbipDevice> connectAndUse(uint32_t address, uint16_t* connection) {
        sim.addDevice(simDevice(address));
        const uint16_t c = *connection = connectServer();
        if (!testbus::pumpUntil([&] { return knownFree(c, address); })) return nullptr;
        bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, c));
        auto device = waitForAttach();
        if (!device || !testbus::pumpUntil([&] { return heldByUs(c, address); })) return nullptr;
        return device;
    }

    // The device enumerates as the kernel would ask; a failure says which step.
    ::testing::AssertionResult enumerates(FakeUsbipDevice& d) {
        const EnumerationResult e = enumerateDevice(d);
        if (e.ok) return ::testing::AssertionSuccess();
        auto r = ::testing::AssertionFailure() << e.failure << "; the server received types:";
        for (const auto& m : sim.received()) r << " " << m.session << ":" << int(m.message.type());
        r << " attaches " << kernel->attachLines().size() << " detaches " << kernel->detachLines().size();
        return r;
    }

    bool portFree(const FakeUsbipDevice& d) {
        return testbus::pumpUntil([&] { return kernel->portStatus(d.port) == 4; });
    }

    std::size_t attachedCount() { return app.driver() ? app.driver()->boundDeviceCount() : 0; }

    FakeUsbDevice model;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
    TempDir dir{"orv-deviceuse"};
    std::optional<TestApplication> store;
    TestApplication& app = store.emplace();
};

TEST_F(DeviceUseEndToEnd, UseStopAndABusyDeviceTakenWhenItFrees) {
    sim.addDevice(simDevice(kDeviceA));
    sim::SimulatedServer::Device busy = simDevice(kDeviceB);
    busy.state = 3;
    busy.boundUuid.fill(0x77);  // another client holds it
    busy.bindResult = -6;       // and the server queues whoever asks
    sim.addDevice(busy);
    const uint16_t c = connectServer();
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA) && record(c, kDeviceB); }));

    // Use: request, UseDevice, BindAck, attach line, enumeration, and the
    // server's record shows the device held by this client.
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    auto a = waitForAttach();
    ASSERT_TRUE(a);
    EXPECT_EQ(sim.countReceived(25), 1u);
    EXPECT_EQ(kernel->attachLines().size(), 1u);
    EnumerationResult e = enumerateDevice(*a);
    ASSERT_TRUE(e.ok) << e.failure;
    EXPECT_EQ(e.strings[2], "Loopback");
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(c, kDeviceA); }));

    // Stop: StopUsingDevice, UnbindAck, detach, the port is free again.
    bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    ASSERT_TRUE(portFree(*a));
    EXPECT_EQ(sim.countReceived(35), 1u);
    EXPECT_EQ(kernel->detachLines().size(), 1u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA) && attachedCount() == 0; }));

    // Busy: the refusal queues the device; when the other client lets it go
    // the client asks again by itself and gets it.
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDeviceB, c));
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.busyQueue.size() == 1; }));
    EXPECT_EQ(attachedCount(), 0u);
    busy.state = 1;
    busy.boundUuid = {};
    busy.bindResult = 1;
    sim.addDevice(busy);
    auto b = waitForAttach();
    ASSERT_TRUE(b);
    EXPECT_EQ(sim.countReceived(25), 3u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(c, kDeviceB); }));
    EXPECT_TRUE(app.busyQueue.empty());
    EXPECT_TRUE(enumerates(*b));
}

TEST_F(DeviceUseEndToEnd, ALinkDroppedMidTransferDetachesTheDeviceAndClearsItsState) {
    uint16_t c = 0;
    auto a = connectAndUse(kDeviceA, &c);
    ASSERT_TRUE(a);
    ASSERT_TRUE(enumerates(*a));
    bus::post<EventId::OsSerialDeviceBound>(
        OsDeviceBoundEventPayload(c, kDeviceA, 0, 0, "", "/dev/ttyACM0", "", 0, {}, 0, 0));
    ASSERT_TRUE(testbus::pumpUntil([&] {
        return app.table().at(c).osDeviceNames.count(kDeviceA) == 1;
    }));

    // A request the device holds when the link goes.
    UsbipSubmit held;
    held.ep = kInterruptIn & 0x0f;
    held.transferFlags = 0x200;
    held.length = 64;
    const uint32_t seq = a->submit(held);
    ASSERT_TRUE(sim.waitFor([&] {
        for (const auto& m : sim.receivedOfType(18))
            if (m.requestId() == seq) return true;
        return false;
    }));
    sim.injectFault(0, sim::SimulatedServer::Fault::AbruptClose);
    ASSERT_TRUE(portFree(*a));
    EXPECT_TRUE(a->waitForEndOfStream());
    ASSERT_TRUE(testbus::pumpUntil([&] {
        return app.table().empty();
    }));
    EXPECT_EQ(attachedCount(), 0u);
}

TEST_F(DeviceUseEndToEnd, ADeviceThatLeavesItsServerWhileInUseIsDetached) {
    uint16_t c = 0;
    auto a = connectAndUse(kDeviceA, &c);
    ASSERT_TRUE(a);

    // Unplugged at the server: only a record with state 0 comes.
    sim.removeDevice(kDeviceA);
    ASSERT_TRUE(portFree(*a));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !record(c, kDeviceA) && attachedCount() == 0; }));
    EXPECT_EQ(liveConnections().count(c), 1u);  // the link itself stays
}

TEST_F(DeviceUseEndToEnd, APasswordIsRememberedUsedFromTheSavedListAndForgottenWhenWrong) {
    const std::string secret = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // md5 of "secret"
    const wxString neighbours = "OTHER.7,md5:0123,SIM-0001.9,plain";
    settings::write(&app, settings::PresavedPasswords, neighbours);
    sim::SimulatedServer::Device protectedDevice = simDevice(kDeviceA);
    protectedDevice.passwordDigest = secret;
    sim.addDevice(protectedDevice);
    BusRecorder asked({EventId::RequestDevicePassword});
    auto askedWrong = [&] {
        std::vector<bool> out;
        for (const wxThreadEvent& e : asked.events)
            if (auto p = bus::payloadIf<RequestDevicePasswordPayload>(e)) out.push_back(p->wrongPassword);
        return out;
    };

    // Typed by the user with "remember": saved once the bind proves it.
    uint16_t c = connectServer();
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA); }));
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    ASSERT_TRUE(testbus::pumpUntil([&] { return asked.count(EventId::RequestDevicePassword) == 1; }));
    EXPECT_EQ(askedWrong(), std::vector<bool>{false});
    bus::post<EventId::SaveDevicePassword>(AddressConnIdStringPayload(kDeviceA, c, "secret"));
    bus::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(kDeviceA, c, "secret"));
    auto a = waitForAttach();
    ASSERT_TRUE(a);
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(c, kDeviceA); }));
    const wxString withDevice = neighbours + ",SIM-0001.65537,md5:" + secret;
    EXPECT_EQ(settings::read(&app, settings::PresavedPasswords), withDevice);
    EXPECT_EQ(sim.receivedOfType(66).at(0).text(33, 32), secret);

    // A new session: the saved password is sent by itself.
    sim.injectFault(0, sim::SimulatedServer::Fault::AbruptClose);
    ASSERT_TRUE(portFree(*a));
    ASSERT_TRUE(testbus::pumpUntil([&] { return liveConnections().empty() && attachedCount() == 0; }));
    c = connectServer();
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA); }));
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    auto again = waitForAttach();
    ASSERT_TRUE(again);
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(c, kDeviceA); }));
    EXPECT_EQ(asked.count(EventId::RequestDevicePassword), 1);
    EXPECT_EQ(sim.countReceived(66), 2u);
    EXPECT_EQ(sim.receivedOfType(66).at(1).text(33, 32), secret);

    // The server's password changes: the saved one is refused at once,
    // forgotten (the neighbours stay), and the user is asked.
    bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    ASSERT_TRUE(portFree(*again));
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA); }));
    protectedDevice.passwordDigest = "795f3202b17cb6bc3d4b771d8c6c9eaf";  // md5 of "other"
    sim.addDevice(protectedDevice);
    sim.injectFault(1, sim::SimulatedServer::Fault::AbruptClose);
    ASSERT_TRUE(testbus::pumpUntil([&] { return liveConnections().empty(); }));
    c = connectServer();
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA); }));
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDeviceA, c));
    ASSERT_TRUE(testbus::pumpUntil([&] { return asked.count(EventId::RequestDevicePassword) == 2; }));
    EXPECT_EQ(askedWrong(), (std::vector<bool>{false, true}));
    EXPECT_EQ(sim.countReceived(66), 3u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return settings::read(&app, settings::PresavedPasswords) == neighbours; }));
    EXPECT_EQ(attachedCount(), 0u);
}

TEST_F(DeviceUseEndToEnd, APortPowerCycleSwitchesOffThenOnTwoSecondsLater) {
    sim::SimulatedServer::Device d = simDevice(kDeviceA);
    d.portPowerResult = 7;  // and the server refuses
    sim.addDevice(d);
    const uint16_t c = connectServer();
    ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(c, kDeviceA); }));
    testbus::LogCapture log;
    // As the tree's menu or a control command asks for it. The switch-off
    // goes out after this moment, the switch-on two seconds after that: this
    // lower bound holds however late the test sees either one arrive.
    const auto asked = std::chrono::steady_clock::now();
    bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(kDeviceA, c, "power_cycle_port"));
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.countReceived(48) == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900));
    const auto requests = sim.receivedOfType(48);
    EXPECT_EQ(requests[0].u32(33), 0u);
    EXPECT_EQ(requests[1].u32(33), 1u);
    EXPECT_EQ(requests[1].address(), kDeviceA);
    ASSERT_TRUE(testbus::pumpUntil([&] {
        return log.contains("Error 7 switching port power, please see server log for more details");
    }));
}

// Auto-use by each kind of key: the device is taken when it appears, and
// again when its server comes back after the link was lost.
enum class KeyKind { All, Server, DevicePort, Device, Port };

class AutoUseEndToEnd : public DeviceUseEndToEnd, public ::testing::WithParamInterface<KeyKind> {};

TEST_P(AutoUseEndToEnd, DeviceIsTakenWhenItAppearsAndWhenItsServerReconnects) {
    const settings::AutoUseKeys keys(kServerSerial, model.idProduct, model.idVendor, kDeviceA);
    const settings::AutoUseKey* key = nullptr;
    switch (GetParam()) {
        case KeyKind::All: key = &keys.all; break;
        case KeyKind::Server: key = &keys.server; break;
        case KeyKind::DevicePort: key = &keys.devicePort; break;
        case KeyKind::Device: key = &keys.device; break;
        case KeyKind::Port: key = &keys.port; break;
    }
    settings::write(&app, *key, "1");

    const uint16_t first = connectServer();
    sim.addDevice(simDevice(kDeviceA));
    auto a = waitForAttach();
    ASSERT_TRUE(a) << "not taken when it appeared";
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(first, kDeviceA); }));
    EXPECT_TRUE(enumerates(*a));

    sim.injectFault(0, sim::SimulatedServer::Fault::AbruptClose);
    ASSERT_TRUE(portFree(*a));
    ASSERT_TRUE(sim.waitForSessionClosed(0));
    ASSERT_TRUE(testbus::pumpUntil([&] { return liveConnections().empty() && attachedCount() == 0; }));

    const uint16_t second = connectServer();
    EXPECT_NE(second, first);
    auto again = waitForAttach();
    ASSERT_TRUE(again) << "not taken when the server came back";
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(second, kDeviceA); }));
    EXPECT_TRUE(enumerates(*again));
    EXPECT_EQ(settings::read(&app, *key), "1");
}

// The kernel side lets an auto-used device go as soon as it is attached (a
// device it cannot take): the client asks the server for it again only after
// the retry delay, and after twice that the next time, not as often as the
// round trip allows.
TEST_F(DeviceUseEndToEnd, AnAutoUsedDeviceTheKernelLetsGoAtOnceIsAskedForAfterAGrowingWait) {
    constexpr uint8_t kUseDevice = 25;
    const settings::AutoUseKeys keys(kServerSerial, model.idProduct, model.idVendor, kDeviceA);
    settings::write(&app, keys.device, "1");
    settings::write(&app, settings::RetryAutoUseDelaySec, "1");
    const uint16_t c = connectServer();
    sim.addDevice(simDevice(kDeviceA));

    using Clock = std::chrono::steady_clock;
    Clock::time_point letGo{};
    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The main loop runs (the wait is one of its timers).
        ASSERT_TRUE(testbus::loopUntil([&] { return sim.countReceived(kUseDevice) >= round; },
                                       std::chrono::seconds(30)));
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(sim.countReceived(kUseDevice), round) << "one request per round";
        if (round > 1) {
            // Not sooner than the wait after the release (a lower bound only: a
            // loaded machine makes it later, never earlier).
            const auto wait = std::chrono::seconds(round == 2 ? 1 : 2);
            EXPECT_GE(asked - letGo, wait);
        }
        auto attached = waitForAttach();
        ASSERT_TRUE(attached);
        ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(c, kDeviceA); }));
        letGo = Clock::now();
        attached->close();
    }
    EXPECT_EQ(settings::read(&app, keys.device), "1") << "auto-use stays on";
}

// A server chooses its serial, and a mimic spells with its own the text of
// another server's auto-use entry. The mimic, connected first, gets none of
// its devices used; the entry's own server, connected after it, gets its
// device used.
class MimickedAutoUseEntry : public DeviceUseEndToEnd {
protected:
    void TearDown() override {
        DeviceUseEndToEnd::TearDown();
        victim.stop();
    }

    void expectOnlyTheEntrysOwnDeviceUsed(const sim::SimulatedServer::Options& mimicking,
                                          const sim::SimulatedServer::Options& own, uint32_t ownDevice) {
        constexpr uint8_t kUseDevice = 25, kPortPower = 48;
        sim.setOptions(mimicking);
        sim.addDevice(simDevice(kDeviceA));
        sim.addDevice(simDevice(kDeviceB));
        const uint16_t mimic = connectServer(sim);
        ASSERT_TRUE(testbus::pumpUntil([&] { return knownFree(mimic, kDeviceA) && knownFree(mimic, kDeviceB); }));

        wholeclient::serveAsModelledDevices(victim, model, kInterruptIn);
        victim.setOptions(own);
        ASSERT_TRUE(victim.start());
        victim.addDevice(simDevice(ownDevice));
        const uint16_t entrys = connectServer(victim);
        auto attached = waitForAttach();
        ASSERT_TRUE(attached) << "the entry's own device was not used";
        ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(entrys, ownDevice); }));
        EXPECT_EQ(victim.countReceived(kUseDevice), 1u);

        // A request on the mimic's link after any the auto-use made there: once
        // the server has it, it has every one before it.
        bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(kDeviceA, mimic, "port=on"));
        ASSERT_TRUE(testbus::pumpUntil([&] { return sim.countReceived(kPortPower) == 1; }));
        EXPECT_EQ(sim.countReceived(kUseDevice), 0u);
        EXPECT_TRUE(knownFree(mimic, kDeviceA) && knownFree(mimic, kDeviceB));
        EXPECT_EQ(attachedCount(), 1u);
    }

    sim::SimulatedServer victim;
};

// The user's file holds only the auto-use entry of port 1 of server
// "VICTIM", as every version wrote it; a server whose serial is "VICTIM.1"
// spells the same text as its server-wide entry once did.
class AutoUseOfAnEntryASerialMimics : public MimickedAutoUseEntry {
protected:
    void SetUp() override {
        std::ofstream(dir.file("orvui.ini")) << "[AutoShare]\nVICTIM.1=1\n";
        MimickedAutoUseEntry::SetUp();
    }
};

TEST_F(AutoUseOfAnEntryASerialMimics, GetsNoUseDeviceWhileTheEntrysOwnDeviceIsUsed) {
    sim::SimulatedServer::Options mimicking = sim.options();
    mimicking.serial = "VICTIM.1";
    sim::SimulatedServer::Options own = victim.options();
    own.serial = "VICTIM";
    constexpr uint32_t kPortOne = 1;
    expectOnlyTheEntrysOwnDeviceUsed(mimicking, own, kPortOne);
}

// With keys qualified by the interface, the user switched auto-use on for
// every device of server "VICTIM" on "eth0". A server whose serial is
// "VICTIM|eth0" and that names no interface spells the same text as that
// server's key once was.
class AutoUseOfAQualifiedEntryASerialMimics : public MimickedAutoUseEntry {
protected:
    void SetUp() override {
        MimickedAutoUseEntry::SetUp();
        app.qualifyByInterface = true;
        ASSERT_TRUE(settings::write(&app, settings::autoUseServerKey(app.getServerKey("", "VICTIM", "eth0")), "1"));
    }
};

TEST_F(AutoUseOfAQualifiedEntryASerialMimics, GetsNoUseDeviceWhileTheEntrysOwnServerIsUsed) {
    sim::SimulatedServer::Options mimicking = sim.options();
    mimicking.serial = "VICTIM|eth0";
    mimicking.interfaceName = "";
    sim::SimulatedServer::Options own = victim.options();
    own.serial = "VICTIM";
    own.interfaceName = "eth0";
    expectOnlyTheEntrysOwnDeviceUsed(mimicking, own, kDeviceA);
}

std::string keyKindName(const ::testing::TestParamInfo<KeyKind>& info) {
    static const char* const names[] = {"All", "Server", "DevicePort", "Device", "Port"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachKey, AutoUseEndToEnd,
                         ::testing::Values(KeyKind::All, KeyKind::Server, KeyKind::DevicePort, KeyKind::Device,
                                           KeyKind::Port),
                         keyKindName);

}  // namespace
