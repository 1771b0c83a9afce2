#pragma once
// One endpoint of the MIN link the serial KVM adapters speak: framing with
// byte stuffing and CRC-32, and the transport with sequence numbers, a window
// of 16 unacknowledged frames, retransmission and ACKs.
//
// The endpoint owns no thread, port, clock or lock: its owner feeds it the
// received bytes, runs a service pass every 10 ms, serialises every call with
// one mutex and implements the MinShim callbacks. It never allocates.

#include <array>
#include <cstdint>

// The owner's side of the link. Every callback runs with the owner's link
// mutex held; minApplicationHandler must not call back into the endpoint.
class MinShim {
public:
    // One received application frame (id 0..63); the payload lives only
    // during the call.
    virtual void minApplicationHandler(uint8_t minId, const uint8_t* payload, uint8_t length, uint8_t port) = 0;
    // The link clock in milliseconds; compared only as unsigned differences.
    virtual uint32_t minTimeMs() = 0;
    // Bytes the transmit path can still take for the frame being built.
    virtual uint16_t minTxSpace(uint8_t port) = 0;
    // Every byte of one frame has been given: send them as one unit.
    virtual void minTxFinished(uint8_t port) = 0;
    // A new outgoing frame begins.
    virtual void minTxStart(uint8_t port) = 0;
    // One byte of the outgoing frame, in wire order.
    virtual void minTxByte(uint8_t port, uint8_t byte) = 0;

protected:
    ~MinShim() = default;
};

constexpr uint8_t MIN_ACK = 0xFF;
constexpr uint8_t MIN_RESET = 0xFE;
constexpr uint8_t MIN_HEADER_BYTE = 0xAA;
constexpr uint8_t MIN_STUFF_BYTE = 0x55;
constexpr uint8_t MIN_EOF_BYTE = 0x55;

constexpr unsigned MIN_MAX_FRAMES = 128;       // transport FIFO slots
constexpr unsigned MIN_RING_SIZE = 1024;       // payload bytes the FIFO holds
constexpr unsigned MIN_WINDOW = 16;            // frames sent and not yet acknowledged
constexpr unsigned MIN_OVERHEAD = 11;          // a frame's bytes besides its payload, before stuffing
constexpr uint32_t MIN_RESEND_MS = 50;         // an unacknowledged frame is sent again after this
constexpr uint32_t MIN_ACK_EVERY_MS = 25;      // periodic ACK while the peer sends frames
constexpr uint32_t MIN_IDLE_MS = 1000;         // peer silent this long: no resends, no periodic ACKs

enum MinRxState : uint8_t {
    MIN_RX_SEEK_START,
    MIN_RX_ID,
    MIN_RX_SEQ,
    MIN_RX_LENGTH,
    MIN_RX_PAYLOAD,
    MIN_RX_CRC_3,
    MIN_RX_CRC_2,
    MIN_RX_CRC_1,
    MIN_RX_CRC_0,
    MIN_RX_END,
};

struct MinFrameSlot {
    uint32_t lastSentMs = 0;
    uint16_t ringOffset = 0;
    uint8_t length = 0;
    uint8_t minId = 0;
    uint8_t seq = 0;
};

// CRC-32 as zlib computes it; `crc` runs from 0xFFFFFFFF and is complemented
// at the end by the caller.
uint32_t minCrcStep(uint32_t crc, uint8_t byte);

class MinContext {
public:
    explicit MinContext(MinShim& shim) : shim(shim) {}
    MinContext(const MinContext&) = delete;
    MinContext& operator=(const MinContext&) = delete;

    // Back to the initial state; before every (re)start of the serial I/O.
    void minInitLink();
    // Appends one application frame; false (and nothing changes) when it does
    // not fit.
    bool minQueueTransportFrame(uint8_t minId, const uint8_t* payload, uint8_t length);
    // Feeds received bytes in order, then runs the transport pass.
    void minServiceLink(const uint8_t* bytes, uint32_t count);

    // Readers for the owner and for tests.
    uint8_t frameCountNow() const { return frameCount; }
    uint16_t ringBytesNow() const { return ringBytes; }
    uint8_t windowNow() const { return static_cast<uint8_t>(nextSendSeq - oldestUnackedSeq); }
    uint8_t nextSendSeqNow() const { return nextSendSeq; }

private:
    void minRxByte(uint8_t byte);
    void minProcessFrame();
    void minOnWireBytes(const MinFrameSlot& slot);
    void minSendAck();
    void minStuffedTxByte(uint8_t byte);
    void minStuffedTxByteCrc(uint8_t byte);
    void minTransportPass();
    void minEmptyFifo();
    void minBeginFrame();
    void minEndFrame();

    std::array<MinFrameSlot, MIN_MAX_FRAMES> frames{};
    uint8_t headIndex = 0;
    uint8_t tailIndex = 0;
    uint8_t frameCount = 0;
    std::array<uint8_t, MIN_RING_SIZE> ring{};
    uint16_t ringTail = 0;
    uint16_t ringBytes = 0;
    uint8_t oldestUnackedSeq = 0;
    uint8_t nextSendSeq = 0;
    uint8_t expectedRxSeq = 0;
    uint32_t nowMs = 0;
    uint32_t lastSentAckMs = 0;
    uint32_t lastReceivedAnythingMs = 0;
    uint32_t lastReceivedFrameMs = 0;
    uint8_t rxState = MIN_RX_SEEK_START;
    uint8_t rxHeaderBytesSeen = 0;
    uint8_t rxIdControl = 0;
    uint8_t rxSeq = 0;
    uint8_t rxLength = 0;
    uint8_t rxRemaining = 0;
    std::array<uint8_t, 255> rxPayload{};
    uint8_t rxPayloadCount = 0;
    uint32_t rxCrc = 0;
    uint32_t rxFrameCrc = 0;
    uint32_t txCrc = 0;
    uint8_t txHeaderCountdown = 2;
    uint8_t port = 0;
    MinShim& shim;
};
