/*
 * Carries a byte or packet link over an ENet host that runs on an already punched UDP socket, with
 * an optional TLS session on top. connect builds the host, waits for the one peer, starts the
 * service thread and then, if asked, runs the TLS handshake. The service thread moves received
 * packets into a queue that the reader empties, while senders enter the host directly. hostMutex
 * guards the host and peer, queueMutex the queue. The service thread takes queueMutex while
 * holding hostMutex, so code holding queueMutex must not ask for hostMutex. close must join the
 * thread before the remaining packets and the session are freed.
 */
#include "ZelvioTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wx/log.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Application.h"
#include "Base58.h"
#include "KeyPassword.h"
#include "Settings.h"

namespace {

// The function-local static runs the start-up once, even when several transports are constructed
// at the same time; later calls find it done.
void initializeEnetOnce() {
    static const int result = [] {
        const int r = enet_initialize();
        atexit(enet_deinitialize);
        return r;
    }();
    (void)result;
}

// The IPv4 address stays in network byte order, as ENet keeps it, while the port is turned to host
// order: port bytes 0x1F 0x90 become 8080. Any other address family gives host 0 and port 0.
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
    // Taken before the lock is regained, since locking may change errno.
    const int err = errno;
    hostLock.lock();
    if (r >= 0) {
        // The request is kept aside because the same variable carries the answer. A timeout, or a
        // wake through wakeFd alone, returns 0 with no bit set, and the caller simply goes round
        // its loop again.
        const uint32_t asked = *condition;
        *condition = 0;
        if ((asked & 1) && (fds[0].revents & POLLOUT)) *condition |= 1;
        // A socket error counts as readable, so that the next service call reads the socket and
        // meets the error itself.
        if ((asked & 2) && (fds[0].revents & (POLLIN | POLLERR))) *condition |= 2;
        return 0;
    }
    // A signal is a normal return only for a caller that asked for bit 4; for others it is a
    // failure.
    if (err == EINTR && (*condition & 4)) {
        *condition = 4;
        return 0;
    }
    return -1;
}

ZelvioTransport::ZelvioTransport(Application* app, const wxString& host, int port, bool secure,
                                 const rendezvous::Id& peerId, ZelvioRendezvousData rendezvousData)
    : Transport(app, host, port, secure), data(std::move(rendezvousData)) {
    // The peer id must hold at least as many bytes as transportId, since the length is taken from
    // the destination.
    std::memcpy(transportId, peerId.data(), sizeof transportId);
    initializeEnetOnce();
}

// The order matters: close joins the service thread, which destroys the host on its way out, and
// destroyHost then covers a host whose thread was not started. After that nobody else touches the
// queue, so its packets can be freed without the lock. Null entries are end marks and own nothing.
ZelvioTransport::~ZelvioTransport() {
    if (serviceStarted) close();
    destroyHost();
    if (reading) enet_packet_destroy(reading);
    for (ENetPacket* p : receiveQueue)
        if (p) enet_packet_destroy(p);
    freeSSL();
    OPENSSL_cleanse(data.record.ownKey.data(), data.record.ownKey.size());
    OPENSSL_cleanse(data.record.peerKey.data(), data.record.peerKey.size());
}

// Keeps at most 254 characters in errorText, while the returned failure carries the whole text.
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
    // From here the host owns the descriptor and closes it when destroyed. If enet_host_create
    // failed above, the socket is still owned by data.
    const int fd = data.socket.release();
    h->socket = fd;
    enet_socket_set_option(fd, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(fd, ENET_SOCKOPT_BROADCAST, 1);
    enet_socket_set_option(fd, ENET_SOCKOPT_RCVBUF, kSocketBufferSize);
    enet_socket_set_option(fd, ENET_SOCKOPT_SNDBUF, kSocketBufferSize);
    // If the socket cannot tell its own address, the local address from the rendezvous record is
    // used.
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

// Until the service thread starts, this thread is the sole user of the host, so the service calls
// here run without hostMutex. Each failure before that point destroys the host again.
Result<> ZelvioTransport::connect() {
    const wxString idText = peerIdText(data.record.peerId);
    if (!createHost()) return fail(wxString::Format("(Client Mode) Connection to Zelvio peer %s timed out", idText));
    ENetEvent event;
    // With role 1 the peer opens the link and its ENetPeer arrives with the event; otherwise this
    // side opens it and already holds the pointer. Both wait up to 3000 ms, and a first event
    // other than a connect counts as failure.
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
            // Drops the half-open peer at once, without a disconnect exchange that would need
            // further servicing.
            enet_peer_reset(p);
            destroyHost();
            return fail(wxString::Format("(Server Mode) Connection to Zelvio peer %s timed out", idText));
        }
        peer = p;
    }

    // Must exist before the thread starts, since the thread passes it to each wait.
    wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        serviceThread = std::thread(&ZelvioTransport::enetServiceThreadRoutine, this);
        serviceStarted = true;
    } catch (const std::system_error& e) {
        destroyHost();
        return fail(wxString::Format("Cannot start the Zelvio service thread (%s)", e.what()));
    }
    // The handshake comes last because it reads from the queue that the service thread fills.
    if (secure) return connectZelvioSSL();
    return {};
}

