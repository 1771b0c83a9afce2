/*
 * Runs one attempt to reach a peer over UDP. rendezvous_peerThread owns the context and the peer
 * and limits the wait, while a worker logs in to the service and then runs one session with three
 * threads. The receive thread deciphers each datagram and turns it into flags and queued replies,
 * the keep-alive thread watches the service, and the send thread enciphers and sends what is
 * queued. All of them share the context, and sessionRunning() tells them when to leave. The
 * session has a path once `answered` and `confirmed` are both set; only then does the worker hand
 * the socket to the owner.
 */
#include "Rendezvous.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace rendezvous;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kStep = std::chrono::milliseconds(500);
constexpr int kAttemptSteps = 14;      // the attempt's wait: 7 s
constexpr int kRetrySteps = 20;        // pause after a failed registration: 10 s
constexpr std::size_t kMaxLocalAddresses = 8;

void logText(RendezvousContext* ctx, const std::string& text) { ctx->userData->owner->rendezvousLog(text); }

// Compares only IPv4 address and port, so padding bytes cannot make equal endpoints differ. Any
// other family, including a zeroed storage, equals nothing.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != AF_INET || b.ss_family != AF_INET) return false;
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
}

// getU16 yields the port in host order, so htons turns it back; the four address bytes are already
// in network order and are copied as they stand.
sockaddr_storage ipv4Endpoint(const Datagram& d, std::size_t portAt, std::size_t addressAt) {
    sockaddr_storage s{};
    auto& in = reinterpret_cast<sockaddr_in&>(s);
    in.sin_family = AF_INET;
    in.sin_port = htons(getU16(d, portAt));
    std::memcpy(&in.sin_addr.s_addr, &d[addressAt], 4);
    return s;
}

// On failure the result is all zero, so its family is not AF_INET and callers can test for that.
sockaddr_storage ownAddress(int fd) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) s = {};
    return s;
}

// The key travels with the item because destinations differ: datagrams for the service use ownKey,
// those for a peer use the peer's key.
void queueDatagram(RendezvousContext* ctx, const Datagram& d, const sockaddr_storage& to, const Key& key) {
    auto item = std::make_unique<RendezvousQueueItem>();
    item->datagram = d;
    item->destination = to;
    item->key = key;
    // A datagram that finds the queue full is lost as one on the network
    // would be; no thread of the attempt ever waits for its sender.
    ctx->queue.offer(item);
}

bool sendClear(int fd, const Datagram& d, const sockaddr* to, socklen_t toLength) {
    return sendto(fd, d.data(), d.size(), MSG_NOSIGNAL, to, toLength) == static_cast<ssize_t>(d.size());
}

// Enciphers into a second buffer, so the caller's datagram stays in clear; a refused key counts as
// a failed send.
bool sendEnciphered(int fd, const Datagram& d, const Key& key, const sockaddr* to, socklen_t toLength) {
    Datagram out{};
    return rendezvous_encryptBlock(key, d.data(), out.data()) && sendClear(fd, out, to, toLength);
}

// One datagram of exactly 90 bytes from `expected` (when given): true with it in `d`.
bool receiveFrom(int fd, Datagram& d, const sockaddr* expected, socklen_t expectedLength, sockaddr_storage* from) {
    sockaddr_storage source{};
    socklen_t len = sizeof source;
    // MSG_TRUNC makes recvfrom return the datagram's real length, so one longer than 90 bytes
    // fails the size test instead of passing as a cut one. `d` may be overwritten even when the
    // result is false.
    const ssize_t n = recvfrom(fd, d.data(), d.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &len);
    if (n != static_cast<ssize_t>(d.size())) return false;
    if (expected && !(len == expectedLength && std::memcmp(&source, expected, expectedLength) == 0)) return false;
    if (from) *from = source;
    return true;
}

// --- callbacks of the attempt -----------------------------------------------

void rendezvous_sendConnectRequest(RendezvousContext* ctx) {
    // Needs an accepted login first: token, serviceAddress and ownKey all come from registerAt.
    RendezvousPeer* peer = ctx->userData;
    Datagram d{};
    d[at::type] = ConnectRequest;
    putU32(d, at::token, ctx->token);
    putBytes(d, at::wantedId, peer->peerId);
    putBytes(d, at::wantedPin, peer->peerPin);
    queueDatagram(ctx, d, ctx->serviceAddress, ctx->ownKey);
}

