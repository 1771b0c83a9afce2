/*
 * Runs the serial link to one adapter. Received bytes go through minLink into rxQueue, whose
 * thread updates the state or passes the frame to the derived class's handleFrame; frames to send
 * go through txQueue into minLink, which hands bytes to the port's write queue. startIO opens the
 * port and starts the six threads that do this, and stopIO ends them in a fixed order. minMutex
 * guards minLink, while writeQueue needs no lock because the I/O thread alone uses it while the
 * link runs. Silence or a full queue asks for a restart through the bus, which a separate routine
 * thread carries out.
 */
#include "Dongle.h"

#include <wx/log.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <cerrno>

#include "FirmwareUpdate.h"
#include "KVMPayloads.h"
#include "SerializablePayloads.h"

namespace {

constexpr auto kKeepAlivePeriod = std::chrono::seconds(1);
constexpr auto kWatchdogPeriod = std::chrono::seconds(1);
constexpr int64_t kSilenceSeconds = 3;
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
// Six attempts with 500 ms after each make up the 3 seconds named in the message that gives up.
constexpr int kRestartAttempts = 6;
constexpr auto kRestartPause = std::chrono::milliseconds(500);
constexpr std::size_t kTxBufferSize = 65536;

}  // namespace

// Decides just whether a read error is logged; reading stops in either case.
bool isQuietDongleReadError(const boost::system::error_code& error) {
    // The end of a hung-up port, or a serial device that has vanished.
    return error == boost::asio::error::eof ||
           error == boost::system::error_code(ENXIO, boost::system::system_category());
}

// Does not open the port. The derived class calls startSerialIO from its own constructor, because
// the link's threads call the virtual handleFrame.
Dongle::Dongle(const OsDeviceBoundEventPayload& device)
    : boundDevice(device), startTime(Clock::now()), txBuffer(kTxBufferSize) {
    bindings.bind(EventId::RestartDongleIO, &Dongle::handleRestartDongleIO, this);
    bindings.bind(EventId::UpdateDongleFirmware, &Dongle::handleUpdateDongleFirmware, this);
    bindings.bind(EventId::DongleStateRequest, &Dongle::handleDongleStateRequest, this);
    bindings.bind(EventId::DongleQuery, &Dongle::handleDongleQuery, this);
    bindings.bind(EventId::SetDongleBaud, &Dongle::handleSetDongleBaud, this);
    bindings.bind(EventId::DongleStringCommand, &Dongle::handleDongleStringCommand, this);
}

// Safe to follow a shutdown by the derived class: no routine can have started since, and stopIO
// returns when the link is closed.
Dongle::~Dongle() {
    closing = true;
    bindings.unbindAll();
    shutdown();
}

void Dongle::startSerialIO() {
    if (boundDevice.deviceSerial != kNoIOSerial) startIO(false);
}

void Dongle::shutdown() {
    closing = true;
    {
        // The empty lock closes a gap: a sleeper that has just tested the flag holds this mutex
        // until it really waits, so the notification below cannot slip in between and be missed.
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wakeCondition.notify_all();

    // Before stopIO, so that a running routine can still queue its last frames, and a restart
    // routine cannot reopen the link after it was stopped for good.
    routineThreads.joinAll();

    stopIO();
}

void Dongle::runRoutine(std::function<void()> work) {
    // Work asked for after closing began is dropped without a message.
    if (!closing) routineThreads.start(std::move(work));
}

bool Dongle::sleepUnlessClosing(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    // True when the adapter is closing, at once if it already was; false when the full time has
    // passed.
    return wakeCondition.wait_for(lock, duration, [this] { return closing.load(); });
}

bool Dongle::sleepUnlessStopping(Clock::duration duration) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    // Shares its mutex and condition with sleepUnlessClosing. Stopping the link for a restart
    // therefore wakes those sleepers too, but they test their own flag and sleep on.
    return wakeCondition.wait_for(lock, duration, [this] { return stopping.load(); });
}

int64_t Dongle::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// --- Opening and closing the link ---------------------------------------------

