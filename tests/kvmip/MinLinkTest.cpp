// The MIN link endpoint on its own: wire bytes against frames built with
// zlib's CRC (min_vectors.py prints the same bytes), the receiver's handling
// of damaged input, and the transport's FIFO, window, ACKs and timers, with
// the clock in the test's hand.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AdapterSimulator.h"
#include "MinLink.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

struct FakeShim : MinShim {
    uint32_t now = 1000;
    uint16_t space = 65535;
    std::vector<Bytes> sent;
    Bytes building;
    std::vector<std::pair<uint8_t, Bytes>> delivered;

    void minApplicationHandler(uint8_t minId, const uint8_t* payload, uint8_t length, uint8_t) override {
        delivered.emplace_back(minId, Bytes(payload, payload + length));
    }
    uint32_t minTimeMs() override { return now; }
    uint16_t minTxSpace(uint8_t) override { return space; }
    void minTxFinished(uint8_t) override { sent.push_back(building); }
    void minTxStart(uint8_t) override { building.clear(); }
    void minTxByte(uint8_t, uint8_t byte) override { building.push_back(byte); }
};

// One endpoint with its fake owner; the peer's side is built with the
// simulator's codec, which shares no code with the endpoint.
struct Link {
    FakeShim shim;
    MinContext min{shim};
    simmin::Decoder peer;

    Link() { min.minInitLink(); }

    void feed(const Bytes& bytes) { min.minServiceLink(bytes.data(), static_cast<uint32_t>(bytes.size())); }
    void pass() { min.minServiceLink(nullptr, 0); }
    void queue(uint8_t id, const Bytes& payload = {}) {
        ASSERT_TRUE(min.minQueueTransportFrame(id, payload.data(), static_cast<uint8_t>(payload.size())));
    }
    // What the endpoint sent, decoded by the peer, and forgotten.
    std::vector<simmin::Frame> takeSent() {
        std::vector<simmin::Frame> frames;
        for (const auto& f : shim.sent)
            for (auto& d : peer.feed(f.data(), f.size())) frames.push_back(std::move(d));
        shim.sent.clear();
        return frames;
    }
    void peerAck(uint8_t seq, uint8_t payloadByte) { feed(simmin::encode({0xFF, true, seq, {payloadByte}})); }
    void peerFrame(uint8_t id, uint8_t seq, const Bytes& payload) {
        feed(simmin::encode({static_cast<uint8_t>(id | 0x80), true, seq, payload}));
    }
    // Sends and acknowledges frames until the next frame gets `seq`.
    void advanceSendSeqTo(uint8_t seq) {
        while (min.nextSendSeqNow() != seq) {
            queue(2);
            pass();
            peerAck(static_cast<uint8_t>(min.nextSendSeqNow()), static_cast<uint8_t>(min.nextSendSeqNow()));
        }
        shim.sent.clear();
    }
};

std::vector<uint8_t> seqsOf(const std::vector<simmin::Frame>& frames) {
    std::vector<uint8_t> seqs;
    for (const auto& f : frames)
        if (f.idControl != 0xFF) seqs.push_back(f.seq);
    return seqs;
}

