#include "ZelvioTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/platform_util.h>

#include <cerrno>
#include <cstring>

#include "Application.h"
#include "Base58.h"
#include "KeyPassword.h"
#include "Settings.h"

namespace {

void initializeEnetOnce() {
    static const int result = [] {
        const int r = enet_initialize();
        atexit(enet_deinitialize);
        return r;
    }();
    (void)result;
}

wxString libraryErrorText(int code) {
    char text[255] = {};
    mbedtls_strerror(code, text, sizeof text);
    return wxString::FromUTF8(text);
}

ENetAddress enetAddressOf(const sockaddr_storage& s) {
    ENetAddress a{};
    if (s.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(s);
        a.host = in.sin_addr.s_addr;
        a.port = ntohs(in.sin_port);
    }
    return a;
}

wxString peerIdText(const rendezvous::Id& id) { return base58Encode(id.data(), id.size()); }

}  // namespace

// The wait of the service thread: the host mutex is released while it waits
// for the socket (or the wake descriptor), so senders are never held up by it.
// `condition` in: 1 send, 2 receive, 4 interrupt; out: what is ready.
int socketWaitReleasingHostMutex(int socket, int wakeFd, std::unique_lock<std::mutex>& hostLock,
                                 uint32_t* condition, uint32_t timeoutMs) {
    pollfd fds[2] = {{socket, 0, 0}, {wakeFd, POLLIN, 0}};
    if (*condition & 1) fds[0].events |= POLLOUT;
    if (*condition & 2) fds[0].events |= POLLIN;
    hostLock.unlock();
    const int r = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
    const int err = errno;
    hostLock.lock();
    if (r >= 0) {
        const uint32_t asked = *condition;
        *condition = 0;
        if ((asked & 1) && (fds[0].revents & POLLOUT)) *condition |= 1;
        if ((asked & 2) && (fds[0].revents & (POLLIN | POLLERR))) *condition |= 2;
        return 0;
    }
    if (err == EINTR && (*condition & 4)) {
        *condition = 4;
        return 0;
    }
    return -1;
}

ZelvioTransport::ZelvioTransport(Application* app, const wxString& host, int port, bool secure,
                                 const rendezvous::Id& peerId, ZelvioRendezvousData rendezvousData)
    : Transport(app, host, port, secure), data(std::move(rendezvousData)) {
    std::memcpy(transportId, peerId.data(), sizeof transportId);
    initializeEnetOnce();
}

ZelvioTransport::~ZelvioTransport() {
    if (serviceStarted) close();
    destroyHost();
    if (reading) enet_packet_destroy(reading);
    for (ENetPacket* p : receiveQueue)
        if (p) enet_packet_destroy(p);
    freeSSL();
    mbedtls_platform_zeroize(data.record.ownKey.data(), data.record.ownKey.size());
    mbedtls_platform_zeroize(data.record.peerKey.data(), data.record.peerKey.size());
}

Failure<> ZelvioTransport::fail(const wxString& text) {
    errorText = text.Left(254);
    return Failure(text);
}

bool ZelvioTransport::createHost() {
    // The library binds a socket of its own; the punched one takes its place,
    // since the path through the routers exists only for that socket.
    ENetHost* h = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!h) return false;
    enet_socket_destroy(h->socket);
    const int fd = data.socket.release();
    h->socket = fd;
    enet_socket_set_option(fd, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(fd, ENET_SOCKOPT_BROADCAST, 1);
    enet_socket_set_option(fd, ENET_SOCKOPT_RCVBUF, kSocketBufferSize);
    enet_socket_set_option(fd, ENET_SOCKOPT_SNDBUF, kSocketBufferSize);
    if (enet_socket_get_address(fd, &h->address) < 0) h->address = enetAddressOf(data.record.localAddress);
    h->mtu = kMtu;
    std::lock_guard<std::mutex> lock(hostMutex);
    host = h;
    return true;
}

void ZelvioTransport::destroyHost() {
    std::lock_guard<std::mutex> lock(hostMutex);
    if (host) enet_host_destroy(host);  // closes the socket
    host = nullptr;
    peer = nullptr;
}

