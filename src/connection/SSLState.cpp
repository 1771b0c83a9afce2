/*
 * Opens TCP sockets with a bounded connect and runs a TLS session over them. An outgoing link
 * prepares the session, resolves and connects, gives the descriptor to the socket link and then
 * shakes hands; a socket passed in skips the connect. The session moves bytes through receive and
 * transmit, which return at once, and sleeps in wait. Closing may come from another thread, so the
 * descriptor and the wake flag are atomic and an eventfd ends sleeping polls, the one in the
 * connect included.
 */
#include "SSLState.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(); -1 waits without limit.
int remainingMs(bool limited, Clock::time_point deadline) {
    // A deadline already past gives 0, so poll looks once and returns instead of taking a negative
    // number as "no limit". With 7000 ms allowed and 2500 gone, about 4500 are left.
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sends small writes at once instead of holding them for the peer's acknowledgement. The result is
// ignored: the link works without the option, only slower.
void setNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool setNonBlocking(int fd, bool on) {
    // Reads the flags first and changes just the one bit, so other status flags of the descriptor
    // survive.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

enum class ConnectWait { Connected, Failed, TimedOut, Woken, PollError };

// Waits for a non-blocking connect to finish. An interrupted wait goes on with
// the time that is left, so the limit holds.
ConnectWait waitConnected(int fd, uint32_t timeoutMs, int wakeFd, int* error) {
    // Here 0 means no limit, whereas SocketTlsLink::wait uses a negative number for that.
    const bool limited = timeoutMs != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int r = poll(fds, wakeFd >= 0 ? 2 : 1, remainingMs(limited, deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *error = errno;
            return ConnectWait::PollError;
        }
        if (r == 0) return ConnectWait::TimedOut;
        // Tested before the socket, so a wake wins even when the connect finished in the same
        // poll.
        if (wakeFd >= 0 && fds[1].revents) return ConnectWait::Woken;
        socklen_t len = sizeof *error;
        // Writable only says that the connect is over; SO_ERROR tells how it ended, 0 meaning
        // connected.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &len) != 0) *error = errno;
        return *error != 0 ? ConnectWait::Failed : ConnectWait::Connected;
    }
}

}  // namespace

Result<OwnedFd, TlsError> netConnectWithTimeout(const char* host, const char* port, uint32_t timeoutMs, int wakeFd) {
    // Holds for the whole process: a write to a connection the peer has closed then fails with
    // EPIPE instead of killing the client.
    std::signal(SIGPIPE, SIG_IGN);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int resolved = getaddrinfo(host, port, &hints, &list);
    if (resolved != 0 || list == nullptr) {
        if (list) freeaddrinfo(list);
        const int code = resolved != 0 ? resolved : EAI_NONAME;
        // Resolver codes are negative on some C libraries and positive on others; they leave here
        // negative, like the negated errno values below.
        return Failure(TlsError{code < 0 ? code : -code, wxString(gai_strerror(code))});
    }

    TlsError last{-ECONNREFUSED, wxString(std::strerror(ECONNREFUSED))};
    // Every address gets its chance, as on a plain link: a dual-stack server
    // whose first address does not answer is still reached by the next one.
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        OwnedFd attempt(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int fd = attempt.get();
        if (!attempt || !setNonBlocking(fd, true)) {
            last = {-errno, wxString(std::strerror(errno))};
            continue;
        }
        setNoDelay(fd);
        int error = 0;
        ConnectWait outcome = ConnectWait::Connected;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            outcome = errno == EINPROGRESS ? waitConnected(fd, timeoutMs, wakeFd, &error) : ConnectWait::Failed;
        }
        // The socket goes back to blocking mode once connected; receive and transmit ask for
        // MSG_DONTWAIT on each call, so they do not depend on the mode.
        if (outcome == ConnectWait::Connected && setNonBlocking(fd, false)) {
            freeaddrinfo(list);
            return attempt;
        }
        if (outcome == ConnectWait::TimedOut) error = ETIMEDOUT;
        if (outcome == ConnectWait::Woken) error = ECANCELED;
        // Still 0 when the connect succeeded but the switch back to blocking mode failed; errno
        // then holds the reason.
        if (error == 0) error = errno;
        last = {-error, wxString(std::strerror(error))};
        // A refusal or time-out costs only this address, so the limit applies per address: two
        // silent ones at 7000 ms take about 14 seconds. A wake or a failing poll concerns the
        // whole attempt and ends it.
        if (outcome == ConnectWait::PollError || outcome == ConnectWait::Woken) break;
    }
    freeaddrinfo(list);
    return Failure(last);
}

// --- the socket under the session ---------------------------------------------

