// Framing throughput and latency over loopback TCP, next to a plain socket
// echo of the same sizes measured in the same run.
//
// For each message size and kind of data it measures:
//   rtt   one message at a time, client -> echo -> client (median of the run)
//   flow  a window of messages in flight, MB/s of payload echoed
// once with raw bytes (prefix-sized header + body written with one send and
// echoed by a plain socket loop), once with TCPTransport framing on both
// ends (LZ4 above the compression limit).
//
// Usage: bench_framing [messages per case, default 2000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "Message.h"
#include "TCPTransport.h"

namespace {

using Clock = std::chrono::steady_clock;

// On success a is the connecting end, b the accepted one, and the caller owns both. Binding to
// port 0 lets the system choose a free port; getsockname() writes it back into addr, which
// connect() then uses.
bool connectedPair(int& a, int& b) {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // One thread can do both ends: the listen queue completes the connection, so connect() returns
    // before accept() is called.
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
    // Without this, small writes could be held back until earlier data is acknowledged, and the
    // round trips would measure that wait.
    const int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return b >= 0;
}

// MSG_WAITALL can still return early, for example on a signal, hence the loop. False means the
// peer closed or an error occurred, which is how the echo loop in runRaw() ends.
bool readFull(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

enum class Fill { Zero, Random, Mixed };
const char* fillName(Fill f) { return f == Fill::Zero ? "zero" : f == Fill::Random ? "random" : "mixed"; }

// size includes the message header, so it must not be smaller than kMsgHeaderSize. Zero writes
// nothing and keeps the payload as create() returned it.
Message makeMessage(uint32_t size, Fill fill, std::mt19937& rng) {
    Message m = Message::create(18, size - kMsgHeaderSize, 1);
    for (uint32_t i = 0; i < m.payloadLength(); ++i) {
        // Mixed goes by blocks of 16 bytes, one random and then two patterned: bytes 0 to 15 are
        // random, 16 to 47 hold i % 7, and 48 starts the next random block.
        if (fill == Fill::Random || (fill == Fill::Mixed && (i / 16) % 3 == 0))
            m.payload()[i] = static_cast<uint8_t>(rng());
        else if (fill == Fill::Mixed)
            m.payload()[i] = static_cast<uint8_t>(i % 7);
    }
    return m;
}

struct Figures {
    double rttMicros = 0;
    double megabytesPerSecond = 0;
};

// An empty list gives 0. That happens with 8 messages per case: the large sizes run 8 / 4 = 2, and
// 2 / 4 leaves no round trips to time.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Raw bytes: 8 + size per message, echoed by a plain loop.
Figures runRaw(uint32_t size, const Message& sample, int count) {
    int c, s;
    if (!connectedPair(c, s)) return {};
    std::vector<uint8_t> frame(8 + size);
    std::memcpy(frame.data() + 8, sample.data(), size);
    std::thread echo([&] {
        std::vector<uint8_t> buf(frame.size());
        while (readFull(s, buf.data(), buf.size()) && writeFull(s, buf.data(), buf.size())) {
        }
    });
    std::vector<uint8_t> in(frame.size());
    std::vector<double> rtts;
    for (int i = 0; i < count / 4; ++i) {
        const auto t0 = Clock::now();
        writeFull(c, frame.data(), frame.size());
        readFull(c, in.data(), in.size());
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const auto t0 = Clock::now();
    // Writing needs its own thread. If one thread sent everything before reading, the echoes could
    // fill the socket buffers, and both ends would block in send().
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) writeFull(c, frame.data(), frame.size());
    });
    for (int i = 0; i < count; ++i) readFull(c, in.data(), in.size());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    ::shutdown(c, SHUT_RDWR);
    // The shutdown makes the echo thread's read fail and so ends it. The descriptors are closed
    // only after the join, while nobody uses them.
    echo.join();
    ::close(c);
    ::close(s);
    // Counts the message once and leaves out the 8-byte prefix: 2000 messages of 4096 bytes in
    // 0.01 s give 819.2 MB/s.
    return {median(rtts), double(size) * count / seconds / 1e6};
}

// The same through TCPTransport on both ends.
Figures runFramed(uint32_t size, const Message& sample, int count) {
    int c, s;
    if (!connectedPair(c, s)) return {};
    // The transports take over both descriptors through OwnedFd, so there is no close() on them
    // here as in runRaw().
    TCPTransport client(OwnedFd(c), nullptr, "127.0.0.1", 0, false);
    TCPTransport server(OwnedFd(s), nullptr, "127.0.0.1", 0, false);
    std::thread echo([&] {
        for (;;) {
            Message m = server.readMsg();
            if (!m || !server.sendMsg(m, false)) break;
        }
    });
    std::vector<double> rtts;
    for (int i = 0; i < count / 4; ++i) {
        const auto t0 = Clock::now();
        // The copy is made inside the timed span, so the framed figures include its cost.
        Message m = sample.clone();
        (void)client.sendMsg(m, false);
        Message back = client.readMsg();
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!back || back.size() != size) std::fprintf(stderr, "echo mismatch\n");
    }
    const auto t0 = Clock::now();
    std::thread writer([&] {
        // The second argument of sendMsg() is true while more messages follow and false for the
        // last: with 500 messages, true for i = 0 to 498.
        for (int i = 0; i < count; ++i) {
            Message m = sample.clone();
            (void)client.sendMsg(m, i + 1 < count);
        }
    });
    for (int i = 0; i < count; ++i) client.readMsg();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    // Ends the echo loop, whose next read yields no message. The join must come before the
    // function returns, because the thread uses the local server object.
    client.close();
    echo.join();
    return {median(rtts), double(size) * count / seconds / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    const int count = argc > 1 ? std::max(8, std::atoi(argv[1])) : 2000;
    // The fixed seed gives the same payloads in each run, so figures from different runs compare
    // like with like.
    std::mt19937 rng(42);
    std::printf("%8s %7s | %10s %10s %6s | %10s %10s %6s\n", "size", "data", "raw rtt", "framed", "ratio",
                "raw MB/s", "framed", "ratio");
    for (uint32_t size : {41u, 384u, 385u, 4096u, 16384u, 65536u}) {
        for (Fill fill : {Fill::Zero, Fill::Random, Fill::Mixed}) {
            const Message sample = makeMessage(size, fill, rng);
            // Large sizes run a quarter of the messages: 2000 becomes 500, of which the round-trip
            // part uses 125.
            const int n = size >= 16384 ? count / 4 : count;
            const Figures raw = runRaw(size, sample, n);
            const Figures framed = runFramed(size, sample, n);
            // The two ratios read in opposite directions: framing costs time when the rtt ratio is
            // above 1, and throughput when the MB/s ratio is below 1.
            std::printf("%8u %7s | %8.1fus %8.1fus %6.2f | %10.1f %10.1f %6.2f\n", size, fillName(fill), raw.rttMicros,
                        framed.rttMicros, framed.rttMicros / raw.rttMicros, raw.megabytesPerSecond,
                        framed.megabytesPerSecond, framed.megabytesPerSecond / raw.megabytesPerSecond);
        }
    }
    return 0;
}