Bytes iota255() {
    Bytes b(255);
    for (int i = 0; i < 255; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

// --- Wire format -----------------------------------------------------------

TEST(MinLinkWire, SentFramesMatchTheReferenceBytes) {
    struct Case {
        const char* name;
        uint8_t seq;
        uint8_t id;
        Bytes payload;
        Bytes wire;
    };
    Bytes long255 = hex("AA AA AA BF FF FF");
    const Bytes body = iota255();
    long255.insert(long255.end(), body.begin(), body.end());
    for (uint8_t b : hex("7E 59 37 F2 55")) long255.push_back(b);

    const std::vector<Case> cases = {
        {"keep-alive, seq 0, length 0", 0, 2, {}, hex("AA AA AA 82 00 00 1D F0 16 FC 55")},
        {"0xAA 0xAA 0xAA in the payload", 1, 5, {0xAA, 0xAA, 0xAA},
         hex("AA AA AA 85 01 03 AA AA 55 AA 66 6E 64 B5 55")},
        {"0xAA 0xAA inside the CRC", 0x5C, 7, {0x5C}, hex("AA AA AA 87 5C 01 5C 4F AA AA 55 D4 55")},
        {"length 255 at seq 255", 255, 63, body, long255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.advanceSendSeqTo(c.seq);
        link.queue(c.id, c.payload);
        link.pass();
        ASSERT_EQ(link.shim.sent.size(), 1u);
        EXPECT_EQ(link.shim.sent[0], c.wire);
    }
}

TEST(MinLinkWire, ReceivedReferenceFramesAreDeliveredAndAcknowledged) {
    Link link;
    link.feed(hex("AA AA AA 83 00 01 0F 57 0C EA 19 55"));  // state 0x0F, seq 0
    link.feed(hex("AA AA AA 85 01 03 AA AA 55 AA 66 6E 64 B5 55"));  // seq 1, payload AA AA AA
    ASSERT_EQ(link.shim.delivered.size(), 2u);
    EXPECT_EQ(link.shim.delivered[0], std::make_pair(uint8_t{3}, Bytes{0x0F}));
    EXPECT_EQ(link.shim.delivered[1], std::make_pair(uint8_t{5}, Bytes{0xAA, 0xAA, 0xAA}));
    // Each in-order frame is acknowledged at once with the next expected seq.
    ASSERT_EQ(link.shim.sent.size(), 2u);
    EXPECT_EQ(link.shim.sent[0], hex("AA AA AA FF 01 01 01 90 9F B2 0D 55"));

    for (uint8_t seq = 2; seq < 5; ++seq) link.peerFrame(9, seq, {seq});
    EXPECT_EQ(link.shim.sent.back(), hex("AA AA AA FF 05 01 05 90 FB DE C8 55"));

    // A non-transport frame is delivered at once and never acknowledged.
    const auto acks = link.shim.sent.size();
    link.feed(hex("AA AA AA 09 01 07 77 EF 46 7F 55"));
    EXPECT_EQ(link.shim.delivered.back(), std::make_pair(uint8_t{9}, Bytes{0x07}));
    EXPECT_EQ(link.shim.sent.size(), acks);
}

TEST(MinLinkWire, LongestAndEmptyFramesArriveWhole) {
    Link link;
    link.peerFrame(1, 0, {});
    link.peerFrame(63, 1, iota255());
    ASSERT_EQ(link.shim.delivered.size(), 2u);
    EXPECT_TRUE(link.shim.delivered[0].second.empty());
    EXPECT_EQ(link.shim.delivered[1].second, iota255());
}

TEST(MinLinkWire, DamagedInputIsDroppedAndTheNextFrameStillArrives) {
    const Bytes good = simmin::encode({0x84, true, 0, {0x11, 0x22}});
    Bytes badEnd = good;
    badEnd.back() = 0x56;
    Bytes cutByStart(good.begin(), good.begin() + 6);  // a start marker arrives mid-frame
    Bytes brokenStuffing = {0xAA, 0xAA, 0xAA, 0x84, 0x00, 0x03, 0xAA, 0xAA, 0x12};

    struct Case {
        const char* name;
        Bytes junk;
    };
    const std::vector<Case> cases = {
        {"wrong CRC", simmin::encode({0x84, true, 0, {0x11, 0x22}}, 0x80)},
        {"wrong end byte", badEnd},
        {"start marker inside a frame", cutByStart},
        {"two 0xAA followed by neither 0xAA nor 0x55", brokenStuffing},
        {"noise", {0x00, 0x55, 0xAA, 0x13, 0x55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.feed(c.junk);
        EXPECT_TRUE(link.shim.delivered.empty());
        link.feed(good);
        ASSERT_EQ(link.shim.delivered.size(), 1u);
        EXPECT_EQ(link.shim.delivered[0].second, (Bytes{0x11, 0x22}));
    }
}

TEST(MinLinkWire, OutOfOrderFramesAreDroppedWithoutAnAck) {
    Link link;
    link.peerFrame(4, 1, {1});  // a gap: seq 0 is missing
    link.peerFrame(4, 0, {0});
    link.peerFrame(4, 0, {0});  // a duplicate
    ASSERT_EQ(link.shim.delivered.size(), 1u);
    EXPECT_EQ(link.shim.delivered[0].second, Bytes{0});
    EXPECT_EQ(link.shim.sent.size(), 1u);  // only the ACK of seq 0
}

// --- FIFO and window --------------------------------------------------------

TEST(MinLinkTransport, FifoRefusesThe129thFrameAndPayloadsBeyondTheRing) {
    Link slots;
    for (int i = 0; i < 128; ++i) slots.queue(1);
    EXPECT_FALSE(slots.min.minQueueTransportFrame(1, nullptr, 0));
    EXPECT_EQ(slots.min.frameCountNow(), 128);

    Link ring;
    const Bytes big(255, 0x42);
    for (int i = 0; i < 4; ++i) ring.queue(1, big);  // 1020 of 1024 bytes
    const Bytes five(5, 1), four(4, 1);
    EXPECT_FALSE(ring.min.minQueueTransportFrame(1, five.data(), 5));
    EXPECT_EQ(ring.min.ringBytesNow(), 1020);
    EXPECT_TRUE(ring.min.minQueueTransportFrame(1, four.data(), 4));
}

TEST(MinLinkTransport, OneFramePerPassUntilTheWindowOf16IsFull) {
    Link link;
    for (uint8_t i = 0; i < 20; ++i) link.queue(7, {i});
    for (int pass = 0; pass < 18; ++pass) link.pass();
    auto frames = link.takeSent();
    ASSERT_EQ(seqsOf(frames).size(), 16u);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(frames[i].payload, Bytes{i});

    // Acknowledging four frames lets the next ones out, one per pass (the
    // ACK's own pass sends the first).
    link.peerAck(4, 4);
    EXPECT_EQ(seqsOf(link.takeSent()), (std::vector<uint8_t>{16}));
    link.pass();
    EXPECT_EQ(seqsOf(link.takeSent()), (std::vector<uint8_t>{17}));
    EXPECT_EQ(link.min.frameCountNow(), 16);
}

TEST(MinLinkTransport, AcksRemoveFramesAndAskOnlyForFramesInFlight) {
    Link link;
    for (uint8_t i = 0; i < 5; ++i) link.queue(7, {i});
    for (int pass = 0; pass < 5; ++pass) link.pass();
    link.takeSent();

    // payload == seq: frames 0 and 1 acknowledged, nothing sent again.
    link.peerAck(2, 2);
    EXPECT_TRUE(link.takeSent().empty());
    EXPECT_EQ(link.min.windowNow(), 3);

    // An ACK beyond the window is spurious and changes nothing.
    link.peerAck(9, 9);
    EXPECT_EQ(link.min.windowNow(), 3);
    EXPECT_EQ(link.min.frameCountNow(), 3);

    // A peer asking for 200 frames again gets the 3 in flight, once each.
    link.peerAck(2, 202);
    EXPECT_EQ(seqsOf(link.takeSent()), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(link.min.windowNow(), 3);
}

TEST(MinLinkTransport, SequenceNumbersWrapWithoutDisturbingTheWindow) {
    Link link;
    link.advanceSendSeqTo(250);
    for (uint8_t i = 0; i < 12; ++i) link.queue(7, {i});
    for (int pass = 0; pass < 12; ++pass) link.pass();
    EXPECT_EQ(seqsOf(link.takeSent()),
              (std::vector<uint8_t>{250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(link.min.windowNow(), 12);
    link.peerAck(3, 3);  // across the wrap
    EXPECT_EQ(link.min.windowNow(), 3);
    EXPECT_EQ(link.min.frameCountNow(), 3);

    // And the receiving side wraps too.
    Link rx;
    for (int i = 0; i < 300; ++i) rx.peerFrame(4, static_cast<uint8_t>(i), {static_cast<uint8_t>(i)});
    EXPECT_EQ(rx.shim.delivered.size(), 300u);
}

TEST(MinLinkTransport, ResetDiscardsQueuedFramesAndRestartsAtSeqZero) {
    Link link;
    link.advanceSendSeqTo(40);
    for (int i = 0; i < 6; ++i) link.queue(7);
    link.pass();
    link.takeSent();
    link.feed(simmin::encode({0xFE, true, 0, {}}));
    EXPECT_EQ(link.min.frameCountNow(), 0);
    EXPECT_TRUE(link.takeSent().empty());  // nothing answers a RESET
    link.queue(7, {1});
    link.pass();
    EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{0});
}

// --- Timers -----------------------------------------------------------------

TEST(MinLinkTimers, UnacknowledgedFramesGoAgainAfter50msWhileThePeerIsHeard) {
    for (const uint32_t start : {1000u, 0xFFFFFFF0u}) {  // also across the clock's wrap
        SCOPED_TRACE(start);
        Link link;
        link.shim.now = start;
        link.min.minInitLink();
        link.queue(7, {1});
        link.pass();
        link.shim.now += 10;
        link.queue(7, {2});
        link.pass();
        link.takeSent();

        link.shim.now = start + 49;
        link.pass();
        EXPECT_TRUE(seqsOf(link.takeSent()).empty());
        link.shim.now = start + 50;
        link.pass();  // the frame sent longest ago goes first
        EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{0});
        link.shim.now = start + 60;
        link.pass();
        EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{1});

        // Silent peer for a second: nothing is sent again, new frames still go.
        link.shim.now = start + 1000;
        link.pass();
        link.shim.now = start + 1200;
        link.pass();
        EXPECT_TRUE(seqsOf(link.takeSent()).empty());
        link.queue(7, {3});
        link.pass();
        EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{2});
        // Hearing from the peer resumes the resends, one frame per pass.
        link.peerAck(0, 0);
        EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{0});
        link.shim.now = start + 1300;
        link.pass();
        EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{1});
    }
}

TEST(MinLinkTimers, PeriodicAcksRunWhileThePeerSendsFrames) {
    Link link;
    link.shim.now = 5000;
    link.min.minInitLink();
    link.peerFrame(4, 0, {});
    link.takeSent();  // the immediate ACK

    auto acksAt = [&](uint32_t t, uint8_t expected = 1) {
        link.shim.now = t;
        link.pass();
        auto frames = link.takeSent();
        return frames.size() == 1 && frames[0].idControl == 0xFF && frames[0].seq == expected;
    };
    EXPECT_FALSE(acksAt(5025));
    EXPECT_TRUE(acksAt(5026));
    EXPECT_TRUE(acksAt(5052));
    EXPECT_TRUE(acksAt(5990));
    EXPECT_FALSE(acksAt(6000));  // a second after the last frame
    link.peerFrame(4, 1, {});
    link.takeSent();
    EXPECT_TRUE(acksAt(6030, 2));
}

TEST(MinLinkTimers, TooLittleTransmitSpacePostponesWithoutLoss) {
    Link link;
    link.queue(7, Bytes(20, 1));
    link.shim.space = 30;  // 20 + 11 does not fit
    link.pass();
    EXPECT_TRUE(link.shim.sent.empty());
    link.shim.space = 31;
    link.pass();
    EXPECT_EQ(seqsOf(link.takeSent()), std::vector<uint8_t>{0});

    link.shim.space = 10;  // no room for an ACK either
    link.peerFrame(4, 0, {});
    EXPECT_TRUE(link.shim.sent.empty());
    EXPECT_EQ(link.shim.delivered.size(), 1u);
    link.shim.space = 11;
    link.shim.now += 26;
    link.pass();
    auto frames = link.takeSent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().idControl, 0xFF);
}

}  // namespace
