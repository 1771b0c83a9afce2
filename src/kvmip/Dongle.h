#pragma once
// The base of every serial KVM adapter object (the ATX power adapter and the
// keyboard/mouse emulator): it opens the adapter's serial port, runs the MIN
// link over it with six threads, keeps it alive, notices when the adapter
// falls silent and restarts the port, keeps the firmware version and the
// state byte, answers state requests, and hands every frame it does not
// handle itself to the adapter kind through handleFrame.
//
// Threads: keep-alive (frame 2 every second), watchdog (3 s of silence ->
// state 64 and a restart), MIN poll (a service pass every 10 ms), frame queue
// (application frames into the MIN FIFO), I/O service (serial reads and
// writes) and dispatch (received frames). Port restarts, baud changes and the
// adapter kinds' own slow work run as routines on threads of their own that
// the object tracks and joins, so it is never freed under one of them.
//
// Every wait is interruptible: deleting an adapter wakes all of them, so the
// destructor returns in milliseconds rather than after a sleep.
//
// Adapter kinds: derive, implement handleFrame, call startSerialIO() at the
// end of the constructor and shutdown() first thing in the destructor (so no
// thread calls handleFrame once the kind is gone).

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

#include "DongleFrames.h"
#include "EventBus.h"
#include "EventPayloads.h"
#include "MinLink.h"
#include "RoutineThreads.h"

// Read errors that only mean the port went away (the adapter was unplugged,
// the serial device hung up); they are not logged. Decided by the error's
// category and value together.
bool isQuietDongleReadError(const boost::system::error_code& error);

class Dongle : public wxEvtHandler, public MinShim {
public:
    // Main thread. Copies the record and binds the base's six events; starts
    // nothing (the adapter kind calls startSerialIO()).
    explicit Dongle(const OsDeviceBoundEventPayload& device);
    ~Dongle() override;

    Dongle(const Dongle&) = delete;
    Dongle& operator=(const Dongle&) = delete;

    // Any thread; never waits for the link. A frame queue found full (its
    // thread no longer empties it) is logged and restarts the port.
    void queueFrame(uint8_t minId, const uint8_t* payload, uint8_t length);

    void startIO(bool reopen);
    void stopIO();

    const OsDeviceBoundEventPayload& getBoundDevice() const { return boundDevice; }
    uint8_t getDongleState() const { return dongleState.load(); }
    uint8_t getVersionMajor() const { return versionMajor.load(); }
    uint8_t getVersionMinor() const { return versionMinor.load(); }
    uint8_t getVersionRevision() const { return versionRevision.load(); }
    bool isIOOpen() const { return ioOpen.load(); }
    // True when the adapter's key is (connectionId, address).
    bool isFor(uint16_t connectionId, uint32_t address) const {
        return connectionId == boundDevice.connectionId && address == boundDevice.address;
    }

    // The device serial of a placeholder record: such an adapter gets no port.
    static constexpr const char* kNoIOSerial = "0000000000000000";

protected:
    // Called on the dispatch thread for every received frame whose id the
    // base does not handle (1, 3, 9, 13). The frame stays the caller's.
    virtual void handleFrame(const DongleFrameHeader& frame) = 0;

    // Starts the serial I/O unless the record is a placeholder. The adapter
    // kind calls it at the end of its constructor.
    void startSerialIO();

    // Ends every routine and the link; idempotent. The adapter kind calls it
    // first in its destructor, the base destructor again.
    void shutdown();

    void setDongleState(uint8_t state);
    // A frame queue refused a frame: one record and one restart of the port.
    void frameQueueFull(const char* direction);

    // Runs `work` on a thread of its own that the object joins before it is
    // freed. Not started once the object is closing.
    void runRoutine(std::function<void()> work);

    // Waits up to `duration`; true when the wait ended because the object is
    // being deleted. For routines that must pause (presses, retries).
    bool sleepUnlessClosing(std::chrono::milliseconds duration);
    bool isClosing() const { return closing.load(); }

    // --- MinShim ------------------------------------------------------------
    void minApplicationHandler(uint8_t minId, const uint8_t* payload, uint8_t length, uint8_t port) override;
    uint32_t minTimeMs() override;
    uint16_t minTxSpace(uint8_t port) override;
    void minTxFinished(uint8_t port) override;
    void minTxStart(uint8_t port) override;
    void minTxByte(uint8_t port, uint8_t byte) override;

    const OsDeviceBoundEventPayload boundDevice;

private:
    using Clock = std::chrono::steady_clock;

    // Event handlers (main thread); each lets the event go on.
    void handleRestartDongleIO(wxThreadEvent& event);
    void handleUpdateDongleFirmware(wxThreadEvent& event);
    void handleDongleStateRequest(wxThreadEvent& event);
    void handleDongleQuery(wxThreadEvent& event);
    void handleSetDongleBaud(wxThreadEvent& event);
    void handleDongleStringCommand(wxThreadEvent& event);

    void keepAliveThreadRoutine();
    void watchdogThreadRoutine();
    void minPollThreadRoutine();
    void minTxThreadRoutine();
    void ioServiceThreadRoutine();
    void rxDispatchThreadRoutine();
    void restartDongleIOThreadRoutine();
    void dongleSetBaudThreadRoutine(int baud);

    void dispatchFrame(const DongleFrameHeader& frame);
    void armRead();
    void dongleReadSomeHandler(const boost::system::error_code& error, std::size_t bytesRead);
    void startWrite();
    void dongleWriteFinishedHandler(const boost::system::error_code& error);
    // Waits up to `duration`; true when the link is stopping.
    bool sleepUnlessStopping(Clock::duration duration);
    int64_t nowSeconds() const;
    wxString devicePath() const { return boundDevice.osDevicePath; }

    std::atomic<uint8_t> versionMajor{0}, versionMinor{0}, versionRevision{0};
    std::atomic<uint8_t> dongleState{KVMAdapterState::NotReported};
    std::atomic<bool> ioOpen{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> stopping{false};

    MinContext minLink{*this};
    std::mutex minMutex;

    DongleFrameQueue txQueue{kDongleFrameQueueFrames};
    DongleFrameQueue rxQueue{kDongleFrameQueueFrames};
    // A full queue asks for one restart until the port is opened again.
    std::atomic<bool> restartAsked{false};

    bool syncReplyReady = false;
    uint8_t syncReplyValue = 0;
    std::mutex syncMutex;
    std::condition_variable syncReplyCondition;

    std::atomic<int64_t> lastRxSeconds{0};
    const Clock::time_point startTime;

    // The outgoing frame being built (under minMutex).
    std::vector<uint8_t> txBuffer;
    uint16_t txLength = 0;

    // Port objects; made by startIO, destroyed by stopIO (under ioMutex).
    std::unique_ptr<boost::asio::io_context> ioContext;
    std::unique_ptr<boost::asio::serial_port> serialPort;
    std::mutex ioMutex;
    // Reads and the write queue belong to the I/O service thread: one read and
    // one write in flight, so frames never interleave on the wire.
    std::array<uint8_t, 255> readBuffer{};
    std::deque<std::vector<uint8_t>> writeQueue;

    // Wakes the link threads' waits when stopping, the routines' when closing.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;

    std::thread keepAliveThread, watchdogThread, minPollThread, minTxThread, ioServiceThread, rxDispatchThread;

    RoutineThreads routineThreads;

    bus::Bindings bindings;
};
