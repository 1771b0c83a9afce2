/*
 * Runs a server for tests on a real TCP or TLS socket. One thread accepts clients, and each
 * session has a thread that reads frames, logs them when recording is on and passes them to a
 * handler set by the test or to built-in replies. Options, devices, lists, sessions and the log
 * share one recursive mutex, and a condition variable wakes the waiting methods when they change.
 * Sends normally happen without that mutex, since a slow client can block them. A test can hold
 * back device records and answers, release them later, or inject broken frames and closes. The
 * order of use is start, the traffic, then stop, which the destructor also calls.
 */
#include "SimulatedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lz4.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "TlsPeers.h"

namespace sim {

namespace {

// Message types this server speaks (numbers of the protocol).
enum : uint8_t {
    // The numbers go on the wire, so a change here breaks clients. Most answers are the request
    // number plus one; see answerTypeOf for pairs that are not.
    kClientHello = 0, kServerHello = 1, kUnbindAck = 7, kClientReady = 9, kPing = 10, kPong = 11,
    kCtrlTransfer = 13, kCtrlTransferAck = 14, kDeviceInfo = 16, kBulkIntTransfer = 18, kBulkIntTransferAck = 19,
    kUseDevice = 25, kClearHalt = 26, kClearHaltAck = 27, kUnlink = 30, kUnlinkAck = 31, kStopUsingDevice = 35,
    kIsoTransfer = 36, kIsoTransferAck = 37, kBindAck = 39, kPortPower = 48, kPortPowerAck = 49,
    kRenameServer = 40, kServerConfigChanged = 41, kSetDeviceNickname = 42,
    kInternalCtrlTransfer = 59, kInternalCtrlTransferAck = 60, kIgnoreDevice = 61, kAddReverseClient = 62,
    kRemoveReverseClient = 63, kListReverseClients = 64, kListReverseClientsAck = 65,
    kListIgnoredDevices = 78, kListIgnoredDevicesAck = 79, kRemoveIgnoredDevice = 80,
    kDevicePassword = 66, kDevicePasswordAck = 67, kPackedIsoTransferAck = 76, kPackedIsoTransfer = 77,
    kGetDeviceBoundTime = 81, kDeviceBoundTime = 82, kGetDeviceLastAccess = 85, kDeviceLastAccess = 86,
};

// BindAck results of a protected device, and of a busy device that queues.
constexpr int32_t kPasswordRequired = -7;
constexpr int32_t kPasswordWrong = -8;
constexpr int32_t kBindQueued = -6;
// DeviceLastAccess when the server has seen no access.
constexpr int32_t kNoAccessKnown = INT32_MIN;

// The descriptor area in a successful BindAck has this size however few bytes are used, so the
// name behind it has a fixed offset.
constexpr uint32_t kDescriptorBytes = 65553;

// A list as the server sends it: its entries joined by ",", zero-terminated.
SimMessage listAnswer(uint8_t type, const std::vector<std::string>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    // One byte more than the text holds the terminating zero: entries "a" and "b" give "a,b" and a
    // payload of 4, and an empty list gives a payload of 1.
    SimMessage m = SimMessage::make(type, uint32_t(text.size() + 1));
    m.putText(33, text.size() + 1, text);
    return m;
}

// The type of a request's answer: the request's type plus one, but for a
// few older pairs.
uint8_t answerTypeOf(uint8_t request) {
    // Adding one would be wrong for these two: kUseDevice, 25, would give 26, which is kClearHalt,
    // and kStopUsingDevice, 35, would give 36, which is kIsoTransfer.
    switch (request) {
        case kUseDevice: return kBindAck;
        case kStopUsingDevice: return kUnbindAck;
        default: return uint8_t(request + 1);
    }
}

// While a message answered late as Late::Answer is acted on, on this thread:
// its session, the type of the answer that waits, and where it waits.
struct AnswerCapture {
    const SimSession* session = nullptr;
    uint8_t type = 0;
    // Null means that nothing is being captured; sendReply tests this before it looks at the other
    // two fields.
    std::vector<SimMessage>* into = nullptr;
};
// Being per thread, it catches what handle causes on its own thread, while another thread that
// sends the same type to the same session is not diverted.
thread_local AnswerCapture capturing;

void addOnce(std::vector<std::string>& list, const std::string& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// Takes out every equal entry and keeps the order of the rest; an entry that is not there leaves
// the list as it was.
void removeFrom(std::vector<std::string>& list, const std::string& entry) {
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

std::vector<uint8_t> defaultDescriptors(const SimulatedServer::Device& d) {
    // The first part is 18 bytes and the second 9 + 9 + 7 + 7 = 32, which is the total length
    // written in the configuration descriptor; change both together. answerCtrlTransfer splits the
    // two at byte 18. Ids are little-endian: 0x1234 becomes 0x34, 0x12.
    std::vector<uint8_t> out = {
        // device descriptor
        18, 1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(d.idVendor), uint8_t(d.idVendor >> 8), uint8_t(d.idProduct),
        uint8_t(d.idProduct >> 8), 0x00, 0x01, 1, 2, 3, 1,
        // configuration: one interface with a bulk IN and a bulk OUT endpoint
        9, 2, 32, 0, 1, 1, 0, 0x80, 50,
        9, 4, 0, 0, 2, d.interfaceClass, d.interfaceSubClass, d.interfaceProtocol, 0,
        7, 5, 0x81, 2, 0x00, 0x02, 0,
        7, 5, 0x02, 2, 0x00, 0x02, 0};
    return out;
}

// Descriptors given by the test replace the default set as a whole. They need the same layout,
// device descriptor first, because answerCtrlTransfer cuts at byte 18.
std::vector<uint8_t> descriptorsOf(const SimulatedServer::Device& d) {
    return d.descriptors.empty() ? defaultDescriptors(d) : d.descriptors;
}

}  // namespace

// ---------------------------------------------------------------------------
// SimSession

SimSession::SimSession(SimulatedServer& srv, size_t index, int socket, const Uuid& uuid)
    : server(srv), sessionIndex(index), fd(socket), sessionUuid(uuid) {}

// SSL_free accepts null, so a plain session needs no test here. The socket is closed by serve, not
// by this destructor.
SimSession::~SimSession() { SSL_free(ssl); }

// Runs on the session's thread before its first read. ssl is set only after the handshake has
// succeeded, so until then writeAll does not take the TLS path.
bool SimSession::acceptTls(ssl_ctx_st* context) {
    // A client that never finishes its handshake does not hold the session for ever.
    timeval limit{10, 0};
    // The limits apply to single blocking reads and writes of the handshake, 10 seconds for each.
    // They stop mattering once the socket is non-blocking.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* session = SSL_new(context);
    // The OpenSSL error queue belongs to the thread, so it is emptied on failure; old entries
    // would mislead a later SSL_get_error. SSL_free also covers the case where SSL_new returned
    // null.
    if (!session || SSL_set_fd(session, fd) != 1 || SSL_accept(session) != 1) {
        ERR_clear_error();
        SSL_free(session);
        return false;
    }
    // From here on the reader and the writers wait in poll, not in the session.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> l(tlsMutex);
    ssl = session;
    return true;
}

// Waits without a time limit; a shutdown of the socket from requestClose ends the wait. A hang-up
// or socket error also counts as ready, so the next TLS call meets it and reports it.
bool SimSession::waitSocket(short events) const {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Repeats one TLS operation until it makes progress or fails. The lock covers a single call and
// not the wait, so a reader with nothing to read does not keep writers out. Returns the byte
// count, 0 when the peer has ended the stream, or -1.
template <class Call>
int SimSession::callTls(Call&& call) {
    for (;;) {
        int r, kind;
        {
            std::lock_guard<std::mutex> l(tlsMutex);
            r = call(ssl);
            // SSL_get_error has to follow its call on the same thread with no other use of the
            // session in between, so it stays under the lock.
            kind = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
            if (r <= 0) ERR_clear_error();
        }
        if (r > 0) return r;
        // Either direction can be asked for by either operation, since TLS may have to read in
        // order to write; the wait therefore follows the answer and not the kind of call.
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            if (!waitSocket(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return -1;
            continue;
        }
        return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
}

ssize_t SimSession::readTls(uint8_t* out, size_t n) {
    return callTls([&](SSL* session) { return SSL_read(session, out, int(std::min<size_t>(n, INT_MAX))); });
}

// The server's mutex guards identity because the ClientHello reply writes it on the session's
// thread while other threads may ask for it.
std::string SimSession::clientIdentity() const {
    std::lock_guard<std::recursive_mutex> l(server.mutex);
    return identity;
}

// writeMutex is held for the whole buffer, so frames sent by several threads do not mix on the
// wire. After serve has closed the socket fd is -1, and the write fails without touching a
// descriptor number that may be in use again.
bool SimSession::writeAll(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> l(writeMutex);
    if (fd < 0) return false;
    if (ssl) {
        for (size_t done = 0; done < n;) {
            // With partial writes on, a call may take just one record: 40000 bytes can go as
            // 16384, 16384 and 7232. Between the calls the TLS lock is free, so the reader gets
            // its turn.
            const int r = callTls(
                [&](SSL* session) { return SSL_write(session, data + done, int(std::min<size_t>(n - done, INT_MAX))); });
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    }
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process.
        const ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Encodes before writeAll takes the lock. True means that the bytes were handed to the socket, not
// that the client has read them.
bool SimSession::send(const SimMessage& m, bool compress) {
    const std::vector<uint8_t> frame = encodeFrame(m, compress);
    return writeAll(frame.data(), frame.size());
}

// Skips the encoder, which is what lets injectFault send frames that encodeFrame would not build.
bool SimSession::sendRaw(const std::vector<uint8_t>& bytes) { return writeAll(bytes.data(), bytes.size()); }

void SimSession::requestClose(bool abrupt) {
    // serve closes the socket under this same mutex, so fd cannot be closed and reused between the
    // test and the shutdown. It also means that a close waits for a frame being written.
    std::lock_guard<std::mutex> l(writeMutex);
    if (fd < 0) return;
    if (abrupt) {
        // Closing with a zero linger time resets the connection.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        // Tells serve to skip its full shutdown, which would send an orderly end of stream before
        // the reset. For the same reason just the read side is shut here, which is enough to wake
        // the reader.
        abortOnClose = true;
        ::shutdown(fd, SHUT_RD);
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
    // The session's thread wakes from its read and closes the socket.
}

// ---------------------------------------------------------------------------
// SimulatedServer

SimulatedServer::Device SimulatedServer::Device::make(uint32_t address, uint16_t vid, uint16_t pid) {
    Device d;
    d.address = address;
    d.idVendor = vid;
    d.idProduct = pid;
    return d;
}

SimulatedServer::SimulatedServer() = default;

// recording reads opts and not the moved-from parameter, so opts has to be declared before
// recording in the class.
SimulatedServer::SimulatedServer(Options options) : opts(std::move(options)), recording(opts.recordMessages) {}

// stop joins the threads first, as they use the context for handshakes. SSL_CTX_free accepts null,
// the case of a server without TLS.
SimulatedServer::~SimulatedServer() {
    stop();
    SSL_CTX_free(tlsContext);
}

// Returns false when the TLS files, the address or the port cannot be used, and then no thread has
// been started. The accept thread starts last, when listenPort is known, because acceptLoop puts
// the port into the session uuids.
bool SimulatedServer::start() {
    const std::string address = options().bindAddress;
    if (options().tls && !tlsContext) {
        const testtls::Pki& pki = testtls::Pki::get();
        tlsContext = SSL_CTX_new(TLS_server_method());
        if (!tlsContext || SSL_CTX_use_certificate_chain_file(tlsContext, pki.serverCert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tlsContext, pki.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            ERR_clear_error();
            SSL_CTX_free(tlsContext);
            tlsContext = nullptr;
            return false;
        }
        // A frame of the largest transfer is a few records: taken in one read.
        SSL_CTX_set_read_ahead(tlsContext, 1);
        SSL_CTX_set_default_read_buffer_len(tlsContext, 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD));
        // Partial writes let writeAll advance record by record. The moving-buffer mode lets a
        // repeated SSL_write pass a different pointer, as long as the bytes are the same.
        SSL_CTX_set_mode(tlsContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A client that drops the connection without a TLS close notice then counts as a normal
        // end: callTls returns 0 instead of -1.
        SSL_CTX_set_options(tlsContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    // A colon appears in numeric IPv6 addresses and not in IPv4 ones. inet_pton takes numeric
    // addresses only, so a host name makes start return false.
    const bool ipv6 = address.find(':') != std::string::npos;
    sockaddr_storage a{};
    socklen_t len;
    bool parsed;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        parsed = inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1;
        a6->sin6_port = htons(options().bindPort);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        parsed = inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1;
        a4->sin_port = htons(options().bindPort);
        len = sizeof(sockaddr_in);
    }
    if (!parsed) return false;
    listenFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return false;
    const int one = 1;
    // Lets a new server bind a port whose earlier connections are still in TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listenFd, 16) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    // Read back from the socket because a bindPort of 0 makes the system choose a free port.
    listenPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    acceptor = std::thread(&SimulatedServer::acceptLoop, this);
    return true;
}

void SimulatedServer::stop() {
    // The first call does the work; a later one returns at once, even if the first is still
    // running. The flag is set before the shutdown, so acceptLoop takes the failed accept for the
    // end. Do not call this on a session's thread, as from a handler: it would join itself.
    if (stopping.exchange(true)) return;
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);  // wakes accept
    // Joined before the socket is closed, so accept4 cannot run on a reused descriptor, and before
    // the sessions are copied, so none is added after the copy.
    if (acceptor.joinable()) acceptor.join();
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    std::vector<std::shared_ptr<SimSession>> all;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        all = sessions;
    }
    // The mutex is free from here on, because every session thread needs it to finish in serve;
    // joining with it held would deadlock. All are told to close before the first join, so they
    // wind down side by side.
    for (auto& s : all) s->requestClose(false);
    for (auto& s : all)
        if (s->reader.joinable()) s->reader.join();
}

void SimulatedServer::acceptLoop() {
    while (!stopping) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping) return;
            // Both errors leave the listening socket usable, so the loop goes on; other errors end
            // it.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const int one = 1;
        // Sends small frames at once instead of letting them wait to be joined with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::recursive_mutex> l(mutex);
        // The index is the session's place in the vector, and handle looks sessions up by it.
        // Entries stay after a session closes, so an index keeps its meaning. Port and index go
        // into the uuid low byte first: port 8080 gives 0x90, 0x1F.
        const size_t index = sessions.size();
        // Every session gets its own uuid, as a real server gives each
        // connection its own.
        Uuid uuid{'S', 'I', 'M', 0, uint8_t(listenPort), uint8_t(listenPort >> 8), uint8_t(index),
                  uint8_t(index >> 8), 0xA5, 0x5A, 0, 0, 0, 0, 0, 1};
        std::shared_ptr<SimSession> s(new SimSession(*this, index, fd, uuid));
        sessions.push_back(s);
        // Started with the mutex held, so the new thread cannot get through handle before this
        // entry is complete.
        s->reader = std::thread(&SimulatedServer::serve, this, s);
        notifyAll();
    }
}

// The life of one session on its own thread: handshake, messages until the reader has none, close,
// then release of its devices. The shared pointer keeps the session alive until the thread ends.
void SimulatedServer::serve(std::shared_ptr<SimSession> s) {
    // A failed handshake ends the session as a closed link does.
    const bool secure = tlsContext != nullptr;
    const bool handshaken = !secure || s->acceptTls(tlsContext);
    FrameReader reader = secure ? FrameReader([&s](uint8_t* p, size_t n) { return s->readTls(p, n); })
                                : FrameReader(s->fd);
    while (handshaken) {
        auto m = reader.next();
        if (!m) break;
        if (recording) {
            std::lock_guard<std::recursive_mutex> l(mutex);
            // Logged before it is handled, so a test that has seen the answer also finds the
            // request in the log.
            log.push_back({s->index(), *m});
            notifyAll();
        }
        // releaseAnswers can act for this session from another thread; this lock lets one message
        // at a time be acted on.
        std::lock_guard<std::mutex> one(s->handling);
        handle(*s, *m);
    }
    {
        // Under the write lock no sender is in the middle of a frame, and later ones see -1 and
        // give up.
        std::lock_guard<std::mutex> l(s->writeMutex);
        if (!s->abortOnClose) ::shutdown(s->fd, SHUT_RDWR);
        ::close(s->fd);
        s->fd = -1;
    }
    std::vector<Device> freed;
    {
        // The error is on record before anyone waiting can see the session closed.
        std::lock_guard<std::recursive_mutex> l(mutex);
        if (!reader.error().empty()) errors.push_back("session " + std::to_string(s->index()) + ": " + reader.error());
        s->open = false;
        if (opts.releaseDevicesOfClosedSession)
            for (auto& [address, d] : deviceMap)
                if ((d.state & 2) && d.boundUuid == s->uuid()) {
                    // State 1 is a free device and 3 a held one, as the bind and unbind replies
                    // set it; bit 2 marks the hold. Comparing the uuid leaves devices of other
                    // sessions alone.
                    d.state = 1;
                    d.boundUuid = {};
                    freed.push_back(d);
                }
        notifyAll();
    }
    // Sent after the mutex is released, since a send can block. The closed session is skipped
    // because open is already false.
    for (const Device& d : freed) broadcastDevice(d);
}

// Callers change the state under the mutex first, so a thread in waitFor cannot miss the change.
void SimulatedServer::notifyAll() { changed.notify_all(); }

SimulatedServer::Options SimulatedServer::options() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return opts;
}

// recording repeats one option so that serve can test it for each message without the mutex.
// Address, port and TLS are read by start, so changing them on a running server has no effect.
void SimulatedServer::setOptions(const Options& o) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    opts = o;
    recording = o.recordMessages;
}

// A device with the same address is replaced, and ready clients get its new record either way.
void SimulatedServer::addDevice(const Device& d) {
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        deviceMap[d.address] = d;
    }
    broadcastDevice(d);
}

void SimulatedServer::removeDevice(uint32_t address) {
    Device gone;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        auto it = deviceMap.find(address);
        if (it == deviceMap.end()) return;
        gone = it->second;
        deviceMap.erase(it);
    }
    // State 0 in the last record is what tells clients that the device is gone. An unknown address
    // has returned above and sends nothing.
    gone.state = 0;
    broadcastDevice(gone);
}

std::optional<SimulatedServer::Device> SimulatedServer::device(uint32_t address) const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    auto it = deviceMap.find(address);
    if (it == deviceMap.end()) return std::nullopt;
    // This is a copy: a caller that changes it has to write it back to deviceMap, as defaultReply
    // does.
    return it->second;
}

void SimulatedServer::setReverseClients(std::vector<std::string> clients) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    reverseClientList = std::move(clients);
}

std::vector<std::string> SimulatedServer::reverseClients() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return reverseClientList;
}

