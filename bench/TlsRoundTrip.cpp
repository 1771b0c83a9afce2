// Round-trip time of one framed message on loopback over TLS, with the plain
// TCP link as the baseline. Both go through the same path, socat (TLS or
// plain) in front of a frame echo that, like a server, answers only once the
// whole frame has arrived; so the ratio holds on a busy machine. The last row
// shows what one write per frame and TCP_NODELAY avoid: the prefix and the
// body as two TLS records on a socket with Nagle's algorithm on, where the
// body waits for the peer's delayed acknowledgement of the prefix.
//
//   bench_tls_round_trip [iterations]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <wx/init.h>
#include <wx/log.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <thread>
#include <vector>

#include "FakeApplication.h"
#include "Loopback.h"
#include "MessageCatalogue.h"
#include "TCPTransport.h"
#include "TlsPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

bool readFull(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Sends every frame back, in one write, once all of it has arrived.
class FrameEcho {
public:
    FrameEcho() {
        acceptor = std::thread([this] {
            for (;;) {
                const int fd = listener.accept(std::chrono::milliseconds(200));
                if (stopping) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                if (fd < 0) continue;
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                sessions.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~FrameEcho() {
        stopping = true;
        acceptor.join();
        for (auto& s : sessions) s.join();
    }
    uint16_t port() const { return listener.port(); }

private:
    void serve(int fd) {
        std::vector<uint8_t> frame;
        for (;;) {
            frame.resize(8);
            if (!readFull(fd, frame.data(), 8)) break;
            uint32_t sizes[2];
            std::memcpy(sizes, frame.data(), 8);
            const uint32_t body = sizes[0] != 0 ? sizes[0] : sizes[1];
            if (body > (64u << 20)) break;
            frame.resize(8 + body);
            if (!readFull(fd, frame.data() + 8, body)) break;
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) break;
        }
        ::close(fd);
    }
    loopback::Listener listener;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::list<std::thread> sessions;
};

struct Figures {
    double p50 = 0, p99 = 0, mean = 0;  // microseconds
    bool ok = false;
};

Figures summarise(std::vector<double>& us) {
    Figures f;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    f.p50 = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    double sum = 0;
    for (double v : us) sum += v;
    f.mean = sum / static_cast<double>(us.size());
    f.ok = true;
    return f;
}

Message makeMessage(uint32_t payload, std::mt19937& rng) {
    Message m = Message::create(typeByte(payload == 0 ? MsgType::Ping : MsgType::BulkIntTransfer), payload);
    for (uint32_t i = 0; i < payload; ++i) m.payload()[i] = static_cast<uint8_t>(rng());
    return m;
}

// Sends one message and waits for its echo, `iterations` times.
Figures roundTrips(TCPTransport& t, uint32_t payload, int iterations) {
    std::mt19937 rng(1);
    std::vector<double> us;
    for (int i = -20; i < iterations; ++i) {  // the first 20 warm up
        Message m = makeMessage(payload, rng);
        const auto start = Clock::now();
        if (!t.sendMsg(m, false)) return {};
        Message echo = t.readMsg();
        const auto end = Clock::now();
        if (!echo || echo.payloadLength() != payload) return {};
        if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return summarise(us);
}

// The same for a small message written as two TLS records (prefix, then
// body) with Nagle's algorithm on.
Figures splitFrameRoundTrips(TCPTransport& t, int iterations) {
    int off = 0;
    setsockopt(t.getSocket(), IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    std::vector<double> us;
    for (int i = 0; i < iterations; ++i) {
        uint8_t prefix[8] = {0, 0, 0, 0, kMsgHeaderSize, 0, 0, 0};
        uint8_t header[kMsgHeaderSize] = {typeByte(MsgType::Ping)};
        const auto start = Clock::now();
        if (t.sendSSL(prefix, sizeof prefix) != LinkIo::moved(sizeof prefix)) return {};
        if (t.sendSSL(header, sizeof header) != LinkIo::moved(sizeof header)) return {};
        Message echo = t.readMsg();
        const auto end = Clock::now();
        if (!echo) return {};
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    int on = 1;
    setsockopt(t.getSocket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return summarise(us);
}

// Time of connect() on a new transport, the TCP connect and, over TLS, the
// handshake as well (with `openssl s_server`, which keeps one context for
// every connection, where socat would start a process for each); plain and
// TLS alternate, so both see the same load.
void connects(FakeApplication& app, uint16_t plainPort, uint16_t tlsPort, int count, Figures* plain, Figures* tls) {
    std::vector<double> us[2];
    for (int i = -2; i < count; ++i) {  // the first two warm up
        for (int secure = 0; secure < 2; ++secure) {
            TransportOwner owner;
            TCPTransport t(OwnedFd(), &app, "127.0.0.1", secure ? tlsPort : plainPort, secure != 0);
            t.setOwner(&owner);
            const auto start = Clock::now();
            const bool ok = t.connect().error().empty();
            const auto end = Clock::now();
            t.close();
            t.freeSSL();
            if (!ok) return;
            if (i >= 0) us[secure].push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    *plain = summarise(us[0]);
    *tls = summarise(us[1]);
}

void row(const char* what, const Figures& plain, const Figures& tls) {
    if (!plain.ok || !tls.ok) {
        std::printf("%-34s  failed\n", what);
        return;
    }
    std::printf("%-34s %9.1f %9.1f %9.1f %9.1f %7.2f\n", what, plain.p50, plain.p99, tls.p50, tls.p99,
                tls.p50 / plain.p50);
}

}  // namespace

int main(int argc, char** argv) {
    wxInitializer toolkit;
    if (!toolkit.IsOk()) return 1;
    wxLog::EnableLogging(false);
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    const testtls::Pki& pki = testtls::Pki::get();
    FakeApplication app;
    app.values["/General/SSLCAFile"] = pki.caFile;
    FrameEcho echo;
    const std::string echoAddress = "TCP:127.0.0.1:" + std::to_string(echo.port()) + ",nodelay";
    const uint16_t plainPort = loopback::closedPort();
    auto plainFront = testtls::startSocatPlain(plainPort, echoAddress);
    const uint16_t tlsPort = loopback::closedPort();
    auto tlsFront = testtls::startSocatTls(tlsPort, echoAddress);

    TransportOwner owner;
    TCPTransport plain(OwnedFd(), &app, "127.0.0.1", plainPort, false);
    TCPTransport tls(OwnedFd(), &app, "127.0.0.1", tlsPort, true);
    plain.setOwner(&owner);
    tls.setOwner(&owner);
    const wxString plainError = plain.connect().error();
    const wxString tlsError = tls.connect().error();
    if (!plainError.empty() || !tlsError.empty()) {
        std::fprintf(stderr, "connect failed: %s %s\n", static_cast<const char*>(plainError.utf8_str()),
                     static_cast<const char*>(tlsError.utf8_str()));
        return 1;
    }

    std::printf("Round trip of one framed message on loopback (socat in front of a frame echo), %d samples each\n",
                iterations);
    std::printf("%-34s %9s %9s %9s %9s %7s\n", "message", "TCP p50", "TCP p99", "TLS p50", "TLS p99", "TLS/TCP");
    std::printf("%-34s %9s %9s %9s %9s\n", "", "[us]", "[us]", "[us]", "[us]");
    struct Size {
        const char* what;
        uint32_t payload;
    } sizes[] = {{"Ping, 41 bytes framed", 0}, {"512-byte payload", 512}, {"16 KiB payload (random)", 16384}};
    for (const auto& s : sizes) {
        Figures p = roundTrips(plain, s.payload, iterations);
        Figures t = roundTrips(tls, s.payload, iterations);
        row(s.what, p, t);
    }
    Figures split = splitFrameRoundTrips(tls, std::min(iterations, 20));
    if (split.ok)
        std::printf("%-34s %29s %9.1f  (two TLS records, Nagle on)\n", "Ping, prefix and body apart", "",
                    split.p50);

    Figures plainConnect, tlsConnect;
    const int handshakes = std::max(10, std::min(iterations / 10, 200));
    const uint16_t handshakePort = loopback::closedPort();
    auto handshakeServer = testtls::startOpensslServer(handshakePort, {.extraArgs = {"-naccept", "100000"}});
    connects(app, plainPort, handshakePort, handshakes, &plainConnect, &tlsConnect);
    row("connect (TLS: with the handshake)", plainConnect, tlsConnect);

    plain.close();
    tls.close();
    tls.freeSSL();
    return 0;
}
