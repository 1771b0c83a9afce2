#pragma once
// The rendezvous-service client: one attempt registers this client with the
// rendezvous service over UDP, agrees a key with it, asks it for a server by
// id and PIN, punches a UDP path to the server's endpoints and hands the
// punched socket, the peer's data and this client's role on it to its owner.
//
// Every datagram is 90 bytes with a fixed layout (RendezvousDatagram.h). The
// module knows nothing of the toolkit, the bus or the configuration: an
// attempt reaches the rest of the program only through its RendezvousOwner.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HandOffQueue.h"
#include "OwnedFd.h"
#include "RendezvousDatagram.h"

// What an attempt takes from whoever starts it (the rendezvous lookup, or a
// test): the service's host and port, this client's id and PIN, a stop flag, and where its results go. Every call may
// come from an attempt's own threads.
class RendezvousOwner {
public:
    virtual ~RendezvousOwner() = default;
    virtual std::string serviceHost() = 0;
    virtual std::string servicePort() = 0;
    virtual rendezvous::Id ownId() = 0;
    virtual rendezvous::Pin ownPin() = 0;
    virtual bool stopRequested() = 0;
    // A text for the log. Never carries a PIN.
    virtual void rendezvousLog(const std::string& text) = 0;
    // The service says the PIN given for `peerId` is wrong.
    virtual void wrongPin(const rendezvous::Id& peerId, const rendezvous::Pin& peerPin) = 0;
    // A path to the peer is punched; the socket now belongs to the callee.
    virtual void connectionAvailable(OwnedFd socket, const rendezvous::PeerRecord& record, const std::string& peerText,
                                     uint8_t role) = 0;
    // The service answered a login: status 0 is a refusal.
    virtual void loginResult(const std::array<uint8_t, 4>& loginValue, uint8_t status) { (void)loginValue, (void)status; }
    // Attempt bookkeeping, so that the owner outlives its attempts.
    virtual void attemptStarted() = 0;
    virtual void attemptEnded() = 0;
};

// The peer a rendezvous attempt is for; owned by the attempt.
struct RendezvousPeer {
    RendezvousOwner* owner = nullptr;
    rendezvous::Id peerId{};
    rendezvous::Pin peerPin{};
    struct RendezvousContext* context = nullptr;
    std::atomic<bool> sessionEnded{false};
};

// One datagram waiting to be sent: in clear, with where it goes and the key
// that enciphers it. A null item ends the send thread.
struct RendezvousQueueItem {
    rendezvous::Datagram datagram{};
    sockaddr_storage destination{};
    rendezvous::Key key{};
};

// The datagrams of one attempt on their way to its send thread; at most
// kSendQueueDatagrams wait, and a datagram beyond them is dropped.
using RendezvousSendQueue = HandOffQueue<std::unique_ptr<RendezvousQueueItem>>;
inline constexpr std::size_t kSendQueueDatagrams = 64;

struct RendezvousContext {
    std::atomic<bool> stop{false};
    std::atomic<bool> error{false};
    std::atomic<bool> answered{false};   // we sent a punch acknowledgement or peer-ready
    std::atomic<bool> confirmed{false};  // we received one
    uint8_t mode = 0;
    uint8_t keepAlivePeriod = 10;  // seconds
    RendezvousPeer* userData = nullptr;
    rendezvous::Id ownId{};
    rendezvous::Pin ownPin{};
    std::array<uint8_t, 4> loginValue{};
    RendezvousSendQueue queue{kSendQueueDatagrams};
    OwnedFd socket;  // set before the session's threads start, taken or closed after they end
    sockaddr_storage serviceAddress{};
    uint32_t token = 0;
    bool punchAnswered = false;
    uint8_t role = 0;
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    char peerText[rendezvous::kTextSize + 1] = {};
    rendezvous::Id peerId{};
    rendezvous::Key peerKey{};
    rendezvous::Key ownKey{};
    std::chrono::steady_clock::time_point lastKeepAliveAck;
    std::string serviceHost;  // at most 254 characters
    std::string servicePort;  // at most 8 characters
};

// One datagram the session's socket received from `from`, as the receive
// thread hands it on: deciphered with the session key and acted on (punches
// queued, the peer chosen, the path confirmed, a wrong PIN reported).
// Anything but a whole datagram is dropped.
void rendezvous_takeDatagram(RendezvousContext* ctx, const uint8_t* bytes, std::size_t length,
                             const sockaddr_storage& from);

// The attempt: registers, runs one session and hands the path over or closes
// it. Runs on a thread its owner joins (RoutineThreads); returns when the
// attempt has ended (at most 7 s of waiting after its start, plus the time
// registration and the join take), after the owner's attemptEnded().
void rendezvous_peerThread(std::unique_ptr<RendezvousPeer> peer);

// The text this client puts into its punches.
const char* rendezvous_roleName();

// The address list registration tries: the host's IPv4 addresses other than
// 127.0.0.1, in the order the system lists them, at most 8.
std::vector<sockaddr_in> rendezvous_localAddresses();