SocketTlsLink::SocketTlsLink() { wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

long SocketTlsLink::receive(uint8_t* buffer, size_t n) {
    // The session reads ahead: `n` is the room left in its buffer, so one call
    // takes everything that has arrived, up to several records.
    const ssize_t r = ::recv(socket.load(), buffer, n, MSG_DONTWAIT);
    // An interrupted call counts as "nothing yet", which sends the session back to wait. A return
    // of 0 is passed on as it is and means the peer ended its side.
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : -errno;
    return static_cast<long>(r);
}

long SocketTlsLink::transmit(const uint8_t* data, size_t n, bool more) {
    // May take fewer than `n` bytes; the count returned is what the caller advances by. MSG_MORE
    // lets the kernel hold a partial segment back until a send without it follows.
    const ssize_t r = ::send(socket.load(), data, n, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (r >= 0) return static_cast<long>(r);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : -errno;
}

// A negative time-out waits without limit, and 0 looks once. Closed is final: neither the flag nor
// the eventfd is ever reset here, so once woken, each later wait returns it too.
TlsLink::Wait SocketTlsLink::wait(bool forReading, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd fds[2] = {{socket.load(), static_cast<short>(forReading ? POLLIN : POLLOUT), 0}, {wakeFd.get(), POLLIN, 0}};
    for (;;) {
        if (woken) return Wait::Closed;
        const int r = poll(fds, 2, remainingMs(limited, deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Wait::TimedOut;
        if (r < 0 || fds[1].revents) return Wait::Closed;
        // Errors and hang-ups count as ready: the next call reports them.
        return Wait::Ready;
    }
}

void SocketTlsLink::wake() {
    woken = true;
    if (wakeFd) {
        const uint64_t one = 1;
        // The result can be ignored: a full counter refuses the write, but is then readable
        // already and wakes the pollers just the same.
        [[maybe_unused]] ssize_t r = ::write(wakeFd.get(), &one, sizeof one);
    }
}

// --- the session over it ------------------------------------------------------------

SSLState::SSLState(Application* app, const wxString& h, int p) : host(h.Clone()), port(p) {
    session = std::make_unique<TlsSession>(app, TlsPeerName{TlsPeerName::Kind::Outgoing, host, port}, &link);
}

SSLState::~SSLState() = default;

Result<> SSLState::connect() {
    // Comes before any network traffic, so unusable certificate settings are reported without
    // contacting the server.
    Result<> prepared = session->init();
    if (!prepared) return prepared;
    const wxString portText = wxString::Format("%d", port);
    auto connected = netConnectWithTimeout(host.utf8_str(), portText.utf8_str(), kConnectTimeoutMs,
                                           link.wakeDescriptor());
    if (!connected) {
        const TlsError& e = connected.error();
        // The code is negative and is printed as a positive hex number behind a written minus:
        // -110 becomes -0x006e.
        const wxString text = wxString::Format("Error -0x%04x calling ssl net connect to %s:%d, %s",
                                               static_cast<unsigned>(-e.code), host, port, e.text);
        session->refuse(e.code, text);
        return Failure(text);
    }
    ownSocket = std::move(*connected);
    // The descriptor is published before isClosing is asked, while close() closes the session
    // before it reads the descriptor. Whichever thread comes second shuts the socket down;
    // swapping either pair could leave a handshake waiting on a closed link.
    link.setSocket(ownSocket.get());
    // A close that came while the connect was under way finds the socket now.
    if (session->isClosing()) ::shutdown(ownSocket.get(), SHUT_RDWR);
    return session->handshake(handshakeWaitMs);
}

// Only ownership moves. The link keeps using the same descriptor number, which is why the caller
// must not close it while the session lives.
OwnedFd SSLState::takeSocket() { return std::move(ownSocket); }

bool SSLState::setupPassedInSocket(int socketFd) {
    link.setSocket(socketFd);
    setNoDelay(socketFd);
    // Set before init, so that the session already knows the kind of peer when it prepares itself.
    // `ownSocket` stays empty on this path.
    session->setPeerKind(TlsPeerName::Kind::Reverse);
    Result<> ready = session->init();
    if (!ready)
        session->refuse(-EPROTO, ready.error());
    else
        ready = session->handshake(kReadTimeoutMs);
    if (!ready) {
        wxLogMessage("%s", ready.error());
        return false;
    }
    return true;
}

void SSLState::close() {
    // The session goes first because its closing notification still needs a working socket. The
    // socket is then shut down, not closed: threads inside read or write return, and the
    // descriptor number cannot be reused under them.
    session->close();
    const int fd = link.getSocket();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}
