// The driver with the whole server side: the simulated USB server over
// loopback TCP, the connection manager, the connection with its protocol
// handler, and the fake kernel side. Use requests go out as UseDevice, the
// BindAck comes back through the protocol handler into the driver's queue,
// and the kernel's traffic crosses the real link both ways.

#include <cstring>
#include <thread>

#include "ConnectionManager.h"
#include "DriverFixture.h"
#include "FakeApplication.h"
#include "FoundServer.h"
#include "MessageCatalogue.h"
#include "RouterHost.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "Settings.h"

namespace {

constexpr uint32_t kDeviceA = 0x10001;
constexpr uint32_t kDeviceB = 0x10002;
constexpr uint8_t kInterruptIn = 0x83;

struct ServerEndToEnd : ::testing::Test {
    void SetUp() override {
        // The server's devices answer control requests like FakeUsbDevice and
        // hold interrupt IN requests until they are unlinked.
        for (uint32_t address : {kDeviceA, kDeviceB}) {
            sim::SimulatedServer::Device d = sim::SimulatedServer::Device::make(address, 0x1209, 0x0001);
            d.descriptors = model.descriptorBlock();
            sim.addDevice(d);
        }
        answerControlWith(sim, model);
        sim.onMessage(18, [this](sim::SimSession& s, const sim::SimMessage& m) {
            if (m.u32(33) != kInterruptIn) sim.defaultReply(s, m);
        });
        ASSERT_TRUE(sim.start());

        kernel = std::make_shared<FakeKernel>();
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.kernel.logger = "/bin/true";
        opts.kernelRelease = "6.1.0-58-amd64";
        opts.lockPath = uniqueLockPath();
        driver = std::make_unique<LinuxClientDriver>(host, opts);
        driver->bindEvents();
        ASSERT_TRUE(driver->start());
        slot.set(driver.get());

        app.values[settings::AutoRefreshLookupPeriod.key] = "3600";
        // The links here end by the server's close, which the link sees at
        // once. A short ping time-out would only add a way for a loaded
        // machine, whose threads can stall for seconds, to end a healthy one.
        app.values[settings::PingTimeout.key] = "600";
        manager = std::make_unique<ConnectionManager>(
            &app, &slot, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        host.router = manager.get();
        found::serverAt(sim.port(), nullptr, "SIM-0001");
        ASSERT_TRUE(testbus::pumpUntil([&] { return helloDone(); })) << "no hello with the simulated server";
    }

    // In the application's order: the driver stops, the connections close,
    // and only then does the driver go (a protocol handler may still hand it
    // answers until its connection has closed).
    void TearDown() override {
        if (driver) {
            auto done = std::async(std::launch::async, [this] { driver->stop(); });
            ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
        }
        host.router = nullptr;
        manager.reset();
        testbus::pump();
        slot.clear();
        driver.reset();
        sim.stop();
    }

    bool helloDone() const {
        for (const ConnectionEvent& c : connections)
            if (c.connectionId == 1 && c.state == ConnectionEvent::kHelloAccepted) return true;
        return false;
    }

    std::shared_ptr<FakeUsbipDevice> use(uint32_t address) {
        bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(address, 1));
        std::shared_ptr<FakeUsbipDevice> device;
        testbus::pumpUntil([&] { return (device = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; });
        return device;
    }

    void stopUsing(uint32_t address) {
        bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(address, 1));
    }

    // Connection changes, as the connection publishes them.
    struct ConnectionRecorder : wxEvtHandler {
        explicit ConnectionRecorder(std::vector<ConnectionEvent>* out) : out(out) {
            bindings.bind(EventId::ConnectionChanged, &ConnectionRecorder::record, this);
        }
        void record(wxThreadEvent& e) {
            if (auto c = bus::payloadIf<ConnectionEvent>(e)) out->push_back(*c);
            e.Skip();
        }
        std::vector<ConnectionEvent>* out;
        bus::Bindings bindings;
    };

    FakeUsbDevice model;
    std::vector<ConnectionEvent> connections;
    ConnectionRecorder recorder{&connections};
    DriverEvents events;
    FakeApplication app;
    DriverSlot slot;
    RouterHost host;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    std::unique_ptr<ConnectionManager> manager;
};

UsbipSubmit bulkRequest(uint8_t endpoint, uint32_t length, const std::vector<uint8_t>& out = {}) {
    return DriverFixture::bulkRequest(endpoint, length, out);
}

TEST_F(ServerEndToEnd, TwoDevicesAttachEnumerateCarryDataAndDetach) {
    auto a = use(kDeviceA);
    auto b = use(kDeviceB);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sim.countReceived(25), 2u);  // UseDevice