void SimulatedServer::setIgnoredDevices(std::vector<std::string> entries) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    ignoredDeviceList = std::move(entries);
}

std::vector<std::string> SimulatedServer::ignoredDevices() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return ignoredDeviceList;
}

std::vector<SimulatedServer::Device> SimulatedServer::devices() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    std::vector<Device> out;
    for (const auto& [address, d] : deviceMap) out.push_back(d);
    return out;
}

// While records are held the message is built at once and queued, so each one shows the device as
// it was at that change, even if it changes again before the release.
void SimulatedServer::broadcastDevice(const Device& d) {
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        if (holdingRecords) {
            waitingRecords.push_back(deviceInfo(d));
            notifyAll();
            return;
        }
    }
    sendToReady(deviceInfo(d));
}

void SimulatedServer::holdRecords() {
    std::lock_guard<std::recursive_mutex> l(mutex);
    holdingRecords = true;
}

size_t SimulatedServer::heldRecords() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return waitingRecords.size();
}

size_t SimulatedServer::releaseRecords() {
    std::vector<SimMessage> batch;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        holdingRecords = false;
        // The swap empties the queue under the mutex, and the sends, which may block, happen after
        // it. The result counts records and not deliveries: a record counts even when no session
        // is ready.
        batch.swap(waitingRecords);
    }
    for (const SimMessage& m : batch) sendToReady(m);
    return batch.size();
}