// Each round waits for queue room, handles all events that are due, then sleeps on the socket. It
// holds hostMutex except during the two waits, and on leaving it marks the end of the stream and
// destroys the host, so later sends find no host and report the end.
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
        // A zero timeout keeps ENet from blocking while hostMutex is held. The queue limit is not
        // checked inside this loop, so one burst can carry queuedBytes past it.
        while ((r = enet_host_service(host, &event, 0)) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                pushReceived(event.packet);
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                pushReceived(nullptr);
        }
        if (r < 0) break;
        uint32_t condition = 2 | 4;
        // The limit of 1000 ms brings ENet back at least about once a second on a silent socket,
        // so its resends and pings go on.
        if (socketWaitReleasingHostMutex(host->socket, wakeFd.get(), lock, &condition, 1000) < 0) break;
    }
    pushReceived(nullptr);
    enet_host_destroy(host);
    host = nullptr;
    peer = nullptr;
}

// Takes ownership of the packet; null marks the end of the stream and adds nothing to queuedBytes.
void ZelvioTransport::pushReceived(ENetPacket* packet) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        receiveQueue.push_back(packet);
        if (packet) queuedBytes += packet->dataLength;
    }
    queueNotEmpty.notify_all();
}

// Has no time limit. It relies on close and the ending service thread both queueing a null entry,
// which wakes the reader.
void ZelvioTransport::waitReceived() {
    std::unique_lock<std::mutex> lock(queueMutex);
    queueNotEmpty.wait(lock, [&] { return !receiveQueue.empty(); });
}

// Allows a packet to be read in one or two parts. From a packet of 100 bytes, a read of 4 leaves
// it in reading at offset 4, and the next read must ask for exactly 96. Asking for 95 or 97 then,
// or for 120 at the start, fails with EPROTO and drops the packet.
LinkIo ZelvioTransport::takeReceived(void* buffer, int n) {
    if (n <= 0) return LinkIo::ended();
    if (reading) {
        const size_t left = reading->dataLength - readOffset;
        const bool fits = static_cast<size_t>(n) == left;
        if (fits) std::memcpy(buffer, reading->data + readOffset, left);
        enet_packet_destroy(reading);
        reading = nullptr;
        return fits ? LinkIo::moved(left) : LinkIo::failed(EPROTO);
    }
    ENetPacket* packet;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (receiveQueue.empty()) return LinkIo::failed(EAGAIN);
        packet = receiveQueue.front();
        // The end of the stream stays, so every later read sees it too.
        if (!packet) return LinkIo::ended();
        receiveQueue.pop_front();
        // The whole packet leaves the count even if only its first part is read now, because it is
        // no longer in the queue.
        queuedBytes -= packet->dataLength;
    }
    queueRoom.notify_all();
    const size_t length = packet->dataLength;
    if (static_cast<size_t>(n) > length) {
        enet_packet_destroy(packet);
        return LinkIo::failed(EPROTO);
    }
    std::memcpy(buffer, packet->data, n);
    if (static_cast<size_t>(n) == length) {
        enet_packet_destroy(packet);
    } else {
        reading = packet;
        readOffset = n;
    }
    return LinkIo::moved(static_cast<size_t>(n));
}