Result<> ZelvioTransport::connect() {
    const wxString idText = peerIdText(data.record.peerId);
    if (!createHost()) return fail(wxString::Format("(Client Mode) Connection to Zelvio peer %s timed out", idText));
    ENetEvent event;
    if (data.role == 1) {
        if (enet_host_service(host, &event, kConnectTimeoutMs) <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
            destroyHost();
            return fail(wxString::Format("(Client Mode) Connection to Zelvio peer %s timed out", idText));
        }
        peer = event.peer;
    } else {
        const ENetAddress address = enetAddressOf(data.record.peerAddress);
        ENetPeer* p = enet_host_connect(host, &address, 1, 0);
        if (!p) {
            char dotted[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address.host, dotted, sizeof dotted);
            destroyHost();
            return fail(wxString::Format("(Server Mode) Peer error while trying Zelvio at %s:%d", dotted,
                                         static_cast<int>(address.port)));
        }
        if (enet_host_service(host, &event, kConnectTimeoutMs) <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
            enet_peer_reset(p);
            destroyHost();
            return fail(wxString::Format("(Server Mode) Connection to Zelvio peer %s timed out", idText));
        }
        peer = p;
    }

    wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        serviceThread = std::thread(&ZelvioTransport::enetServiceThreadRoutine, this);
        serviceStarted = true;
    } catch (const std::system_error& e) {
        destroyHost();
        return fail(wxString::Format("Cannot start the Zelvio service thread (%s)", e.what()));
    }
    if (secure) return connectZelvioSSL();
    return {};
}

void ZelvioTransport::enetServiceThreadRoutine() {
    std::unique_lock<std::mutex> lock(hostMutex);
    while (!closing) {
        {
            // A reader that has fallen behind is waited for, without the
            // host mutex, so that senders go on.
            lock.unlock();
            std::unique_lock<std::mutex> queueLock(queueMutex);
            queueRoom.wait(queueLock, [&] { return closing || queuedBytes < kReceiveQueueBytes; });
            queueLock.unlock();
            lock.lock();
            if (closing) break;
        }
        ENetEvent event;
        int r;
        while ((r = enet_host_service(host, &event, 0)) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                pushReceived(event.packet);
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                pushReceived(nullptr);
        }
        if (r < 0) break;
        uint32_t condition = 2 | 4;
        if (socketWaitReleasingHostMutex(host->socket, wakeFd.get(), lock, &condition, 1000) < 0) break;
    }
    pushReceived(nullptr);
    enet_host_destroy(host);
    host = nullptr;
    peer = nullptr;
}

void ZelvioTransport::pushReceived(ENetPacket* packet) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        receiveQueue.push_back(packet);
        if (packet) queuedBytes += packet->dataLength;
    }
    queueNotEmpty.notify_all();
}

void ZelvioTransport::waitReceived() {
    std::unique_lock<std::mutex> lock(queueMutex);
    queueNotEmpty.wait(lock, [&] { return !receiveQueue.empty(); });
}

int ZelvioTransport::takeReceived(void* buffer, int n) {
    if (n <= 0) return 0;
    if (reading) {
        const size_t left = reading->dataLength - readOffset;
        const bool fits = static_cast<size_t>(n) == left;
        if (fits) std::memcpy(buffer, reading->data + readOffset, left);
        enet_packet_destroy(reading);
        reading = nullptr;
        return fits ? n : -1;
    }
    ENetPacket* packet;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (receiveQueue.empty()) return -2;
        packet = receiveQueue.front();
        // The end of the stream stays, so every later read sees it too.
        if (!packet) return 0;
        receiveQueue.pop_front();
        queuedBytes -= packet->dataLength;
    }
    queueRoom.notify_all();
    const size_t length = packet->dataLength;
    if (static_cast<size_t>(n) > length) {
        enet_packet_destroy(packet);
        return -1;
    }
    std::memcpy(buffer, packet->data, n);
    if (static_cast<size_t>(n) == length) {
        enet_packet_destroy(packet);
    } else {
        reading = packet;
        readOffset = n;
    }
    return n;
}

int ZelvioTransport::recv(void* buffer, int n) {
    for (;;) {
        const int r = takeReceived(buffer, n);
        if (r != -2) {
            if (r < 0) errno = EPROTO;
            return r;
        }
        waitReceived();
    }
}

