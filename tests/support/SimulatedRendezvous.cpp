/*
 * Runs the two far ends on a background thread each; they trade fixed 90-byte datagrams whose
 * first byte is the type. A peer registers in the clear (1, answered by 2), both sides derive a
 * key by X25519, and the login (3, 4), connect request (6) and endpoints (7) that follow are
 * enciphered. The peer then trades punches (8), acknowledgements (9) and peer-ready (11) with the
 * client directly and hands the same socket to ENet. Its steps registerAndLogin, punch and link
 * run in that order, each using members the one before has set. Records read by other threads sit
 * behind a mutex or in atomics.
 */
#include "SimulatedRendezvous.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Blowfish through its own low-level functions (libcrypto's, not the legacy
// provider the client uses).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <enet/enet.h>
#include <openssl/blowfish.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace simrv {

namespace {

// The deployment's fixed IV of the datagram cipher.
const unsigned char kIv[8] = {'O', 'r', 'v', 'R', 'd', 'v', 'z', '1'};

// Serves as the key of the service's client map. The port is part of it, so two sockets on one
// address count as two clients.
std::string text(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// Without the port, since refuseLoginsFrom lists bare addresses.
std::string hostText(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return host;
}

sockaddr_in ipv4(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

// Reads the token field: bytes 00 00 10 00 give 0x1000, the first token the service hands out.
uint32_t be32(const Datagram& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}
void putBe32(Datagram& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Neither this nor put() checks bounds: at + N must stay within the 90 bytes. The tightest use is
// the 32-byte key at 58, which ends exactly at 90.
template <size_t N>
std::array<uint8_t, N> slice(const Datagram& d, size_t at) {
    std::array<uint8_t, N> out{};
    std::copy_n(d.begin() + at, N, out.begin());
    return out;
}
template <size_t N>
void put(Datagram& d, size_t at, const std::array<uint8_t, N>& v) {
    std::copy(v.begin(), v.end(), d.begin() + at);
}
// An endpoint as the datagrams carry it: port (2, big-endian), then IPv4 (4).
void putEndpoint(Datagram& d, size_t at, const sockaddr_in& a) {
    // Port 8080 (0x1F90) goes out as 1F 90. The address is already in network order in sin_addr,
    // so its four bytes are copied as they are.
    d[at] = uint8_t(ntohs(a.sin_port) >> 8);
    d[at + 1] = uint8_t(ntohs(a.sin_port));
    std::memcpy(&d[at + 2], &a.sin_addr, 4);
}
sockaddr_in endpointAt(const Datagram& d, size_t at) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(d[at] << 8 | d[at + 1]));
    std::memcpy(&a.sin_addr, &d[at + 2], 4);
    return a;
}

// CFB keeps the length, so 90 bytes in give 90 bytes out with no padding. There is no integrity
// check either: a wrong key yields garbage and still returns true, so callers have to judge the
// result by its contents, such as the type byte or the token.
bool cipher(const Key32& key, const Datagram& in, Datagram* out, int op) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    unsigned char iv[8];
    // The call advances the IV as it goes, so it works on a copy. Each datagram thus starts from
    // the same state and can be deciphered alone, whatever was lost or reordered before it.
    std::memcpy(iv, kIv, sizeof iv);
    int offset = 0;
    BF_cfb64_encrypt(in.data(), out->data(), static_cast<long>(in.size()), &schedule, iv, &offset, op);
    return true;
}

// False on timeout, on error and also for a datagram of the wrong size, which is consumed all the
// same. Callers that loop simply try again.
bool receiveDatagram(int fd, Datagram* d, sockaddr_in* from, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    socklen_t len = sizeof *from;
    // MSG_TRUNC makes the call return the real length even when it exceeds the buffer, so a
    // 100-byte datagram gives 100 and is refused instead of passing as 90.
    const ssize_t n = recvfrom(fd, d->data(), d->size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(from), &len);
    return n == static_cast<ssize_t>(d->size());
}

// The result is not looked at: a send that fails looks like a lost datagram, and the receiver's
// timeout deals with it.
void sendDatagram(int fd, const Datagram& d, const sockaddr_in& to) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Binds to port 0, so the kernel picks a free port; callers that need it ask getsockname. Returns
// -1 with nothing left open on failure.
int boundUdp(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = ipv4(address, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool encipher(const Key32& key, const Datagram& in, Datagram* out) { return cipher(key, in, out, BF_ENCRYPT); }
bool decipher(const Key32& key, const Datagram& in, Datagram* out) { return cipher(key, in, out, BF_DECRYPT); }

// --- key pairs ------------------------------------------------------------------

struct SimKeyPair::State {
    EVP_PKEY* key = nullptr;
};

SimKeyPair::SimKeyPair() : state(std::make_unique<State>()) {
    // If this fails the key stays null and the public value all zero; agree() then returns
    // nothing, so callers notice at that point.
    state->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    // The library's form is the little-endian u coordinate; the wire wants
    // it big-endian.
    unsigned char buf[32];
    size_t len = sizeof buf;
    if (state->key && EVP_PKEY_get_raw_public_key(state->key, buf, &len) == 1 && len == 32)
        std::reverse_copy(buf, buf + 32, pub.begin());
}

SimKeyPair::~SimKeyPair() { EVP_PKEY_free(state->key); }

// Reverses the peer's big-endian value for the library and the derived secret back again, so both
// ends hold the same 32 bytes and use them directly as the Blowfish key. Returns nothing if any
// step of the derivation fails.
std::optional<Key32> SimKeyPair::agree(const Key32& peerPublic) {
    unsigned char buf[32];
    std::reverse_copy(peerPublic.begin(), peerPublic.end(), buf);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, buf, sizeof buf);
    EVP_PKEY_CTX* ctx = peer && state->key ? EVP_PKEY_CTX_new(state->key, nullptr) : nullptr;
    unsigned char secret[32];
    size_t len = sizeof secret;
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                    EVP_PKEY_derive(ctx, secret, &len) == 1 && len == 32;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    // Errors left in this thread's queue would mislead a later SSL_get_error, which looks at that
    // queue; the peer's thread runs its TLS session after calling this.
    ERR_clear_error();
    if (!ok) return std::nullopt;
    Key32 out{};
    std::reverse_copy(secret, secret + 32, out.begin());
    return out;
}

// --- the service ----------------------------------------------------------------

RendezvousService::RendezvousService() : RendezvousService(Options{}) {}
RendezvousService::RendezvousService(Options o) : options(std::move(o)) {}
RendezvousService::~RendezvousService() { stop(); }

// The thread starts last because run() and handle() read both descriptors and do not expect them
// to change. On a false return a socket may still be open; stop() or the destructor closes it.
bool RendezvousService::start() {
    fd = boundUdp(options.bindAddress);
    if (fd < 0) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    listenPort = ntohs(a.sin_port);
    if (options.forgeFromOtherSocket && (forgerFd = boundUdp(options.bindAddress)) < 0) return false;
    thread = std::thread(&RendezvousService::run, this);
    return true;
}

// Joins before closing, so the thread never polls a closed descriptor; the wait is short because
// run() looks at the flag at least every 100 ms while idle. May be called twice. The flag is not
// cleared again, so an object is good for one start.
void RendezvousService::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    if (forgerFd >= 0) close(forgerFd);
    fd = forgerFd = -1;
}

void RendezvousService::run() {
    while (!stopping) {
        Datagram d{};
        sockaddr_in from{};
        if (receiveDatagram(fd, &d, &from, 100)) handle(d, from);
    }
}

// A null key sends in the clear, which only the registration reply needs: the receiver cannot
// derive the key before it has read the public value in it.
void RendezvousService::sendTo(const Datagram& d, const sockaddr_in& to, const Key32* key) {
    if (!key) return sendDatagram(fd, d, to);
    Datagram out{};
    if (encipher(*key, d, &out)) sendDatagram(fd, out, to);
}

// Holds the mutex for the whole datagram, so readers see its records and counters change together.
// Datagrams from unknown sources, or whose token does not match after deciphering, are dropped
// without an answer.
void RendezvousService::handle(const Datagram& raw, const sockaddr_in& from) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::string source = text(from);
    // Every datagram after the registration is enciphered, so its first byte
    // is anything, 1 as well: a known client's datagram that deciphers with
    // its key and token is never taken for a new registration.
    Datagram d{};
    auto it = clients.find(source);
    const bool fromKnownClient =
        it != clients.end() && decipher(it->second.key, raw, &d) && be32(d, 1) == it->second.token;
    if (raw[0] == 1 && !fromKnownClient) {
        SimKeyPair pair;
        auto secret = pair.agree(slice<32>(raw, 5));
        if (!secret) return;
        // Registering again from the same address and port starts over: key, token and login are
        // replaced, and the client must log in again before it can connect or be found.
        Client& c = clients[source];
        c = Client{};
        c.address = from;
        c.key = *secret;
        c.token = nextToken++;
        Datagram reply{};
        reply[0] = 2;
        putBe32(reply, 1, c.token);
        put(reply, 5, pair.publicKey());
        sendTo(reply, from, nullptr);
        return;
    }
    if (!fromKnownClient) return;
    Client& c = it->second;
    switch (d[0]) {
    case 3: {
        // The login carries the id in bytes 5 to 20, the PIN in 21 to 24, the mode in 29 and the
        // sender's own view of its endpoint in 30 to 35.
        LoginRecord record;
        record.source = source;
        record.id = slice<16>(d, 5);
        record.pin = slice<4>(d, 21);
        record.mode = d[29];
        c.reportedLocal = endpointAt(d, 30);
        record.accepted = options.refuseLoginsFrom.count(hostText(c.reportedLocal)) == 0;
        if (record.accepted) {
            c.loggedIn = true;
            c.id = record.id;
            c.pin = record.pin;
        }
        // Refused logins are logged too, with accepted false, so a test can wait for a refusal.
        loginLog.push_back(record);
        Datagram reply{};
        reply[0] = 4;
        put(reply, 5, Bytes4{0xde, 0xad, 0xbe, 0xef});
        // Byte 9 is the verdict that registerAndLogin() tests: 1 for accepted, 0 for refused.
        reply[9] = record.accepted ? 1 : 0;
        sendTo(reply, from, &c.key);
        break;
    }
    case 5: {
        // Counted even when the answer is switched off, so a test can see that the client keeps
        // sending.
        ++keepAliveCount;
        Datagram reply{};
        reply[0] = 10;
        if (options.answerKeepAlives) sendTo(reply, from, &c.key);
        break;
    }
    case 6: {
        ++connectRequestCount;
        if (!c.loggedIn) break;
        const Bytes16 wanted = slice<16>(d, 5);
        const Bytes4 pin = slice<4>(d, 21);
        // These go out before the true answer and are enciphered with the requester's own key, so
        // they decipher properly; the source port is what sets them apart from the service's
        // datagrams. They are sent whether or not the wanted id exists, and the forged report does
        // not count in wrongPinCount.
        if (options.forgeFromOtherSocket) {
            Datagram forged{};
            forged[0] = 12;
            put(forged, 5, wanted);
            put(forged, 21, pin);
            Datagram out{};
            if (encipher(c.key, forged, &out)) sendDatagram(forgerFd, out, from);
            forged = Datagram{};
            forged[0] = 7;
            put(forged, 5, c.key);
            putEndpoint(forged, 37, ipv4("127.0.0.66", 9));
            putEndpoint(forged, 43, ipv4("127.0.0.66", 9));
            if (encipher(c.key, forged, &out)) sendDatagram(forgerFd, out, from);
        }
        const Client* target = nullptr;
        // The requester itself is skipped, so asking for its own id finds nothing. An id nobody
        // logged in with gets no answer at all, unlike a wrong PIN, which is reported with type
        // 12.
        for (const auto& [key, other] : clients)
            if (other.loggedIn && other.id == wanted && &other != &c) target = &other;
        if (!target) break;
        if (target->pin != pin) {
            ++wrongPinCount;
            Datagram reply{};
            reply[0] = 12;
            put(reply, 5, wanted);
            put(reply, 21, pin);
            sendTo(reply, from, &c.key);
            break;
        }
        // Bytes 5 to 36 hold the key of the side described, 37 to 42 its reported endpoint and 43
        // to 48 the one seen by the service.
        auto endpoints = [](const Client& of, const Key32& key) {
            Datagram e{};
            e[0] = 7;
            put(e, 5, key);
            putEndpoint(e, 37, of.reportedLocal);  // B: where it says it is
            putEndpoint(e, 43, of.address);        // A: where it was seen
            return e;
        };
        // Each side gets the other's key and endpoints, enciphered with the key it already shares
        // with the service. From here the two can encipher for each other without the service.
        sendTo(endpoints(*target, target->key), c.address, &c.key);
        sendTo(endpoints(c, c.key), target->address, &target->key);
        break;
    }
    default:
        break;
    }
    // Unlocked first, so that a woken waiter does not run straight into a mutex still held here.
    lock.unlock();
    changed.notify_all();
}

