#pragma once
// What the protocol-handler tests share: a stand-in for the connection, a
// stand-in driver that records what reaches its queue, and server messages
// built with the simulated server's own codec (never the client's).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BusHarness.h"
#include "ClientDriver.h"
#include "Hello.h"
#include "Message.h"
#include "ProtocolHandler.h"
#include "SimFrame.h"

namespace handlertest {

// The connection as a handler sees it; the test keeps the state.
struct LinkState {
    uint16_t connectionId = 7;
    ServerData server;
    wxString host = "127.0.0.1";
    int port = 7575;
    wxString peerIP = "10.1.2.3";
    std::vector<Message> sent;
};

class FakeLink : public HandlerLink {
public:
    explicit FakeLink(std::shared_ptr<LinkState> s) : state(std::move(s)) {}
    uint16_t connectionId() const override { return state->connectionId; }
    ServerData serverData() const override { return state->server; }
    wxString host() const override { return state->host; }
    int port() const override { return state->port; }
    wxString peerIP() const override { return state->peerIP; }
    void queueTxMsg(Message m) override { state->sent.push_back(std::move(m)); }

private:
    std::shared_ptr<LinkState> state;
};

// A driver that keeps whatever is put on its queue.
class StandInDriver : public ClientDriver {
public:
    struct Item {
        std::vector<uint8_t> bytes;
        uint16_t connectionId;
    };

    bool start() override { return true; }
    void stop() override {}
    void handleSetDebugLevel(wxThreadEvent&) override {}
    void bindEvents() override {}
    void unbindEvents() override {}
    void notifyStopUsingDevice(uint32_t address, uint16_t connectionId) override {
        std::lock_guard<std::mutex> l(mutex);
        stopNotices.emplace_back(address, connectionId);
    }
    void driverTxPut(Message msg, uint16_t connectionId) override {
        {
            std::lock_guard<std::mutex> l(mutex);
            queue.push_back({std::vector<uint8_t>(msg.data(), msg.data() + msg.size()), connectionId});
        }
        changed.notify_all();
    }

    std::vector<Item> items() const {
        std::lock_guard<std::mutex> l(mutex);
        return queue;
    }
    size_t count() const { return items().size(); }
    std::vector<std::pair<uint32_t, uint16_t>> stops() const {
        std::lock_guard<std::mutex> l(mutex);
        return stopNotices;
    }
    // Pumps the bus until n items have arrived.
    bool waitForCount(size_t n) {
        return testbus::pumpUntil([&] { return count() >= n; });
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Item> queue;
    std::vector<std::pair<uint32_t, uint16_t>> stopNotices;
};

// A handler over a FakeLink, with a stand-in driver in its slot unless told
// otherwise.
struct HandlerRig {
    explicit HandlerRig(bool withDriver = true) {
        state->server.serverName = "Bench Server";
        state->server.serverSerial = "SER-42";
        state->server.interfaceName = "eth0";
        state->server.hostname = "benchhost";
        state->server.version = {4, 9, 0};
        for (int i = 0; i < 16; ++i) state->server.uuid[i] = uint8_t(0xE0 + i);
        if (withDriver) {
            ownedDriver = std::make_unique<StandInDriver>();
            driver = ownedDriver.get();
            slot.set(driver);
        }
    }
    ProtocolHandler& handler() {
        if (!made) made = std::make_unique<ProtocolHandler>(std::make_unique<FakeLink>(state), &slot, requests);
        return *made;
    }

    std::shared_ptr<LinkState> state = std::make_shared<LinkState>();
    // The application's requests in flight, if the test shares them; set
    // before the handler is made.
    DeviceUses* requests = nullptr;
    std::unique_ptr<StandInDriver> ownedDriver;
    DriverSlot slot;
    StandInDriver* driver = nullptr;
    std::unique_ptr<ProtocolHandler> made;
};

// A client Message with the bytes of a simulated server's message.
inline Message toMessage(const sim::SimMessage& s) {
    Message m = Message::create(s.type(), s.payloadLength(), s.address());
    std::copy(s.bytes.begin(), s.bytes.end(), m.data());
    return m;
}

inline std::vector<uint8_t> bytesOf(const Message& m) { return {m.data(), m.data() + m.size()}; }

// The address of the device the handler tests report.
inline constexpr uint32_t kDevice = 0x00010002;

// A message of a device the handler has been told about.
inline void reportDevice(ProtocolHandler& h, uint32_t address) {
    sim::SimMessage info = sim::SimMessage::make(16, 226);
    info.put32(165, address);
    info.put8(169, 1);
    h.handleMessage(toMessage(info));
}

}  // namespace handlertest
