/*
 * Plays the device end of a framed, acknowledged serial link for tests. Host bytes enter at
 * receive(), the decoder turns them into whole, checked frames, and onFrame() sorts these into
 * acknowledgements, resets and application frames, whose answers are queued. Waiting answers get
 * their sequence numbers and go out when service() is called, so it has to be called regularly; it
 * also repeats unacknowledged frames and ACKs. Sequence numbers are single bytes, and the
 * comparisons between them rely on the wrap at 256. What is ready to send collects in output.
 */
#include "AdapterPeer.h"

#include <zlib.h>

namespace simmin {

namespace {
constexpr uint8_t kStart = 0xAA;
constexpr uint8_t kStuff = 0x55;
constexpr uint8_t kEnd = 0x55;
}  // namespace

uint32_t crc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// The payload must fit the one-byte length, so it may have at most 255 bytes, and bit 0x80 of
// idControl must agree with hasSeq, because the decoder goes by the bit. A non-zero crcFlip spoils
// the checksum.
std::vector<uint8_t> encode(const Frame& frame, uint32_t crcFlip) {
    std::vector<uint8_t> body{frame.idControl};
    if (frame.hasSeq) body.push_back(frame.seq);
    body.push_back(static_cast<uint8_t>(frame.payload.size()));
    body.insert(body.end(), frame.payload.begin(), frame.payload.end());
    const uint32_t sum = crc(body) ^ crcFlip;
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(sum >> shift));

    std::vector<uint8_t> wire{kStart, kStart, kStart};
    // Stuffing keeps three start bytes in a row unique to the start of a frame: AA AA AA in the
    // body goes out as AA AA 55 AA. It runs after the checksum is appended, so those bytes are
    // covered too.
    int run = 0;
    for (uint8_t b : body) {
        wire.push_back(b);
        run = b == kStart ? run + 1 : 0;
        if (run == 2) {
            wire.push_back(kStuff);
            run = 0;
        }
    }
    wire.push_back(kEnd);
    return wire;
}

void Decoder::reset() {
    body.clear();
    headerRun = 0;
    inFrame = false;
    awaitingEnd = false;
}

std::vector<Frame> Decoder::feed(const uint8_t* bytes, std::size_t count) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // The byte after two starts is used up here whatever it is. This test must come before the
        // awaitingEnd one: a checksum ending in AA AA first loses its stuffing byte, and the next
        // byte is then read as the end.
        if (headerRun == 2) {
            headerRun = 0;
            if (b == kStart) {
                if (inFrame) ++badFrames;
                inFrame = true;
                awaitingEnd = false;
                body.clear();
            } else if (b != kStuff) {
                if (inFrame) ++badFrames;
                inFrame = false;
            }
            continue;
        }
        headerRun = b == kStart ? headerRun + 1 : 0;
        if (!inFrame) continue;

        if (awaitingEnd) {
            inFrame = false;
            awaitingEnd = false;
            const std::vector<uint8_t> covered(body.begin(), body.end() - 4);
            const std::size_t n = body.size();
            const uint32_t sent = uint32_t{body[n - 4]} << 24 | uint32_t{body[n - 3]} << 16 |
                                  uint32_t{body[n - 2]} << 8 | body[n - 1];
            if (b != kEnd || sent != crc(covered)) {
                ++badFrames;
                continue;
            }
            Frame f;
            f.idControl = body[0];
            f.hasSeq = (body[0] & 0x80) != 0;
            const std::size_t header = f.hasSeq ? 3 : 2;
            if (f.hasSeq) f.seq = body[1];
            f.payload.assign(body.begin() + static_cast<long>(header), body.end() - 4);
            frames.push_back(std::move(f));
            continue;
        }

        body.push_back(b);
        // The length is the header's last byte, so it can be read only once the header is
        // complete. With a sequence number and 5 payload bytes the body is full at 3 + 5 + 4 = 12
        // bytes.
        const std::size_t header = (body[0] & 0x80) ? 3 : 2;
        if (body.size() >= header && body.size() == header + body[header - 1] + 4u) awaitingEnd = true;
    }
    return frames;
}

}  // namespace simmin

