#pragma once
// Loopback sockets for network tests: a plain listener, a listener whose
// queue is full so that connects to it never complete, and a free port that
// refuses connects.

#include <chrono>
#include <cstdint>
#include <vector>

namespace loopback {

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
class Listener {
public:
    explicit Listener(int backlog = 16);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd >= 0; }
    uint16_t port() const { return boundPort; }
    int descriptor() const { return fd; }
    // The next connected socket (the caller closes it), or -1 when none comes
    // within the limit.
    int accept(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    int fd = -1;
    uint16_t boundPort = 0;
};

// A listener that never accepts and whose accept queue is already full:
// a further connect stays "in progress" until the client gives up, which is
// how a server that never answers looks from the client.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    bool ok() const { return listener.ok() && stalled; }
    uint16_t port() const { return listener.port(); }

private:
    Listener listener{0};
    std::vector<int> fillers;
    bool stalled = false;
};

// A loopback port with nothing listening on it (connects are refused).
uint16_t closedPort();

// Both ends of a connected loopback TCP pair: {client end, server end}.
bool connectedPair(int& clientEnd, int& serverEnd);

}  // namespace loopback
