#pragma once
// The USB driver as the rest of the client sees it: the abstract ClientDriver
// that the protocol handlers and the application call, the application's
// driver slot that holds it, and the two small interfaces through which the
// driver reaches back: the connection manager (ConnectionRouter) and the
// application that created it (DriverHost).
//
// The driver is created on first need; until then the slot is empty and
// whoever would hand it a message frees the message instead.

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "Message.h"

// What the driver's threads use of the connection manager. All calls may come
// from any thread.
class ConnectionRouter {
public:
    virtual ~ConnectionRouter() = default;

    // Hands msg to that connection's send queue: true and msg taken (left
    // null); false when there is no such connection, msg untouched. When
    // nothing waits to be sent the message may be written on the calling
    // thread, which then waits for the link: the driver's device threads
    // only, never the main thread.
    virtual bool queueMsgToConnection(uint16_t connectionId, Message& msg) = 0;
    // The server serial of the connection; empty when there is none.
    virtual wxString getServerSerial(uint16_t connectionId) = 0;
    // The version bytes of the server's hello; false when there is no such connection.
    virtual bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) = 0;
};

// What the driver uses of the application that created it.
class DriverHost {
public:
    virtual ~DriverHost() = default;

    // The connection manager; null while there is none.
    virtual ConnectionRouter* connectionRouter() = 0;
    // The message-tracing switch (option m, "traceMsgs=on").
    virtual bool messageTracing() = 0;
    // Device lookups by (connection id, address), callable from any thread.
    // Unknown device: found = false, the other outputs untouched.
    virtual wxString getDeviceSerial(uint16_t connectionId, uint32_t address, uint16_t* idVendor,
                                     uint16_t* idProduct, bool* found) = 0;
    virtual void getDeviceParentHubInfo(uint16_t connectionId, uint32_t address, uint32_t* parentHubAddress,
                                        std::array<uint8_t, 16>* parentHubContainerID,
                                        uint8_t* parentHubContainerIDPrefix, uint8_t* parentHubPort,
                                        bool* found) = 0;
};

class ClientDriver : public wxObject {
public:
    ~ClientDriver() override = default;

    // Opens the kernel side and starts the driver's threads (main thread).
    virtual bool start() = 0;
    // Releases every device and ends every thread of the driver (main thread).
    virtual void stop() = 0;
    virtual void notifyStopUsingDevice(uint32_t address, uint16_t connectionId) {}
    // Thread-event handlers of SetDriverDebugLevel and DriverCommand.
    virtual void handleSetDebugLevel(wxThreadEvent& event) = 0;
    virtual void handleDriverCommand(wxThreadEvent& event) {}
    virtual void freeMsg(Message& msg) { msg.reset(); }

    // A server message for the driver (transfer answers, bind and unbind
    // results), from any thread; the driver owns it from here on.
    virtual void driverTxPut(Message msg, uint16_t connectionId) = 0;
    // The same from a connection's receive path: a driver may handle the
    // message at once on the calling thread when its transmit queue is idle,
    // in the order it would have had on the queue.
    virtual void driverTxHandOver(Message msg, uint16_t connectionId) { driverTxPut(std::move(msg), connectionId); }

    // The driver's thread-event handlers on the application object (main thread).
    virtual void bindEvents() = 0;
    virtual void unbindEvents() = 0;
};

// The application's driver slot. It points at the driver once one has been
// created and started, and stays so until the application ends; readers on any
// thread see either no driver or a started one. The slot does not own the
// driver: the application does, and empties the slot and deletes the driver
// only once the connections (whose protocol handlers put messages here) are gone.
class DriverSlot {
public:
    DriverSlot() = default;
    DriverSlot(const DriverSlot&) = delete;
    DriverSlot& operator=(const DriverSlot&) = delete;

    ClientDriver* get() const { return current.load(std::memory_order_acquire); }
    explicit operator bool() const { return get() != nullptr; }

    // Main thread.
    void set(ClientDriver* driver) { current.store(driver, std::memory_order_release); }
    void clear() { set(nullptr); }

    // A connection's receive path: hands msg to the driver (driverTxHandOver).
    // False, msg untouched, when the slot is empty.
    bool put(Message& msg, uint16_t connectionId) const {
        ClientDriver* driver = get();
        if (!driver) return false;
        driver->driverTxHandOver(std::move(msg), connectionId);
        return true;
    }

private:
    std::atomic<ClientDriver*> current{nullptr};
};
