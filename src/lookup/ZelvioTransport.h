#pragma once
// The link to a server reached through the rendezvous service: a reliable-UDP
// channel (ENet, one peer, one channel) on the UDP socket the rendezvous
// attempt punched, with a TLS client session over its packets when a CA file
// is configured.
//
// Every send is one reliable packet; a received packet is read whole, or as a
// first part and then exactly the rest, which is how the message framing
// reads (a frame's prefix, then its body). Under TLS the session reads the
// packets as one stream, and every TLS record leaves as a packet of its own,
// as the peers read them. A service thread runs the ENet host; it holds the
// host mutex while it services and waits on the socket without it, so that
// the connection's send thread can queue and flush packets at any time.

#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BlockingRequests.h"

#include "OwnedFd.h"
#include "RendezvousDatagram.h"
#include "TlsSession.h"
#include "Transport.h"

// What the rendezvous attempt hands over with the punched path.
struct ZelvioRendezvousData {
    OwnedFd socket;
    rendezvous::PeerRecord record;
    uint8_t role = 0;  // 1: the peer connects to us; 0: we connect to it
};

class ZelvioTransport : public Transport {
public:
    // How long connect waits for the peer's side of the reliable-UDP link.
    static constexpr uint32_t kConnectTimeoutMs = 3000;
    static constexpr uint32_t kMtu = 900;
    static constexpr int kSocketBufferSize = 262144;
    // Received bytes that wait for the connection at most; beyond them the
    // reliable-UDP host is not served until the reader catches up, so the
    // peer's unacknowledged window holds it back.
    static constexpr size_t kReceiveQueueBytes = size_t{16} << 20;

    ZelvioTransport(Application* app, const wxString& host, int port, bool secure, const rendezvous::Id& peerId,
                    ZelvioRendezvousData data);
    ~ZelvioTransport() override;

    wxString getName() override { return "ZelvioTransport"; }
    bool needsConnect() override { return true; }
    Result<> connect() override;
    void close() override;
    // Plain: the packets themselves.
    LinkIo recv(void* buffer, int n) override;
    LinkIo sendv(const struct iovec* parts, int count, bool more) override;
    std::optional<sockaddr_storage> peerAddress() override;
    // The TLS session over the packets.
    wxString getPeerCertificateInfo() override;
    void freeSSL() override;
    LinkIo recvSSL(void* buffer, int n) override;
    LinkIo sendSSL(const void* buffer, int n) override;

    // How long one prompt for a client key's password waits for the user.
    void setKeyPasswordLimit(std::chrono::milliseconds limit) { keyPasswordLimit = limit; }

private:
    // The packets under the TLS session: read as one stream, written one
    // record per packet.
    class PacketLink : public TlsLink {
    public:
        explicit PacketLink(ZelvioTransport& t) : transport(t) {}
        long receive(uint8_t* buffer, size_t n) override;
        long transmit(const uint8_t* data, size_t n, bool more) override;
        Wait wait(bool forReading, int timeoutMs) override;
        void wake() override;

    private:
        ZelvioTransport& transport;
        std::vector<uint8_t> pending;  // written bytes short of a whole record
        bool woken = false;            // under the queue mutex
    };

    Result<> connectZelvioSSL();
    Failure<> fail(const wxString& text);
    bool createHost();
    void destroyHost();
    void enetServiceThreadRoutine();
    // Queues one reliable packet of the gathered parts: ended with no peer,
    // failed when the peer cannot take it.
    LinkIo sendPacket(const struct iovec* parts, int count);
    // The next n bytes of the receive stream without waiting: failed with
    // EPROTO for a read that does not fit the packet, with EAGAIN when
    // nothing is there.
    LinkIo takeReceived(void* buffer, int n);
    // Waits until the receive queue holds an entry.
    void waitReceived();
    void pushReceived(ENetPacket* packet);

    // Its socket goes to the reliable-UDP host, which closes it.
    ZelvioRendezvousData data;

    std::mutex hostMutex;
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    OwnedFd wakeFd;  // wakes the service thread's wait

    std::mutex queueMutex;
    std::condition_variable queueNotEmpty;
    std::condition_variable queueRoom;
    std::deque<ENetPacket*> receiveQueue;  // null: end of the stream
    size_t queuedBytes = 0;                // of the packets in receiveQueue
    ENetPacket* reading = nullptr;         // the packet being read (reader thread only)
    size_t readOffset = 0;

    std::thread serviceThread;
    bool serviceStarted = false;
    std::atomic<bool> closing{false};
    wxString errorText;

    // TLS session, from connect until freeSSL; sessionMutex guards the
    // pointer against the main thread's certificate query.
    PacketLink tlsLink{*this};
    std::mutex sessionMutex;
    std::unique_ptr<TlsSession> session;
    std::chrono::milliseconds keyPasswordLimit = blocking::kPasswordLimit;
};