long ZelvioTransport::sendPacket(const struct iovec* parts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    std::lock_guard<std::mutex> lock(hostMutex);
    if (!host || !peer) return 0;
    if (total > host->maximumPacketSize) {
        errno = EMSGSIZE;
        return -1;
    }
    ENetPacket* packet = enet_packet_create(nullptr, total, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) {
        errno = ENOMEM;
        return -1;
    }
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(packet->data + at, parts[i].iov_base, parts[i].iov_len);
        at += parts[i].iov_len;
    }
    if (enet_peer_send(peer, 0, packet) < 0) {
        enet_packet_destroy(packet);
        errno = ENOTCONN;
        return -1;
    }
    host->serviceTime = enet_time_get();
    enet_host_flush(host);
    return static_cast<long>(total);
}

int ZelvioTransport::send(const void* buffer, int n, bool) {
    const iovec part{const_cast<void*>(buffer), static_cast<size_t>(n)};
    return static_cast<int>(sendPacket(&part, 1));
}

long ZelvioTransport::sendv(const struct iovec* parts, int count, bool) { return sendPacket(parts, count); }

int ZelvioTransport::getPeerName(struct sockaddr* address, socklen_t* length) {
    if (*length < static_cast<socklen_t>(sizeof(sockaddr_storage))) return -1;
    std::memcpy(address, &data.record.peerAddress, sizeof(sockaddr_storage));
    *length = sizeof(sockaddr_storage);
    return 0;
}

void ZelvioTransport::close() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        closing = true;
    }
    queueRoom.notify_all();
    if (secure) {
        std::lock_guard<std::mutex> lock(sessionMutex);
        if (sslReady) {
            int r;
            do r = mbedtls_ssl_close_notify(&ssl);
            while (r == MBEDTLS_ERR_SSL_WANT_WRITE);
        }
    }
    pushReceived(nullptr);
    if (serviceStarted) {
        if (wakeFd) {
            const uint64_t one = 1;
            (void)!::write(wakeFd.get(), &one, sizeof one);
        }
        serviceThread.join();
        serviceStarted = false;
    }
}

// --- TLS over the packets ----------------------------------------------------

bool ZelvioTransport::selectAppropriateSSLClientCert(const wxString& setting, wxString* path) {
    wxStringTokenizer entries(setting, ",", wxTOKEN_STRTOK);
    while (entries.HasMoreTokens()) {
        const wxString entry = entries.GetNextToken();
        if (!entry.Contains("|")) {
            *path = entry;
            return true;
        }
    }
    return false;
}

int ZelvioTransport::sslSendCallback(void* ctx, const unsigned char* buf, size_t len) {
    auto* self = static_cast<ZelvioTransport*>(ctx);
    const iovec part{const_cast<unsigned char*>(buf), len};
    const long r = self->sendPacket(&part, 1);
    if (r == 0) return MBEDTLS_ERR_NET_CONN_RESET;
    return r < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : static_cast<int>(r);
}

// Never waits: the session mutex is held here, and the writer must not be
// kept out of the session while no packet comes. runSSL waits instead.
int ZelvioTransport::sslRecvCallback(void* ctx, unsigned char* buf, size_t len) {
    auto* self = static_cast<ZelvioTransport*>(ctx);
    const int r = self->takeReceived(buf, static_cast<int>(len));
    if (r == -2) return MBEDTLS_ERR_SSL_WANT_READ;
    return r < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : r;
}

template <class Operation>
int ZelvioTransport::runSSL(Operation operation) {
    for (;;) {
        int r;
        {
            std::lock_guard<std::mutex> lock(sessionMutex);
            if (!sslAllocated) return MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
            r = operation();
        }
        if (r == MBEDTLS_ERR_SSL_WANT_READ) {
            waitReceived();
            continue;
        }
        if (r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
        return r;
    }
}

int ZelvioTransport::sslResult(int r) {
    if (r >= 0) return r;
    // A negative result is kept even when a closing link reports it as the end.
    lastSSLError = r;
    errno = EPROTO;
    return closing ? 0 : r;
}

int ZelvioTransport::recvSSL(void* buffer, int n) {
    const int r = runSSL([&] { return mbedtls_ssl_read(&ssl, static_cast<unsigned char*>(buffer), n); });
    if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) return 0;
    return sslResult(r);
}