// Works on a copy of the session list so that a slow client does not hold the mutex. It goes
// through sendReply, so silent sessions get nothing.
void SimulatedServer::sendToReady(const SimMessage& m) {
    std::vector<std::shared_ptr<SimSession>> all;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        all = sessions;
    }
    for (auto& s : all)
        if (s->isOpen() && s->isReady()) sendReply(*s, m);
}

// Offsets count from the start of the message, whose header is 33 bytes, so 33 is the first
// payload byte. infoLength is the payload size and decides how much of the tail exists.
SimMessage SimulatedServer::deviceInfo(const Device& d) const {
    SimMessage m = SimMessage::make(kDeviceInfo, d.infoLength);
    m.put16(33, d.idVendor);
    m.put16(35, d.idProduct);
    m.putText(37, 63, d.vendor);
    m.putText(101, 63, d.product);
    m.put32(165, d.address);
    m.put8(169, d.state);
    m.putBytes(170, {d.boundUuid.begin(), d.boundUuid.end()});
    m.putBytes(186, {d.boundIPv4.begin(), d.boundIPv4.end()});
    m.putText(190, 63, d.nickname);
    m.put8(254, d.numConfigurations);
    m.put8(255, d.numInterfaces);
    m.put8(256, d.interfaceClass);
    m.put8(257, d.interfaceSubClass);
    m.put8(258, d.interfaceProtocol);
    // The optional tail: each field only where the record is long enough to
    // hold all of it.
    auto tail = [&](size_t offset, size_t width, auto write) {
        // An infoLength of 290 makes a message of 323 bytes: the client id, ending at 259 + 64 =
        // 323, is written, and the next field, which needs 339, is left out.
        if (offset + width <= m.bytes.size()) write();
    };
    tail(259, 64, [&] { m.putText(259, 63, d.clientId); });
    tail(323, 16, [&] { m.putBytes(323, {d.boundIPv6.begin(), d.boundIPv6.end()}); });
    tail(339, 128, [&] { m.putText(339, 127, d.serial); });
    tail(467, 64, [&] { m.putText(467, 63, d.boundHostname); });
    tail(531, 1, [&] { m.put8(531, d.hideClientInfo ? 1 : 0); });
    tail(532, 40, [&] {
        m.put8(532, d.hubPort);
        m.put32(533, d.hubAddress);
        m.putBytes(537, {d.hubContainerId.begin(), d.hubContainerId.end()});
        m.put8(553, d.hubContainerIdPrefix);
        m.putBytes(554, {d.containerId.begin(), d.containerId.end()});
        m.put8(570, d.containerIdPrefix);
        m.put8(571, d.numPorts);
    });
    tail(572, 32, [&] { m.putText(572, 31, d.boundTime); });
    return m;
}