void Dongle::startIO(bool reopen) {
    std::lock_guard<std::mutex> lock(ioMutex);
    // Tested under ioMutex, so overlapping restarts open the port once. A start that passed this
    // test just before closing was set is still undone, because shutdown's stopIO waits for the
    // same mutex.
    if (ioOpen || closing) return;

    // Kept in locals until the port is open: a failed open leaves the members alone and ioOpen
    // false, which the restart routine reads as a reason to try again.
    auto context = std::make_unique<boost::asio::io_context>();
    auto port = std::make_unique<boost::asio::serial_port>(*context);
    boost::system::error_code error;
    port->open(devicePath().ToStdString(), error);
    if (error) {
        if (reopen && error.value() == EIO)
            wxLogMessage("Error %d reopening dongle %s, %s", error.value(), devicePath(), error.message());
        else
            wxLogMessage("Error %d opening dongle %s, %s", error.value(), devicePath(), error.message());
        return;
    }
    ioContext = std::move(context);
    serialPort = std::move(port);
    writeQueue.clear();

    // Cleared before the threads start, or they would see the flag of the last stop and leave at
    // once.
    stopping = false;
    {
        std::lock_guard<std::mutex> minLock(minMutex);
        minLink.minInitLink();
    }
    keepAliveThread = std::thread(&Dongle::keepAliveThreadRoutine, this);
    watchdogThread = std::thread(&Dongle::watchdogThreadRoutine, this);
    ioOpen = true;
    restartAsked = false;
    // The read is armed before the I/O thread exists, so run() finds it waiting; its handler runs
    // on that thread.
    armRead();
    minPollThread = std::thread(&Dongle::minPollThreadRoutine, this);
    minTxThread = std::thread(&Dongle::minTxThreadRoutine, this);
    ioServiceThread = std::thread(&Dongle::ioServiceThreadRoutine, this);
    rxDispatchThread = std::thread(&Dongle::rxDispatchThreadRoutine, this);
}

void Dongle::stopIO() {
    std::lock_guard<std::mutex> lock(ioMutex);
    if (!ioOpen) return;

    {
        std::lock_guard<std::mutex> wakeLock(wakeMutex);
        // Set under wakeMutex so that no link thread falls asleep between its test of the flag and
        // the notification.
        stopping = true;
    }
    wakeCondition.notify_all();

    // A null frame releases the dispatch thread from take() and tells it to end; it is joined
    // further down.
    rxQueue.put(nullptr);
    keepAliveThread.join();
    watchdogThread.join();

    txQueue.put(nullptr);
    minTxThread.join();
    // Both of these threads can make minLink post writes to ioContext, so they end before the
    // context is stopped and destroyed.
    minPollThread.join();

    // The port is closed only once the I/O thread has ended: a write that
    // finishes on that thread starts the next one on the same port.
    ioContext->stop();
    ioServiceThread.join();
    boost::system::error_code ignored;
    serialPort->close(ignored);
    rxDispatchThread.join();

    // The port goes before the context it was built on.
    serialPort.reset();
    ioContext.reset();
    writeQueue.clear();
    // Set directly, so no event is posted. The first report after a reopen then counts as a
    // change, and the init frame or the event goes out again.
    dongleState = KVMAdapterState::NotReported;
    ioOpen = false;

    // A thread may have left on the stopping flag with its null frame still queued; left there, it
    // would end the same thread of the next link at once.
    txQueue.clear();
    rxQueue.clear();
}

// --- Link threads ---------------------------------------------------------------

void Dongle::keepAliveThreadRoutine() {
    while (!sleepUnlessStopping(kKeepAlivePeriod)) queueFrame(DONGLE_FRAME_KEEPALIVE, nullptr, 0);
}