void AdapterPeer::setDropPercent(unsigned percent, uint32_t seed) {
    dropPercent = percent;
    random.seed(seed);
}

bool AdapterPeer::dropNow() { return dropPercent > 0 && random() % 100 < dropPercent; }

void AdapterPeer::opened(bool greetOnFirstFrame) {
    open = true;
    resetTransport();
    if (silentUntilReopen) silent = silentUntilReopen = false;
    greetPending = greetOnFirstFrame;
    if (!greetOnFirstFrame) greet();
}

void AdapterPeer::greet() {
    if (!greeting) return;
    queue(1, {version[0], version[1], version[2]});
    queue(3, {state});
}

void AdapterPeer::resetTransport() {
    decoder.reset();
    pending.clear();
    window.clear();
    nextSeq = 0;
    expectedSeq = 0;
    nacked = false;
    lastHostFrame = {};
}

void AdapterPeer::queueCorrupt(uint8_t minId, const std::vector<uint8_t>& payload) {
    // nextSeq is used but not advanced, so the next good frame carries the same number and the
    // spoiled one leaves no gap. It bypasses emit() and the window, so it is neither dropped nor
    // repeated.
    output.push_back(simmin::encode({static_cast<uint8_t>(minId | 0x80), true, nextSeq, payload}, 0x00010000));
}

void AdapterPeer::queueCutByStart(uint8_t minId, const std::vector<uint8_t>& cut, const std::vector<uint8_t>& whole) {
    std::vector<uint8_t> partial = simmin::encode({static_cast<uint8_t>(minId | 0x80), true, nextSeq, cut});
    partial.resize(partial.size() / 2);
    output.push_back(partial);
    queue(minId, whole);
}

void AdapterPeer::queueReset() {
    // Both ends start numbering afresh; frames still waiting are dropped.
    resetTransport();
    output.push_back(simmin::encode({0xFE, true, 0, {}}));
}

void AdapterPeer::receive(const uint8_t* bytes, std::size_t count) {
    for (const auto& frame : decoder.feed(bytes, count)) {
        if (silent || dropNow()) continue;
        onFrame(frame);
    }
}

void AdapterPeer::onFrame(const simmin::Frame& frame) {
    if (greetPending) {
        greetPending = false;
        greet();
    }
    if (frame.idControl == 0xFF) {
        // The host names the next frame it expects. With nextSeq 2 and four frames in the window,
        // base is 254; seq 1 gives 3, so 254, 255 and 0 are released. An old seq 253 gives 255,
        // more than the window holds, and is ignored.
        const uint8_t base = static_cast<uint8_t>(nextSeq - window.size());
        const uint8_t acked = static_cast<uint8_t>(frame.seq - base);
        if (acked <= window.size()) window.erase(window.begin(), window.begin() + acked);
        return;
    }
    if (frame.idControl == 0xFE) {
        resetTransport();
        return;
    }
    if (!frame.hasSeq) {
        onApplicationFrame(frame.idControl & 0x3F, frame.payload);
        return;
    }
    lastHostFrame = Clock::now();
    if (frame.seq == expectedSeq) {
        ++expectedSeq;
        nacked = false;
        sendAck();
        onApplicationFrame(frame.idControl & 0x3F, frame.payload);
        return;
    }
    // This is a distance modulo 256: with 5 expected, seq 7 gives 2, a gap, and seq 3 gives 254, a
    // duplicate. Frames after a gap are not stored, so the host has to send them again.
    const uint8_t ahead = static_cast<uint8_t>(frame.seq - expectedSeq);
    if (ahead >= 128) {
        // Seen before: our ACK went missing. (While frames are missing the
        // periodic request answers; asking again for every duplicate would
        // make the host send the whole gap again each time.)
        if (!nacked) sendAck();
    } else {
        // A gap: ask for everything from the missing frame up to the newest.
        const bool first = !nacked;
        if (first || static_cast<uint8_t>(frame.seq - aheadUpTo) < 128) aheadUpTo = frame.seq;
        nacked = true;
        if (first) sendAck();
    }
}

