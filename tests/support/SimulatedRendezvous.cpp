#include "SimulatedRendezvous.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <enet/enet.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace simrv {

namespace {

// The deployment's fixed IV of the datagram cipher.
const unsigned char kIv[8] = {'O', 'r', 'v', 'R', 'd', 'v', 'z', '1'};

std::string text(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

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

uint32_t be32(const Datagram& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}
void putBe32(Datagram& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (24 - 8 * i));
}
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

bool cipher(const Key32& key, const Datagram& in, Datagram* out, mbedtls_operation_t op) {
    mbedtls_cipher_context_t ctx;
    mbedtls_cipher_init(&ctx);
    size_t produced = 0;
    bool ok = mbedtls_cipher_setup(&ctx, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_BLOWFISH_CFB64)) == 0 &&
              mbedtls_cipher_setkey(&ctx, key.data(), 256, op) == 0 &&
              mbedtls_cipher_crypt(&ctx, kIv, sizeof kIv, in.data(), in.size(), out->data(), &produced) == 0 &&
              produced == in.size();
    mbedtls_cipher_free(&ctx);
    return ok;
}

bool receiveDatagram(int fd, Datagram* d, sockaddr_in* from, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    socklen_t len = sizeof *from;
    const ssize_t n = recvfrom(fd, d->data(), d->size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(from), &len);
    return n == static_cast<ssize_t>(d->size());
}

void sendDatagram(int fd, const Datagram& d, const sockaddr_in& to) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int boundUdp(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = ipv4(address, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

struct Random {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    std::mutex mutex;
    Random() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    }
    ~Random() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    static int generate(void* self, unsigned char* out, size_t n) {
        auto* r = static_cast<Random*>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        return mbedtls_ctr_drbg_random(&r->drbg, out, n);
    }
};

Random& random() {
    static Random r;
    return r;
}

}  // namespace

bool encipher(const Key32& key, const Datagram& in, Datagram* out) { return cipher(key, in, out, MBEDTLS_ENCRYPT); }
bool decipher(const Key32& key, const Datagram& in, Datagram* out) { return cipher(key, in, out, MBEDTLS_DECRYPT); }

// --- key pairs ------------------------------------------------------------------

struct SimKeyPair::State {
    mbedtls_ecdh_context ecdh;
};

SimKeyPair::SimKeyPair() : state(std::make_unique<State>()) {
    mbedtls_ecdh_init(&state->ecdh);
    mbedtls_ecdh_setup(&state->ecdh, MBEDTLS_ECP_DP_CURVE25519);
    // The TLS form of a Curve25519 point: a length byte, then the
    // little-endian u coordinate. The wire wants it big-endian.
    unsigned char buf[64];
    size_t len = 0;
    if (mbedtls_ecdh_make_public(&state->ecdh, &len, buf, sizeof buf, Random::generate, &random()) == 0 && len == 33)
        std::reverse_copy(buf + 1, buf + 33, pub.begin());
}

SimKeyPair::~SimKeyPair() { mbedtls_ecdh_free(&state->ecdh); }

std::optional<Key32> SimKeyPair::agree(const Key32& peerPublic) {
    unsigned char buf[33];
    buf[0] = 32;
    std::reverse_copy(peerPublic.begin(), peerPublic.end(), buf + 1);
    if (mbedtls_ecdh_read_public(&state->ecdh, buf, sizeof buf) != 0) return std::nullopt;
    unsigned char secret[32];
    size_t len = 0;
    if (mbedtls_ecdh_calc_secret(&state->ecdh, &len, secret, sizeof secret, Random::generate, &random()) != 0 ||
        len != 32)
        return std::nullopt;
    Key32 out{};
    std::reverse_copy(secret, secret + 32, out.begin());
    return out;
}

// --- the service ----------------------------------------------------------------

RendezvousService::RendezvousService() : RendezvousService(Options{}) {}
RendezvousService::RendezvousService(Options o) : options(std::move(o)) {}
RendezvousService::~RendezvousService() { stop(); }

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

void RendezvousService::sendTo(const Datagram& d, const sockaddr_in& to, const Key32* key) {
    if (!key) return sendDatagram(fd, d, to);
    Datagram out{};
    if (encipher(*key, d, &out)) sendDatagram(fd, out, to);
}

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
        loginLog.push_back(record);
        Datagram reply{};
        reply[0] = 4;
        put(reply, 5, Bytes4{0xde, 0xad, 0xbe, 0xef});
        reply[9] = record.accepted ? 1 : 0;
        sendTo(reply, from, &c.key);
        break;
    }
    case 5: {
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
        auto endpoints = [](const Client& of, const Key32& key) {
            Datagram e{};
            e[0] = 7;
            put(e, 5, key);
            putEndpoint(e, 37, of.reportedLocal);  // B: where it says it is
            putEndpoint(e, 43, of.address);        // A: where it was seen
            return e;
        };
        sendTo(endpoints(*target, target->key), c.address, &c.key);
        sendTo(endpoints(c, c.key), target->address, &target->key);
        break;
    }
    default:
        break;
    }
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
    static const int enetReady = enet_initialize();
    if (enetReady != 0) return false;
    fd = boundUdp(options.bindAddress);
    if (fd < 0) return false;
    thread = std::thread(&ServerPeer::run, this);
    return true;
}

void ServerPeer::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    fd = -1;
}

void ServerPeer::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failureText.empty()) failureText = why;
    changed.notify_all();
}

std::string ServerPeer::failure() {
    std::lock_guard<std::mutex> lock(mutex);
    return failureText;
}