void Dongle::watchdogThreadRoutine() {
    // Counts from the start of this link, not from the last frame of the one before, which may be
    // long past.
    lastRxSeconds = nowSeconds();
    while (!stopping) {
        if (sleepUnlessStopping(kWatchdogPeriod)) return;
        // Whole seconds are compared, so a little over two seconds can be enough: a frame at 10.9
        // counts as 10, and at 13.0 the difference is 3.
        if (nowSeconds() - lastRxSeconds.load() >= kSilenceSeconds) {
            setDongleState(KVMAdapterState::LostContact);
            // Asked for through the bus because stopIO joins this very thread. The watchdog then
            // ends, and the reopened link starts a new one.
            bus::post<EventId::RestartDongleIO>(
                KVMIPDongleRequestPayload(boundDevice.connectionId, boundDevice.address, 0, wxString()));
            return;
        }
    }
}

void Dongle::minPollThreadRoutine() {
    // Services the link once at the start and then about every 10 ms, even when no bytes arrive.
    // The lock belongs to the loop body, so it is released before the wait.
    do {
        std::lock_guard<std::mutex> lock(minMutex);
        minLink.minServiceLink(nullptr, 0);
    } while (!sleepUnlessStopping(kPollPeriod));
}

void Dongle::minTxThreadRoutine() {
    for (;;) {
        std::unique_ptr<DongleFrameHeader> frame = txQueue.take();
        // Done with each frame at once: the queue serves the next start too.
        txQueue.finish();
        if (!frame) return;
        bool queued;
        {
            std::lock_guard<std::mutex> lock(minMutex);
            queued = minLink.minQueueTransportFrame(frame->minId(), frame->payload(), frame->length());
        }
        // A frame that minLink refuses is logged and lost; it is not put back.
        if (!queued) wxLogMessage("Failed to queue min frame!");
        if (stopping) return;
    }
}

void Dongle::ioServiceThreadRoutine() {
    // Kept busy until stopped, so that writes are served after a read error too.
    auto guard = boost::asio::make_work_guard(*ioContext);
    ioContext->run();
}

void Dongle::rxDispatchThreadRoutine() {
    for (;;) {
        std::unique_ptr<DongleFrameHeader> frame = rxQueue.take();
        rxQueue.finish();
        if (!frame) return;
        // Any frame counts as a sign of life, even one that dispatchFrame then finds too short.
        lastRxSeconds = nowSeconds();
        dispatchFrame(*frame);
        if (stopping) return;
    }
}

void Dongle::dispatchFrame(const DongleFrameHeader& frame) {
    const uint8_t* p = frame.payload();
    // A handled frame returns from its case; break is the way to the message about short frames
    // below. Numbers not listed here belong to the derived class, which checks their length
    // itself.
    switch (frame.minId()) {
    case DONGLE_FRAME_VERSION:
        if (frame.length() < 3) break;
        versionMajor = p[0];
        versionMinor = p[1];
        versionRevision = p[2];
        return;
    case DONGLE_FRAME_ALIVE_STATE:
    case DONGLE_FRAME_STATE:
        if (frame.length() < 1) break;
        setDongleState(p[0]);
        return;
    case DONGLE_FRAME_SYNC_REPLY:
        if (frame.length() < 1) break;
        {
            std::lock_guard<std::mutex> lock(syncMutex);
            syncReplyReady = true;
            syncReplyValue = p[0];
        }
        syncReplyCondition.notify_one();
        return;
    default:
        handleFrame(frame);
        return;
    }
    wxLogMessage("Dongle %s sent frame %u with %u bytes, too short; ignored", devicePath(), unsigned{frame.minId()},
                 unsigned{frame.length()});
}

void Dongle::setDongleState(uint8_t state) {
    // The exchange makes test and update one step, so the watchdog and the dispatch thread cannot
    // both report the same change.
    const uint8_t old = dongleState.exchange(state);
    if (old == state) return;
    // An adapter that is alive but not yet initialised gets the init frame, and listeners hear
    // nothing of this state. Repeats of it return above, so the frame goes out once per change.
    if ((state & KVMAdapterState::Alive) && !(state & KVMAdapterState::HostInitialised)) {
        queueFrame(DONGLE_FRAME_INIT, nullptr, 0);
        return;
    }
    bus::post<EventId::DongleStateChanged>(
        KVMIPDongleStatePayload(boundDevice.connectionId, boundDevice.address, state));
}

