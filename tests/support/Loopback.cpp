/*
 * Gives network tests loopback TCP sockets in chosen states: listening, stalled, refusing and
 * already connected. Listeners bind port 0, so the kernel picks a free port and getsockname reads
 * it back; the other helpers take their port from such a listener. StalledListener uses the
 * non-blocking connect helpers to detect a full queue, while connectedPair can connect and accept
 * on one thread.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace loopback {

namespace {

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Starts a non-blocking connect; the descriptor, or -1.
int startConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopbackAddress(port);
    // EINPROGRESS is the usual answer to a non-blocking connect; connectCompletes finds out the
    // result later.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a non-blocking connect completes within the limit.
bool connectCompletes(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    // A refused connect makes the socket writable too, so POLLOUT alone does not prove success;
    // SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

Listener::Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopbackAddress(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        // With -1 here ok() reports the failure and the destructor does not close the descriptor
        // again.
        fd = -1;
        return;
    }
    boundPort = ntohs(a.sin_port);
}

Listener::~Listener() {
    if (fd >= 0) ::close(fd);
}

int Listener::accept(std::chrono::milliseconds limit) {
    if (fd < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

StalledListener::StalledListener() {
    if (!listener.ok()) return;
    // With backlog 0 the queue holds one connection; fill it, then check that
    // one more connect indeed hangs.
    for (int i = 0; i < 8 && !stalled; ++i) {
        const int fd = startConnect(listener.port());
        if (fd < 0) return;
        fillers.push_back(fd);
        // If the first connect completes and the second is still pending after 200 ms, stalled
        // becomes true with two fillers; eight tries are the ceiling.
        stalled = !connectCompletes(fd, 200);
    }
}

StalledListener::~StalledListener() {
    for (int fd : fillers) ::close(fd);
}

uint16_t closedPort() {
    Listener l;
    return l.port();  // free again once l is closed
}

bool connectedPair(int& clientEnd, int& serverEnd) {
    Listener l;
    clientEnd = serverEnd = -1;
    if (!l.ok()) return false;
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(l.port());
    if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (c >= 0) ::close(c);
        return false;
    }
    // The kernel completes the handshake from the listen queue, so the blocking connect above
    // returns before anyone has called accept.
    const int s = l.accept();
    if (s < 0) {
        ::close(c);
        return false;
    }
    clientEnd = c;
    serverEnd = s;
    return true;
}

}  // namespace loopback