// `sessionEnded` lets rendezvous_peerThread leave its wait early, and `stop` keeps the worker from
// registering again.
void rendezvous_onSessionEnd(RendezvousContext* ctx) {
    ctx->userData->sessionEnded = true;
    ctx->stop = true;
    ctx->queue.put(nullptr);
}

// The loop condition of all three session threads. One flag alone is not enough: the path counts
// as punched only when we have answered the peer and have heard its answer.
bool sessionRunning(const RendezvousContext* ctx) {
    return !ctx->stop && !ctx->error && !(ctx->answered && ctx->confirmed);
}

// --- registration ------------------------------------------------------------

enum class LoginOutcome { Accepted, Refused, Failed };

// Tries one resolved service address from the bound socket `fd`. An accepted
// login leaves the session's data in the context.
LoginOutcome registerAt(RendezvousContext* ctx, int fd, const KeyAgreement& agreement, const Datagram& registration,
                const addrinfo* service) {
    RendezvousOwner* owner = ctx->userData->owner;
    if (!sendClear(fd, registration, service->ai_addr, service->ai_addrlen)) return LoginOutcome::Failed;
    // The time-out bounds both waits below to 1 s each. It also stays on the socket, and the
    // receive thread relies on it to wake up and look at the flags.
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Datagram reply{};
    // Replies from anywhere but the service are not the service's.
    if (!receiveFrom(fd, reply, service->ai_addr, service->ai_addrlen, nullptr) || reply[at::type] != RegisterReply)
        return LoginOutcome::Failed;
    // The shared secret is used directly as the cipher key for the login and for all later traffic
    // with the service.
    auto shared = agreement.sharedSecret(getBytes<32>(reply, at::publicKey));
    if (!shared) return LoginOutcome::Failed;
    const Key ownKey = *shared;
    const uint32_t token = getU32(reply, at::token);

    Datagram login{};
    login[at::type] = Login;
    putU32(login, at::token, token);
    putBytes(login, at::loginId, ctx->ownId);
    putBytes(login, at::loginPin, ctx->ownPin);
    putBytes(login, at::loginValue, ctx->loginValue);
    login[at::loginMode] = ctx->mode;
    // The socket is bound to one interface address, so this gives that address and the port the
    // system picked. If it cannot be read, both login fields stay zero.
    const sockaddr_storage local = ownAddress(fd);
    if (local.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        putU16(login, at::loginPort, ntohs(in.sin_port));
        std::memcpy(&login[at::loginAddress], &in.sin_addr.s_addr, 4);
    }
    if (!sendEnciphered(fd, login, ownKey, service->ai_addr, service->ai_addrlen)) return LoginOutcome::Failed;
    Datagram answer{};
    sockaddr_storage from{};
    if (!receiveFrom(fd, answer, service->ai_addr, service->ai_addrlen, &from)) return LoginOutcome::Failed;
    Datagram clear{};
    if (!rendezvous_decryptBlock(ownKey, answer.data(), clear.data()) || clear[at::type] != LoginReply)
        return LoginOutcome::Failed;
    const auto value = getBytes<4>(clear, at::replyValue);
    const uint8_t status = clear[at::replyStatus];
    // The context changes only on acceptance, so a refused or failed try leaves nothing behind for
    // the next address.
    if (status != 0) {
        ctx->loginValue = value;
        ctx->ownKey = ownKey;
        ctx->serviceAddress = from;
        ctx->token = token;
    }
    // The owner hears of refusals too, but not of tries that brought no valid answer.
    owner->loginResult(value, status);
    return status != 0 ? LoginOutcome::Accepted : LoginOutcome::Refused;
}

// Leaves an accepted socket in the context, or none.
void rendezvous_register(RendezvousContext* ctx) {
    // One key pair serves every address tried in this call. A failure returns with ctx->socket
    // empty, which makes the worker pause and try again.
    KeyAgreement agreement;
    if (const auto made = agreement.generate(); !made) {
        logText(ctx, made.error());
        return;
    }
    Datagram registration{};
    registration[at::type] = Register;
    putBytes(registration, at::publicKey, agreement.publicKey());

    for (const sockaddr_in& localAddress : rendezvous_localAddresses()) {
        // `stop` is looked at once per local address; a try already under way still runs through
        // its time-outs.
        if (ctx->stop) return;
        OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket) continue;
        const int fd = socket.get();
        const int on = 1;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* services = nullptr;
        // The name lookup comes last in the chain, so a failed setsockopt or bind leaves no
        // address list to free.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&localAddress), sizeof localAddress) != 0 ||
            getaddrinfo(ctx->serviceHost.c_str(), ctx->servicePort.c_str(), &hints, &services) != 0)
            continue;
        LoginOutcome result = LoginOutcome::Failed;
        // A refusal ends this local address: the next one is tried.
        for (const addrinfo* service = services; service && result == LoginOutcome::Failed; service = service->ai_next)
            result = registerAt(ctx, fd, agreement, registration, service);
        freeaddrinfo(services);
        if (result == LoginOutcome::Accepted) {
            // The session goes on over the same socket, so its local port stays the one the login
            // named.
            ctx->socket = std::move(socket);
            return;
        }
    }
}