void AdapterPeer::sendAck() {
    // With 5 expected and 7 already seen this sends 5 and 8, asking for 5 to 7; with nothing
    // missing both numbers are equal.
    const uint8_t upTo = nacked ? static_cast<uint8_t>(aheadUpTo + 1) : expectedSeq;
    emit({0xFF, true, expectedSeq, {upTo}});
    lastAck = Clock::now();
}

void AdapterPeer::onApplicationFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    log.push_back({minId, payload, Clock::now()});
    ++counts[minId];
    switch (minId) {
    case 0:  // INIT: the host has set the adapter up
        state = static_cast<uint8_t>(state | 0x03);
        queue(9, {state});
        break;
    case 2:  // KEEPALIVE
        queue(3, {state});
        break;
    case 4:   // ATTACH: the target enumerates the emulated device
    case 20:  // RE-ENUMERATE
        if (kind == Kind::Emulator) {
            descriptors.clear();
            askedDescriptor = 15;
            queue(askedDescriptor, {});
        }
        break;
    case 16:  // a descriptor: ask for the next, or report the device in use
        if (kind == Kind::Emulator && askedDescriptor != 0) {
            descriptors[askedDescriptor] = payload;
            // The order is 15, 17, 18, 19, then 0 for done. The answers all arrive as id 16, so
            // askedDescriptor alone tells which one came.
            askedDescriptor = askedDescriptor == 15 ? 17 : askedDescriptor == 19 ? 0 : askedDescriptor + 1;
            if (askedDescriptor != 0) {
                queue(askedDescriptor, {});
            } else {
                ++enumerations;
                state = static_cast<uint8_t>(state | 0x04);
                queue(9, {state});
                state = static_cast<uint8_t>(state | 0x08);
                queue(9, {state});
            }
        }
        break;
    case 29:  // GPIO command {u16 command, u32 pin, u32 value, u8 flag}
        if (kind == Kind::ATX && payload.size() >= 11 && payload[0] == 2) {
            const uint8_t pin = payload[2];
            // The low five bits carry the pin and 0x20 its level: pin 3 high gives 0x23.
            queue(30, {static_cast<uint8_t>((pin & 0x1F) | (gpioLevels[pin] ? 0x20 : 0))});
        }
        break;
    default:
        break;
    }
    if (responder)
        for (auto& [id, reply] : responder(minId, payload)) queue(id, std::move(reply));
}

bool AdapterPeer::busy(Clock::time_point now) const {
    return !window.empty() || !pending.empty() || !output.empty() || now - lastHostFrame < 10 * retransmitAfter;
}

void AdapterPeer::service(Clock::time_point now) {
    while (window.size() < 16 && !pending.empty()) {
        Outgoing out{nextSeq++, pending.front().first, std::move(pending.front().second), now};
        pending.pop_front();
        emit({static_cast<uint8_t>(out.minId | 0x80), true, out.seq, out.payload});
        window.push_back(std::move(out));
    }
    // While the host sends, the ACK (or the request for missing frames) is
    // repeated at this side's pace, so a lost one costs milliseconds rather
    // than the host's own resend time.
    if (now - lastHostFrame < 10 * retransmitAfter && now - lastAck >= retransmitAfter) sendAck();
    // Once the oldest frame has waited retransmitAfter, the whole window is sent again, with no
    // limit on repeats, until the host acknowledges it or a reset clears it.
    if (!window.empty() && now - window.front().lastSent >= retransmitAfter) {
        for (auto& out : window) {
            emit({static_cast<uint8_t>(out.minId | 0x80), true, out.seq, out.payload});
            out.lastSent = now;
        }
    }
}

void AdapterPeer::emit(const simmin::Frame& frame) {
    // A loss is drawn for each transmission, so a dropped application frame stays in the window
    // and its repeat may get through.
    if (silent || dropNow()) return;
    output.push_back(simmin::encode(frame));
}