std::vector<RendezvousService::LoginRecord> RendezvousService::logins() {
    std::lock_guard<std::mutex> lock(mutex);
    return loginLog;
}
int RendezvousService::connectRequests() {
    std::lock_guard<std::mutex> lock(mutex);
    return connectRequestCount;
}
int RendezvousService::wrongPinsSent() {
    std::lock_guard<std::mutex> lock(mutex);
    return wrongPinCount;
}
int RendezvousService::keepAlives() {
    std::lock_guard<std::mutex> lock(mutex);
    return keepAliveCount;
}

// pred runs without the mutex held, so it may call logins() and the counters, which lock it
// themselves. A notification that falls between the test and the wait is missed, which the 50 ms
// limit on each wait makes up for. It is tested once more at the deadline, so even a limit of zero
// tests it once.
bool RendezvousService::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return pred();
}

// --- the server peer ------------------------------------------------------------

ServerPeer::ServerPeer(Options o) : options(std::move(o)) {}
ServerPeer::~ServerPeer() { stop(); }

bool ServerPeer::start() {
    // A function-local static, so ENet is initialised once per process however many peers are
    // started.
    static const int enetReady = enet_initialize();
    if (enetReady != 0) return false;
    fd = boundUdp(options.bindAddress);
    if (fd < 0) return false;
    thread = std::thread(&ServerPeer::run, this);
    return true;
}