SimMessage SimulatedServer::serverHello(const SimSession& s) const {
    Options o = options();
    SimMessage m = SimMessage::make(kServerHello, o.helloLength);
    m.put8(33, o.protocolVersion);
    m.putText(34, 127, o.name);
    m.putText(162, 36, o.serial);
    // The same uuid goes into a device's boundUuid when this session binds it, so a client can
    // recognise its own devices in the records.
    m.putBytes(201, {s.uuid().begin(), s.uuid().end()});
    m.put8(217, o.major);
    m.put8(218, o.minor);
    m.put8(219, o.revision);
    m.put8(220, o.remoteAdmin);
    m.putText(221, 255, o.hostname);
    m.putText(477, 255, o.interfaceName);
    m.put8(756, o.supportsUAS ? 1 : 0);
    return m;
}

SimMessage SimulatedServer::serverConfigChanged() const {
    Options o = options();
    SimMessage m = SimMessage::make(kServerConfigChanged, 192);
    // Name and serial sit one byte earlier than in the hello, because there is no version byte in
    // front of them.
    m.putText(33, 127, o.name);
    m.putText(161, 36, o.serial);
    return m;
}

// The payload holds the result, the speed, the fixed descriptor area and the name with its zero.
// For a name of 5 characters that is 4 + 1 + 65553 + 5 + 1 = 65564 bytes, with the name at offset
// 65591.
SimMessage SimulatedServer::bindAck(const Device& d) const {
    const std::string name = d.product;
    SimMessage m = SimMessage::make(kBindAck, 4 + 1 + kDescriptorBytes + uint32_t(name.size()) + 1, d.address);
    m.put32(33, 1);
    m.put8(37, d.speed);
    std::vector<uint8_t> descriptors = descriptorsOf(d);
    // This cuts descriptors that are too long and does not pad short ones; the area's size comes
    // from the message length above.
    descriptors.resize(std::min<size_t>(descriptors.size(), kDescriptorBytes));
    m.putBytes(38, descriptors);
    m.putText(38 + kDescriptorBytes, name.size(), name);
    return m;
}

size_t SimulatedServer::sessionCount() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return sessions.size();
}

std::shared_ptr<SimSession> SimulatedServer::session(size_t index) const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return index < sessions.size() ? sessions[index] : nullptr;
}

bool SimulatedServer::waitForSessions(size_t count, std::chrono::milliseconds limit) {
    // The test runs with the mutex held, so it may read sessions directly. Closed sessions still
    // count.
    return waitFor([&] { return sessions.size() >= count; }, limit);
}

