// The packets of a link to a server reached through the rendezvous service:
// a peer of the input's (a reliable-UDP host on loopback, standing where the
// server is) sends packets to the client's transport, which reads them as
// the connection does, frame by frame. The transport takes a packet whole or
// as a frame's prefix and then exactly the rest; so it may stop early on
// packets cut otherwise, but every message it gives is the one the same
// bytes give over a byte stream, in order, and when every frame comes as one
// packet, or as its prefix and its body, it gives them all.
//
// Input: packets one after another, each a little-endian u16 size and that
// many bytes.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryTransport.h"
#include "ZelvioTransport.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

using Bytes = std::vector<uint8_t>;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

extern "C" void fuzzTargetSetUp() { enet_initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Bytes> packets;
    for (size_t at = 0; at + 2 <= size && packets.size() < 64;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        packets.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    Bytes stream;
    for (const Bytes& p : packets) stream.insert(stream.end(), p.begin(), p.end());

    // What the bytes give as a stream, and where each frame ends.
    std::vector<Bytes> expected;
    std::vector<size_t> frameEnds;
    {
        MemoryTransport plain;
        plain.input = stream.data();
        plain.inputSize = stream.size();
        while (Message m = plain.readMsg()) {
            expected.emplace_back(m.data(), m.data() + m.size());
            frameEnds.push_back(plain.readPos);
        }
    }
    // Whether every frame came as one packet or as its prefix and its body.
    bool aligned = true;
    {
        size_t packet = 0, frameStart = 0;
        for (size_t end : frameEnds) {
            const size_t whole = end - frameStart;
            if (packet < packets.size() && packets[packet].size() == whole) {
                ++packet;
            } else if (packet + 1 < packets.size() && packets[packet].size() == framing::kPrefixSize &&
                       packets[packet + 1].size() == whole - framing::kPrefixSize) {
                packet += 2;
            } else {
                aligned = false;
                break;
            }
            frameStart = end;
        }
    }

    // The peer's host on loopback, the transport on a socket of its own.
    ENetAddress hostAddress{};
    hostAddress.host = htonl(INADDR_LOOPBACK);
    ENetHost* host = enet_host_create(&hostAddress, 1, 1, 0, 0);
    FUZZ_CHECK(host != nullptr, "no reliable-UDP host");
    ENetAddress bound{};
    enet_socket_get_address(host->socket, &bound);
    OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in own = loopback(0);
    FUZZ_CHECK(socket && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0, "no socket");
    ZelvioRendezvousData rendezvous;
    rendezvous.socket = std::move(socket);
    const sockaddr_in peer = loopback(bound.port);
    std::memcpy(&rendezvous.record.peerAddress, &peer, sizeof peer);
    rendezvous.role = 0;  // the client connects to the peer
    ZelvioTransport transport(nullptr, "127.0.0.1", bound.port, false, rendezvous::Id{}, std::move(rendezvous));

    std::atomic<bool> connected{false}, done{false};
    std::vector<Bytes> got;
    std::thread client([&] {
        if (!transport.connect()) {
            done = true;
            return;
        }
        connected = true;
        while (Message m = transport.readMsg()) got.emplace_back(m.data(), m.data() + m.size());
        done = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    ENetPeer* link = nullptr;
    bool sent = false;
    while (!done) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the link neither delivered its packets nor ended");
        ENetEvent event;
        while (enet_host_service(host, &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) link = event.peer;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
        if (link && connected && !sent) {
            for (const Bytes& p : packets)
                enet_peer_send(link, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
            // The link ends once everything queued has gone.
            enet_peer_disconnect_later(link, 0);
            sent = true;
        }
    }
    client.join();
    transport.close();
    enet_host_destroy(host);
    FUZZ_CHECK(connected, "the transport did not connect to the peer on loopback");

    FUZZ_CHECK(got.size() <= expected.size(), std::to_string(got.size()) + " messages, the stream gives " +
                                                  std::to_string(expected.size()));
    for (size_t i = 0; i < got.size(); ++i)
        FUZZ_CHECK(got[i] == expected[i], "message " + std::to_string(i) + " differs from the stream's: " +
                                              fuzz::printable(got[i]));
    if (aligned)
        FUZZ_CHECK(got.size() == expected.size(), "of " + std::to_string(expected.size()) +
                                                      " frames sent whole or as prefix and body, " +
                                                      std::to_string(got.size()) + " came");
    return 0;
}
