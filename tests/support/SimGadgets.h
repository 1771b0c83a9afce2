#pragma once
// Class devices for the simulated server, complete enough that a real
// kernel binds its own drivers to them: a CDC-ACM serial port that echoes
// what it is sent, and a boot-protocol HID keyboard that types when asked.
//
// GadgetHost puts them behind a SimulatedServer: it answers the server's
// control and bulk/interrupt transfers for their addresses, and keeps IN
// requests that have nothing to return waiting (as a real device's
// endpoints do) until data arrives, they are unlinked, the device is
// released or the session ends.
//
//   sim::SimulatedServer server(options);
//   sim::GadgetHost host(server);
//   auto& tty = host.add<sim::AcmGadget>(101);
//   auto& keys = host.add<sim::KeyboardGadget>(102);
//   server.start();
//   keys.type("a");   // one press and one release report per character

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "SimulatedServer.h"

namespace sim {

// A high-speed device descriptor with strings 1-3 and one configuration.
std::vector<uint8_t> makeDeviceDescriptor(uint8_t deviceClass, uint8_t maxPacket0, uint16_t idVendor,
                                          uint16_t idProduct, uint8_t subClass = 0, uint8_t protocol = 0);
// Configuration header plus the given descriptors, total length filled in.
std::vector<uint8_t> makeConfiguration(uint8_t interfaces, const std::vector<std::vector<uint8_t>>& parts);

class Gadget {
public:
    virtual ~Gadget() = default;

    uint16_t idVendor = 0x1209, idProduct = 0;
    uint8_t speed = 2;  // as a BindAck carries it: 0 low, 1 full, 2 high
    std::string manufacturer = "Sim Maker", product, serial;

    // The record the server reports and binds.
    SimulatedServer::Device record(uint32_t address) const;

    using Answer = FakeUsbDevice::Answer;  // status 0, or -32 for a stall
    // A control request, setup in USB order.
    Answer control(const uint8_t setup[8], const std::vector<uint8_t>& out);
    // Data for an IN request on an endpoint, or nothing yet (the request waits).
    virtual std::optional<std::vector<uint8_t>> in(uint8_t endpoint, uint32_t length) = 0;
    virtual void out(uint8_t endpoint, const std::vector<uint8_t>& data) = 0;
    // Set by the host: a gadget whose data comes by itself (typed keys, video
    // frames) calls it so that waiting IN requests get that data at once.
    std::function<void()> dataReady;

protected:
    Gadget() = default;
    // Requests beyond the standard ones; nothing for a stall.
    virtual std::optional<Answer> classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) = 0;
    std::vector<uint8_t> deviceDescriptor;
    std::vector<std::vector<uint8_t>> configurations;  // one whole set
    uint8_t interfaceClass = 0xff;
    std::mutex mutex;  // guards what the subclasses keep

private:
    uint8_t currentConfiguration = 0;
};

// Serial port: communications interface with an interrupt IN 0x83 that never
// reports, data interface with bulk IN 0x81 and OUT 0x02; OUT bytes come back on IN.
class AcmGadget : public Gadget {
public:
    AcmGadget() : AcmGadget(0x1209, 0x0001, "Sim Serial", "ACM-0001") {}
    std::optional<std::vector<uint8_t>> in(uint8_t endpoint, uint32_t length) override;
    void out(uint8_t endpoint, const std::vector<uint8_t>& data) override;

protected:
    // A serial port with other ids and texts, for serial devices of their own.
    AcmGadget(uint16_t idVendor, uint16_t idProduct, std::string product, std::string serial);
    std::optional<Answer> classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;

private:
    std::deque<uint8_t> echo;
    std::vector<uint8_t> lineCoding{0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 8N1
};

// Boot keyboard on interrupt IN 0x81, eight-byte reports.
class KeyboardGadget : public Gadget {
public:
    KeyboardGadget();
    // Queues a press and a release for each of the letters a-z and digits.
    void type(const std::string& text);
    std::optional<std::vector<uint8_t>> in(uint8_t endpoint, uint32_t length) override;
    void out(uint8_t, const std::vector<uint8_t>&) override {}

private:
    std::optional<Answer> classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;
    std::deque<std::vector<uint8_t>> reports;
};

class GadgetHost {
public:
    explicit GadgetHost(SimulatedServer& server);
    ~GadgetHost();
    GadgetHost(const GadgetHost&) = delete;
    GadgetHost& operator=(const GadgetHost&) = delete;

    template <class G>
    G& add(uint32_t address) {
        auto g = std::make_unique<G>();
        G& ref = *g;
        adopt(address, std::move(g));
        return ref;
    }

    // Unlinks of waiting requests answered so far, and of requests no longer known.
    size_t unlinkedWaiting() const;
    size_t unlinkedUnknown() const;
    // Called (on a session thread) with a line for every notable step.
    std::function<void(const std::string&)> trace;

private:
    struct Waiting {
        size_t session;
        uint32_t requestId, address, length;
        uint8_t endpoint;
    };
    void adopt(uint32_t address, std::unique_ptr<Gadget> g);
    Gadget* find(uint32_t address);
    void onControl(SimSession& s, const SimMessage& m);
    void onTransfer(SimSession& s, const SimMessage& m);
    void onUnlink(SimSession& s, const SimMessage& m);
    void onRelease(SimSession& s, const SimMessage& m);
    // Answers waiting IN requests of a device while it has data for them.
    void serveWaiting(uint32_t address);
    void answerIn(size_t session, uint32_t requestId, uint32_t address, const std::vector<uint8_t>& data);
    void note(const std::string& line);

    SimulatedServer& server;
    mutable std::mutex mutex;
    std::map<uint32_t, std::unique_ptr<Gadget>> gadgets;
    std::vector<Waiting> waiting;
    size_t unlinkedWaitingCount = 0, unlinkedUnknownCount = 0;
};

}  // namespace sim