bool SimulatedServer::waitForSessionClosed(size_t index, std::chrono::milliseconds limit) {
    // A session that has not been accepted yet does not count as closed; the wait goes on until it
    // has come and gone.
    return waitFor([&] { return index < sessions.size() && !sessions[index]->isOpen(); }, limit);
}

bool SimulatedServer::send(size_t index, const SimMessage& m, bool compress) {
    auto s = session(index);
    // Goes straight to the session, so a silent one still gets it, and compression follows the
    // argument instead of the compressReplies option.
    return s && s->send(m, compress);
}

void SimulatedServer::sendToAll(const SimMessage& m, bool compress) {
    std::vector<std::shared_ptr<SimSession>> all;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        all = sessions;
    }
    for (auto& s : all) s->send(m, compress);
}

// The handler takes the place of the default reply altogether, so it has to send any answer
// itself. It runs on the session's thread, or on the thread that calls releaseAnswers.
void SimulatedServer::onMessage(uint8_t type, Handler handler) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    handlers[type] = std::move(handler);
}

void SimulatedServer::clearHandler(uint8_t type) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    handlers.erase(type);
}

std::vector<SimulatedServer::Received> SimulatedServer::received() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return log;
}

std::vector<SimMessage> SimulatedServer::receivedOfType(uint8_t type) const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    std::vector<SimMessage> out;
    for (const Received& r : log)
        if (r.message.type() == type) out.push_back(r.message);
    return out;
}

size_t SimulatedServer::countReceived(uint8_t type) const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    size_t n = 0;
    for (const Received& r : log) n += r.message.type() == type;
    return n;
}

std::vector<std::string> SimulatedServer::codecErrors() const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return errors;
}

// The predicate runs with the mutex held; since that is recursive, it may call methods such as
// countReceived. Do not call this with the mutex already held: waiting gives up one level of the
// lock, so no other thread could make the change.
bool SimulatedServer::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::recursive_mutex> l(mutex);
    return changed.wait_for(l, limit, pred);
}

