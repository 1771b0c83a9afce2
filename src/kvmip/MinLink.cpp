/*
 * Runs one end of a framed byte link with checksums, acknowledgements and resends. Frames are
 * queued in a slot array whose payloads share one byte ring; minTransportPass sends them and an
 * ack from the peer frees them. Received bytes go through the state machine in minRxByte, and a
 * complete frame reaches minProcessFrame, which updates the queue or calls the application
 * handler. minInitLink must come first, then minServiceLink regularly, even with no bytes, because
 * sending, resending and repeated acks depend on it.
 */
#include "MinLink.h"

namespace {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// The reflected CRC-32 table (polynomial 0xEDB88320), built once at compile time.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

}  // namespace

// Takes in one byte without the final inversion; minEndFrame and the check in minRxByte each
// invert the finished value themselves.
uint32_t minCrcStep(uint32_t crc, uint8_t byte) { return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

void MinContext::minInitLink() {
    rxState = MIN_RX_SEEK_START;
    rxHeaderBytesSeen = 0;
    port = 0;
    minEmptyFifo();
    nowMs = shim.minTimeMs();
    lastSentAckMs = nowMs;
    // The peer counts as just heard from, so resends are allowed for the first MIN_IDLE_MS even if
    // it stays silent.
    lastReceivedAnythingMs = nowMs;
    lastReceivedFrameMs = 0;
}

// Drops queued and in-flight frames and restarts the numbering of both directions. Slot and ring
// contents stay, but nothing refers to them any more.
void MinContext::minEmptyFifo() {
    frameCount = 0;
    headIndex = 0;
    tailIndex = 0;
    ringBytes = 0;
    ringTail = 0;
    oldestUnackedSeq = 0;
    nextSendSeq = 0;
    expectedRxSeq = 0;
}

bool MinContext::minQueueTransportFrame(uint8_t minId, const uint8_t* payload, uint8_t length) {
    // A frame needs a free slot and room for its whole payload; otherwise it is refused with
    // nothing changed, and the caller may try again.
    if (frameCount >= MIN_MAX_FRAMES || ringBytes > MIN_RING_SIZE - length) return false;
    MinFrameSlot& slot = frames[tailIndex];
    slot.ringOffset = ringTail;
    // Six bits are kept because minOnWireBytes sets 0x80 to mark a frame with a sequence number.
    // That number is not given until the first send.
    slot.minId = minId & 0x3F;
    slot.length = length;
    // The payload may wrap round the end of the ring, so minOnWireBytes reads it with the same
    // modulo.
    for (unsigned i = 0; i < length; ++i) ring[(ringTail + i) % MIN_RING_SIZE] = payload[i];
    ringBytes += length;
    ringTail = (ringTail + length) % MIN_RING_SIZE;
    tailIndex = (tailIndex + 1) % MIN_MAX_FRAMES;
    ++frameCount;
    return true;
}

void MinContext::minServiceLink(const uint8_t* bytes, uint32_t count) {
    // Input comes first, so acks in these bytes open the window before the pass decides what to
    // send.
    for (uint32_t i = 0; i < count; ++i) minRxByte(bytes[i]);
    minTransportPass();
}

// --- Sending ---------------------------------------------------------------

void MinContext::minBeginFrame() {
    txHeaderCountdown = 2;
    txCrc = kCrcStart;
    shim.minTxStart(port);
    // Written without stuffing, so the receiver sees three in a row, which stuffed bytes cannot
    // produce.
    for (int i = 0; i < 3; ++i) shim.minTxByte(port, MIN_HEADER_BYTE);
}

void MinContext::minEndFrame() {
    const uint32_t crc = ~txCrc;
    // The highest byte goes first, as the MIN_RX_CRC_3 to MIN_RX_CRC_0 states expect. The checksum
    // is stuffed too, but not added to itself.
    minStuffedTxByte(static_cast<uint8_t>(crc >> 24));
    minStuffedTxByte(static_cast<uint8_t>(crc >> 16));
    minStuffedTxByte(static_cast<uint8_t>(crc >> 8));
    minStuffedTxByte(static_cast<uint8_t>(crc));
    shim.minTxByte(port, MIN_EOF_BYTE);
    shim.minTxFinished(port);
}

void MinContext::minStuffedTxByte(uint8_t byte) {
    shim.minTxByte(port, byte);
    if (byte == MIN_HEADER_BYTE) {
        // After two header bytes in a row a stuff byte follows at once: AA AA 01 goes out as AA AA
        // 55 01. It stays out of the checksum, since the receiver drops it before computing its
        // own.
        if (--txHeaderCountdown == 0) {
            shim.minTxByte(port, MIN_STUFF_BYTE);
            txHeaderCountdown = 2;
        }
    } else {
        txHeaderCountdown = 2;
    }
}

void MinContext::minStuffedTxByteCrc(uint8_t byte) {
    txCrc = minCrcStep(txCrc, byte);
    minStuffedTxByte(byte);
}

void MinContext::minOnWireBytes(const MinFrameSlot& slot) {
    minBeginFrame();
    minStuffedTxByteCrc(slot.minId | 0x80);
    minStuffedTxByteCrc(slot.seq);
    minStuffedTxByteCrc(slot.length);
    for (unsigned i = 0; i < slot.length; ++i) minStuffedTxByteCrc(ring[(slot.ringOffset + i) % MIN_RING_SIZE]);
    minEndFrame();
}

void MinContext::minSendAck() {
    // Without room no ack goes out and lastSentAckMs stays as it was, so a later transport pass
    // can try again.
    if (shim.minTxSpace(port) <= MIN_OVERHEAD - 1) return;
    minBeginFrame();
    minStuffedTxByteCrc(MIN_ACK);
    minStuffedTxByteCrc(expectedRxSeq);
    minStuffedTxByteCrc(1);
    // Same value as the sequence field: the receiver takes the difference as the number of frames
    // to resend, so this ack asks for none.
    minStuffedTxByteCrc(expectedRxSeq);
    minEndFrame();
    lastSentAckMs = nowMs;
}

// --- Receiving -------------------------------------------------------------

void MinContext::minRxByte(uint8_t byte) {
    // Two 0xAA in a row decide the next byte alone: a third starts a frame,
    // 0x55 is stuffing, anything else is a broken frame.
    if (rxHeaderBytesSeen == 2) {
        rxHeaderBytesSeen = 0;
        // This holds in every state, so a new header in the middle of a damaged frame starts
        // reception afresh. A stuff byte leaves the state alone and is dropped.
        if (byte == MIN_HEADER_BYTE) rxState = MIN_RX_ID;
        else if (byte != MIN_STUFF_BYTE) rxState = MIN_RX_SEEK_START;
        return;
    }
    rxHeaderBytesSeen = byte == MIN_HEADER_BYTE ? rxHeaderBytesSeen + 1 : 0;

    switch (rxState) {
    case MIN_RX_SEEK_START:
        break;
    case MIN_RX_ID:
        rxIdControl = byte;
        rxPayloadCount = 0;
        rxCrc = minCrcStep(kCrcStart, byte);
        // The top bit says that a sequence byte follows; without it the length comes next.
        if (byte & 0x80) {
            rxState = MIN_RX_SEQ;
        } else {
            rxSeq = 0;
            rxState = MIN_RX_LENGTH;
        }
        break;
    case MIN_RX_SEQ:
        rxSeq = byte;
        rxCrc = minCrcStep(rxCrc, byte);
        rxState = MIN_RX_LENGTH;
        break;
    case MIN_RX_LENGTH:
        rxLength = rxRemaining = byte;
        rxCrc = minCrcStep(rxCrc, byte);
        // An empty payload skips its state, where the countdown would otherwise start by
        // decrementing zero.
        rxState = byte > 0 ? MIN_RX_PAYLOAD : MIN_RX_CRC_3;
        break;
    case MIN_RX_PAYLOAD:
        rxPayload[rxPayloadCount++] = byte;
        rxCrc = minCrcStep(rxCrc, byte);
        if (--rxRemaining == 0) rxState = MIN_RX_CRC_3;
        break;
    case MIN_RX_CRC_3:
        rxFrameCrc = uint32_t{byte} << 24;
        rxState = MIN_RX_CRC_2;
        break;
    case MIN_RX_CRC_2:
        rxFrameCrc |= uint32_t{byte} << 16;
        rxState = MIN_RX_CRC_1;
        break;
    case MIN_RX_CRC_1:
        rxFrameCrc |= uint32_t{byte} << 8;
        rxState = MIN_RX_CRC_0;
        break;
    case MIN_RX_CRC_0:
        rxFrameCrc |= byte;
        rxState = rxFrameCrc == ~rxCrc ? MIN_RX_END : MIN_RX_SEEK_START;
        break;
    case MIN_RX_END:
        // Even with a matching checksum the frame counts only once the end byte has arrived.
        if (byte == MIN_EOF_BYTE) minProcessFrame();
        rxState = MIN_RX_SEEK_START;
        break;
    default:
        rxState = MIN_RX_SEEK_START;
        break;
    }
}

void MinContext::minProcessFrame() {
    lastReceivedAnythingMs = nowMs;

    if (rxIdControl == MIN_RESET) {
        minEmptyFifo();
        lastSentAckMs = nowMs;
        lastReceivedFrameMs = 0;
        return;
    }

    if (rxIdControl == MIN_ACK) {
        // Distances are taken modulo 256, so they survive the wrap. With oldest 254, next 2 and an
        // ack of 1, acked is 3 and window 4, so three slots are freed. A stale ack of 253 gives
        // 255 and is ignored.
        const uint8_t acked = static_cast<uint8_t>(rxSeq - oldestUnackedSeq);
        const uint8_t window = static_cast<uint8_t>(nextSendSeq - oldestUnackedSeq);
        if (acked > window) return;  // spurious
        oldestUnackedSeq = rxSeq;
        for (uint8_t i = 0; i < acked; ++i) {
            ringBytes -= frames[headIndex].length;
            headIndex = (headIndex + 1) % MIN_MAX_FRAMES;
            --frameCount;
        }
        // The peer names how many frames to send again; never more than are
        // still in flight, so a confused or hostile peer cannot make us emit
        // slots that were never sent or already freed.
        uint8_t resend = rxLength > 0 ? static_cast<uint8_t>(rxPayload[0] - rxSeq) : 0;
        const uint8_t inFlight = static_cast<uint8_t>(window - acked);
        if (resend > inFlight) resend = inFlight;
        for (uint8_t i = 0; i < resend; ++i) {
            MinFrameSlot& slot = frames[(headIndex + i) % MIN_MAX_FRAMES];
            minOnWireBytes(slot);
            slot.lastSentMs = nowMs;
        }
        return;
    }

    if (rxIdControl & 0x80) {
        // Set for duplicates too: they get no immediate ack, but keep the link active so that the
        // periodic ack repeats the expected number.
        lastReceivedFrameMs = nowMs;
        if (rxSeq != expectedRxSeq) return;  // duplicate or after a gap: the peer sends it again
        // Raised before the ack, which names the next frame wanted and not the one just received.
        ++expectedRxSeq;
        minSendAck();
        shim.minApplicationHandler(rxIdControl & 0x3F, rxPayload.data(), rxLength, port);
        return;
    }

    // Frames without the top bit are delivered as they come, with no ack and no check for
    // duplicates or gaps.
    shim.minApplicationHandler(rxIdControl & 0x3F, rxPayload.data(), rxLength, port);
}

// --- Transport pass --------------------------------------------------------

void MinContext::minTransportPass() {
    nowMs = shim.minTimeMs();
    const bool connected = nowMs - lastReceivedAnythingMs < MIN_IDLE_MS;
    const bool active = nowMs - lastReceivedFrameMs < MIN_IDLE_MS;
    const uint8_t window = static_cast<uint8_t>(nextSendSeq - oldestUnackedSeq);

    // The window counts frames sent but not acknowledged, and these sit at the head of the queue.
    // With five queued and a window of 2, the slot at head + 2 is the first unsent one. One new
    // frame goes out per pass; without room it stays queued.
    if (window < MIN_WINDOW && frameCount > window) {
        MinFrameSlot& slot = frames[(headIndex + window) % MIN_MAX_FRAMES];
        if (shim.minTxSpace(port) >= slot.length + MIN_OVERHEAD) {
            slot.seq = nextSendSeq;
            minOnWireBytes(slot);
            slot.lastSentMs = nowMs;
            ++nextSendSeq;
        }
    } else if (window > 0 && connected) {
        // Reached when no new frame can start. Picks the in-flight frame sent longest ago, the one
        // nearest the head on a tie, and repeats it under its old sequence number.
        unsigned oldest = headIndex;
        uint32_t oldestAge = 0;
        for (uint8_t i = 0; i < window; ++i) {
            const unsigned index = (headIndex + i) % MIN_MAX_FRAMES;
            const uint32_t age = nowMs - frames[index].lastSentMs;
            if (age > oldestAge || i == 0) {
                oldestAge = age;
                oldest = index;
            }
        }
        MinFrameSlot& slot = frames[oldest];
        if (oldestAge >= MIN_RESEND_MS && shim.minTxSpace(port) >= slot.length + MIN_OVERHEAD) {
            minOnWireBytes(slot);
            slot.lastSentMs = nowMs;
        }
    }

    // Repeating the ack makes up for a lost one: without it, the peer would keep resending a frame
    // already delivered here.
    if (nowMs - lastSentAckMs > MIN_ACK_EVERY_MS && active) minSendAck();
}
