#pragma once
// A started LinuxClientDriver between the fake kernel side and the stand-in
// server, with a recorder of the events it posts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "FakeKernel.h"
#include "LinuxClientDriver.h"
#include "Payloads.h"
#include "StandInServer.h"
#include "TempDir.h"

// Records what the driver posts to the application.
struct DriverEvents : wxEvtHandler {
    DriverEvents() {
        for (EventId id : {EventId::PerformStopUsingDevice, EventId::DisplaySingleMessageBox, EventId::ConnectionsShutdown,
                           EventId::OsSerialDeviceBound, EventId::OsVideoDeviceBound, EventId::OsAudioDeviceBound,
                           EventId::ConnectionChanged, EventId::BindAckReceived})
            bindings.bind(id, &DriverEvents::record, this);
    }
    void record(wxThreadEvent& e) {
        ids.push_back(static_cast<EventId>(e.GetId()));
        if (auto p = bus::holds<QualifiedAddressPayload>(e) ? bus::payloadIf<QualifiedAddressPayload>(e) : std::nullopt)
            stops.push_back(*p);
        if (auto p = bus::holds<MessageBoxEvent>(e) ? bus::payloadIf<MessageBoxEvent>(e) : std::nullopt)
            boxes.push_back(*p);
        if (auto p = bus::holds<OsDeviceBoundEventPayload>(e) ? bus::payloadIf<OsDeviceBoundEventPayload>(e)
                                                               : std::nullopt)
            bound.push_back(*p);
        if (auto p = bus::holds<BindAckEvent>(e) ? bus::payloadIf<BindAckEvent>(e) : std::nullopt) acks.push_back(*p);
        e.Skip();
    }
    std::size_t count(EventId id) const { return std::count(ids.begin(), ids.end(), id); }

    std::vector<EventId> ids;
    std::vector<QualifiedAddressPayload> stops;
    std::vector<MessageBoxEvent> boxes;
    std::vector<OsDeviceBoundEventPayload> bound;
    std::vector<BindAckEvent> acks;
    bus::Bindings bindings;
};

// A driver lock of its own for each driver a test starts, in a folder that
// goes with the test program.
inline std::string uniqueLockPath() {
    static TempDir folder("orv-driver-locks");
    static std::atomic<int> counter{0};
    return folder.file("driver-" + std::to_string(counter++) + ".lock");
}

// Enumerates a loopback device (FakeUsbDevice), then sends OUT data and reads
// it back, round after round; "" when everything arrived intact.
inline std::string enumerateAndLoop(FakeUsbipDevice& d, uint8_t seed, int rounds, std::size_t size) {
    EnumerationResult e = enumerateDevice(d);
    if (!e.ok) return "enumeration: " + e.failure;
    if (e.strings[2] != "Loopback") return "enumeration: product string \"" + e.strings[2] + "\"";
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> data(size + std::size_t(round) * 37);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed + round + i * 7);
        UsbipSubmit out;
        out.direction = usbip::DIR_OUT;
        out.ep = 2;
        out.length = uint32_t(data.size());
        out.outData = data;
        d.submit(out);
        auto o = d.readReply();
        UsbipSubmit in;
        in.ep = 1;
        in.transferFlags = 0x200;
        in.length = uint32_t(data.size());
        d.submit(in);
        auto i = d.readReply();
        if (!o || !i || i->data != data) return "round " + std::to_string(round) + ": " + d.error();
    }
    return "";
}

// The same on two devices at once.
inline void expectBothLoop(FakeUsbipDevice& a, FakeUsbipDevice& b, int rounds, std::size_t size) {
    std::string failA, failB;
    std::thread ta([&] { failA = enumerateAndLoop(a, 1, rounds, size); });
    std::thread tb([&] { failB = enumerateAndLoop(b, 101, rounds, size); });
    ta.join();
    tb.join();
    EXPECT_EQ(failA, "");
    EXPECT_EQ(failB, "");
}

struct DriverFixture : ::testing::Test {
    static constexpr uint16_t kConnection = 1;

    void SetUp() override { startDriver(FakeKernel::Options{}, "6.1.0-58-amd64"); }

    void startDriver(FakeKernel::Options options, const std::string& release) {
        stopDriver();
        kernel = std::make_shared<FakeKernel>(options);
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.kernelRelease = release;
        opts.lockPath = lockPath;
        opts.kernel.logger = "/bin/true";  // never the real system log
        driver = std::make_unique<LinuxClientDriver>(server, opts);
        server.setDriver(driver.get());
        server.addConnection(kConnection, "SERVER-1");
        driver->bindEvents();
        ASSERT_TRUE(driver->start());
    }

    // Stops the driver, failing (instead of hanging) when it does not return.
    void stopDriver() {
        if (!driver) return;
        auto done = std::async(std::launch::async, [this] { driver->stop(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
        server.setDriver(nullptr);
        driver.reset();
    }

    void TearDown() override { stopDriver(); }

    // The server binds a device; the kernel side sees it attached.
    std::shared_ptr<FakeUsbipDevice> attach(uint32_t address, uint16_t connection = kConnection, uint8_t speed = 2) {
        server.addDevice(connection, address, speed);
        server.bind(connection, address);
        return kernel->waitForAttach();
    }

    // The same, with the server taking requests but leaving them for the test
    // to answer.
    std::shared_ptr<FakeUsbipDevice> attachWithAnswersHeld(uint32_t address) {
        auto dev = attach(address);
        StandInServer::Faults hold;
        hold.hold = true;
        server.setFaults(kConnection, hold);
        return dev;
    }

    // A bulk or interrupt request and its reply.
    std::optional<UsbipReplyRead> bulk(FakeUsbipDevice& d, uint8_t endpoint, uint32_t length,
                                       const std::vector<uint8_t>& out = {}) {
        d.submit(bulkRequest(endpoint, length, out));
        return d.readReply();
    }

    static UsbipSubmit bulkRequest(uint8_t endpoint, uint32_t length, const std::vector<uint8_t>& out = {}) {
        UsbipSubmit r;
        r.direction = endpoint & 0x80 ? usbip::DIR_IN : usbip::DIR_OUT;
        r.ep = endpoint & 0x0f;
        r.transferFlags = r.direction == usbip::DIR_IN ? 0x200 : 0;
        r.length = length;
        r.outData = out;
        return r;
    }

    static std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
        return v;
    }

    // Server messages of one type, in arrival order.
    std::vector<StandInServer::Received> receivedOfType(uint8_t type) const {
        std::vector<StandInServer::Received> out;
        for (auto& r : server.received())
            if (r.type == type) out.push_back(r);
        return out;
    }

    std::string lockPath = uniqueLockPath();
    DriverEvents events;
    StandInServer server;
    std::shared_ptr<FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
};