std::optional<SimMessage> SimulatedServer::waitForMessage(uint8_t type, std::chrono::milliseconds limit, size_t skip) {
    std::optional<SimMessage> found;
    waitFor(
        [&] {
            // Counted afresh at each wake because the whole log is searched again. With skip 1 the
            // second message of the type is returned, whichever sessions they came from. Needs
            // recording to be on.
            size_t seen = 0;
            for (const Received& r : log) {
                if (r.message.type() != type) continue;
                if (seen++ == skip) {
                    found = r.message;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

bool SimulatedServer::sendReply(SimSession& s, const SimMessage& m) {
    if (s.isSilent()) return false;
    // Just the awaited answer to the asking session is diverted. Records caused by the same
    // request have another type or go to other sessions, so they are sent.
    if (capturing.into && capturing.session == &s && m.type() == capturing.type) {
        capturing.into->push_back(m);
        return true;
    }
    return s.send(m, options().compressReplies);
}

// Takes one of three ways: answer now, keep the request for later (Late::Decision), or act now and
// keep the answer (Late::Answer). The caller holds the session's handling lock.
void SimulatedServer::handle(SimSession& s, const SimMessage& m) {
    std::shared_ptr<SimSession> asking;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        auto it = late.find(m.type());
        if (it == late.end()) {
            // Answered at once, below.
        } else if (it->second.how == Late::Decision) {
            // The shared pointer from sessions keeps the session alive while its request waits,
            // even after it has closed.
            it->second.waiting.push_back({sessions.at(s.index()), m});
            notifyAll();
            return;
        } else {
            asking = sessions.at(s.index());
        }
    }
    if (!asking) {
        answer(s, m);
        return;
    }
    // Acted on now; its answer to the asking session waits, while whatever
    // else it sends (a device's new record to every session) goes out.
    std::vector<SimMessage> answers;
    capturing = {&s, answerTypeOf(m.type()), &answers};
    answer(s, m);
    capturing = {};
    bool stillLate = false;
    {
        std::lock_guard<std::recursive_mutex> l(mutex);
        // Looked up again because the mutex was free during answer, and releaseAnswers may have
        // erased the entry meanwhile.
        auto it = late.find(m.type());
        stillLate = it != late.end();
        if (stillLate) {
            for (SimMessage& a : answers) it->second.waiting.push_back({asking, std::move(a)});
            notifyAll();
        }
    }
    // Let go while it was acted on: the answers go now, after the ones that waited.
    if (!stillLate)
        for (const SimMessage& a : answers) sendReply(s, a);
}

void SimulatedServer::answer(SimSession& s, const SimMessage& m) {
    Handler h;
    {
        // The handler is copied and called without the mutex, so it can block, send, or replace
        // itself while it runs.
        std::lock_guard<std::recursive_mutex> l(mutex);
        auto it = handlers.find(m.type());
        if (it != handlers.end()) h = it->second;
    }
    if (h)
        h(s, m);
    else
        defaultReply(s, m);
}

void SimulatedServer::holdAnswers(uint8_t type, Late how) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    // The queue holds requests under Late::Decision and finished answers under Late::Answer, and
    // releaseAnswers reads all of it by the current value. Entries already waiting are kept.
    late[type].how = how;
}

size_t SimulatedServer::heldAnswers(uint8_t type) const {
    std::lock_guard<std::recursive_mutex> l(mutex);
    auto it = late.find(type);
    return it == late.end() ? 0 : it->second.waiting.size();
}

// Acts on the calling thread and takes each session's handling lock, which is not recursive. A
// handler must therefore not release answers that wait for its own session.
size_t SimulatedServer::releaseAnswers(uint8_t type) {
    size_t released = 0;
    Late how = Late::Decision;
    for (;;) {
        // What comes meanwhile waits behind these, and goes in the next
        // round: the type answers at once again only once nothing waits.
        std::vector<Held> batch;
        {
            std::lock_guard<std::recursive_mutex> l(mutex);
            auto it = late.find(type);
            if (it == late.end()) break;
            if (it->second.waiting.empty()) {
                late.erase(it);
                notifyAll();
                break;
            }
            how = it->second.how;
            batch.swap(it->second.waiting);
        }
        for (Held& held : batch) {
            // Counted before the test, so the result includes entries of sessions that have closed
            // since.
            ++released;
            if (!held.session->isOpen()) continue;
            std::lock_guard<std::mutex> one(held.session->handling);
            // Calls answer and not handle: the type is still in late, so handle would put the
            // request back in the queue.
            if (how == Late::Decision)
                answer(*held.session, held.message);
            else
                sendReply(*held.session, held.message);
        }
    }
    return released;
}

void SimulatedServer::defaultReply(SimSession& s, const SimMessage& m) {
    // One copy for the whole reply, so a setOptions from another thread cannot change it halfway.
    const Options o = options();
    switch (m.type()) {
        case kClientHello: {
            {
                std::lock_guard<std::recursive_mutex> l(mutex);
                s.identity = m.text(33, 64);
            }
            if (o.answerHello) sendReply(s, serverHello(s));
            break;
        }
        case kClientReady:
            // Set before the records are sent, so a device change during the loop is not missed;
            // the client may get that device twice instead.
            s.ready = true;
            if (o.sendDevicesWhenReady)
                for (const Device& d : devices()) sendReply(s, deviceInfo(d));
            break;
        case kPing:
            if (o.answerPings) sendReply(s, SimMessage::make(kPong));
            break;
        // The checks run in this order: password, unknown device, queueing, the configured result.
        // Only a success marks the device as held and tells the other clients.
        case kUseDevice: {
            std::optional<Device> d = device(m.address());
            if (d && !d->passwordDigest.empty()) {
                std::optional<std::string> given;
                {
                    std::lock_guard<std::recursive_mutex> l(mutex);
                    auto it = s.givenPasswords.find(d->address);
                    if (it != s.givenPasswords.end()) given = it->second;
                    // A wrong password is forgotten once it has been used: this attempt answers
                    // -8, and the next one without a new password answers -7. given is a copy and
                    // so outlives the erase.
                    if (given && *given != d->passwordDigest) s.givenPasswords.erase(it);
                }
                if (!given || *given != d->passwordDigest) {
                    SimMessage refusal = SimMessage::make(kBindAck, 4, m.address());
                    refusal.put32(33, uint32_t(given ? kPasswordWrong : kPasswordRequired));
                    sendReply(s, refusal);
                    break;
                }
            }
            // A session that asks again for a device it holds itself is not queued; the uuid
            // comparison excludes it.
            const bool queued = d && d->queuesWhileHeld && (d->state & 2) && d->boundUuid != s.uuid();
            if (!d || d->bindResult != 1 || queued) {
                SimMessage refusal = SimMessage::make(kBindAck, 4, m.address());
                // Queueing goes before the configured result: a held device that queues answers -6
                // even when its bindResult is 1.
                refusal.put32(33, uint32_t(!d ? -1 : queued ? kBindQueued : d->bindResult));
                sendReply(s, refusal);
                break;
            }
            SimMessage ack = bindAck(*d);
            // A non-zero bindAckLength overrides the payload size, so a test can send an answer of
            // unusual length.
            if (d->bindAckLength) ack.resizePayload(d->bindAckLength);
            // Sent before the broadcast, so the client learns that its bind succeeded before it
            // sees the record with state 3.
            sendReply(s, ack);
            d->state = 3;
            d->boundUuid = s.uuid();
            // As a real server does: the record names the client that holds it.
            d->clientId = s.clientIdentity();
            {
                std::lock_guard<std::recursive_mutex> l(mutex);
                deviceMap[d->address] = *d;
            }
            broadcastDevice(*d);
            break;
        }
        case kStopUsingDevice: {
            std::optional<Device> d = device(m.address());
            SimMessage ack = SimMessage::make(kUnbindAck, 4, m.address());
            // A negative unbindResult is a refusal, and the device then stays held.
            ack.put32(33, uint32_t(d ? d->unbindResult : -1));
            sendReply(s, ack);
            // As servers do, a device that was free already is not reported again.
            if (d && d->unbindResult >= 0 && (d->state & 2)) {
                d->state = 1;
                d->boundUuid = {};
                d->clientId.clear();
                {
                    std::lock_guard<std::recursive_mutex> l(mutex);
                    deviceMap[d->address] = *d;
                }
                broadcastDevice(*d);
            }
            break;
        }
        case kCtrlTransfer:
            answerCtrlTransfer(s, m);
            break;
        case kBulkIntTransfer:
            answerBulkTransfer(s, m);
            break;
        case kIsoTransfer:
        case kPackedIsoTransfer:
            answerIsoTransfer(s, m);
            break;
        case kDevicePassword: {
            {
                std::lock_guard<std::recursive_mutex> l(mutex);
                // Kept per session and device address without being checked; the next kUseDevice
                // compares it. The acknowledgement carries no verdict.
                s.givenPasswords[m.address()] = m.text(33, 32);
            }
            sendReply(s, SimMessage::make(kDevicePasswordAck, 0, m.address()));
            break;
        }
        case kPortPower: {
            std::optional<Device> d = device(m.address());
            SimMessage ack = SimMessage::make(kPortPowerAck, 4, m.address());
            ack.put32(33, uint32_t(d ? d->portPowerResult : -1));
            sendReply(s, ack);
            break;
        }
        case kInternalCtrlTransfer: {
            // Done by the server itself on a hub: the context comes back with the result.
            SimMessage ack = SimMessage::make(kInternalCtrlTransferAck, 4, m.address());
            ack.setContext(m.context());
            ack.put32(33, uint32_t(o.internalCtrlResult));
            sendReply(s, ack);
            break;
        }
        case kRenameServer: {
            Options renamed = options();
            renamed.name = m.text(33);
            // Goes through setOptions so that the new name also appears in later hellos and not
            // just in the message below.
            setOptions(renamed);
            // As a real server does: every client hears of its new name.
            sendToReady(serverConfigChanged());
            break;
        }
        case kSetDeviceNickname: {
            // The address is taken from the payload here and not with address() as for binding. An
            // unknown device is ignored without an answer.
            std::optional<Device> d = device(m.u32(37));
            if (!d) break;
            d->nickname = m.text(41, 64);
            {
                std::lock_guard<std::recursive_mutex> l(mutex);
                deviceMap[d->address] = *d;
            }
            broadcastDevice(*d);
            break;
        }
        case kAddReverseClient:
        case kRemoveReverseClient: {
            // Neither request is answered; a client sees the effect by asking for the list. A
            // repeated add changes nothing.
            std::lock_guard<std::recursive_mutex> l(mutex);
            if (m.type() == kAddReverseClient)
                addOnce(reverseClientList, m.text(33));
            else
                removeFrom(reverseClientList, m.text(33));
            break;
        }
        case kListReverseClients:
            sendReply(s, listAnswer(kListReverseClientsAck, reverseClients()));
            break;
        case kIgnoreDevice: {
            char ids[16];
            // Both ids are padded to four hex digits: 0x12 and 0xabcd give "0012/abcd". If byte 37
            // is 1 the text at 38 is added, as in "0012/abcd/X1". kRemoveIgnoredDevice has to send
            // exactly the same string to match.
            std::snprintf(ids, sizeof ids, "%04x/%04x", m.u16(33), m.u16(35));
            std::string entry = ids;
            if (m.u8(37) == 1) entry += "/" + m.text(38, 127);
            std::lock_guard<std::recursive_mutex> l(mutex);
            addOnce(ignoredDeviceList, entry);
            break;
        }
        case kListIgnoredDevices:
            sendReply(s, listAnswer(kListIgnoredDevicesAck, ignoredDevices()));
            break;
        case kRemoveIgnoredDevice: {
            std::lock_guard<std::recursive_mutex> l(mutex);
            removeFrom(ignoredDeviceList, m.text(33));
            break;
        }
        case kGetDeviceBoundTime: {
            std::optional<Device> d = device(m.address());
            SimMessage answer = SimMessage::make(kDeviceBoundTime, 8, m.address());
            // An unknown device gives 0 here, while the last-access reply below has a special
            // value for it, kNoAccessKnown.
            answer.put64(33, uint64_t(d ? d->boundSeconds : 0));
            sendReply(s, answer);
            break;
        }
        case kGetDeviceLastAccess: {
            std::optional<Device> d = device(m.address());
            SimMessage answer = SimMessage::make(kDeviceLastAccess, 4, m.address());
            answer.put32(33, uint32_t(d ? d->lastAccessSeconds : kNoAccessKnown));
            sendReply(s, answer);
            break;
        }
        case kClearHalt:
        case kUnlink: {
            SimMessage ack = SimMessage::make(m.type() == kClearHalt ? kClearHaltAck : kUnlinkAck, 4, m.address());
            // The request id is what lets a client match the acknowledgement to one of several
            // open requests.
            ack.setRequestId(m.requestId());
            sendReply(s, ack);
            break;
        }
        // Other types get no answer, though they are still in the log when recording is on.
        default:
            break;
    }
}

void SimulatedServer::answerCtrlTransfer(SimSession& s, const SimMessage& m) {
    const std::vector<uint8_t> setup = m.slice(41, 8);
    std::vector<uint8_t> data;
    // Bit 0x80 of the first setup byte marks a transfer towards the host. Otherwise data stays
    // empty and the answer reports 0 bytes.
    if (setup.size() == 8 && (setup[0] & 0x80)) {
        const uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
        const uint8_t descriptorType = setup[3];
        std::optional<Device> d = device(m.address());
        // Request 6 is the USB GET_DESCRIPTOR, with the descriptor type in the high byte of
        // wValue, which is setup[3]. Type 1 is the device and type 2 the configuration.
        if (d && setup[1] == 6 && descriptorType == 1) {
            data = descriptorsOf(*d);
            data.resize(18);
        } else if (d && setup[1] == 6 && descriptorType == 2) {
            data = descriptorsOf(*d);
            // Leaves what follows the device descriptor: 32 of the 50 default bytes. The minimum
            // guards against custom descriptors shorter than 18 bytes.
            data.erase(data.begin(), data.begin() + std::min<size_t>(18, data.size()));
        } else {
            data.assign(wLength, 0);
        }
        // A host often asks for 9 bytes first to learn the total length, and then for all of it;
        // the first request gets 9 of the 32 bytes.
        if (data.size() > wLength) data.resize(wLength);
    }
    SimMessage ack = SimMessage::make(kCtrlTransferAck, 16 + uint32_t(data.size()), m.address());
    ack.setRequestId(m.requestId());
    ack.setContext(m.context());
    ack.putBytes(33, setup);
    ack.put32(41, 0);
    ack.put32(45, uint32_t(data.size()));
    ack.putBytes(49, data);
    sendReply(s, ack);
}

void SimulatedServer::answerBulkTransfer(SimSession& s, const SimMessage& m) {
    const uint32_t endpoint = m.u32(33);
    const uint32_t length = m.u32(42);
    SimMessage ack;
    if (endpoint & 0x80) {
        std::vector<uint8_t> data;
        {
            std::lock_guard<std::recursive_mutex> l(mutex);
            // Bytes written to a device are kept by its address, not by endpoint or session, so an
            // IN transfer on any endpoint of the device returns them in the order they were sent.
            std::vector<uint8_t>& pending = echoData[m.address()];
            // What is not asked for stays for the next read: with 100 bytes pending and a length
            // of 64, the first read returns 64 and the second 36.
            const size_t n = std::min<size_t>(pending.size(), length);
            data.assign(pending.begin(), pending.begin() + long(n));
            pending.erase(pending.begin(), pending.begin() + long(n));
        }
        // Nothing echoed: a deterministic pattern of the asked length (capped).
        if (data.empty())
            for (uint32_t i = 0; i < std::min<uint32_t>(length, 1u << 20); ++i)
                data.push_back(uint8_t(m.requestId() + i));
        ack = SimMessage::make(kBulkIntTransferAck, 4 + uint32_t(data.size()), m.address());
        ack.put32(33, uint32_t(data.size()));
        ack.putBytes(37, data);
    } else {
        // Data starts at offset 46, after 13 payload bytes: a payload of 20 carries 7 bytes. A
        // payload shorter than 13 counts as 0 instead of wrapping to a huge number.
        const uint32_t sent = m.payloadLength() >= 13 ? m.payloadLength() - 13 : 0;
        {
            std::lock_guard<std::recursive_mutex> l(mutex);
            const std::vector<uint8_t> out = m.slice(46, sent);
            std::vector<uint8_t>& pending = echoData[m.address()];
            pending.insert(pending.end(), out.begin(), out.end());
        }
        ack = SimMessage::make(kBulkIntTransferAck, 4, m.address());
        ack.put32(33, sent);
    }
    ack.setRequestId(m.requestId());
    sendReply(s, ack);
}

void SimulatedServer::answerIsoTransfer(SimSession& s, const SimMessage& m) {
    const bool packed = m.type() == kPackedIsoTransfer;
    const bool in = (m.u32(33) & 0x80) != 0;
    const uint32_t count = m.u32(46);
    const uint8_t answerType = packed ? kPackedIsoTransferAck : kIsoTransferAck;
    // The table of 12-byte packet entries starts after 17 payload bytes: a payload of 41 has room
    // for (41 - 17) / 12 = 2. Dividing instead of multiplying count cannot overflow, and the first
    // test keeps the subtraction from wrapping. It also bounds the vectors allocated below.
    if (m.payloadLength() < 17 || count > (m.payloadLength() - 17) / 12) {
        SimMessage ack = SimMessage::make(answerType, 12, m.address());
        ack.setRequestId(m.requestId());
        ack.put32(33, uint32_t(-22));
        sendReply(s, ack);
        return;
    }
    std::vector<uint32_t> lengths(count), actual(count);
    uint64_t total = 0, totalActual = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The cap keeps a huge length in the request from making a huge answer, since these
        // lengths set its size.
        lengths[i] = std::min<uint32_t>(m.u32(50 + 12 * size_t(i)), 3072);
        // IN packets come back one byte short every other packet, so that a
        // packed answer really differs from an unpacked one.
        actual[i] = in && lengths[i] > 0 ? lengths[i] - (i % 2) : lengths[i];
        total += lengths[i];
        totalActual += actual[i];
    }
    // Two IN packets of 100 bytes come back as 100 and 99: the packed answer carries 199 data
    // bytes, the unpacked one 200. An OUT answer carries the packet table alone.
    const uint64_t data = in ? (packed ? totalActual : total) : 0;
    SimMessage ack = SimMessage::make(answerType, uint32_t(12 + 12 * uint64_t(count) + data), m.address());
    ack.setRequestId(m.requestId());
    ack.put32(33, uint32_t(totalActual));
    ack.put32(37, 0);
    ack.put32(41, 0);
    // Data begins right behind the packet table. at advances by the bytes really returned and slot
    // by the bytes asked for; with three packets of 100, the third starts 199 bytes in when packed
    // and 200 when not.
    size_t at = 45 + 12 * size_t(count);
    size_t slot = at;
    for (uint32_t i = 0; i < count; ++i) {
        ack.put32(45 + 12 * size_t(i), lengths[i]);
        ack.put32(49 + 12 * size_t(i), actual[i]);
        ack.put32(53 + 12 * size_t(i), 0);
        if (!in) continue;
        // The value depends on packet and position, so a client that mixes up packets sees wrong
        // bytes: packet 2 starts with 32, 33, 34.
        for (uint32_t b = 0; b < actual[i]; ++b) ack.put8((packed ? at : slot) + b, uint8_t(i * 16 + b));
        at += actual[i];
        slot += lengths[i];
    }
    sendReply(s, ack);
}

// Frames go out through sendRaw, so a silent session still gets them. An index without a session
// does nothing.
void SimulatedServer::injectFault(size_t index, Fault fault) {
    auto s = session(index);
    if (!s) return;
    switch (fault) {
        case Fault::OversizePrefix:
            // The first prefix number is the compressed size, with 0 for an uncompressed frame,
            // and the second is the full size. No body follows, so the client has to reject the
            // frame from its prefix.
            s->sendRaw(encodePrefix(0, kFrameCap + 1));
            break;
        case Fault::OversizeCompressedSize:
            s->sendRaw(encodePrefix(kFrameCap + 1, 100));
            break;
        case Fault::LyingHeaderLength: {
            SimMessage m = SimMessage::make(kDeviceInfo, 50);
            // The header claims a payload of 500 while the frame carries 50; the prefix is
            // correct, as 33 + 50 = 83.
            m.put32(29, 500);
            std::vector<uint8_t> raw = encodePrefix(0, 83);
            raw.insert(raw.end(), m.bytes.begin(), m.bytes.end());
            s->sendRaw(raw);
            break;
        }
        case Fault::UndersizeFrame: {
            // 10 bytes cannot hold the 33-byte header. The 10 announced bytes do follow the
            // prefix, so the client is not left waiting for them.
            std::vector<uint8_t> raw = encodePrefix(0, 10);
            raw.resize(18, 0);
            s->sendRaw(raw);
            break;
        }
        case Fault::TruncatedPayload: {
            SimMessage m = SimMessage::make(kDeviceInfo, 167);
            std::vector<uint8_t> raw = encodePrefix(0, 200);
            // 100 of the 200 announced bytes are sent, and the close that follows ends the stream
            // in the middle of the frame.
            raw.insert(raw.end(), m.bytes.begin(), m.bytes.begin() + 100);
            s->sendRaw(raw);
            s->requestClose(false);
            break;
        }
        case Fault::MalformedLz4: {
            std::vector<uint8_t> raw = encodePrefix(16, 500);
            raw.push_back(0xF0);
            // In LZ4 the token 0xF0 begins a literal run whose length goes on for as long as bytes
            // of 0xFF follow. All 15 remaining bytes are 0xFF, so the length does not end within
            // the block.
            raw.insert(raw.end(), 15, 0xFF);
            s->sendRaw(raw);
            break;
        }
        case Fault::ShortLz4Block: {
            // The header says 4096 bytes and so does the prefix, but the block
            // holds only the header.
            const SimMessage m = SimMessage::make(kPong, 4096 - kHeaderSize);
            std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(int(kHeaderSize))));
            // Compresses just the first kHeaderSize bytes of the message, so the block is valid
            // LZ4 but unpacks to less than the announced 4096.
            const int c = LZ4_compress_default(reinterpret_cast<const char*>(m.bytes.data()),
                                               reinterpret_cast<char*>(block.data()), int(kHeaderSize),
                                               int(block.size()));
            std::vector<uint8_t> raw = encodePrefix(uint32_t(c), 4096);
            raw.insert(raw.end(), block.begin(), block.begin() + c);
            s->sendRaw(raw);
            break;
        }
        case Fault::GarbageAfterFrame: {
            // The pong is complete and valid; a client goes wrong only when it reads the bytes
            // after it as the next prefix.
            std::vector<uint8_t> raw = encodeFrame(SimMessage::make(kPong), false);
            for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}) raw.push_back(b);
            s->sendRaw(raw);
            break;
        }
        case Fault::Silent:
            // Replies and device records stop, while messages are still read, logged and acted on,
            // and the connection stays open.
            s->setSilent(true);
            break;
        case Fault::GracefulClose:
            s->requestClose(false);
            break;
        case Fault::AbruptClose:
            s->requestClose(true);
            break;
    }
}

}  // namespace sim