// --- session threads ---------------------------------------------------------

void rendezvous_sendThread(RendezvousContext* ctx) {
    // The condition is tested only between items. A PeerReady that completes the session is
    // therefore still sent before the loop ends, and the worker keeps the socket open until this
    // thread is joined.
    while (sessionRunning(ctx)) {
        std::unique_ptr<RendezvousQueueItem> item = ctx->queue.take();
        // Done with each item at once: the queue serves the next session too.
        ctx->queue.finish();
        if (!item) return;
        const socklen_t length = item->destination.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // The flag goes up before the datagram leaves: the peer's answer to it
        // may otherwise be handled first and be taken for an earlier one.
        const uint8_t type = item->datagram[at::type];
        if (type == PunchAck || type == PeerReady) ctx->answered = true;
        if (!sendEnciphered(ctx->socket.get(), item->datagram, item->key,
                            reinterpret_cast<const sockaddr*>(&item->destination), length)) {
            // One failed send ends the whole session; the other threads see the flag at their next
            // check.
            ctx->error = true;
            return;
        }
    }
}

// Enciphered with the peer's key but carrying our own, which the peer needs to encipher its answer
// to us.
void queuePunch(RendezvousContext* ctx, const sockaddr_storage& to, const Key& peerKey) {
    Datagram d{};
    d[at::type] = Punch;
    putU32(d, at::token, ctx->token);
    putBytes(d, at::senderId, ctx->ownId);
    putBytes(d, at::punchKey, ctx->ownKey);
    putText(d, at::punchText, rendezvous_roleName());
    queueDatagram(ctx, d, to, peerKey);
}

// Punch and PunchAck hold the same data in a different order, hence the two offsets. A Punch has
// the key at 21 and the text at 53 (53 + 37 = 90); a PunchAck has the text at 21 and the key at 58
// (58 + 32 = 90).
void takePeer(RendezvousContext* ctx, const sockaddr_storage& from, const Datagram& d, std::size_t textAt,
              std::size_t keyAt) {
    ctx->peerAddress = from;
    ctx->localAddress = ownAddress(ctx->socket.get());
    const auto text = getText(d, textAt);
    std::memcpy(ctx->peerText, text.data(), sizeof ctx->peerText);
    ctx->peerId = getBytes<16>(d, at::senderId);
    ctx->peerKey = getBytes<32>(d, keyAt);
    // From here on further punches are ignored, and a PunchAck or PeerReady counts only from this
    // address.
    ctx->punchAnswered = true;
}