// After link() has taken the socket over, fd is -1 and the ENet host closes it, so it is not
// closed twice here.
void ServerPeer::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    fd = -1;
}

// Keeps the first reason only, as later failures tend to follow from it, and wakes waitLinked() so
// that it need not sit out its limit.
void ServerPeer::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failureText.empty()) failureText = why;
    changed.notify_all();
}

std::string ServerPeer::failure() {
    std::lock_guard<std::mutex> lock(mutex);
    return failureText;
}

// Returns early on a failure as well as on success. isLinked is not reset when the link ends, so
// true means that the link came up, not that it is still up.
bool ServerPeer::waitLinked(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return isLinked.load() || !failureText.empty(); }) && isLinked;
}

// One full attempt: register, derive the key, log in, wait for the verdict. Each attempt makes a
// new key pair, and the service replaces the earlier registration from this address. The two waits
// take up to 5 s each and do not look at the stopping flag.
bool ServerPeer::registerAndLogin() {
    const sockaddr_in service = ipv4(options.serviceAddress, options.servicePort);
    SimKeyPair pair;
    Datagram reg{};
    reg[0] = 1;
    put(reg, 5, pair.publicKey());
    sendDatagram(fd, reg, service);
    Datagram reply{};
    sockaddr_in from{};
    if (!receiveDatagram(fd, &reply, &from, 5000) || reply[0] != 2) return false;
    auto secret = pair.agree(slice<32>(reply, 5));
    if (!secret) return false;
    ownKey = *secret;
    token = be32(reply, 1);
    // The port was chosen by the kernel at bind, so it has to be asked for before the login can
    // report it.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    Datagram login{};
    login[0] = 3;
    putBe32(login, 1, token);
    put(login, 5, options.id);
    put(login, 21, options.pin);
    login[29] = 1;
    putEndpoint(login, 30, local);
    Datagram out{};
    encipher(ownKey, login, &out);
    sendDatagram(fd, out, service);
    Datagram answer{};
    if (!receiveDatagram(fd, &answer, &from, 5000)) return false;
    Datagram clear{};
    return decipher(ownKey, answer, &clear) && clear[0] == 4 && clear[9] != 0;
}