    expectBothLoop(*a, *b, 30, 700);

    // A request the device holds, cancelled by the kernel: Unlink to the
    // server, RET_UNLINK to the kernel at once.
    const uint32_t held = a->submit(bulkRequest(kInterruptIn, 64));
    ASSERT_TRUE(sim.waitFor([&] {
        for (const auto& m : sim.receivedOfType(18))
            if (m.address() == kDeviceA && m.requestId() == held) return true;
        return false;
    }));
    a->unlink(held);
    auto r = a->readReply();
    ASSERT_TRUE(r) << a->error();
    EXPECT_EQ(r->header.command, usbip::RET_UNLINK);
    EXPECT_EQ(r->header.status(), -104);
    auto unlinkMsg = sim.waitForMessage(30);
    ASSERT_TRUE(unlinkMsg);
    EXPECT_EQ(unlinkMsg->requestId(), held);
    EXPECT_EQ(unlinkMsg->u32(33), kInterruptIn);

    // B is released; a late answer for it is dropped while A carries on.
    const uint32_t late = b->submit(bulkRequest(kInterruptIn, 64));
    ASSERT_TRUE(sim.waitFor([&] {
        for (const auto& m : sim.receivedOfType(18))
            if (m.address() == kDeviceB && m.requestId() == late) return true;
        return false;
    }));
    stopUsing(kDeviceB);
    ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(b->port) == 4; }));
    sim::SimMessage answer = sim::SimMessage::make(19, 4 + 8, kDeviceB);
    answer.setRequestId(late);
    answer.put32(33, 8);
    sim.send(0, answer);
    EnumerationResult again = enumerateDevice(*a);
    EXPECT_TRUE(again.ok) << again.failure;

    stopUsing(kDeviceA);
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 0; }));
    EXPECT_EQ(kernel->detachLines().size(), 2u);
    EXPECT_EQ(driver->boundDeviceCount(), 0u);
    EXPECT_EQ(sim.countReceived(35), 2u);  // StopUsingDevice: only the two asked for
}

TEST_F(ServerEndToEnd, ServerClosingMidTransferDetachesItsDevices) {
    auto a = use(kDeviceA);
    ASSERT_TRUE(a);
    ASSERT_TRUE(enumerateDevice(*a).ok);
    const uint32_t held = a->submit(bulkRequest(kInterruptIn, 64));
    ASSERT_TRUE(sim.waitFor([&] {
        for (const auto& m : sim.receivedOfType(18))
            if (m.requestId() == held) return true;
        return false;
    }));
    sim.injectFault(0, sim::SimulatedServer::Fault::AbruptClose);
    ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(a->port) == 4; }));
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 0; }));
    EXPECT_EQ(driver->boundDeviceCount(), 0u);
}

TEST_F(ServerEndToEnd, LyingAnswersNeverReachTheKernel) {
    auto a = use(kDeviceA);
    ASSERT_TRUE(a);
    ASSERT_TRUE(enumerateDevice(*a).ok);
    // Bulk IN answers claim 100 bytes more than asked, or name a request
    // nobody made.
    std::atomic<bool> wrongId{false};
    sim.onMessage(18, [&](sim::SimSession& s, const sim::SimMessage& m) {
        if (!(m.u32(33) & 0x80)) return sim.defaultReply(s, m);
        const uint32_t n = m.u32(42) + 100;
        sim::SimMessage ack = sim::SimMessage::make(19, 4 + n, m.address());
        ack.setRequestId(wrongId ? m.requestId() + 5000 : m.requestId());
        ack.put32(33, n);
        ack.putBytes(37, std::vector<uint8_t>(n, 0x5a));
        s.send(ack);
    });
    a->submit(bulkRequest(0x81, 512));
    auto r = a->readReply();
    ASSERT_TRUE(r) << a->error();
    EXPECT_EQ(r->header.actualLength(), 512u);
    EXPECT_EQ(r->data, std::vector<uint8_t>(512, 0x5a));

    wrongId = true;
    const uint32_t seq = a->submit(bulkRequest(0x81, 512));
    ASSERT_TRUE(sim.waitFor([&] {
        for (const auto& m : sim.receivedOfType(18))
            if (m.requestId() == seq) return true;
        return false;
    }));
    a->unlink(seq);
    r = a->readReply();
    ASSERT_TRUE(r) << a->error();
    EXPECT_EQ(r->header.command, usbip::RET_UNLINK);
}

}  // namespace