void handleDatagram(RendezvousContext* ctx, const Datagram& d, const sockaddr_storage& from) {
    const bool fromService = sameAddress(from, ctx->serviceAddress);
    switch (d[at::type]) {
    case PeerEndpoints: {
        if (!fromService) return;
        const Key peerKey = getBytes<32>(d, at::peerKey);
        // Both endpoints are punched, since either may be the one that can be reached; the first
        // answer to arrive picks the peer's address.
        queuePunch(ctx, ipv4Endpoint(d, at::endpointAPort, at::endpointAAddress), peerKey);
        queuePunch(ctx, ipv4Endpoint(d, at::endpointBPort, at::endpointBAddress), peerKey);
        return;
    }
    case Punch: {
        // The first punch wins. A later one, even from the peer's other endpoint, must not replace
        // the address and key already chosen.
        if (ctx->punchAnswered || fromService) return;
        takePeer(ctx, from, d, at::punchText, at::punchKey);
        Datagram ack{};
        ack[at::type] = PunchAck;
        putU32(ack, at::token, ctx->token);
        putBytes(ack, at::senderId, ctx->ownId);
        // The acknowledgement returns the peer's own text to it.
        putText(ack, at::ackText, ctx->peerText);
        putBytes(ack, at::ackKey, ctx->ownKey);
        queueDatagram(ctx, ack, from, ctx->peerKey);
        return;
    }
    case PunchAck: {
        if (fromService) return;
        // Once a peer is chosen, only it may confirm the path.
        if (ctx->punchAnswered && !sameAddress(from, ctx->peerAddress)) return;
        ctx->confirmed = true;
        // Our acknowledgement is already out, so this one completes the path. Mode 0 takes role 1
        // and any other mode role 0, so ends with mode 0 and a non-zero mode get different roles.
        if (ctx->answered) {
            ctx->role = ctx->mode == 0 ? 1 : 0;
            // Nothing more is to be sent, so a null item has to release a send thread waiting on
            // the queue.
            ctx->queue.put(nullptr);
            return;
        }
        // The peer answered before we answered it. PeerReady is our answer: sending it sets
        // `answered`, and the peer that receives it takes role 1 against our 0. The queued item
        // itself wakes the send thread, so no null is needed.
        takePeer(ctx, from, d, at::ackText, at::ackKey);
        ctx->role = 0;
        Datagram ready{};
        ready[at::type] = PeerReady;
        putU32(ready, at::token, ctx->token);
        queueDatagram(ctx, ready, from, ctx->peerKey);
        return;
    }
    case KeepAliveAck:
        if (fromService) ctx->lastKeepAliveAck = Clock::now();
        return;
    case PeerReady:
        // PeerReady answers our own PunchAck, so it means something only from the peer that was
        // acknowledged.
        if (!ctx->punchAnswered || !sameAddress(from, ctx->peerAddress)) return;
        ctx->role = 1;
        ctx->confirmed = true;
        if (ctx->answered) ctx->queue.put(nullptr);
        return;
    // Changes no flag: whether the attempt goes on is left to the owner's stopRequested().
    case WrongPin:
        if (fromService)
            ctx->userData->owner->wrongPin(getBytes<16>(d, at::wantedId), getBytes<4>(d, at::wantedPin));
        return;
    default:
        return;
    }
}

}  // namespace

void rendezvous_takeDatagram(RendezvousContext* ctx, const uint8_t* bytes, std::size_t length,
                             const sockaddr_storage& from) {
    // Anything but a whole datagram is no datagram of this protocol.
    if (length != kDatagramSize) return;
    Datagram raw{}, d{};
    std::memcpy(raw.data(), bytes, kDatagramSize);
    // Service and peer alike must encipher with ownKey; our punches and acknowledgements carry it
    // to the peer.
    if (!rendezvous_decryptBlock(ctx->ownKey, raw.data(), d.data())) return;
    handleDatagram(ctx, d, from);
}