// Deciphers with ownKey and enciphers with clientKey, since each datagram uses its receiver's key.
// Runs until the exchange for the chosen ordering is complete; false means that stop() was called.
// On success clientAddress holds where the client was heard.
bool ServerPeer::punch() {
    Key32 clientKey{};
    bool haveClientPunch = false;
    bool ackedByClient = false;
    std::array<uint8_t, 37> clientPunchText{};
    sockaddr_in punchSource{};
    auto sendEnciphered = [&](const Datagram& d, const sockaddr_in& to) {
        Datagram out{};
        if (encipher(clientKey, d, &out)) sendDatagram(fd, out, to);
    };
    // Echoes the client's 37-byte text in bytes 21 to 57 and puts this side's key in 58 to 89,
    // which fills the datagram to its end.
    auto ackClientPunch = [&] {
        Datagram ack{};
        ack[0] = 9;
        putBe32(ack, 1, token);
        put(ack, 5, options.id);
        std::copy(clientPunchText.begin(), clientPunchText.end(), ack.begin() + 21);
        put(ack, 58, ownKey);
        sendEnciphered(ack, punchSource);
    };
    while (!stopping) {
        Datagram raw{};
        sockaddr_in from{};
        if (!receiveDatagram(fd, &raw, &from, 100)) continue;
        Datagram d{};
        if (!decipher(ownKey, raw, &d)) continue;
        switch (d[0]) {
        case 7: {
            clientKey = slice<32>(d, 5);
            if (options.ordering == Ordering::AckClientPunch) break;
            Datagram p{};
            p[0] = 8;
            putBe32(p, 1, token);
            put(p, 5, options.id);
            put(p, 21, ownKey);
            // At most 36 characters go into the 37-byte field at 53, so its last byte stays zero
            // and the text is always terminated.
            std::copy_n(options.text.c_str(), std::min<size_t>(options.text.size(), 36), p.begin() + 53);
            // Uses the endpoint the service saw, at 43, not the reported one at 37.
            sendEnciphered(p, endpointAt(d, 43));
            break;
        }
        case 8:
            ++punchCount;
            // Repeated punches are counted, but the first one fixes the key, text and source, and
            // a repeat is not acknowledged again.
            if (haveClientPunch) break;
            haveClientPunch = true;
            clientKey = slice<32>(d, 21);
            std::copy_n(d.begin() + 53, 37, clientPunchText.begin());
            punchSource = from;
            clientAddress = from;
            if (options.ordering == Ordering::AckClientPunch) ackClientPunch();
            // Punch and acknowledgement may arrive in either order. Whichever comes second finds
            // the other's flag set and sends the acknowledgement, so it goes out once and only
            // after the client's own.
            if (options.ordering == Ordering::BothAcknowledge && ackedByClient) {
                ackClientPunch();
                return true;
            }
            break;
        case 9:
            ackedByClient = true;
            clientAddress = from;
            clientKey = slice<32>(d, 58);
            if (options.ordering == Ordering::SendPeerReady) {
                Datagram ready{};
                ready[0] = 11;
                putBe32(ready, 1, token);
                sendEnciphered(ready, from);
                return true;
            }
            if (options.ordering == Ordering::BothAcknowledge && haveClientPunch) {
                ackClientPunch();
                return true;
            }
            break;
        case 11:
            if (options.ordering == Ordering::AckClientPunch) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

namespace {

// The TLS server session over ENet packets, driven without blocking: memory
// BIOs between the library and the packets. Every packet from the client
// must hold exactly one TLS record, as the servers read them.
struct PacketTls {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // packets from the client -> the library
    BIO* out = nullptr;  // the library -> packets to the client
    std::string error;

    ~PacketTls() {
        SSL_free(ssl);  // frees both BIOs
        SSL_CTX_free(ctx);
    }
    bool setUp(const std::string& certFile, const std::string& keyFile) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        if (!ssl || !in || !out) return false;
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        return true;
    }
    // A packet from the client; false when it is not exactly one record.
    bool take(const uint8_t* data, size_t n) {
        // A TLS record has a 5-byte header with the body length big-endian in bytes 3 and 4. A
        // header 17 03 03 00 2A announces 42 bytes, so the packet must be exactly 47.
        const bool oneRecord = n >= 5 && n == 5 + (size_t{data[3]} << 8 | data[4]);
        if (!oneRecord) error = "a packet from the client that is not one TLS record (" + std::to_string(n) + " bytes)";
        BIO_write(in, data, static_cast<int>(n));
        return oneRecord;
    }
    // Whatever the library wrote, one record per packet, as a server sends.
    void flush() {
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        long used = 0;
        // Cuts the output at record borders: 5 + 42 bytes followed by 5 + 20 become packets of 47
        // and 25 bytes. An incomplete record at the end is kept for the next call.
        while (n - used >= 5) {
            const auto* p = reinterpret_cast<const uint8_t*>(data + used);
            const long record = 5 + (long{p[3]} << 8 | p[4]);
            if (n - used < record) break;
            ENetPacket* packet = enet_packet_create(p, static_cast<size_t>(record), ENET_PACKET_FLAG_RELIABLE);
            // ENet owns a packet only once it is queued; after a failed send it is still ours to
            // free.
            if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
            used += record;
        }
        // Copied out before the reset, because data points into the BIO's own buffer.
        std::vector<char> rest(data + used, data + n);
        BIO_reset(out);
        if (!rest.empty()) BIO_write(out, rest.data(), static_cast<int>(rest.size()));
    }
};

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the test process.
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w, n -= static_cast<size_t>(w);
    }
    return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Runs the link on the punched socket until the client disconnects, the relay connection ends, TLS
// fails or stop() is called. Everything happens on this one thread, so each pass uses short or
// zero waits and no source can starve the others.
void ServerPeer::link() {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host) return fail("no ENet host");
    // ENet opened a socket of its own; the punched one replaces it, so that the link uses the very
    // port the client has been talking to.
    enet_socket_destroy(host->socket);
    host->socket = fd;
    fd = -1;  // the host closes it
    // The punched socket was blocking until now, whereas ENet reads until nothing is left and
    // would hang on the last read.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_NONBLOCK, 1);
    host->mtu = 900;
    PacketTls tls;
    tls.host = host;
    ENetEvent ev;
    ENetPeer* peer = nullptr;
    // Exactly one side may connect. With role 1 this peer does; with role 0 it only services the
    // host and waits for the client's connect. ENetAddress takes the address in network order but
    // the port in host order.
    if (expectedClientRole() == 1) {
        ENetAddress a{clientAddress.sin_addr.s_addr, ntohs(clientAddress.sin_port)};
        peer = enet_host_connect(host, &a, 1, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool connected = false;
    while (!stopping && !connected && std::chrono::steady_clock::now() < deadline) {
        if (enet_host_service(host, &ev, 50) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) {
            connected = true;
            peer = ev.peer;
        }
    }
    if (!connected) {
        enet_host_destroy(host);
        return fail("the client did not link");
    }
    tls.peer = peer;
    if (options.tls && !tls.setUp(options.certFile, options.keyFile)) {
        enet_host_destroy(host);
        return fail("TLS set-up failed");
    }
    int tcp = -1;
    if (options.relayPort != 0) {
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = ipv4("127.0.0.1", options.relayPort);
        const int on = 1;
        setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(tcp, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(tcp);
            enet_host_destroy(host);
            return fail("cannot reach the relay target");
        }
    }
    // Without TLS the link counts as up once ENet is connected; with TLS only after the handshake
    // below.
    bool handshaken = !options.tls;
    if (handshaken) {
        isLinked = true;
        changed.notify_all();
    }
    std::vector<uint8_t> fromServer;
    std::deque<std::vector<uint8_t>> inbox;  // packets of a link without TLS
    std::vector<uint8_t> buffer(1 << 16);
    auto toClient = [&](const uint8_t* data, size_t n) {
        if (!options.tls) {
            ENetPacket* p = enet_packet_create(data, n, ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, 0, p) < 0) enet_packet_destroy(p);
            return;
        }
        while (n > 0) {
            // 16384 bytes is the most plaintext one TLS record can hold, so each write makes one
            // record and 40000 bytes go out as 16384, 16384 and 7232.
            const int w = SSL_write(tls.ssl, data, static_cast<int>(std::min<size_t>(n, 16384)));
            if (w <= 0) return fail("TLS write failed");
            data += w, n -= static_cast<size_t>(w);
            tls.flush();
        }
    };
    // With no relay target the data goes straight back to the client, which is the echo mode.
    auto toServer = [&](const uint8_t* data, size_t n) {
        if (tcp >= 0)
            writeAll(tcp, data, n);
        else
            toClient(data, n);
    };
    bool open = true;
    while (!stopping && open) {
        while (enet_host_service(host, &ev, 5) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                if (!options.tls)
                    inbox.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
                else if (!tls.take(ev.packet->data, ev.packet->dataLength))
                    open = false;
                enet_packet_destroy(ev.packet);
            } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                open = false;
            }
        }
        if (!tls.error.empty()) {
            fail(tls.error);
            break;
        }
        if (!handshaken) {
            const int r = SSL_do_handshake(tls.ssl);
            // Flushed before the result is judged: the library writes its handshake messages and
            // still reports WANT_READ, and the client cannot answer until it has them.
            tls.flush();
            if (r == 1) {
                handshaken = true;
                std::lock_guard<std::mutex> lock(mutex);
                isLinked = true;
                changed.notify_all();
            } else if (SSL_get_error(tls.ssl, r) != SSL_ERROR_WANT_READ) {
                fail("TLS handshake failed: " + std::to_string(ERR_get_error()));
                break;
            }
        } else if (!options.tls) {
            while (!inbox.empty()) {
                toServer(inbox.front().data(), inbox.front().size());
                inbox.pop_front();
            }
        } else {
            // Reads until the library wants more input, since several records may have arrived in
            // this pass. Any other result, such as the client's close, ends the link.
            for (;;) {
                const int r = SSL_read(tls.ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (r > 0) {
                    toServer(buffer.data(), static_cast<size_t>(r));
                    continue;
                }
                if (SSL_get_error(tls.ssl, r) != SSL_ERROR_WANT_READ) open = false;
                break;
            }
            tls.flush();
        }
        if (tcp >= 0 && handshaken) {
            pollfd p{tcp, POLLIN, 0};
            // A zero timeout takes only what is already there, so a quiet server does not hold up
            // the ENet side.
            while (poll(&p, 1, 0) > 0) {
                const ssize_t n = ::recv(tcp, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    // What arrived before the close is still cut into frames below and flushed
                    // before the loop ends.
                    open = false;
                    break;
                }
                fromServer.insert(fromServer.end(), buffer.data(), buffer.data() + n);
            }
            // One frame (prefix and body) per packet, as the server writes them.
            size_t used = 0;
            while (fromServer.size() - used >= 8) {
                const uint32_t compressed = le32(&fromServer[used]);
                // The 8-byte prefix holds two little-endian lengths; the first gives the body size
                // unless it is zero, then the second does. Prefix values 12 and 40 make a frame of
                // 20 bytes, 0 and 40 one of 48. An incomplete frame waits in fromServer for the
                // next pass.
                const uint32_t body = compressed ? compressed : le32(&fromServer[used + 4]);
                if (fromServer.size() - used < 8 + size_t(body)) break;
                toClient(&fromServer[used], 8 + size_t(body));
                used += 8 + size_t(body);
            }
            fromServer.erase(fromServer.begin(), fromServer.begin() + static_cast<long>(used));
        }
        // Sends what this pass has queued at once, not at the next service call.
        enet_host_flush(host);
    }
    if (tcp >= 0) close(tcp);
    enet_host_destroy(host);
}

void ServerPeer::run() {
    // As a server does, a registration that got no answer is tried again.
    bool loggedIn = false;
    for (int attempt = 0; attempt < 3 && !loggedIn && !stopping; ++attempt) loggedIn = registerAndLogin();
    if (!loggedIn) return fail("registration with the service failed");
    if (options.silent) {
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    // punch() fails only when stop() interrupts it, so stopping a peer no client ever reached
    // leaves this failure text behind.
    if (!punch()) return fail("no punched path");
    link();
}

}  // namespace simrv
