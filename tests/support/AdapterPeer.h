#pragma once
// The far end of a serial KVM adapter's MIN link, without the line itself:
// bytes from the host go in, bytes for the host come out. It speaks MIN with
// a framing and transport of its own (CRC from zlib), so that a mistake in the
// client's link cannot hide behind the same mistake on this side, and behaves
// as the adapters do: version and state after the port is opened, state 3
// after INIT, state in answer to keep-alives, GPIO reads answered as the ATX
// adapter does, and the emulated device enumerated as the emulator adapter
// does (after ATTACH or RE-ENUMERATE it asks for the device, configuration,
// report and string descriptors in turn, keeps the answers, then reports the
// device attached and configured). Every application frame from the host is
// recorded.
//
// Lines: AdapterSimulator (a pseudo-terminal) and the simulated server's
// emulator-adapter gadget (a CDC-ACM device seen through the real kernel).
// Not thread-safe: the line's owner holds its own lock around every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace simmin {

// zlib's CRC-32 of the bytes.
uint32_t crc(const std::vector<uint8_t>& bytes);

// One frame as the simulator sees it (before stuffing).
struct Frame {
    uint8_t idControl = 0;
    bool hasSeq = false;
    uint8_t seq = 0;
    std::vector<uint8_t> payload;
};

// The wire bytes of a frame: start, stuffed body and CRC, end. With
// `crcFlip` the CRC is damaged.
std::vector<uint8_t> encode(const Frame& frame, uint32_t crcFlip = 0);

// Turns a byte stream back into frames; counts what it had to throw away.
class Decoder {
public:
    std::vector<Frame> feed(const uint8_t* bytes, std::size_t count);
    void reset();
    unsigned badFrames = 0;

private:
    std::vector<uint8_t> body;  // unstuffed bytes since the start marker
    int headerRun = 0;          // consecutive 0xAA seen
    bool inFrame = false;
    bool awaitingEnd = false;
};

}  // namespace simmin

class AdapterPeer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Emulator, ATX };

    struct Received {
        uint8_t minId;
        std::vector<uint8_t> payload;
        Clock::time_point at;
    };
    // Extra behaviour: called for every application frame from the host after
    // the built-in answers; the frames it returns are sent back in order.
    using Responder = std::function<std::vector<std::pair<uint8_t, std::vector<uint8_t>>>(
        uint8_t minId, const std::vector<uint8_t>& payload)>;

    explicit AdapterPeer(Kind kind) : kind(kind) {}

    // --- The line ----------------------------------------------------------------
    // The host opened the port: the transport starts afresh (the host numbers
    // its frames from 0 again after every open) and the greeting is queued,
    // or held back until the host's first frame with `greetOnFirstFrame`
    // (for a line that may still echo until the host has set it up).
    void opened(bool greetOnFirstFrame = false);
    void closed() { open = false; }
    bool isOpen() const { return open; }
    // Bytes the host sent.
    void receive(const uint8_t* bytes, std::size_t count);
    // Sends what is due (new frames within the window, ACKs, resends).
    void service(Clock::time_point now);
    // Whether frames wait or the host was heard lately (poll briskly then).
    bool busy(Clock::time_point now) const;
    // The bytes for the host, in chunks, oldest first; the caller writes and pops them.
    std::deque<std::vector<uint8_t>> output;

    // --- Behaviour -----------------------------------------------------------------
    uint8_t version[3] = {1, 2, 3};
    uint8_t state = 0x01;
    bool greeting = true;
    // Silent: nothing is sent and what arrives is ignored; with
    // `silentUntilReopen` the silence ends at the next open.
    bool silent = false;
    bool silentUntilReopen = false;
    std::chrono::milliseconds retransmitAfter{5};
    std::map<uint8_t, bool> gpioLevels;
    Responder responder;
    void setDropPercent(unsigned percent, uint32_t seed);

    // --- Sending ---------------------------------------------------------------------
    void queue(uint8_t minId, std::vector<uint8_t> payload) { pending.emplace_back(minId, std::move(payload)); }
    void queueRaw(std::vector<uint8_t> bytes) { output.push_back(std::move(bytes)); }
    void queueCorrupt(uint8_t minId, const std::vector<uint8_t>& payload);
    void queueCutByStart(uint8_t minId, const std::vector<uint8_t>& cut, const std::vector<uint8_t>& whole);
    void queueReset();

    // --- What happened -------------------------------------------------------------
    std::vector<Received> log;
    std::map<uint8_t, std::size_t> counts;
    std::map<uint8_t, std::vector<uint8_t>> descriptors;  // frame-16 answer per request of the last enumeration
    unsigned enumerations = 0;
    unsigned badFrames() const { return decoder.badFrames; }

private:
    struct Outgoing {
        uint8_t seq;
        uint8_t minId;
        std::vector<uint8_t> payload;
        Clock::time_point lastSent;
    };

    void resetTransport();
    void greet();
    void onFrame(const simmin::Frame& frame);
    void onApplicationFrame(uint8_t minId, const std::vector<uint8_t>& payload);
    void sendAck();
    void emit(const simmin::Frame& frame);
    bool dropNow();

    const Kind kind;
    bool open = false;
    bool greetPending = false;
    simmin::Decoder decoder;
    std::deque<std::pair<uint8_t, std::vector<uint8_t>>> pending;
    std::deque<Outgoing> window;
    uint8_t nextSeq = 0;
    uint8_t expectedSeq = 0;
    bool nacked = false;
    uint8_t aheadUpTo = 0;  // newest frame seen beyond a gap
    Clock::time_point lastAck;
    Clock::time_point lastHostFrame;
    unsigned dropPercent = 0;
    std::mt19937 random{1};
    uint8_t askedDescriptor = 0;  // the descriptor asked for (0: none)
};
