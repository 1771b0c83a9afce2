#pragma once
// The platform-independent core of the USB driver: the table of handlers for
// messages the kernel side produces, the transmit queue of server answers,
// the local USB/IP device ids, the list of devices attached to local ports,
// and the handlers of connection closes, driver shutdown and new local OS
// devices. LinuxClientDriver adds the kernel side.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "ClientDriver.h"
#include "EventBus.h"
#include "HandOffQueue.h"

struct DriverTxItem {
    Message msg;  // null: the end marker of the transmit thread (unless wakeOnly); a default item is the marker
    uint16_t connectionId = 0;
    bool wakeOnly = false;  // only wakes the transmit thread for housekeeping

    // What it counts against the transmit queue's capacity: its bytes.
    static std::size_t bytesOf(const DriverTxItem& item) { return item.msg.size(); }
};

class ClientDriverBase : public ClientDriver {
public:
    explicit ClientDriverBase(DriverHost& host);
    ~ClientDriverBase() override;

    // Device key: connection id in bits 32 to 47, server device address in bits 0 to 31.
    static uint64_t deviceKey(uint16_t connectionId, uint32_t address) {
        return uint64_t(connectionId) << 32 | address;
    }

    // From the main thread it never waits: what that thread queues are the
    // driver's own small notices (a release, a closed connection, the end),
    // as many as there are devices and connections. Other threads wait
    // while the transmit queue is full.
    void driverTxPut(Message msg, uint16_t connectionId) override;
    void bindEvents() override;
    void unbindEvents() override;

    // A message the kernel side produced for a server; runs on the calling thread.
    void handleDriverRxMsg(Message msg, uint16_t connectionId);
    // Takes the next item off the transmit queue (for a driver without a
    // transmit thread of its own, and tests).
    DriverTxItem driverTxBlockingTake();
    // The local USB/IP device id of a remote device (4 to 254); 0 when all are taken.
    uint8_t compressAddress(uint32_t serverAddress, uint16_t connectionId);

    void handleDriverShutdown(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleOSDeviceAdded(wxThreadEvent& event);

    uint8_t driverVersion() const { return version.load(); }
    // Remote devices attached to local ports right now.
    std::size_t boundDeviceCount() const;
    // The vhci port + 1 a device is attached to; 0 when it is not.
    uint16_t boundPort(uint16_t connectionId, uint32_t address) const;
    // Items waiting for the transmit step (for tests that time a race).
    std::size_t queuedTransmitItems() const { return txQueue.size(); }

protected:
    using Handler = void (ClientDriverBase::*)(Message, uint16_t);

    void handleHubLoginAck(Message msg, uint16_t connectionId);
    void dropMsg(Message msg, uint16_t connectionId);
    void forwardToServer(Message msg, uint16_t connectionId);
    void forwardCtrlRequestToServer(Message msg, uint16_t connectionId);
    void forwardIsoToServer(Message msg, uint16_t connectionId);
    void forwardType50ToServer(Message msg, uint16_t connectionId);
    void forwardType51ToServer(Message msg, uint16_t connectionId);
    void forwardRetyped(Message msg, uint16_t connectionId);

    // Wakes the transmit thread without a message.
    void wakeTransmitThread();
    // Queues an UnbindAck for a bound device, so the transmit thread detaches
    // it. Caller holds boundDevicesMutex.
    void queueRelease(uint64_t key);
    void clearAddressesOf(uint16_t connectionId);

    DriverHost& host;
    std::array<Handler, 255> handlerTable{};
    std::atomic<uint8_t> version{255};

    mutable std::mutex boundDevicesMutex;
    std::map<uint64_t, uint16_t> boundDevices;  // key -> vhci port + 1

    std::mutex addressTableMutex;
    std::array<uint64_t, 255> addressTable{};

    // Logs a transmit item when message tracing is on.
    void traceTx(const DriverTxItem& item);

    // Server answers on their way to the kernel; at most this many bytes.
    static constexpr std::size_t kTxQueueBytes = std::size_t{16} << 20;
    HandOffQueue<DriverTxItem> txQueue{kTxQueueBytes, &DriverTxItem::bytesOf};

    bus::Bindings bindings;
};