bool ServerPeer::waitLinked(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return isLinked.load() || !failureText.empty(); }) && isLinked;
}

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
            std::copy_n(options.text.c_str(), std::min<size_t>(options.text.size(), 36), p.begin() + 53);
            sendEnciphered(p, endpointAt(d, 43));
            break;
        }
        case 8:
            ++punchCount;
            if (haveClientPunch) break;
            haveClientPunch = true;
            clientKey = slice<32>(d, 21);
            std::copy_n(d.begin() + 53, 37, clientPunchText.begin());
            punchSource = from;
            clientAddress = from;
            if (options.ordering == Ordering::AckClientPunch) ackClientPunch();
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

// The TLS server session over ENet packets, driven without blocking.
struct PacketTls {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::deque<std::vector<uint8_t>> inbox;
    size_t offset = 0;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;

    PacketTls() {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
    }
    ~PacketTls() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
    }
    bool setUp(const std::string& certFile, const std::string& keyFile) {
        return mbedtls_x509_crt_parse_file(&cert, certFile.c_str()) == 0 &&
               mbedtls_pk_parse_keyfile(&key, keyFile.c_str(), nullptr) == 0 &&
               mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                           MBEDTLS_SSL_PRESET_DEFAULT) == 0 &&
               (mbedtls_ssl_conf_rng(&conf, Random::generate, &random()), true) &&
               mbedtls_ssl_conf_own_cert(&conf, &cert, &key) == 0 && mbedtls_ssl_setup(&ssl, &conf) == 0 &&
               (mbedtls_ssl_set_bio(&ssl, this, bioSend, bioRecv, nullptr), true);
    }
    static int bioSend(void* ctx, const unsigned char* buf, size_t len) {
        auto* self = static_cast<PacketTls*>(ctx);
        ENetPacket* p = enet_packet_create(buf, len, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(self->peer, 0, p) < 0) {
            enet_packet_destroy(p);
            return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
        }
        return static_cast<int>(len);
    }
    static int bioRecv(void* ctx, unsigned char* buf, size_t len) {
        auto* self = static_cast<PacketTls*>(ctx);
        if (self->inbox.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
        std::vector<uint8_t>& front = self->inbox.front();
        const size_t n = std::min(len, front.size() - self->offset);
        std::memcpy(buf, front.data() + self->offset, n);
        self->offset += n;
        if (self->offset == front.size()) {
            self->inbox.pop_front();
            self->offset = 0;
        }
        return static_cast<int>(n);
    }
};

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w, n -= static_cast<size_t>(w);
    }
    return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void ServerPeer::link() {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host) return fail("no ENet host");
    enet_socket_destroy(host->socket);
    host->socket = fd;
    fd = -1;  // the host closes it
    enet_socket_set_option(host->socket, ENET_SOCKOPT_NONBLOCK, 1);
    host->mtu = 900;
    PacketTls tls;
    tls.host = host;
    ENetEvent ev;
    ENetPeer* peer = nullptr;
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
    bool handshaken = !options.tls;
    if (handshaken) {
        isLinked = true;
        changed.notify_all();
    }
    std::vector<uint8_t> fromServer;
    std::vector<uint8_t> buffer(1 << 16);
    auto toClient = [&](const uint8_t* data, size_t n) {
        if (!options.tls) {
            ENetPacket* p = enet_packet_create(data, n, ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, 0, p) < 0) enet_packet_destroy(p);
            return;
        }
        while (n > 0) {
            const int w = mbedtls_ssl_write(&tls.ssl, data, n);
            if (w == MBEDTLS_ERR_SSL_WANT_WRITE || w == MBEDTLS_ERR_SSL_WANT_READ) continue;
            if (w <= 0) return fail("TLS write failed");
            data += w, n -= static_cast<size_t>(w);
        }
    };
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
                tls.inbox.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                open = false;
            }
        }
        if (!handshaken) {
            const int r = mbedtls_ssl_handshake(&tls.ssl);
            if (r == 0) {
                handshaken = true;
                std::lock_guard<std::mutex> lock(mutex);
                isLinked = true;
                changed.notify_all();
            } else if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) {
                fail("TLS handshake failed: " + std::to_string(r));
                break;
            }
        } else if (!options.tls) {
            while (!tls.inbox.empty()) {
                toServer(tls.inbox.front().data(), tls.inbox.front().size());
                tls.inbox.pop_front();
            }
        } else {
            for (;;) {
                const int r = mbedtls_ssl_read(&tls.ssl, buffer.data(), buffer.size());
                if (r > 0) {
                    toServer(buffer.data(), static_cast<size_t>(r));
                    continue;
                }
                if (r != MBEDTLS_ERR_SSL_WANT_READ) open = r == MBEDTLS_ERR_SSL_WANT_WRITE;
                break;
            }
        }
        if (tcp >= 0 && handshaken) {
            pollfd p{tcp, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                const ssize_t n = ::recv(tcp, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                fromServer.insert(fromServer.end(), buffer.data(), buffer.data() + n);
            }
            // One frame (prefix and body) per packet, as the server writes them.
            size_t used = 0;
            while (fromServer.size() - used >= 8) {
                const uint32_t compressed = le32(&fromServer[used]);
                const uint32_t body = compressed ? compressed : le32(&fromServer[used + 4]);
                if (fromServer.size() - used < 8 + size_t(body)) break;
                toClient(&fromServer[used], 8 + size_t(body));
                used += 8 + size_t(body);
            }
            fromServer.erase(fromServer.begin(), fromServer.begin() + static_cast<long>(used));
        }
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
    if (!punch()) return fail("no punched path");
    link();
}

}  // namespace simrv