namespace {

void rendezvous_receiveThread(RendezvousContext* ctx) {
    while (sessionRunning(ctx)) {
        Datagram raw{};
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(ctx->socket.get(), raw.data(), raw.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            // The 1-s time-out shows up here as EAGAIN and is no error; it only leads back to the
            // loop condition.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            ctx->error = true;
            return;
        }
        rendezvous_takeDatagram(ctx, raw.data(), static_cast<std::size_t>(n), from);
    }
}

void rendezvous_keepAliveThread(RendezvousContext* ctx) {
    const auto period = std::chrono::seconds(ctx->keepAlivePeriod);
    while (sessionRunning(ctx)) {
        const auto periodStart = Clock::now();
        while (sessionRunning(ctx) && Clock::now() - periodStart < period) std::this_thread::sleep_for(kStep);
        // The wait above ends either because the period is over or because the session is; only
        // the first calls for a keep-alive.
        if (!sessionRunning(ctx)) return;
        Datagram d{};
        d[at::type] = KeepAlive;
        putU32(d, at::token, ctx->token);
        queueDatagram(ctx, d, ctx->serviceAddress, ctx->ownKey);
        // With a period of 10 s the limit is 15 s. If no acknowledgement ever comes, the check
        // after 10 s passes and the one after 20 s fails, so one lost datagram is not fatal until
        // the next round.
        if (Clock::now() - ctx->lastKeepAliveAck >= period * 3 / 2) {
            ctx->error = true;
            // The flag alone would not release a send thread that waits for an item.
            ctx->queue.put(nullptr);
            return;
        }
    }
}

// Leaves `stop` alone, or a requested stop would be lost, and keeps token, serviceAddress and
// ownKey, which belong to the registration.
void clearSession(RendezvousContext* ctx) {
    ctx->error = false;
    ctx->answered = false;
    ctx->confirmed = false;
    ctx->punchAnswered = false;
    ctx->role = 0;
    ctx->peerKey = {};
}

void rendezvous_workerThread(RendezvousContext* ctx) {
    ctx->socket.reset();
    // Repeats only after a registration that left no socket, because the end of a session sets
    // `stop`.
    while (!ctx->stop) {
        rendezvous_register(ctx);
        if (!ctx->socket) {
            // Sleeps in short steps so that a stop is noticed within about half a second.
            for (int i = 0; i < kRetrySteps && !ctx->stop && !ctx->error; ++i) std::this_thread::sleep_for(kStep);
            continue;
        }
        clearSession(ctx);
        // Counts as a first acknowledgement; without it the first keep-alive check would measure
        // from an unset time.
        ctx->lastKeepAliveAck = Clock::now();
        rendezvous_sendConnectRequest(ctx);
        std::thread sender(rendezvous_sendThread, ctx);
        std::thread receiver(rendezvous_receiveThread, ctx);
        std::thread keepAlive(rendezvous_keepAliveThread, ctx);
        // The sender is joined last: the other two threads may still queue datagrams, and the null
        // item ends a sender left waiting after them.
        receiver.join();
        keepAlive.join();
        ctx->queue.put(nullptr);
        sender.join();
        ctx->queue.clear();

        // Tests the flags and not `stop`, so a path completed just as the attempt ran out is still
        // handed over.
        if (ctx->answered && ctx->confirmed) {
            // The record and the text are passed by reference and pointer and are wiped or freed
            // later, so the owner has to copy what it keeps before it returns.
            PeerRecord record;
            record.peerAddress = ctx->peerAddress;
            record.localAddress = ctx->localAddress;
            record.peerId = ctx->peerId;
            record.ownKey = ctx->ownKey;
            record.peerKey = ctx->peerKey;
            // The path keeps the registration's 1-s receive time-out; the
            // transport sets the socket up as it needs.
            ctx->userData->owner->connectionAvailable(std::move(ctx->socket), record, ctx->peerText, ctx->role);
            OPENSSL_cleanse(record.ownKey.data(), record.ownKey.size());
        } else {
            shutdown(ctx->socket.get(), SHUT_RDWR);
        }
        ctx->socket.reset();
        clearSession(ctx);
        OPENSSL_cleanse(ctx->ownKey.data(), ctx->ownKey.size());
        rendezvous_onSessionEnd(ctx);
    }
}

}  // namespace

const char* rendezvous_roleName() { return "client"; }

std::vector<sockaddr_in> rendezvous_localAddresses() {
    std::vector<sockaddr_in> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    // The limit on the list also bounds how long one registration round can take.
    for (ifaddrs* i = list; i && out.size() < kMaxLocalAddresses; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in in = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (in.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) continue;
        // Port 0 lets the system pick a free port at bind.
        in.sin_port = 0;
        out.push_back(in);
    }
    freeifaddrs(list);
    return out;
}

// `peer` and its owner must not be null. The owner pointer is copied first because attemptEnded()
// is called after the peer is gone.
void rendezvous_peerThread(std::unique_ptr<RendezvousPeer> peer) {
    RendezvousOwner* owner = peer->owner;
    auto ctx = std::make_unique<RendezvousContext>();
    ctx->serviceHost = owner->serviceHost().substr(0, 254);
    ctx->servicePort = owner->servicePort().substr(0, 8);
    ctx->ownId = owner->ownId();
    ctx->ownPin = owner->ownPin();
    ctx->mode = 0;
    ctx->keepAlivePeriod = 10;
    ctx->userData = peer.get();
    peer->context = ctx.get();

    std::thread worker(rendezvous_workerThread, ctx.get());
    for (int i = 0; i < kAttemptSteps && !peer->sessionEnded && !owner->stopRequested(); ++i)
        std::this_thread::sleep_for(kStep);
    // If the session did not end by itself, either the time ran out or the owner asked to stop;
    // the null item wakes a waiting send thread.
    if (!peer->sessionEnded) {
        ctx->stop = true;
        ctx->queue.put(nullptr);
    }
    // The worker and its threads hold raw pointers to the context and the peer, so both may be
    // freed only after this join.
    worker.join();
    ctx->queue.clear();
    OPENSSL_cleanse(ctx->ownKey.data(), ctx->ownKey.size());
    OPENSSL_cleanse(ctx->ownPin.data(), ctx->ownPin.size());
    ctx.reset();
    peer.reset();
    // Comes last because the owner need not outlive its attempts any further; nothing may use it
    // after this call.
    owner->attemptEnded();
}
