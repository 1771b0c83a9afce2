#pragma once
// A simulated serial KVM adapter on a pseudo-terminal pair. The client opens
// the slave path as the adapter's serial port; the simulator holds the master
// and runs the adapter's side of the link (AdapterPeer: its own MIN, version
// and state reports, enumeration of the emulated device, GPIO answers) over
// it. It tells the peer whenever the client opens the port (seen through
// inotify on the slave node, which no open or close escapes).
//
// Fault injection: random drops of frames in both directions, frames with a
// bad CRC, a frame start inside a frame, spurious ACKs, RESET, silence, and
// hanging up (closing the master, so the port vanishes).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AdapterPeer.h"

class AdapterSimulator {
public:
    using Kind = AdapterPeer::Kind;
    using Received = AdapterPeer::Received;

    explicit AdapterSimulator(Kind kind = Kind::Emulator);
    ~AdapterSimulator();
    AdapterSimulator(const AdapterSimulator&) = delete;
    AdapterSimulator& operator=(const AdapterSimulator&) = delete;

    // The path the client opens, a link to the pty's slave in a folder of
    // the simulator's own; empty when no pty could be made. (The pty's own
    // number goes back to the system at a hang-up and another test's pty may
    // get it: the link keeps this simulator's path its own.)
    std::string slavePath() const { return linkPath; }

    // --- Behaviour ----------------------------------------------------------
    void setVersion(uint8_t major, uint8_t minor, uint8_t revision);
    // The state reported after each open and in answer to keep-alives.
    void setState(uint8_t state);
    // Percent of frames lost in each direction (data and ACKs alike).
    void setDropPercent(unsigned percent, uint32_t seed = 1);
    // How long the simulator waits for an ACK before sending its window again.
    void setRetransmit(std::chrono::milliseconds after);
    // Silent: nothing is written, and what arrives is read and ignored. With
    // `untilReopen` the silence ends when the client opens the port again.
    void setSilent(bool silent, bool untilReopen = false);
    // Whether opens are greeted with version and state (default on).
    void setGreeting(bool on);
    // ATX: the level answered for a GPIO read of `pin`.
    void setGpioLevel(uint8_t pin, bool level);
    // Extra behaviour: called (on the simulator's thread, under its lock) for
    // every application frame from the client after the built-in answers;
    // the frames it returns are sent back in order. It must not call the
    // simulator.
    using Responder = AdapterPeer::Responder;
    void setResponder(Responder responder);

    // --- Sending to the client ---------------------------------------------
    // A transport frame, numbered and retransmitted by the simulator.
    void sendFrame(uint8_t minId, const std::vector<uint8_t>& payload);
    // Raw bytes as they are, for damaged frames and the like.
    void sendRaw(const std::vector<uint8_t>& bytes);
    // A transport frame with a damaged CRC (it does not take a sequence number).
    void sendCorruptFrame(uint8_t minId, const std::vector<uint8_t>& payload);
    // The first part of a frame, then a whole new frame from a new start marker.
    void sendFrameCutByStart(uint8_t minId, const std::vector<uint8_t>& cut, const std::vector<uint8_t>& whole);
    // A non-transport frame (no sequence number, no ACK expected).
    void sendUnsequenced(uint8_t minId, const std::vector<uint8_t>& payload);
    void sendAck(uint8_t seq, uint8_t payloadByte);
    // RESET: the simulator's transport starts afresh too.
    void sendReset();
    // Closes the master and removes the path: the client's reads end and
    // it finds nothing to open again.
    void hangUp();

    // --- What happened ------------------------------------------------------
    std::vector<Received> received() const;
    // Frames of one id received so far.
    std::size_t count(uint8_t minId) const;
    unsigned opens() const;
    unsigned closes() const;
    unsigned badFrames() const;
    // Waits until pred() (called under the simulator's lock) holds.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Emulator: the frame-16 answer to each descriptor request (15, 17, 18,
    // 19) of the last enumeration, and how many enumerations have finished.
    std::map<uint8_t, std::vector<uint8_t>> descriptorAnswers() const;
    unsigned enumerations() const;
    // Termios speed of the line (as the client set it).
    unsigned lineSpeed() const;

private:
    void run();
    void readNotifications();
    void readMaster();
    void writeBytes(const std::vector<uint8_t>& bytes);
    void wake();

    int master = -1;
    int notify = -1;
    int wakeFd = -1;
    std::string slaveName;
    std::string linkFolder;
    std::string linkPath;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;

    // The adapter's side of the link (under mutex).
    AdapterPeer peer;
    unsigned openCount = 0;
    unsigned closeCount = 0;

    std::thread thread;
};
