/*
 * Accepts TCP connections on one listening socket and reports the usable ones through serverFound
 * as transports. The worker thread opens the socket, then loops in serveSockets, coming round
 * about once a second even when idle, to notice a stop and to join ended handshake threads. A
 * plain connection is reported from the worker itself, a secure one from a separate thread that
 * runs the TLS handshake. A Variant supplies the settings and log texts, so both kinds of listener
 * run the same code. On the way out the worker joins the handshake threads before the listening
 * socket closes.
 */
#include "ReverseLookupService.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <wx/log.h>

#include "Application.h"
#include "TCPTransport.h"

// The texts with a percent sign are format strings filled where they are logged: acceptFailed
// takes an int, noDelayFailed an int and a string, listening two strings, resolveFailed and
// peerUnreadable one string. kTLS must keep the same placeholders, since the same calls use either
// table.
const ReverseLookupService::Variant ReverseLookupService::kPlain = {
    lookupnames::kReverse,
    "Reverse Lookup",
    &settings::ReverseLookup,
    &settings::ReverseLookupPort,
    false,
    "Error '%s' trying to getaddrinfo for reverse socket server",
    "Failed to initialize the ReverseLookupService due to an error",
    "ReverseLookupService listening on port %s %s",
    "Error selecting server socket, error",
    "Error %d for reverse socket accept",
    "Error '%s' getting bound port info",
    "Error %d setting TCP_NODELAY for client, %s",
    "ReverseLookupService stopped",
};

const ReverseLookupService::Variant ReverseLookupService::kTLS = {
    lookupnames::kSSLReverse,
    "SSL Reverse Lookup",
    &settings::SSLReverseLookup,
    &settings::SSLReverseLookupPort,
    true,
    "Error '%s' trying to getaddrinfo for SSL reverse socket server",
    "Failed to initialize the SSLReverseLookupService due to an error",
    "SSLReverseLookupService listening on port %s %s",
    "Error selecting SSL server socket, error",
    "Error %d for SSL reverse socket accept",
    "Error '%s' getting SSL bound port info",
    "Error %d setting TCP_NODELAY for SSL client, %s",
    "SSLReverseLookupService stopped",
};

namespace {

// Accept failures that concern one connection or a passing shortage; the
// listener goes on after them.
bool isTransientAcceptError(int err) {
    switch (err) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    // Linux accept also reports network errors already pending on the new connection, so these
    // codes speak of that peer and not of the listening socket.
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// These codes are also in the transient list and must stay there: serveSockets leaves its loop for
// a code that is not transient before it asks about a shortage.
bool isResourceShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

ReverseLookupService::ReverseLookupService(Application* app, LookupOptions lookupOptions)
    : ReverseLookupService(app, lookupOptions, kPlain) {}

// The variant is kept as a reference, so it has to outlive the service; kPlain and kTLS are static
// and do.
ReverseLookupService::ReverseLookupService(Application* app, LookupOptions lookupOptions, const Variant& v)
    : ThreadedLookupService(app, v.name, v.description), variant(v), options(lookupOptions) {}

// The worker is joined here and not left to the base destructor, because it uses the handshake
// list and mutex of this class, which are gone by the time the base destructor runs.
ReverseLookupService::~ReverseLookupService() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stopWorker();
}

bool ReverseLookupService::switchedOn() const {
    return settings::read(application, *variant.switchSetting);
}

void ReverseLookupService::start() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state != kStopped) return;
    // The state records the request, not the outcome: if the socket cannot be opened the worker
    // ends, yet the service counts as started until stop is called.
    state = kStarted;
    startWorker([this] { lookupThreadRoutine(); });
}

void ReverseLookupService::stop() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state != kStarted) return;
    stopWorker();
    // Set after the join, so isStarted stays true while the worker and its handshakes wind down.
    state = kStopped;
}

wxString ReverseLookupService::peerHostName(const wxString& numericHost) {
    wxString host = numericHost.Upper();
    if (host.StartsWith("::FFFF:")) host.Replace("::FFFF:", "");
    return host;
}

void ReverseLookupService::lookupThreadRoutine() {
    // This local owns the listening socket; serveSockets only borrows the number, and the socket
    // closes when this routine returns.
    const OwnedFd listening = setupTCPServer();
    if (!listening) return;
    serveSockets(listening.get());
}

OwnedFd ReverseLookupService::setupTCPServer() {
    const int port = settings::read(application, *variant.portSetting);
    const std::string service = port == 0 ? std::string() : std::to_string(port);

    addrinfo hints{};
    // AI_PASSIVE with no host name yields the wildcard address, AI_ADDRCONFIG leaves out address
    // families this machine has no address for, and AI_NUMERICSERV keeps the port from being
    // looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(nullptr, service.empty() ? nullptr : service.c_str(), &hints, &found);
    if (resolved != 0) {
        wxLogMessage(variant.resolveFailed, gai_strerror(resolved));
        return {};
    }

    addrinfo* chosen = found;
    // Only the starting point of the walk below moves: it begins at the first IPv6 result, or at
    // the head of the list when there is none.
    if (options.preferIPv6) {
        for (addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_family == AF_INET6) {
                chosen = a;
                break;
            }
    }

    OwnedFd listening;
    bool dualStack = false;
    char portText[32] = {};
    for (addrinfo* a = chosen; a && !listening; a = a->ai_next) {
        OwnedFd attempt(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!attempt) continue;
        const int fd = attempt.get();
        const int zero = 0, one = 1;
        // V6ONLY has to be cleared before bind. With it off, one IPv6 socket also takes IPv4
        // peers, which then show up with the "::FFFF:" prefix that peerHostName removes.
        bool ok = a->ai_family == AF_INET || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0;
        // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
        ok = ok && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
        ok = ok && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 10) == 0;
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        // The port is read back from the bound socket, so the log names the one really in use.
        ok = ok && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
             getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, portText, sizeof portText,
                         NI_NUMERICHOST | NI_NUMERICSERV) == 0;
        // The failed attempt closes its socket as it leaves scope, and the next address is tried.
        if (!ok) continue;
        listening = std::move(attempt);
        dualStack = a->ai_family == AF_INET6;
    }
    // Freed only after the walk, since chosen and the loop pointer point into this list.
    freeaddrinfo(found);
    if (!listening) {
        wxLogError("%s", variant.noListeningSocket);
        return {};
    }
    // Readiness is waited for with poll; a connection that goes away between
    // the wait and the accept must not block the listener.
    const int fd = listening.get();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    wxLogMessage(variant.listening, portText, dualStack ? "(IPv6 dual-stack)" : "");
    return listening;
}

