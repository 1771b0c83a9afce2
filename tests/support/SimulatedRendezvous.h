#pragma once
// A simulated rendezvous service and a simulated server peer, the far ends of
// the rendezvous tests. Written from the datagram layouts with crypto calls
// of their own (libcrypto's low-level Blowfish, its X25519, whose points are
// little-endian and turned around here), not with the client's code; the
// cipher and the key agreement are also held against vectors made with
// Python's cryptography (tests/lookup/rendezvous_vectors.py).
//
// Run them inside a network namespace whose loopback has extra addresses
// (the client registers only from addresses other than 127.0.0.1):
//
//   simrv::RendezvousService service;              // on 127.0.0.1, kernel-chosen port
//   simrv::ServerPeer::Options o;  o.servicePort = service.port();
//   simrv::ServerPeer server(o);                   // registers from 127.0.0.9
//   ASSERT_TRUE(service.start() && server.start());
//   ... the client asks the service for o.id / o.pin ...
//   server.waitLinked();                           // ENet link to the client up

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace simrv {

using Bytes16 = std::array<uint8_t, 16>;
using Bytes4 = std::array<uint8_t, 4>;
using Key32 = std::array<uint8_t, 32>;
using Datagram = std::array<uint8_t, 90>;

// The datagram cipher as the service and the servers run it (the fixed IV
// of the deployment).
bool encipher(const Key32& key, const Datagram& in, Datagram* out);
bool decipher(const Key32& key, const Datagram& in, Datagram* out);

// A Curve25519 key pair with the wire's big-endian public value.
class SimKeyPair {
public:
    SimKeyPair();
    ~SimKeyPair();
    SimKeyPair(const SimKeyPair&) = delete;
    SimKeyPair& operator=(const SimKeyPair&) = delete;
    const Key32& publicKey() const { return pub; }
    std::optional<Key32> agree(const Key32& peerPublic);

private:
    struct State;
    std::unique_ptr<State> state;
    Key32 pub{};
};

class RendezvousService {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        // Logins from these local addresses (as the login reports them) are refused.
        std::set<std::string> refuseLoginsFrom;
        bool answerKeepAlives = true;
        // Before answering a connect request, sends the requester a wrong-PIN
        // report and a set of endpoints, properly enciphered, from another
        // socket (as an on-path forger could).
        bool forgeFromOtherSocket = false;
    };
    struct LoginRecord {
        std::string source;  // "a.b.c.d:port" the login came from
        Bytes16 id{};
        Bytes4 pin{};
        uint8_t mode = 0;
        bool accepted = false;
    };

    RendezvousService();
    explicit RendezvousService(Options options);
    ~RendezvousService();
    bool start();
    void stop();
    uint16_t port() const { return listenPort; }

    std::vector<LoginRecord> logins();
    int connectRequests();
    int wrongPinsSent();
    int keepAlives();
    // Waits until `pred` holds for the records (taken under the lock).
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct Client {
        sockaddr_in address{};
        Key32 key{};
        uint32_t token = 0;
        bool loggedIn = false;
        Bytes16 id{};
        Bytes4 pin{};
        sockaddr_in reportedLocal{};
    };
    void run();
    void handle(const Datagram& d, const sockaddr_in& from);
    void sendTo(const Datagram& d, const sockaddr_in& to, const Key32* key);

    Options options;
    int fd = -1;
    int forgerFd = -1;
    uint16_t listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Client> clients;  // by source address text
    std::vector<LoginRecord> loginLog;
    int connectRequestCount = 0;
    int wrongPinCount = 0;
    int keepAliveCount = 0;
    uint32_t nextToken = 0x1000;
};

// The server end: registers with the service (mode 1), punches towards the
// client in one of three orders, then runs ENet on the punched socket and
// either echoes every packet or relays frames to a TCP server (the simulated
// USB server), optionally under a TLS server session.
class ServerPeer {
public:
    enum class Ordering {
        // Acknowledges the client's punch and sends none: the client gets
        // its punch acknowledged first (its role 0) and sends peer-ready.
        AckClientPunch,
        // Punches the client and, once acknowledged, sends peer-ready (role 1).
        SendPeerReady,
        // Punches and acknowledges the client's punch after the client has
        // acknowledged its own (both acknowledged: role 1).
        BothAcknowledge,
    };
    struct Options {
        uint16_t servicePort = 0;
        std::string serviceAddress = "127.0.0.1";
        std::string bindAddress = "127.0.0.9";
        Bytes16 id{0x5e, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
        Bytes4 pin{0x00, 0x2a, 0x17, 0x99};
        std::string text = "Rendezvous Server";
        Ordering ordering = Ordering::AckClientPunch;
        // 0: echo every packet (or TLS stream) back; else relay frames to 127.0.0.1:relayPort.
        uint16_t relayPort = 0;
        // TLS server session over the packets.
        bool tls = false;
        std::string certFile, keyFile;
        // No punching and no ENet: registers and stays silent.
        bool silent = false;
    };

    explicit ServerPeer(Options options);
    ~ServerPeer();
    bool start();
    void stop();

    // The ENet link to the client is up (and the TLS handshake done, with tls).
    bool waitLinked(std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool linked() const { return isLinked.load(); }
    // The role the client should have got (1 when this peer connects).
    int expectedClientRole() const { return options.ordering == Ordering::AckClientPunch ? 0 : 1; }
    int punchesReceived() const { return punchCount.load(); }
    std::string failure();

private:
    void run();
    bool registerAndLogin();
    bool punch();
    void link();
    void fail(const std::string& why);

    Options options;
    int fd = -1;
    Key32 ownKey{};
    uint32_t token = 0;
    sockaddr_in clientAddress{};
    std::atomic<bool> stopping{false};
    std::atomic<bool> isLinked{false};
    std::atomic<int> punchCount{0};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::string failureText;
};

}  // namespace simrv