int ZelvioTransport::sendSSL(const void* buffer, int n) {
    return sslResult(runSSL([&] { return mbedtls_ssl_write(&ssl, static_cast<const unsigned char*>(buffer), n); }));
}

Failure<> ZelvioTransport::sslFailure(const char* format, int code) {
    lastSSLError = code;
    const wxString text = wxString::Format(format, static_cast<unsigned>(code < 0 ? -code : code), libraryErrorText(code));
    wxLogMessage("%s", text);
    return fail(text);
}

Result<> ZelvioTransport::connectZelvioSSL() {
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&caChain);
        mbedtls_x509_crt_init(&ownCert);
        mbedtls_pk_init(&key);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        sslAllocated = true;
    }
    auto failText = [&](const wxString& text) {
        wxLogMessage("%s", text);
        return fail(text);
    };

    const wxString certSetting = settings::read(application, settings::SSLClientCert);
    bool haveCert = false;
    if (!certSetting.empty()) {
        wxString path;
        if (!selectAppropriateSSLClientCert(certSetting, &path))
            return failText(wxString::Format("Invalid SSLClientCert path %s", certSetting));
        wxLogMessage("Using ClientSSLCert at %s", path);
        int ret = mbedtls_x509_crt_parse_file(&ownCert, path.fn_str());
        if (ret != 0)
            return sslFailure("Error -0x%04x loading client certificate when connecting via Zelvio, %s", ret);
        const Result<> loaded = loadPrivateKeyAsking(&key, path, [&](int code) {
            return wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting via Zelvio, %s",
                                    static_cast<unsigned>(-code), path, libraryErrorText(code));
        });
        if (!loaded) return failText(loaded.error());
        haveCert = true;
    }

    const wxString caFile = settings::read(application, settings::SSLCAFile);
    if (caFile.empty())
        return failText(
            "You must specify the SSLCAFile in the settings when connecting via Zelvio. In the client right click USB "
            "Servers->Advanced Settings->Certificate Authority File");
    int ret = mbedtls_x509_crt_parse_file(&caChain, caFile.fn_str());
    if (ret != 0)
        return sslFailure("Error -0x%04x loading CA certificate when connecting via Zelvio, %s. Double-check the "
                          "setting USB Servers->Advanced Settings->Certificate Authority File",
                          ret);
    ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (ret != 0) return sslFailure("Zelvio SSL Error -0x%04x calling ssl entropy seed when connecting, %s", ret);
    ret = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) return sslFailure("Zelvio SSL Error -0x%04x setting ssl config defaults when connecting, %s", ret);
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    mbedtls_ssl_conf_ca_chain(&conf, &caChain, nullptr);
    if (haveCert && (ret = mbedtls_ssl_conf_own_cert(&conf, &ownCert, &key)) != 0)
        return sslFailure("Error -0x%04x loading client certificate when connecting via Zelvio, %s", ret);
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        ret = mbedtls_ssl_setup(&ssl, &conf);
        if (ret == 0) mbedtls_ssl_set_bio(&ssl, this, sslSendCallback, sslRecvCallback, nullptr);
    }
    if (ret != 0) return sslFailure("Zelvio SSL Error -0x%04x calling ssl setup when connecting, %s", ret);
    ret = runSSL([&] { return mbedtls_ssl_handshake(&ssl); });
    if (ret != 0) return sslFailure("Zelvio SSL Error -0x%04x during SSL handshake when connecting, %s", ret);
    std::lock_guard<std::mutex> lock(sessionMutex);
    sslReady = true;
    return {};
}

wxString ZelvioTransport::getPeerCertificateInfo() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!secure || !sslReady) return wxString();
    const mbedtls_x509_crt* cert = mbedtls_ssl_get_peer_cert(&ssl);
    if (!cert) return wxString();
    char text[1024] = {};
    const int r = mbedtls_x509_crt_info(text, sizeof text, "", cert);
    if (r < 0) return wxString::Format("Error %d getting peer certificate details", r);
    for (char* c = text; *c; ++c)
        if (*c == '\t' || *c == '\n' || *c == '\r') *c = ' ';
    return wxString::FromUTF8(text);
}

void ZelvioTransport::freeSSL() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!sslAllocated) return;
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_x509_crt_free(&ownCert);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    sslAllocated = false;
    sslReady = false;
}
