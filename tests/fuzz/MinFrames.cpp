// The MIN link to the serial KVM adapters: an endpoint of the client's facing
// a clean peer (the same code) over a line the input drives, with hostile
// bytes fed to the client's side when the input says. The queues stay within
// their bounds, the peer gets the client's frames in order and each at most
// once, and, when nothing hostile came, every frame both ways arrives once
// the line has run long enough. As the adapters' owner does, the client sends
// a keep-alive frame every second, which the peer answers: without traffic
// the link stops resending by design (the owner restarts a silent port).
//
// Input: steps of an operation byte and its bytes: 0 the client queues a
// frame (id, length, payload), 1 the peer queues one, 2 hostile bytes for
// the client (length, bytes), 3 time passes (milliseconds) and both sides
// are served, 4 a byte on the way to the peer is lost, 5 a byte on the way to
// the client is lost.

#include <deque>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MinLink.h"

namespace {

constexpr uint8_t kKeepAlive = 2;
constexpr uint8_t kKeepAliveAnswer = 3;

struct Frame {
    uint8_t id;
    std::vector<uint8_t> payload;
    bool operator==(const Frame& o) const { return id == o.id && payload == o.payload; }
};

class Side : public MinShim {
public:
    explicit Side(uint32_t& clock) : clock(clock), link(*this) { link.minInitLink(); }

    void minApplicationHandler(uint8_t id, const uint8_t* payload, uint8_t length, uint8_t) override {
        FUZZ_CHECK(id < 64, "application frame id " + std::to_string(id));
        received.push_back({id, std::vector<uint8_t>(payload, payload + length)});
        if (id == kKeepAlive) ++keepAlivesToAnswer;
    }
    uint32_t minTimeMs() override { return clock; }
    uint16_t minTxSpace(uint8_t) override { return 512; }
    void minTxFinished(uint8_t) override {}
    void minTxStart(uint8_t) override {}
    void minTxByte(uint8_t, uint8_t byte) override { wire.push_back(byte); }

    void checkBounds() const {
        FUZZ_CHECK(link.frameCountNow() <= MIN_MAX_FRAMES, std::to_string(link.frameCountNow()) + " frames queued");
        FUZZ_CHECK(link.ringBytesNow() <= MIN_RING_SIZE, std::to_string(link.ringBytesNow()) + " bytes queued");
        FUZZ_CHECK(link.windowNow() <= MIN_WINDOW, "a window of " + std::to_string(link.windowNow()));
        FUZZ_CHECK(link.windowNow() <= link.frameCountNow(), "more frames in flight than queued");
    }

    bool queue(const Frame& f) {
        if (!link.minQueueTransportFrame(f.id, f.payload.data(), static_cast<uint8_t>(f.payload.size()))) return false;
        queued.push_back(f);
        return true;
    }

    uint32_t& clock;
    MinContext link;
    int keepAlivesToAnswer = 0;
    std::deque<uint8_t> wire;  // sent, not yet delivered
    std::vector<Frame> queued;
    std::vector<Frame> received;
};

// `got` holds frames of `sent`, in their order, none twice (a frame queued
// twice with the same bytes may arrive twice).
bool inOrderAtMostOnce(const std::vector<Frame>& sent, const std::vector<Frame>& got) {
    size_t at = 0;
    for (const Frame& f : got) {
        while (at < sent.size() && !(sent[at] == f)) ++at;
        if (at == sent.size()) return false;
        ++at;
    }
    return true;
}

void deliver(Side& from, Side& to) {
    std::vector<uint8_t> bytes(from.wire.begin(), from.wire.end());
    from.wire.clear();
    to.link.minServiceLink(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Time passes: the owners' keep-alive traffic, then both sides served.
void run(Side& client, Side& peer, uint32_t& lastKeepAlive) {
    if (client.clock - lastKeepAlive >= 1000) {
        client.queue({kKeepAlive, {}});
        lastKeepAlive = client.clock;
    }
    for (; peer.keepAlivesToAnswer > 0; --peer.keepAlivesToAnswer) peer.queue({kKeepAliveAnswer, {0x01}});
    deliver(client, peer);
    deliver(peer, client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t clock = 1000, lastKeepAlive = clock;
    Side client(clock), peer(clock);
    bool hostile = false, lossy = false;
    size_t at = 0;
    auto next = [&]() -> int { return at < size ? data[at++] : -1; };
    for (int op; (op = next()) >= 0;) {
        switch (op % 6) {
            case 0:
            case 1: {
                Side& side = op % 6 == 0 ? client : peer;
                const int id = next(), length = next();
                if (id < 0 || length < 0) break;
                Frame f{static_cast<uint8_t>(id & 0x3F), {}};
                for (int i = 0; i < length && at < size; ++i) f.payload.push_back(data[at++]);
                side.queue(f);
                break;
            }
            case 2: {
                const int length = next();
                std::vector<uint8_t> bytes;
                for (int i = 0; i < length && at < size; ++i) bytes.push_back(data[at++]);
                client.link.minServiceLink(bytes.data(), static_cast<uint32_t>(bytes.size()));
                hostile = true;
                break;
            }
            case 3: {
                const int ms = next();
                clock += ms < 0 ? 0 : static_cast<uint32_t>(ms);
                run(client, peer, lastKeepAlive);
                break;
            }
            case 4:
            case 5: {
                Side& sender = op % 6 == 4 ? client : peer;
                const int which = next();
                if (!sender.wire.empty() && which >= 0) sender.wire.erase(sender.wire.begin() + which % sender.wire.size());
                lossy = true;
                break;
            }
        }
        client.checkBounds();
        peer.checkBounds();
        FUZZ_CHECK(inOrderAtMostOnce(client.queued, peer.received), "the peer got the client's frames out of order or twice");
    }

    // The line runs on, clean, until both sides have sent everything.
    for (int round = 0; round < 4000 && !(client.link.frameCountNow() == 0 && peer.link.frameCountNow() == 0); ++round) {
        clock += 10;
        run(client, peer, lastKeepAlive);
        client.checkBounds();
        peer.checkBounds();
    }
    FUZZ_CHECK(inOrderAtMostOnce(client.queued, peer.received), "the peer got the client's frames out of order or twice");
    if (!hostile) {
        // Frames lost on the way are sent again; none may be missing.
        FUZZ_CHECK(peer.received == client.queued, "the peer got " + std::to_string(peer.received.size()) + " of the " +
                                                       std::to_string(client.queued.size()) + " frames the client queued" +
                                                       (lossy ? " (a lossy line)" : ""));
        FUZZ_CHECK(client.received == peer.queued, "the client got " + std::to_string(client.received.size()) + " of the " +
                                                       std::to_string(peer.queued.size()) + " frames the peer queued");
    }
    return 0;
}