void ReverseLookupService::serveSockets(int listenFd) {
    while (!stopRequested) {
        reapHandshakes(false);
        pollfd wait{listenFd, POLLIN, 0};
        // The one-second limit is what bounds the answer to a stop: nothing else wakes this wait
        // when no peer connects.
        const int ready = ::poll(&wait, 1, 1000);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            wxLogError("%s", variant.waitFailed);
            break;
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts
        // out blocking.
        OwnedFd accepted(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
        const int fd = accepted.get();
        if (!accepted) {
            // Saved before logging, which may overwrite errno.
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
            wxLogError(variant.acceptFailed, err);
            if (!isTransientAcceptError(err)) break;
            // Out of descriptors or memory: the connection stays queued and the
            // socket readable, so give the shortage a moment instead of spinning.
            if (isResourceShortage(err)) {
                // poll ignores a negative descriptor, so this is a plain sleep of 100 ms.
                pollfd none{-1, 0, 0};
                ::poll(&none, 1, 100);
            }
            continue;
        }

        char host[1025] = {};
        char port[32] = {};
        const int named = getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, host, sizeof host, port,
                                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
        if (named != 0) {
            wxLogMessage(variant.peerUnreadable, gai_strerror(named));
            continue;
        }
        // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to
        // be acknowledged.
        const int one = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            const int err = errno;
            wxLogMessage(variant.noDelayFailed, err, strerror(err));
            continue;
        }
        takeConnection(std::move(accepted), peerHostName(wxString::FromUTF8(host)), std::atoi(port));
    }
    // The handshake threads use this object, so they must be joined before the worker ends and the
    // owner may destroy it.
    reapHandshakes(true);
    ::shutdown(listenFd, SHUT_RDWR);
    wxLogMessage("%s", variant.stopped);
}

// Takes ownership of the socket: it goes on to a transport or a handshake thread, or closes on
// return when the peer is turned away.
void ReverseLookupService::takeConnection(OwnedFd socket, const wxString& host, int port) {
    if (!variant.secure) {
        serverFound(std::make_unique<TCPTransport>(std::move(socket), application, host, port, false), host,
                    FoundText::NamesTheLinksOrigin);
        return;
    }
    // Ended handshakes count until reapHandshakes erases them, which the worker does at the top of
    // each round. With 16 entries in the list, the next peer is refused.
    if (handshakes.size() >= kMaxPendingHandshakes) {
        wxLogWarning("Too many SSL handshakes under way, connection from %s turned away", host);
        return;
    }
    handshakes.emplace_back();
    // The thread keeps this pointer. A std::list leaves its elements in place when others are
    // added or erased; a vector would not.
    Handshake* handshake = &handshakes.back();
    // Read before the move below, which leaves socket empty.
    handshake->fd = socket.get();
    handshake->thread =
        std::thread(&ReverseLookupService::handshakeThreadRoutine, this, handshake, std::move(socket), host, port);
}

void ReverseLookupService::handshakeThreadRoutine(Handshake* handshake, OwnedFd socket, wxString host, int port) {
    // The transport runs the handshake in its constructor and owns the socket
    // from then on.
    auto transport = std::make_unique<TCPTransport>(std::move(socket), application, host, port, true);
    {
        // Marked once the constructor is through, so reapHandshakes no longer shuts down a
        // descriptor that the transport now manages.
        std::lock_guard<std::mutex> lock(handshakeMutex);
        handshake->done = true;
    }
    // After a stop the transport is dropped here, which keeps a handshake cut short by the
    // shutdown from being reported as a server.
    if (stopRequested) return;
    serverFound(std::move(transport), host, FoundText::NamesTheLinksOrigin);
}

void ReverseLookupService::reapHandshakes(bool all) {
    if (all) {
        std::lock_guard<std::mutex> lock(handshakeMutex);
        // Wakes the handshake's waits: it fails at once. A finished handshake's
        // socket belongs to its transport and is left alone.
        for (Handshake& h : handshakes)
            if (!h.done) ::shutdown(h.fd, SHUT_RDWR);
    }
    for (auto it = handshakes.begin(); it != handshakes.end();) {
        bool done;
        {
            // The lock covers just the look at the flag. Holding it across the join would
            // deadlock, because the thread needs it to set done.
            std::lock_guard<std::mutex> lock(handshakeMutex);
            done = it->done;
        }
        if (!done && !all) {
            ++it;
            continue;
        }
        // May still wait a little for a finished handshake, as its thread calls serverFound after
        // setting done.
        it->thread.join();
        it = handshakes.erase(it);
    }
}
