#pragma once
// The server side of the driver's traffic, in process: stands where the
// connection manager, the connections, the USB servers and their protocol
// handlers would be. Messages the driver forwards arrive through
// queueMsgToConnection; a worker thread answers them as a server would and
// hands the answers to the driver's queue, as a protocol handler does.
//
// Each connection has an id, a serial, a server version and the devices it
// exports (FakeUsbDevice). Bulk IN requests on a loopback endpoint wait until
// OUT data arrives or they are unlinked, like a real device's. Faults can be
// switched on per connection: over-long IN answers, answers with a request id
// nobody asked for, answers held back, and the connection closing.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ClientDriver.h"
#include "FakeUsbDevice.h"

class StandInServer : public ConnectionRouter, public DriverHost {
public:
    StandInServer();
    ~StandInServer() override;

    // The driver that gets the answers (its transmit queue).
    void setDriver(ClientDriver* driver);

    struct Faults {
        uint32_t extraInBytes = 0;  // IN answers claim and carry this many bytes more than asked
        bool wrongRequestId = false;  // answers name a request id nobody asked for
        bool hold = false;  // requests are taken but never answered
    };

    void addConnection(uint16_t connectionId, const wxString& serial, uint8_t major = 4, uint8_t minor = 0,
                       uint8_t revision = 0);
    FakeUsbDevice& addDevice(uint16_t connectionId, uint32_t address, uint8_t speed = 2,
                             const std::string& product = "Loopback", const std::string& serial = "LB-0001");
    void setFaults(uint16_t connectionId, const Faults& faults);
    // The connection goes: later messages for it are refused, waiting requests
    // are dropped, and ConnectionChanged (state 8) is posted.
    void closeConnection(uint16_t connectionId);

    // What a protocol handler hands the driver for a successful UseDevice.
    void bind(uint16_t connectionId, uint32_t address);
    // A BindAck built by hand (short or odd ones).
    void sendToDriver(Message msg, uint16_t connectionId);
    // The server's UnbindAck after StopUsingDevice.
    void unbind(uint16_t connectionId, uint32_t address, int32_t result = 0);

    // One message as the server received it.
    struct Received {
        uint8_t type;
        uint32_t requestId;
        uint32_t address;
        uint16_t connectionId;
        std::vector<uint8_t> bytes;  // the whole message
    };
    std::vector<Received> received() const;
    // Waits until a message matching pred has arrived.
    bool waitFor(const std::function<bool(const Received&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t parkedRequests() const;
    // Waits until this many requests wait on their device.
    bool waitForParked(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Answers every bulk IN request that waits on an empty loop with this data.
    void releaseParked(const std::vector<uint8_t>& data);

    // ConnectionRouter
    bool queueMsgToConnection(uint16_t connectionId, Message& msg) override;
    wxString getServerSerial(uint16_t connectionId) override;
    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override;

    // DriverHost
    ConnectionRouter* connectionRouter() override { return this; }
    bool messageTracing() override { return trace; }
    wxString getDeviceSerial(uint16_t connectionId, uint32_t address, uint16_t* idVendor, uint16_t* idProduct,
                             bool* found) override;
    void getDeviceParentHubInfo(uint16_t connectionId, uint32_t address, uint32_t* parentHubAddress,
                                std::array<uint8_t, 16>* parentHubContainerID, uint8_t* parentHubContainerIDPrefix,
                                uint8_t* parentHubPort, bool* found) override;
    bool trace = false;
    // Keep each received message's bytes (tests); off, only its header fields.
    bool recordBytes = true;

private:
    struct Connection {
        wxString serial;
        uint8_t major, minor, revision;
        bool open = true;
        Faults faults;
        std::map<uint32_t, std::unique_ptr<FakeUsbDevice>> devices;
    };
    struct Job {
        Message msg;
        uint16_t connectionId;
    };
    void workerRoutine();
    void serve(Job& job);
    void deliver(Message msg, uint16_t connectionId);
    void answer(Message answer, uint16_t connectionId, uint32_t requestId, uint32_t address);
    void answerBulkIn(uint16_t connectionId, uint32_t requestId, uint32_t address, uint32_t length,
                      const std::vector<uint8_t>& data);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<uint16_t, Connection> connections;
    std::deque<Job> jobs;
    std::vector<Received> log;
    struct Parked {
        uint16_t connectionId;
        uint32_t requestId;
        uint32_t address;
        uint32_t length;
    };
    std::vector<Parked> parked;
    // Held while an answer is handed over, so setDriver(nullptr) waits for it.
    std::mutex driverMutex;
    ClientDriver* driver = nullptr;
    bool stopping = false;
    std::thread worker;
};
