// The datagrams a rendezvous session receives once it is registered: from
// the service, from the peers it punches towards and from anyone else, each
// as the receive thread takes it (whole 90-byte datagrams, deciphered with
// the session key). Only the service's endpoint list makes punches, only the
// service can report a wrong PIN, acknowledgements go to the chosen peer
// alone under its key, the session's queue stays bounded and the chosen
// peer's text stays a terminated text.
//
// Input: steps of one byte and a datagram: the byte's low two bits say who
// sent it (service, peer A, peer B, a stranger), bit 2 whether the datagram
// is given in clear (the step enciphers it with the session key), bit 3
// whether it is cut to the byte's high four bits of length; then 90 bytes.

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Rendezvous.h"

using namespace rendezvous;

namespace {

sockaddr_storage endpoint(const char* ip, uint16_t port) {
    sockaddr_storage s{};
    auto& in = reinterpret_cast<sockaddr_in&>(s);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, ip, &in.sin_addr);
    return s;
}

std::string text(const sockaddr_storage& s) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in.sin_port)) + "/" + std::to_string(s.ss_family);
}

bool same(const sockaddr_storage& a, const sockaddr_storage& b) { return text(a) == text(b); }

class Owner : public RendezvousOwner {
public:
    std::string serviceHost() override { return "192.0.2.1"; }
    std::string servicePort() override { return "443"; }
    Id ownId() override { return Id{1, 2, 3}; }
    Pin ownPin() override { return Pin{9, 9, 9, 9}; }
    bool stopRequested() override { return false; }
    void rendezvousLog(const std::string&) override {}
    void wrongPin(const Id&, const Pin&) override { ++wrongPins; }
    void connectionAvailable(OwnedFd, const PeerRecord&, const std::string&, uint8_t) override {}
    void attemptStarted() override {}
    void attemptEnded() override {}

    int wrongPins = 0;
};

const Key kSessionKey = {0x5a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                         1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Owner owner;
    RendezvousPeer peer;
    peer.owner = &owner;
    RendezvousContext ctx;
    ctx.userData = &peer;
    peer.context = &ctx;
    ctx.ownKey = kSessionKey;
    ctx.token = 0x01020304;
    ctx.serviceAddress = endpoint("192.0.2.1", 443);
    const sockaddr_storage senders[4] = {ctx.serviceAddress, endpoint("198.51.100.7", 40000),
                                         endpoint("203.0.113.9", 50000), endpoint("192.0.2.200", 443)};

    std::vector<sockaddr_storage> punchTargets;  // endpoints the service named
    for (size_t at = 0; at + 1 + kDatagramSize <= size; at += 1 + kDatagramSize) {
        const uint8_t how = data[at];
        const sockaddr_storage& from = senders[how & 3];
        Datagram bytes{};
        std::memcpy(bytes.data(), data + at + 1, kDatagramSize);
        // What the step knows of the datagram in clear, when it is given so.
        const bool clear = how & 4;
        if (clear) {
            const Datagram plain = bytes;
            FUZZ_CHECK(rendezvous_encryptBlock(kSessionKey, plain.data(), bytes.data()), "the cipher refused the key");
            if (plain[at::type] == PeerEndpoints && (how & 3) == 0) {
                // Where the endpoints lie, read here from the layout's offsets.
                auto named = [&](size_t portAt, size_t addressAt) {
                    sockaddr_storage s{};
                    auto& in = reinterpret_cast<sockaddr_in&>(s);
                    in.sin_family = AF_INET;
                    in.sin_port = htons(getU16(plain, portAt));
                    std::memcpy(&in.sin_addr.s_addr, &plain[addressAt], 4);
                    return s;
                };
                punchTargets.push_back(named(at::endpointAPort, at::endpointAAddress));
                punchTargets.push_back(named(at::endpointBPort, at::endpointBAddress));
            }
        }
        const size_t length = (how & 8) ? (how >> 4) : kDatagramSize;
        const int pinsBefore = owner.wrongPins;
        rendezvous_takeDatagram(&ctx, bytes.data(), length, from);
        if ((how & 3) != 0) FUZZ_CHECK(owner.wrongPins == pinsBefore, "a wrong PIN reported by " + text(from));

        FUZZ_CHECK(ctx.queue.size() <= kSendQueueDatagrams, std::to_string(ctx.queue.size()) + " datagrams queued");
        FUZZ_CHECK(ctx.role <= 1, "role " + std::to_string(ctx.role));
        FUZZ_CHECK(std::memchr(ctx.peerText, 0, sizeof ctx.peerText) != nullptr, "the peer's text is not terminated");
        if (ctx.punchAnswered) FUZZ_CHECK(!same(ctx.peerAddress, ctx.serviceAddress), "the service became the peer");

        // What the step queued for the send thread.
        while (ctx.queue.size() > 0) {
            std::unique_ptr<RendezvousQueueItem> item = ctx.queue.take();
            ctx.queue.finish();
            if (!item) continue;  // the end of the session's sending
            const uint8_t type = item->datagram[at::type];
            const std::string to = text(item->destination);
            if (type == Punch) {
                bool named = false;
                for (const auto& t : punchTargets) named = named || same(t, item->destination);
                FUZZ_CHECK(named || !clear, "a punch to " + to + ", which the service never named");
                FUZZ_CHECK((how & 3) == 0, "a punch made by a datagram of " + text(from));
            } else if (type == PunchAck || type == PeerReady) {
                FUZZ_CHECK(ctx.punchAnswered && same(item->destination, ctx.peerAddress),
                           "an acknowledgement to " + to + ", the chosen peer is " + text(ctx.peerAddress));
                FUZZ_CHECK(item->key == ctx.peerKey, "an acknowledgement under another key than the peer's");
                FUZZ_CHECK(!same(item->destination, ctx.serviceAddress), "an acknowledgement to the service");
            } else {
                fuzz::fail(__FILE__, __LINE__, "a datagram of type " + std::to_string(type) + " queued");
            }
        }
    }
    return 0;
}