void Dongle::queueFrame(uint8_t minId, const uint8_t* payload, uint8_t length) {
    auto frame = std::make_unique<DongleFrameHeader>(minId, payload, length);
    // Called from the main, routine and link threads alike. When the queue is full the frame is
    // dropped and the link restarts.
    if (txQueue.offer(frame) == DongleFrameQueue::Offer::Full) frameQueueFull("send");
}

void Dongle::frameQueueFull(const char* direction) {
    // The first full queue asks for the restart and later ones stay silent until startIO clears
    // the flag; otherwise each lost frame would post another request.
    if (restartAsked.exchange(true)) return;
    wxLogMessage("Dongle %s: its %s frame queue is full (%u frames), restarting the link", devicePath(), direction,
                 static_cast<unsigned>(kDongleFrameQueueFrames));
    bus::post<EventId::RestartDongleIO>(
        KVMIPDongleRequestPayload(boundDevice.connectionId, boundDevice.address, 0, wxString()));
}

// --- Serial port I/O (the I/O service thread) -----------------------------------

void Dongle::armRead() {
    serialPort->async_read_some(boost::asio::buffer(readBuffer),
                                [this](const boost::system::error_code& error, std::size_t bytesRead) {
                                    dongleReadSomeHandler(error, bytesRead);
                                });
}

void Dongle::dongleReadSomeHandler(const boost::system::error_code& error, std::size_t bytesRead) {
    if (error) {
        // Reading stops; the watchdog notices the silence and restarts the port.
        if (!stopping && !isQuietDongleReadError(error))
            wxLogMessage("Error %d reading dongle %s, %s", error.value(), devicePath(), error.message());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(minMutex);
        minLink.minServiceLink(readBuffer.data(), static_cast<uint32_t>(bytesRead));
    }
    // Armed again only after minLink has taken the bytes, since every read fills the same
    // readBuffer.
    armRead();
}

void Dongle::startWrite() {
    // One write at a time, as asio does not allow async_write calls on one port to overlap. The
    // front buffer stays in the queue until the write ends, because asio refers to its bytes
    // without copying them.
    boost::asio::async_write(*serialPort, boost::asio::buffer(writeQueue.front()),
                             [this](const boost::system::error_code& error, std::size_t) {
                                 dongleWriteFinishedHandler(error);
                             });
}

void Dongle::dongleWriteFinishedHandler(const boost::system::error_code& error) {
    writeQueue.pop_front();
    if (error) {
        if (!stopping) wxLogMessage("Error %d writing to dongle %s, %s", error.value(), devicePath(), error.message());
        // What was waiting is dropped with the failed write. The empty queue lets the next posted
        // buffer start a write again.
        writeQueue.clear();
        return;
    }
    if (!writeQueue.empty()) startWrite();
}

// --- MinShim (called with minMutex held) ---------------------------------------

void Dongle::minApplicationHandler(uint8_t minId, const uint8_t* payload, uint8_t length, uint8_t) {
    // Under minMutex on the I/O thread: never waits.
    auto frame = std::make_unique<DongleFrameHeader>(minId, payload, length);
    if (rxQueue.offer(frame) == DongleFrameQueue::Offer::Full) frameQueueFull("receive");
}

uint32_t Dongle::minTimeMs() {
    // Monotonic: a step of the wall clock must neither stall nor flood the link.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime).count());
}

// One byte short of the buffer: an empty one offers 65535, the most the return type holds, where
// 65536 would wrap to 0.
uint16_t Dongle::minTxSpace(uint8_t) { return static_cast<uint16_t>(kTxBufferSize - 1 - txLength); }

void Dongle::minTxStart(uint8_t) { txLength = 0; }

void Dongle::minTxByte(uint8_t, uint8_t byte) {
    // Keeps to the limit that minTxSpace reports; bytes beyond it are dropped.
    if (txLength < kTxBufferSize - 1) txBuffer[txLength++] = byte;
}