LinkIo ZelvioTransport::recv(void* buffer, int n) {
    for (;;) {
        const LinkIo io = takeReceived(buffer, n);
        if (!io.again()) return io;
        waitReceived();
    }
}

// The gathered parts become one packet, so the receiver sees the same boundary as the caller of
// this method. The host and peer are checked under the lock because the service thread clears both
// when it ends.
LinkIo ZelvioTransport::sendPacket(const struct iovec* parts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    std::lock_guard<std::mutex> lock(hostMutex);
    if (!host || !peer) return LinkIo::ended();
    if (total > host->maximumPacketSize) return LinkIo::failed(EMSGSIZE);
    // With no source given, ENet just allocates the space, and the parts are copied straight into
    // it.
    ENetPacket* packet = enet_packet_create(nullptr, total, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) return LinkIo::failed(ENOMEM);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(packet->data + at, parts[i].iov_base, parts[i].iov_len);
        at += parts[i].iov_len;
    }
    if (enet_peer_send(peer, 0, packet) < 0) {
        // ENet takes the packet over only when the send succeeds; after a failure it still belongs
        // to this method.
        enet_packet_destroy(packet);
        return LinkIo::failed(ENOTCONN);
    }
    host->serviceTime = enet_time_get();
    // Sends now instead of leaving the packet until the service thread's next round, which may be
    // asleep in poll.
    enet_host_flush(host);
    return LinkIo::moved(total);
}

LinkIo ZelvioTransport::sendv(const struct iovec* parts, int count, bool) { return sendPacket(parts, count); }

std::optional<sockaddr_storage> ZelvioTransport::peerAddress() { return data.record.peerAddress; }

void ZelvioTransport::close() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Set under queueMutex so that the service thread cannot check the flag, miss the change
        // and then sleep on queueRoom.
        closing = true;
    }
    queueRoom.notify_all();
    if (secure) {
        // The close thread frees the session too, after this; nothing else does.
        TlsSession* s;
        {
            std::lock_guard<std::mutex> lock(sessionMutex);
            // Only the pointer is read under the lock; the session's close runs outside it, so a
            // certificate query is not held up.
            s = session.get();
        }
        if (s) s->close();
    }
    pushReceived(nullptr);
    if (serviceStarted) {
        if (wakeFd) {
            // Ends the poll at once. Without the descriptor the thread notices closing when its
            // 1000 ms wait runs out.
            const uint64_t one = 1;
            (void)!::write(wakeFd.get(), &one, sizeof one);
        }
        serviceThread.join();
        // Lets a second close, such as the destructor's, skip the join.
        serviceStarted = false;
    }
}

// --- TLS over the packets ----------------------------------------------------

long ZelvioTransport::PacketLink::receive(uint8_t* buffer, size_t n) {
    ZelvioTransport& t = transport;
    size_t got = 0;
    while (got < n) {
        if (!t.reading) {
            std::lock_guard<std::mutex> lock(t.queueMutex);
            if (t.receiveQueue.empty()) break;
            ENetPacket* packet = t.receiveQueue.front();
            // The end of the stream stays, so every later read sees it too.
            if (!packet) {
                // Bytes already gathered are returned first; the next call meets the same end mark
                // and returns 0.
                if (got == 0) return 0;
                break;
            }
            t.receiveQueue.pop_front();
            t.queuedBytes -= packet->dataLength;
            t.reading = packet;
            t.readOffset = 0;
            t.queueRoom.notify_all();
        }
        const size_t take = std::min(n - got, t.reading->dataLength - t.readOffset);
        std::memcpy(buffer + got, t.reading->data + t.readOffset, take);
        got += take;
        t.readOffset += take;
        if (t.readOffset == t.reading->dataLength) {
            enet_packet_destroy(t.reading);
            t.reading = nullptr;
        }
    }
    return got > 0 ? static_cast<long>(got) : kWouldBlock;
}

