#pragma once
// The server's end of a TLS link for the benchmarks, in process: it
// terminates TLS on a loopback port of its own (the test PKI's server
// certificate, OpenSSL with read-ahead) and forwards each connection's plain
// bytes to a target port on loopback, and back.
//
// It stands for a server whose TLS keeps up with its link, so it must never
// be what limits a path measured through it: each connection gets one thread
// per direction, each reading as much as has arrived and writing it in one
// piece (records of full size towards the client, one send towards the
// target), on cores of their own where the caller names some, and ahead of
// other programs' threads where the process may ask for that (the lowest
// real-time priority, else a lower nice value). What its
// threads use is counted apart, so that it is charged to no path.
//
// A minimal TLS client (TlsClientStream) goes with it, for a floor of what
// the front moves at best.

#include <openssl/ssl.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"

namespace benchtls {

// What one thread has used so far, from the kernel's own accounting.
struct ThreadUsage {
    double runSeconds = 0;   // on a core
    double waitSeconds = 0;  // runnable, waiting for a core
    long contextSwitches = 0;
};

class TlsFront {
public:
    // `cores`: where its threads run; empty: wherever the process may.
    TlsFront(uint16_t targetPort, const cpu_set_t& cores);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool ok() const { return listener.ok() && context != nullptr; }
    uint16_t port() const { return listener.port(); }
    // How far its threads could be put ahead of other programs' (a raised
    // scheduling priority needs the right to ask for it).
    enum class Priority { Normal, Raised, RealTime };
    Priority priority() const { return priority_.load(); }
    // The suite the last connection agreed on (empty before one).
    std::string suite() const;

    // Per forwarding thread, what it has used so far.
    std::vector<ThreadUsage> usage() const;

private:
    struct Connection;
    void acceptLoop();
    void serve(int clientFd);
    void toTarget(Connection& c);
    void toClient(Connection& c);
    void enterThread(const char* name);

    uint16_t targetPort;
    cpu_set_t cores;
    loopback::Listener listener;
    SSL_CTX* context = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<Priority> priority_{Priority::Normal};
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pid_t> threadIds;
    std::string lastSuite;
    std::thread acceptor;
};

// A TLS client over one blocking socket: connect and handshake, then whole
// writes and reads. Read-ahead on, nothing verified: it is the floor's
// stand-in for the least a client does.
class TlsClientStream {
public:
    explicit TlsClientStream(uint16_t port);
    ~TlsClientStream();
    TlsClientStream(const TlsClientStream&) = delete;
    TlsClientStream& operator=(const TlsClientStream&) = delete;

    bool ok() const { return ssl != nullptr; }
    bool write(const uint8_t* p, size_t n);
    bool read(uint8_t* p, size_t n);
    void shutdown();

private:
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
};

// The cores this process may use that `process` (the caller's own affinity)
// leaves free; empty when there are none.
cpu_set_t coresLeftFree();

}  // namespace benchtls
