#include "TCPTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <wx/log.h>
#include <wx/utils.h>

#include "LocaleText.h"

namespace {

bool looksLikeHardwareAddress(const wxString& host) {
    if (host.length() != 17) return false;
    for (size_t i : {2, 5, 8, 11, 14})
        if (host[i] != ':') return false;
    return true;
}

bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits until fd is writable or the time is up; an interrupted wait goes on
// with what is left of the time. >0 writable, 0 time-out, <0 error.
int waitWritable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

TCPTransport::TCPTransport(OwnedFd sock, Application* app, const wxString& h, int p, bool s)
    : Transport(app, h, p, s), recvFlags(MSG_WAITALL) {
    adoptSocket(std::move(sock));
    // The toolkit asks the system for its version by running a program; the
    // answer cannot change while the client runs, so it is asked once.
    static const bool waitAllBroken = [] {
        int major = 0, minor = 0;
        wxGetOsVersion(&major, &minor);
        return major == 5 && minor == 1;
    }();
    if (waitAllBroken) recvFlags = 0;
    if (secure && ownedSocket) setupPassedInSecureSocket();
}

// The descriptor is closed only with the transport, when no thread can be
// inside a call on it any more: closing it earlier could hand its number to
// another file while a reader is still about to use it. The TLS state goes
// first (members in reverse order), as it still names the socket.
TCPTransport::~TCPTransport() = default;

void TCPTransport::adoptSocket(OwnedFd fd) {
    registration.reset();
    ownedSocket = std::move(fd);
    registration = linksockets::Registration(ownedSocket.get());
    socket = ownedSocket.get();
}

Result<> TCPTransport::connect() {
    return secure ? connectSSL() : connectNormal();
}

OwnedFd TCPTransport::connectAddress(const addrinfo* ai) {
    OwnedFd socketFd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    const int fd = socketFd.get();
    if (!socketFd) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE)
            wxLogMessage("Out of file descriptors when creating socket in TCP transport, error %d", err);
        else if (err == ENOBUFS || err == ENOMEM)
            wxLogMessage("No memory is available when creating stock in TCP transport, error %d", err);
        return {};
    }
    const int one = 1;
    bool ok = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 && setBlocking(fd, false);
    if (ok && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        ok = errno == EINPROGRESS && waitWritable(fd, connectTimeout) > 0;
        if (ok) {
            int pending = 0;
            socklen_t len = sizeof pending;
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0;
        }
    }
    if (ok) ok = setBlocking(fd, true);
    if (!ok) return {};
    return socketFd;
}

Result<> TCPTransport::connectNormal() {
    const wxString portText = wxString::Format("%d", port);
    auto resolveError = [&](const wxString& reason) {
        return Failure(wxString::Format("Error '%s' getaddrinfo failed for %s:%s", reason, host, portText));
    };
    if (looksLikeHardwareAddress(host)) {
        wxLogMessage("Looking up server by MAC not yet supported on this platform");
        return resolveError("MAC error");
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The resolver takes the host name in the locale's encoding.
    const std::string hostBytes = localeBytes(host);
    const int rc = getaddrinfo(hostBytes.c_str(), localeBytes(portText).c_str(), &hints, &found);
    if (rc != 0) return resolveError(wxString(gai_strerror(rc)));

    OwnedFd fd;
    for (const addrinfo* ai = found; ai && !fd && !closing; ai = ai->ai_next) fd = connectAddress(ai);
    freeaddrinfo(found);
    if (!fd) return Failure(wxString::Format("Could not connect to %s:%d", host, port));
    adoptSocket(std::move(fd));
    return {};
}

void TCPTransport::close() {
    closing = true;
    if (secure) sendCloseNotify();
    const int fd = socket.load();
    // Shutting down makes a blocked read or write return at once; the
    // descriptor itself stays reserved until the destructor.
    if (fd != -1 && !shutDown.exchange(true)) ::shutdown(fd, SHUT_RDWR);
}

LinkIo TCPTransport::recv(void* buffer, int n) {
    for (int retry = 0;; ++retry) {
        const ssize_t r = ::recv(socket.load(), buffer, static_cast<size_t>(n), recvFlags);
        if (r >= 0 || errno != ENOBUFS || retry == 15) return LinkIo::ofCall(r, errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(333));
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
    }
}

LinkIo TCPTransport::sendv(const iovec* parts, int count, bool more) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = static_cast<size_t>(count);
    const ssize_t r = ::sendmsg(socket.load(), &m, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    return LinkIo::ofCall(r, errno);
}

std::optional<sockaddr_storage> TCPTransport::peerAddress() {
    TransportOwner* o = getOwner();
    if (!o || !isLinkUp(o->state.load())) return std::nullopt;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket.load(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return address;
}