// Reports all n bytes as taken even when the tail of an unfinished record stays in pending. If
// records of 100 and 50 bytes arrive as a first write of 130, 100 go out and 30 wait for the rest.
long ZelvioTransport::PacketLink::transmit(const uint8_t* data, size_t n, bool) {
    // The peer's TLS layer reads a record from one packet, so each record
    // leaves whole and alone, whatever the library wrote in one go.
    pending.insert(pending.end(), data, data + n);
    size_t used = 0;
    while (pending.size() - used >= 5) {
        // A TLS record has a 5-byte header whose last two bytes give the body length, high byte
        // first: 0x01 0x02 means 258, so the record is 263 bytes.
        const size_t record = 5 + (size_t{pending[used + 3]} << 8 | pending[used + 4]);
        if (pending.size() - used < record) break;
        const iovec part{pending.data() + used, record};
        const LinkIo sent = transport.sendPacket(&part, 1);
        if (sent.kind != LinkIo::Kind::Moved) {
            pending.clear();
            return sent.kind == LinkIo::Kind::Ended ? -ENOTCONN : -(sent.err ? sent.err : EPIPE);
        }
        used += record;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    return static_cast<long>(n);
}

TlsLink::Wait ZelvioTransport::PacketLink::wait(bool forReading, int timeoutMs) {
    ZelvioTransport& t = transport;
    std::unique_lock<std::mutex> lock(t.queueMutex);
    // Writing is ready at once, since sendPacket does not wait for room. The half-read packet
    // needs no check, because receive empties reading before it reports that it would block. An
    // end mark counts as ready too.
    auto ready = [&] { return woken || !forReading || !t.receiveQueue.empty(); };
    if (timeoutMs < 0)
        t.queueNotEmpty.wait(lock, ready);
    else if (!t.queueNotEmpty.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return Wait::TimedOut;
    // A wake wins over queued packets.
    return woken ? Wait::Closed : Wait::Ready;
}

void ZelvioTransport::PacketLink::wake() {
    {
        std::lock_guard<std::mutex> lock(transport.queueMutex);
        woken = true;
    }
    transport.queueNotEmpty.notify_all();
}

LinkIo ZelvioTransport::recvSSL(void* buffer, int n) {
    // The receive and send threads are joined before freeSSL runs, so they
    // find the session in place.
    if (!session) return closing ? LinkIo::ended() : LinkIo::failed(EPROTO);
    const int r = session->read(buffer, n);
    // Saved before the calls below can change errno.
    const int err = errno;
    if (r < 0 || session->lastError() < 0) lastSSLError = session->lastError();
    if (r < 0) keepTlsFailure(session->lastFailure());
    return LinkIo::ofCall(r, err);
}

LinkIo ZelvioTransport::sendSSL(const void* buffer, int n) {
    if (!session) return closing ? LinkIo::ended() : LinkIo::failed(EPROTO);
    const int r = session->write(buffer, n);
    const int err = errno;
    if (r < 0 || session->lastError() < 0) lastSSLError = session->lastError();
    if (r < 0) keepTlsFailure(session->lastFailure());
    return LinkIo::ofCall(r, err);
}

Result<> ZelvioTransport::connectZelvioSSL() {
    auto failText = [&](const wxString& text) {
        wxLogMessage("%s", text);
        return fail(text);
    };
    auto made = std::make_unique<TlsSession>(application, TlsPeerName{TlsPeerName::Kind::Rendezvous, Transport::host, port},
                                             &tlsLink);
    made->setKeyPasswordLimit(keyPasswordLimit);
    TlsSession* s = made.get();
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        // Stored before init and handshake so that close, on another thread, can reach the session
        // and end a handshake that is waiting. After a failure it stays here until freeSSL.
        session = std::move(made);
    }
    Result<> ready = s->init();
    if (!ready) {
        s->refuse(-EPROTO);
        return failText(ready.error());
    }
    // No limit of its own: the reliable-UDP link ends when the peer goes,
    // and close() ends the wait.
    ready = s->handshake(-1);
    if (!ready) {
        lastSSLError = s->lastError();
        return failText(ready.error());
    }
    return {};
}

wxString ZelvioTransport::getPeerCertificateInfo() {
    // Held for the whole query, so freeSSL cannot take the session away halfway.
    std::lock_guard<std::mutex> lock(sessionMutex);
    return session ? session->peerCertificateInfo() : wxString();
}

void ZelvioTransport::freeSSL() {
    // Declared before the lock, so it is destroyed after it: the session is torn down with
    // sessionMutex already released.
    std::unique_ptr<TlsSession> released;
    std::lock_guard<std::mutex> lock(sessionMutex);
    released = std::move(session);
}