void Dongle::minTxFinished(uint8_t) {
    // Copied out, because the next minTxStart reuses txBuffer while this write may still be
    // waiting.
    std::vector<uint8_t> bytes(txBuffer.begin(), txBuffer.begin() + txLength);
    // Runs on whichever thread is using minLink, so the queue is changed on the I/O thread
    // instead.
    boost::asio::post(*ioContext, [this, bytes = std::move(bytes)]() mutable {
        writeQueue.push_back(std::move(bytes));
        // A size of 1 means that no write was under way; otherwise the running write's handler
        // goes on to this buffer.
        if (writeQueue.size() == 1) startWrite();
    });
}

// --- Event handlers (main thread) -----------------------------------------------

void Dongle::handleRestartDongleIO(wxThreadEvent& event) {
    event.Skip();
    auto request = bus::payloadIf<KVMIPDongleRequestPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return;
    // Run as a routine because stopping the link joins its threads, which would hold up the main
    // thread.
    runRoutine([this] { restartDongleIOThreadRoutine(); });
}

void Dongle::handleUpdateDongleFirmware(wxThreadEvent& event) {
    event.Skip();
    auto request = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return;
    updateDongleFirmware(request->string);
}

void Dongle::handleDongleStateRequest(wxThreadEvent& event) {
    event.Skip();
    auto request = bus::payloadIf<KVMIPDongleRequestPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return;
    // Answered from the stored state without asking the adapter; while the link is closed that is
    // NotReported.
    bus::post<EventId::DongleStateReply>(
        KVMIPDongleStatePayload(boundDevice.connectionId, boundDevice.address, dongleState.load()));
}

void Dongle::handleDongleQuery(wxThreadEvent& event) {
    event.Skip();
    auto request = bus::payloadIf<KVMIPDongleRequestPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return;
    queueFrame(DONGLE_FRAME_QUERY, nullptr, 0);
}

void Dongle::handleSetDongleBaud(wxThreadEvent& event) {
    event.Skip();
    auto request = bus::payloadIf<KVMIPDongleRequestPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return;
    // Taken out here, as the routine may run after this handler has returned.
    const int baud = request->argument;
    runRoutine([this, baud] { dongleSetBaudThreadRoutine(baud); });
}

void Dongle::handleDongleStringCommand(wxThreadEvent& event) {
    // Adapters take no text commands; the request is only passed on.
    event.Skip();
}

// --- Routines -------------------------------------------------------------------

void Dongle::restartDongleIOThreadRoutine() {
    // Returns at once when the link is not open, so a restart can also bring up a port that failed
    // to open before.
    stopIO();
    for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
        if (closing) return;
        startIO(true);
        if (ioOpen || closing) return;
        if (sleepUnlessClosing(kRestartPause)) return;
    }
    if (!closing) wxLogMessage("Dongle %s dropped timed out after 3 sec with multiple retries", devicePath());
}

void Dongle::dongleSetBaudThreadRoutine(int baud) {
    const bool wasOpen = ioOpen;
    // The link gives up the port before it is opened a second time here. A link that was closed
    // stays closed afterwards.
    if (wasOpen) stopIO();
    {
        boost::asio::io_context context;
        boost::asio::serial_port port(context);
        boost::system::error_code error;
        port.open(devicePath().ToStdString(), error);
        if (error) {
            wxLogError("Failed to open the serial port for setbaud %d, %s", baud, error.message());
        } else {
            using boost::asio::serial_port_base;
            // The first option that fails ends the chain, so the rate is changed only after 8 data
            // bits, no parity and one stop bit were accepted. startIO sets no options of its own
            // and relies on the port keeping these after the close.
            if (port.set_option(serial_port_base::character_size(8), error))
                wxLogError("Failed to set char size for baud %d, %s", baud, error.message());
            else if (port.set_option(serial_port_base::parity(serial_port_base::parity::none), error))
                wxLogError("Failed to set parity for set baud %d, %s", baud, error.message());
            else if (port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), error))
                wxLogError("Failed to set stop bits for set baud, %s", error.message());
            else if (port.set_option(serial_port_base::baud_rate(static_cast<unsigned>(baud)), error))
                wxLogError("Failed to set baudrate %d", baud);
            port.close(error);
        }
    }
    // The link this routine stopped comes back at the new rate.
    if (wasOpen && !closing) startIO(true);
}
