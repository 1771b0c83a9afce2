// The whole data path against a bare relay and against the raw floor of the
// machine, measured in alternating blocks within one run so that all see the
// same machine.
//
//   client  fake kernel side -> driver -> connection and protocol handler ->
//           TCP (or TLS) -> simulated server, and back
//   relay   fake kernel side -> one thread that turns each USB/IP request into
//           a server message and writes it to TCP (or TLS); one thread that
//           turns each answer into a USB/IP reply. No queues, no allocation
//           per message: the least a client must do.
//   floor   two threads and one loopback TCP stream: requests one way, the
//           same answers the other, filled and checked as the paths' are; no
//           USB/IP, no server, no framing. What the machine moves at best.
//
// The second phase puts a TLS front (TlsFront.h: OpenSSL in process, one
// thread per direction, on the cores the benchmark leaves free) in front of
// the same server; the client's TLS link and the relay (through the client's
// own TLS session class) both go through it, next to a floor of its own: the
// floor's stream through a second such front, with a minimal TLS client.
// The third has no front: a second simulated server terminates TLS itself
// (its session threads where the front's run), which leaves no hop between
// the client's TLS and the server's end.
//
// Transfer data comes from one block of text-like words (about half of it
// repeats, so LZ4 has something to find), copied at an offset derived from a
// seed that travels in the first four bytes: filling is a copy, checking a
// compare. Every IN byte is checked on the kernel side and every OUT byte in
// the server; any mismatch, short reply or time-out counts as a failure and
// makes the exit status 1. The server answers from its own session thread
// without logging or recording, and its CPU time is measured apart so that it
// is not charged to either path.
//
// Printed per case: small transfers' median and 99th percentile round trip;
// 64 KiB bulk MB/s (median of the blocks) per path, each also as a share of
// the floor's, the ratio client/relay, and per transfer the CPU time of the
// path under test (process time less the server's session threads and the
// kernel-side thread), minor page faults and context switches.
//
// A fourth phase, where the benchmark may make a network namespace (root or
// CAP_NET_ADMIN), runs client and relay across a 1 Gbit/s link, where the
// client's compression should pay and the relay never compresses.
//
// Usage: bench_whole_path [blocks, default 10] [scale, default 1] [compression limit]
// (scale multiplies the transfers per block; the compression limit, default
// the setting's, shows what the client's LZ4 step costs the OUT cases;
// ORV_BENCH_NO_TLS=1 (both TLS phases) and ORV_BENCH_NO_SHAPED=1 leave those
// phases out;
// ORV_BENCH_CASES=text keeps only the cases whose name holds the text, e.g.
// for a profile of one case)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "Loopback.h"
#include "SSLState.h"
#include "TlsPeers.h"
#include "ConnectionEvent.h"
#include "ConnectionManager.h"
#include "EventBus.h"
#include "EventPayloads.h"
#include "FakeApplication.h"
#include "FakeKernel.h"
#include "FakeUsbDevice.h"
#include "LinuxClientDriver.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "Settings.h"
#include "RouterHost.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TempDir.h"
#include "TlsFront.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDevice = 0x10001;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterruptIn = 0x83;
constexpr uint8_t kVendorRequest = 0x5b;  // answered with a 64-byte pattern
constexpr uint8_t kCtrlTransfer = 13, kCtrlTransferAck = 14, kBulkIntTransfer = 18, kBulkIntTransferAck = 19;

// Transfer contents: a copy out of one block of words at an offset derived
// from a seed, with the seed in the first four bytes, so that a reply that is
// cut, shifted or meant for another request shows, and so that filling and
// checking cost a copy and a compare, not the paths' share of the CPU.
constexpr uint32_t kPatternSeed = 20261215;
constexpr size_t kPatternSpan = 65536;
constexpr size_t kMaxTransfer = 65536;

const std::vector<uint8_t>& patternBlock() {
    static const std::vector<uint8_t> block = [] {
        uint32_t x = kPatternSeed;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        // A vocabulary of 256 words of 3-12 letters; a text of them with a
        // number now and then is roughly as compressible as logs or documents.
        std::vector<std::string> words(256);
        for (std::string& w : words) {
            w.resize(3 + next() % 10);
            for (char& c : w) c = char('a' + next() % 26);
        }
        std::vector<uint8_t> b;
        b.reserve(kPatternSpan + kMaxTransfer + 16);
        while (b.size() < kPatternSpan + kMaxTransfer) {
            if (next() % 8 == 0) {
                const std::string n = std::to_string(next());
                b.insert(b.end(), n.begin(), n.end());
            } else {
                const std::string& w = words[next() % words.size()];
                b.insert(b.end(), w.begin(), w.end());
            }
            b.push_back(' ');
        }
        return b;
    }();
    return block;
}

size_t patternOffset(uint32_t seed) { return (seed * 2654435761u) % kPatternSpan; }

void fillPattern(uint8_t* p, size_t n, uint32_t seed) {
    std::memcpy(p, patternBlock().data() + patternOffset(seed), n);
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i) p[i] = uint8_t(seed >> (8 * i));
}

bool checkPattern(const uint8_t* p, size_t n, uint32_t seed) {
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i)
        if (p[i] != uint8_t(seed >> (8 * i))) return false;
    return n <= 4 || std::memcmp(p + 4, patternBlock().data() + patternOffset(seed) + 4, n - 4) == 0;
}

uint32_t seedOf(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i) s |= uint32_t(p[i]) << (8 * i);
    return s;
}

void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// --- The simulated server, set up for speed -------------------------------

// Answers the benchmark's transfers straight from the session thread: IN data
// is the pattern of the session's next seed, OUT data is checked against the
// seed it carries. Everything else (enumeration) goes to the device model.
class BenchServer {
public:
    static constexpr size_t kMaxSessions = 8;

    // `tls`: the server terminates TLS itself, its session threads on
    // `cores` where some are named (the server's end is not the paths').
    explicit BenchServer(const char* address = "127.0.0.1", bool tls = false, const cpu_set_t* cores = nullptr) {
        if (cores) ownCores = *cores;
        sim::SimulatedServer::Options o = sim.options();
        o.recordMessages = false;
        o.bindAddress = address;
        o.tls = tls;
        sim.setOptions(o);
        sim::SimulatedServer::Device d = sim::SimulatedServer::Device::make(kDevice, 0x1209, 0x0001);
        d.descriptors = model.descriptorBlock();
        sim.addDevice(d);
        for (auto& c : sessionClock) c = -1;
        sim.onMessage(kCtrlTransfer, [this](sim::SimSession& s, const sim::SimMessage& m) { control(s, m); });
        sim.onMessage(kBulkIntTransfer, [this](sim::SimSession& s, const sim::SimMessage& m) { bulk(s, m); });
    }

    bool start() { return sim.start(); }
    uint16_t port() const { return sim.port(); }

    // CPU time of every session thread so far.
    double cpuSeconds() const {
        double total = 0;
        for (const auto& c : sessionClock)
            if (c.load() != -1) total += threadCpuSeconds(clockid_t(c.load()));
        return total;
    }

    std::atomic<uint64_t> outFailures{0};
    sim::SimulatedServer sim;

private:
    std::optional<cpu_set_t> ownCores;
    void noteThread(const sim::SimSession& s) {
        if (s.index() >= kMaxSessions || sessionClock[s.index()].load() != -1) return;
        if (ownCores && CPU_COUNT(&*ownCores) > 0) pthread_setaffinity_np(pthread_self(), sizeof *ownCores, &*ownCores);
        clockid_t c;
        if (pthread_getcpuclockid(pthread_self(), &c) == 0) sessionClock[s.index()] = int(c);
    }

    void control(sim::SimSession& s, const sim::SimMessage& m) {
        noteThread(s);
        const std::vector<uint8_t> setup = m.slice(layout::CtrlTransfer::setup.offset, 8);
        std::vector<uint8_t> data;
        int32_t status = 0;
        if (setup.size() == 8 && setup[0] == 0xc0 && setup[1] == kVendorRequest) {
            data.resize(uint16_t(setup[6] | setup[7] << 8));
            fillPattern(data.data(), data.size(), uint32_t(setup[2] | setup[3] << 8));
        } else {
            std::lock_guard<std::mutex> l(modelMutex);
            FakeUsbDevice::Answer a = model.control(setup.data(), m.slice(49, m.payloadLength() - 16));
            status = a.status;
            data = std::move(a.data);
        }
        sim::SimMessage ack = sim::SimMessage::make(kCtrlTransferAck, 16 + uint32_t(data.size()), m.address());
        ack.setRequestId(m.requestId());
        ack.putBytes(33, setup);
        ack.put32(41, uint32_t(status));
        ack.put32(45, uint32_t(data.size()));
        if (!data.empty()) std::memcpy(ack.bytes.data() + 49, data.data(), data.size());
        s.send(ack);
    }

    // Bulk answers are built as whole frames in a buffer the session thread
    // keeps, so that the server copies each byte once.
    void bulk(sim::SimSession& s, const sim::SimMessage& m) {
        noteThread(s);
        const uint32_t endpoint = m.u32(layout::BulkIntTransfer::endpoint.offset);
        const uint32_t length = m.u32(layout::BulkIntTransfer::dataLength.offset);
        uint32_t dataLength = 0, status = 0;
        if (endpoint & 0x80) {
            dataLength = length;
            status = length;
        } else {
            const uint32_t offset = layout::BulkIntTransfer::kDataOffset;
            const size_t sent = m.bytes.size() > offset ? m.bytes.size() - offset : 0;
            if (sent != length || !checkPattern(m.bytes.data() + offset, sent, seedOf(m.bytes.data() + offset, sent)))
                outFailures++;
            status = uint32_t(sent);
        }
        const uint32_t size = layout::BulkIntTransferAck::kDataOffset + dataLength;
        thread_local std::vector<uint8_t> frame;
        frame.resize(8 + size);
        uint8_t* a = frame.data() + 8;
        put32le(frame.data(), 0);
        put32le(frame.data() + 4, size);
        std::memset(a, 0, layout::BulkIntTransferAck::kDataOffset);
        a[0] = kBulkIntTransferAck;
        put32le(a + 5, m.requestId());
        put32le(a + 25, m.address());
        put32le(a + 29, size - sim::kHeaderSize);
        put32le(a + layout::BulkIntTransferAck::status.offset, status);
        if (dataLength) {
            const uint32_t seed = s.index() < kMaxSessions ? nextSeed[s.index()]++ : 0;
            fillPattern(a + layout::BulkIntTransferAck::kDataOffset, dataLength, seed);
        }
        s.sendRaw(frame);
    }

    FakeUsbDevice model;
    std::mutex modelMutex;
    std::array<std::atomic<int>, kMaxSessions> sessionClock;
    std::array<uint32_t, kMaxSessions> nextSeed{};  // each touched by its session's thread only
};

// --- The client path -------------------------------------------------------

struct HelloWatch : wxEvtHandler {
    HelloWatch() { bindings.bind(EventId::ConnectionChanged, &HelloWatch::record, this); }
    void record(wxThreadEvent& e) {
        if (auto c = bus::payloadIf<ConnectionEvent>(e))
            if (c->state == ConnectionEvent::kHelloAccepted) accepted = true;
        e.Skip();
    }
    bool accepted = false;
    bus::Bindings bindings;
};

// The application's parts on the data path: driver, connection manager, one
// connection to the server, one device in use.
class ClientPath {
public:
    ClientPath(const char* server, uint16_t port, const char* compressionLimit, bool secure) {
        kernel = std::make_shared<FakeKernel>();
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.kernel.logger = "/bin/true";
        opts.kernelRelease = "6.1.0-58-amd64";
        opts.lockPath = locks.file("driver.lock");
        driver = std::make_unique<LinuxClientDriver>(host, opts);
        driver->bindEvents();
        if (!driver->start()) return;
        slot.set(driver.get());
        app.values[settings::AutoRefreshLookupPeriod.key] = "3600";
        if (compressionLimit) app.values[settings::CompressionLimit.key] = compressionLimit;
        if (secure) app.values[settings::SSLCAFile.key] = wxString::FromUTF8(testtls::Pki::get().caFile);
        manager = std::make_unique<ConnectionManager>(&app, &slot, [](Application*) {
            return std::vector<std::unique_ptr<LookupService>>();
        });
        host.router = manager.get();
        bus::post<EventId::ServerFound>(LookupStateChangePayload(
            std::make_unique<TCPTransport>(OwnedFd(), &app, server, port, secure), nullptr, "SIM-0001"));
        if (!testbus::pumpUntil([&] { return hello.accepted; })) return;
        bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kDevice, 1));
        testbus::pumpUntil(
            [&] { return (device = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; });
        if (device && !enumerateDevice(*device).ok) device.reset();
    }

    ~ClientPath() {
        if (driver) driver->stop();
        host.router = nullptr;
        manager.reset();
        testbus::pump();
        slot.clear();
        driver.reset();
    }

    std::shared_ptr<FakeUsbipDevice> device;

private:
    TempDir locks{"orv-bench-locks"};
    HelloWatch hello;
    FakeApplication app;
    DriverSlot slot;
    RouterHost host;
    std::shared_ptr<FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    std::unique_ptr<ConnectionManager> manager;
};

// --- The bare relay --------------------------------------------------------

bool readFull(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool writeFull(int fd, iovec* v, int count) {
    while (count > 0) {
        ssize_t r = ::writev(fd, v, count);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        while (count > 0 && size_t(r) >= v->iov_len) {
            r -= ssize_t(v->iov_len);
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + r;
            v->iov_len -= size_t(r);
        }
    }
    return true;
}


// The relay's side of the server link: plain TCP, or TLS through the same
// library the client uses.
class RelayLink {
public:
    RelayLink(const char* host, uint16_t port, bool secure) {
        if (secure) {
            app.values[settings::SSLCAFile.key] = wxString::FromUTF8(testtls::Pki::get().caFile);
            tls = std::make_unique<SSLState>(&app, host, port);
            if (!tls->connect()) {
                tls.reset();
                return;
            }
            socket = tls->takeSocket();
            return;
        }
        socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &a.sin_addr);
        a.sin_port = htons(port);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) socket.reset();
    }
    ~RelayLink() {
        if (tls) tls->close();
    }

    bool ok() const { return bool(socket); }
    void shutdown() {
        if (tls) tls->close();
        if (socket) ::shutdown(socket.get(), SHUT_RDWR);
    }
    bool read(uint8_t* p, size_t n) {
        if (!tls) return readFull(socket.get(), p, n);
        while (n) {
            const int r = tls->read(p, int(n));
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    // The whole of one contiguous frame.
    bool write(const uint8_t* p, size_t n) {
        if (!tls) {
            iovec v{const_cast<uint8_t*>(p), n};
            return writeFull(socket.get(), &v, 1);
        }
        while (n) {
            const int r = tls->write(p, int(n));
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

private:
    FakeApplication app;
    std::unique_ptr<SSLState> tls;
    OwnedFd socket;
};

class Relay {
public:
    Relay(const char* host, uint16_t port, bool secure) : link(host, port, secure) {
        int ends[2];
        if (!link.ok() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        kernelEnd = ends[1];
        device = std::make_shared<FakeUsbipDevice>(ends[0], 1, (1u << 16) | 2, 3);
        up = std::thread(&Relay::toServer, this);
        down = std::thread(&Relay::toKernel, this);
    }

    ~Relay() {
        link.shutdown();
        if (kernelEnd >= 0) ::shutdown(kernelEnd, SHUT_RDWR);
        device.reset();
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        if (kernelEnd >= 0) ::close(kernelEnd);
    }

    std::shared_ptr<FakeUsbipDevice> device;

private:
    // USB/IP request -> server message, in one buffer per thread.
    void toServer() {
        std::vector<uint8_t> buf(8 + sim::kHeaderSize + 16 + 65536);
        uint8_t raw[usbip::HEADER_SIZE];
        while (readFull(kernelEnd, raw, sizeof raw)) {
            const usbip::Header h = usbip::decodeHeader(raw);
            if (h.command != usbip::CMD_SUBMIT) continue;
            const bool in = h.direction == usbip::DIR_IN;
            const uint32_t outLength = in ? 0 : h.transferBufferLength();
            const bool control = h.ep == 0;
            const uint32_t dataOffset = control ? layout::CtrlTransfer::kDataOffset : layout::BulkIntTransfer::kDataOffset;
            const uint32_t size = dataOffset + outLength;
            if (buf.size() < 8 + size) buf.resize(8 + size);
            uint8_t* m = buf.data() + 8;
            std::memset(m, 0, dataOffset);
            put32le(buf.data(), 0);
            put32le(buf.data() + 4, size);
            m[0] = control ? kCtrlTransfer : kBulkIntTransfer;
            put32le(m + 1, control ? layout::CtrlTransfer::kTimeoutMs : layout::BulkIntTransfer::kTimeoutMs);
            put32le(m + 5, h.seqnum);
            put32le(m + 25, kDevice);
            put32le(m + 29, size - sim::kHeaderSize);
            if (control) {
                put32le(m + layout::CtrlTransfer::flags.offset, h.transferFlags());
                std::memcpy(m + layout::CtrlTransfer::setup.offset, h.setup.data(), 8);
            } else {
                put32le(m + layout::BulkIntTransfer::endpoint.offset, h.ep | (in ? 0x80 : 0));
                put32le(m + layout::BulkIntTransfer::pipe.offset,
                        h.ep == (kInterruptIn & 0x0f) ? layout::BulkIntTransfer::kPipeInterrupt
                                                     : layout::BulkIntTransfer::kPipeBulk);
                put32le(m + layout::BulkIntTransfer::dataLength.offset, h.transferBufferLength());
            }
            if (outLength && !readFull(kernelEnd, m + dataOffset, outLength)) return;
            if (!link.write(buf.data(), 8 + size)) return;
        }
    }

    // Server answer -> USB/IP reply.
    void toKernel() {
        std::vector<uint8_t> buf(sim::kHeaderSize + 16 + 65536);
        uint8_t prefix[8];
        while (link.read(prefix, sizeof prefix)) {
            const uint32_t size = get32le(prefix + 4);
            if (get32le(prefix) != 0 || size < sim::kHeaderSize) return;  // the server is told not to compress
            if (buf.size() < size) buf.resize(size);
            if (!link.read(buf.data(), size)) return;
            const uint8_t* m = buf.data();
            usbip::Header r;
            r.command = usbip::RET_SUBMIT;
            r.seqnum = get32le(m + 5);
            uint32_t dataOffset = size;
            if (m[0] == kCtrlTransferAck) {
                dataOffset = layout::CtrlTransferAck::kDataOffset;
                r.setStatus(int32_t(get32le(m + layout::CtrlTransferAck::status.offset)));
                r.setActualLength(get32le(m + layout::CtrlTransferAck::dataLength.offset));
            } else if (m[0] == kBulkIntTransferAck) {
                dataOffset = layout::BulkIntTransferAck::kDataOffset;
                const int32_t status = int32_t(get32le(m + layout::BulkIntTransferAck::status.offset));
                r.setStatus(status < 0 ? status : 0);
                r.setActualLength(status < 0 ? 0 : uint32_t(status));
            } else {
                continue;
            }
            uint8_t raw[usbip::HEADER_SIZE];
            usbip::encodeHeader(r, raw);
            iovec v[2] = {{raw, sizeof raw}, {buf.data() + dataOffset, size > dataOffset ? size - dataOffset : 0}};
            if (!writeFull(kernelEnd, v, 2)) return;
        }
    }

    RelayLink link;
    int kernelEnd = -1;
    std::thread up, down;
};

// --- Workloads, the same on both paths -------------------------------------

struct Tally {
    std::vector<double> rttMicros;
    std::vector<double> blockMBps;
    double cpuSeconds = 0;  // the path's own
    double processCpuSeconds = 0;  // everything: server and kernel side too
    double serverCpuSeconds = 0;
    double frontCpuSeconds = 0;  // a TLS front's, apart like the server's
    double frontBusiest = 0;     // the largest share of a block its busiest thread ran or waited to
    double wallSeconds = 0;
    long minorFaults = 0;
    long contextSwitches = 0;
    uint64_t transfers = 0;
    uint64_t failures = 0;
};

struct Case {
    const char* name;
    enum Kind { Control, Interrupt, BulkIn, BulkOut } kind;
    uint32_t size;
    int outstanding;
    int perBlock;
};

// Per path: the kernel side's device and the next IN seed the server will use.
struct Path {
    Path(const char* name, FakeUsbipDevice* device) : name(name), device(device) {}
    const char* name;
    FakeUsbipDevice* device;
    uint32_t nextInSeed = 0;
    uint32_t nextOutSeed = 0x40000000;
    uint16_t nextControlSeed = 0;
    UsbipSubmit next;  // reused, so that the kernel side allocates nothing per request
    Tally tally[16];
};

const UsbipSubmit& request(const Case& c, Path& p) {
    UsbipSubmit& r = p.next;
    r.length = c.size;
    r.ep = 0;
    r.transferFlags = 0;
    switch (c.kind) {
        case Case::Control:
            r.direction = usbip::DIR_IN;
            r.transferFlags = 0x200;
            r.setup = {0xc0, kVendorRequest, uint8_t(p.nextControlSeed), uint8_t(p.nextControlSeed >> 8), 0, 0,
                       uint8_t(c.size), uint8_t(c.size >> 8)};
            break;
        case Case::Interrupt:
        case Case::BulkIn:
            r.direction = usbip::DIR_IN;
            r.transferFlags = 0x200;
            r.ep = (c.kind == Case::Interrupt ? kInterruptIn : kBulkIn) & 0x0f;
            break;
        case Case::BulkOut:
            r.direction = usbip::DIR_OUT;
            r.ep = kBulkOut;
            r.outData.resize(c.size);
            fillPattern(r.outData.data(), c.size, p.nextOutSeed++);
            break;
    }
    return r;
}

// IN seeds come back in the order the server answered; with several
// outstanding they are checked as a set per block.
bool checkReply(const Case& c, Path& p, const std::optional<UsbipReplyRead>& r, std::vector<uint32_t>* seeds) {
    if (!r || r->header.command != usbip::RET_SUBMIT || r->header.status() != 0) return false;
    if (r->header.actualLength() != c.size) return false;
    if (c.kind == Case::BulkOut) return true;
    if (r->data.size() != c.size) return false;
    if (c.kind == Case::Control) {
        const bool ok = checkPattern(r->data.data(), c.size, p.nextControlSeed);
        p.nextControlSeed++;
        return ok;
    }
    const uint32_t seed = seedOf(r->data.data(), c.size);
    seeds->push_back(seed);
    return checkPattern(r->data.data(), c.size, seed);
}

// --- The floor ---------------------------------------------------------------

// Two threads over one loopback TCP stream: the caller sends 16-byte requests
// (with the data for OUT), an answering thread sends the IN data (a copy from
// the pattern, as the server's) or a 16-byte acknowledgement after checking
// the OUT data. The same requests in flight as on the paths.
//
// Through a TLS front (`frontCores` given), the requests and answers cross a
// TlsFront on their way, the caller's end speaking TLS with the least a client
// does: what the front lets through at best.
class Floor {
public:
    explicit Floor(const cpu_set_t* frontCores = nullptr) {
        loopback::Listener listener;
        uint16_t port = listener.port();
        if (frontCores) {
            front = std::make_unique<benchtls::TlsFront>(listener.port(), *frontCores);
            if (!front->ok()) return;
            tls = std::make_unique<benchtls::TlsClientStream>(front->port());
            if (!tls->ok()) return;
        } else {
            near.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(near.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
            const int one = 1;
            setsockopt(near.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        far.reset(listener.accept());
        if (!far) return;
        const int one = 1;
        setsockopt(far.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        answerer = std::thread(&Floor::answer, this);
    }
    ~Floor() {
        if (tls) tls->shutdown();
        if (near) ::shutdown(near.get(), SHUT_RDWR);
        if (far) ::shutdown(far.get(), SHUT_RDWR);
        if (answerer.joinable()) answerer.join();
    }
    bool ok() const { return bool(far); }

    // One block of `count` transfers with `outstanding` in flight; MB/s, or 0
    // when the stream broke (every transfer not done counts as a failure).
    double block(bool in, uint32_t size, int outstanding, int count) {
        std::vector<uint8_t> out(16 + size), reply(16 + size);
        const auto t0 = Clock::now();
        int sent = 0, done = 0;
        auto broken = [&] {
            failures += uint64_t(count - done);
            return 0.0;
        };
        auto sendOne = [&] {
            put32le(out.data(), in ? 1 : 2);
            put32le(out.data() + 4, size);
            put32le(out.data() + 8, nextSeed);
            if (!in) fillPattern(out.data() + 16, size, nextSeed);
            nextSeed++;
            sent++;
            return sendNear(out.data(), in ? 16 : 16 + size);
        };
        while (sent < outstanding && sent < count)
            if (!sendOne()) return broken();
        uint32_t expected = nextSeed - uint32_t(sent);
        while (done < sent) {
            if (!readNear(reply.data(), 16)) return broken();
            const uint32_t n = get32le(reply.data() + 4);
            if (n > size || !readNear(reply.data() + 16, n)) return broken();
            if (get32le(reply.data() + 8) != expected || (in && !checkPattern(reply.data() + 16, n, expected)) ||
                get32le(reply.data()) != 0)
                failures++;
            expected++;
            done++;
            if (sent < count && !sendOne()) return broken();
        }
        return double(done) * size / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    }

    uint64_t failures = 0;

private:
    bool sendNear(const uint8_t* p, size_t n) {
        if (tls) return tls->write(p, n);
        iovec v{const_cast<uint8_t*>(p), n};
        return writeFull(near.get(), &v, 1);
    }
    bool readNear(uint8_t* p, size_t n) { return tls ? tls->read(p, n) : readFull(near.get(), p, n); }

    void answer() {
        std::vector<uint8_t> request(16 + kMaxTransfer), reply(16 + kMaxTransfer);
        while (readFull(far.get(), request.data(), 16)) {
            const bool in = get32le(request.data()) == 1;
            const uint32_t size = std::min<uint32_t>(get32le(request.data() + 4), kMaxTransfer);
            const uint32_t seed = get32le(request.data() + 8);
            uint32_t status = 0;
            if (!in) {
                if (!readFull(far.get(), request.data() + 16, size)) return;
                status = checkPattern(request.data() + 16, size, seed) ? 0 : 1;
            } else {
                fillPattern(reply.data() + 16, size, seed);
            }
            put32le(reply.data(), status);
            put32le(reply.data() + 4, in ? size : 0);
            put32le(reply.data() + 8, seed);
            iovec v{reply.data(), 16 + (in ? size : 0)};
            if (!writeFull(far.get(), &v, 1)) return;
        }
    }

    std::unique_ptr<benchtls::TlsFront> front;
    std::unique_ptr<benchtls::TlsClientStream> tls;
    OwnedFd near, far;
    std::thread answerer;
    uint32_t nextSeed = 0;
};

// What a TLS front's threads used in a block: CPU and context switches, and
// the share of the block's time its busiest thread was running or waiting
// for a core (near 100%: the front, not the path, set the pace).
struct FrontUse {
    double cpuSeconds = 0;
    long contextSwitches = 0;
    double busiestShare = 0;
};

FrontUse frontUse(const std::vector<benchtls::ThreadUsage>& before, const std::vector<benchtls::ThreadUsage>& after,
                  double seconds) {
    FrontUse u;
    for (size_t i = 0; i < after.size(); ++i) {
        const benchtls::ThreadUsage b = i < before.size() ? before[i] : benchtls::ThreadUsage{};
        const double run = after[i].runSeconds - b.runSeconds;
        u.cpuSeconds += run;
        u.contextSwitches += after[i].contextSwitches - b.contextSwitches;
        if (seconds > 0) u.busiestShare = std::max(u.busiestShare, (run + after[i].waitSeconds - b.waitSeconds) / seconds);
    }
    return u;
}

void runBlock(const Case& c, Path& p, Tally& t, BenchServer& server, const benchtls::TlsFront* front) {
    rusage u0{}, u1{};
    const std::vector<benchtls::ThreadUsage> front0 = front ? front->usage() : std::vector<benchtls::ThreadUsage>();
    const double server0 = server.cpuSeconds();
    const double self0 = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    getrusage(RUSAGE_SELF, &u0);
    const auto t0 = Clock::now();

    std::vector<uint32_t> seeds;
    const uint32_t firstSeed = p.nextInSeed;
    std::vector<Clock::time_point> sentAt;
    int submitted = 0, done = 0;
    auto submitOne = [&] {
        p.device->submit(request(c, p));
        sentAt.push_back(Clock::now());
        submitted++;
    };
    while (submitted < c.outstanding && submitted < c.perBlock) submitOne();
    while (done < submitted) {
        auto r = p.device->readReply(std::chrono::seconds(10));
        if (c.outstanding == 1)
            t.rttMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[size_t(done)]).count());
        if (!checkReply(c, p, r, &seeds)) t.failures++;
        done++;
        if (!r) break;  // the device is gone or stuck: no point waiting for the rest
        if (submitted < c.perBlock) submitOne();
    }
    if (c.kind == Case::Interrupt || c.kind == Case::BulkIn) {
        std::sort(seeds.begin(), seeds.end());
        for (size_t i = 0; i < seeds.size(); ++i)
            if (seeds[i] != firstSeed + i) {
                t.failures++;
                break;
            }
        p.nextInSeed += uint32_t(submitted);
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &u1);
    auto secs = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    const double process = secs(u1.ru_utime) + secs(u1.ru_stime) - secs(u0.ru_utime) - secs(u0.ru_stime);
    const double self = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0;
    const double serverCpu = server.cpuSeconds() - server0;
    const FrontUse f = front ? frontUse(front0, front->usage(), seconds) : FrontUse{};
    t.cpuSeconds += process - self - serverCpu - f.cpuSeconds;
    t.serverCpuSeconds += serverCpu;
    t.processCpuSeconds += process;
    t.frontCpuSeconds += f.cpuSeconds;
    t.frontBusiest = std::max(t.frontBusiest, f.busiestShare);
    t.wallSeconds += seconds;
    t.minorFaults += u1.ru_minflt - u0.ru_minflt;
    t.contextSwitches += (u1.ru_nvcsw + u1.ru_nivcsw) - (u0.ru_nvcsw + u0.ru_nivcsw) - f.contextSwitches;
    t.transfers += uint64_t(done);
    t.blockMBps.push_back(double(done) * c.size / seconds / 1e6);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// One phase: the floor, the client and the relay over the same kind of link,
// blocks interleaved, which goes first rotating.
struct Phase {
    const char* title;
    std::vector<Case> cases;
    Path paths[2];
    std::vector<double> floorMBps[16];
    uint64_t floorFailures = 0;
    const benchtls::TlsFront* front = nullptr;  // the TLS front both paths go through, if any
};

void runPhase(Phase& ph, Floor* floor, BenchServer& server, int blocks) {
    for (size_t ci = 0; ci < ph.cases.size(); ++ci) {
        const Case& c = ph.cases[ci];
        const bool bulk = c.kind == Case::BulkIn || c.kind == Case::BulkOut;
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < 3; ++k) {
                const int who = (b + k) % 3;
                if (who == 2) {
                    if (bulk && floor) ph.floorMBps[ci].push_back(floor->block(c.kind == Case::BulkIn, c.size, c.outstanding, c.perBlock));
                    continue;
                }
                Path& p = ph.paths[who];
                runBlock(c, p, p.tally[ci], server, ph.front);
            }
        }
    }
}

void printPhase(const Phase& ph, const Phase* plain) {
    std::printf("\n== %s ==\n", ph.title);
    const bool anySmall = std::any_of(ph.cases.begin(), ph.cases.end(),
                                      [](const Case& c) { return c.outstanding == 1 && c.size <= 4096; });
    if (anySmall)
        std::printf("%-36s %10s %10s %7s %10s %10s %7s\n", "small transfers (round trip)", "client p50", "relay p50",
                "ratio", "client p99", "relay p99", "ratio");
    for (size_t ci = 0; ci < ph.cases.size(); ++ci) {
        if (ph.cases[ci].outstanding != 1 || ph.cases[ci].size > 4096) continue;
        const Tally& c = ph.paths[0].tally[ci];
        const Tally& r = ph.paths[1].tally[ci];
        const double c50 = percentile(c.rttMicros, 0.5), r50 = percentile(r.rttMicros, 0.5);
        const double c99 = percentile(c.rttMicros, 0.99), r99 = percentile(r.rttMicros, 0.99);
        std::printf("%-36s %8.1fus %8.1fus %6.2fx %8.1fus %8.1fus %6.2fx\n", ph.cases[ci].name, c50, r50,
                    ratio(c50, r50), c99, r99, ratio(c99, r99));
    }
    std::printf("%s%-32s %6s %12s %12s %6s %13s %11s %11s%s\n", anySmall ? "\n" : "", "64 KiB bulk", "floor", "client", "relay", "ratio",
                "CPU us/xfer", "faults/xfer", "csw/xfer", plain ? "  client" : "");
    std::printf("%-32s %6s %12s %12s %6s %13s %11s %11s%s\n", "", "MB/s", "MB/s (floor)", "MB/s (floor)", "c/r",
                "client/rly", "client/rly", "client/rly", plain ? "  /plain" : "");
    for (size_t ci = 0; ci < ph.cases.size(); ++ci) {
        if (ph.cases[ci].size != 65536) continue;
        const Tally& c = ph.paths[0].tally[ci];
        const Tally& r = ph.paths[1].tally[ci];
        const double fm = percentile(ph.floorMBps[ci], 0.5);
        const double cm = percentile(c.blockMBps, 0.5), rm = percentile(r.blockMBps, 0.5);
        auto per = [](double n, uint64_t t) { return t ? n / double(t) : 0.0; };
        char plainRatio[32] = "";
        if (plain)
            for (size_t pi = 0; pi < plain->cases.size(); ++pi)
                if (std::strcmp(plain->cases[pi].name, ph.cases[ci].name) == 0)
                    std::snprintf(plainRatio, sizeof plainRatio, "  %5.2fx",
                                  ratio(cm, percentile(plain->paths[0].tally[pi].blockMBps, 0.5)));
        char floorText[8] = "     -";
        if (fm > 0) std::snprintf(floorText, sizeof floorText, "%6.0f", fm);
        std::printf("%-32s %s %5.0f (%3.0f%%) %5.0f (%3.0f%%) %5.2fx %6.1f/%-6.1f %5.1f/%-5.1f %5.1f/%-5.1f%s\n",
                    ph.cases[ci].name, floorText, cm, 100 * ratio(cm, fm), rm, 100 * ratio(rm, fm), ratio(cm, rm),
                    per(c.cpuSeconds * 1e6, c.transfers), per(r.cpuSeconds * 1e6, r.transfers),
                    per(double(c.minorFaults), c.transfers), per(double(r.minorFaults), r.transfers),
                    per(double(c.contextSwitches), c.transfers), per(double(r.contextSwitches), r.transfers),
                    plainRatio);
    }
}

// A link of 1 Gbit/s each way: a veth pair into a network namespace of
// the benchmark's own, a token bucket on both ends (this kernel's queueing
// disciplines have no delay line, so it is the rate alone). The server for it
// listens inside the namespace; client and relay connect across.
class ShapedLink {
public:
    static constexpr const char* kServerAddress = "10.213.77.2";

    ShapedLink() : ns("orvbench" + std::to_string(::getpid())) {
        const std::string a = "orvba" + std::to_string(::getpid() % 100000), b = "orvbb" + std::to_string(::getpid() % 100000);
        const std::string shape = " root tbf rate 1gbit burst 256kb latency 20ms";
        const std::vector<std::string> steps = {
            "ip netns add " + ns,
            "ip link add " + a + " type veth peer name " + b,
            "ip link set " + b + " netns " + ns,
            "ip addr add 10.213.77.1/24 dev " + a,
            "ip link set " + a + " up",
            "ip netns exec " + ns + " ip addr add " + kServerAddress + "/24 dev " + b,
            "ip netns exec " + ns + " ip link set " + b + " up",
            "ip netns exec " + ns + " ip link set lo up",
            "tc qdisc add dev " + a + shape,
            "ip netns exec " + ns + " tc qdisc add dev " + b + shape,
        };
        made = true;
        for (const std::string& step : steps)
            if (std::system((step + " 2>/dev/null").c_str()) != 0) {
                made = false;
                break;
            }
    }
    ~ShapedLink() { std::system(("ip netns del " + ns + " 2>/dev/null").c_str()); }
    bool ok() const { return made; }

    // A server whose listening socket lives in the namespace: made on a
    // thread that joins it, since a socket stays in the namespace it was made in.
    std::unique_ptr<BenchServer> startServer() {
        std::unique_ptr<BenchServer> server;
        std::thread([&] {
            const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            if (::setns(fd, CLONE_NEWNET) == 0) {
                auto s = std::make_unique<BenchServer>(kServerAddress);
                if (s->start()) server = std::move(s);
            }
            ::close(fd);
        }).join();
        return server;
    }

private:
    std::string ns;
    bool made = false;
};

// Client and relay against one server address, each on its own link, for
// one phase; false when either could not be set up.
bool runPaths(Phase& ph, const char* address, uint16_t port, bool secure, const char* compressionLimit,
              Floor* floor, BenchServer& server, int blocks) {
    ClientPath client(address, port, compressionLimit, secure);
    Relay relay(address, port, secure);
    if (!client.device || !relay.device) {
        std::fprintf(stderr, "%s: set-up failed: %s\n", ph.title,
                     client.device ? "relay" : "client (no attach or enumeration)");
        return false;
    }
    ph.paths[0].device = client.device.get();
    ph.paths[1].device = relay.device.get();
    runPhase(ph, floor, server, blocks);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const char* compressionLimit = argc > 3 ? argv[3] : nullptr;
    const bool withTls = std::getenv("ORV_BENCH_NO_TLS") == nullptr;

    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxLog::SetLogLevel(wxLOG_Warning);
    bus::attach(wxTheApp);

    std::vector<Case> plainCases = {
        {"control IN 64 B, 1 outstanding", Case::Control, 64, 1, 2000 * scale},
        {"interrupt IN 512 B, 1 outstanding", Case::Interrupt, 512, 1, 2000 * scale},
        {"bulk IN 64 KiB, 1 outstanding", Case::BulkIn, 65536, 1, 1000 * scale},
        {"bulk IN 64 KiB, 8 outstanding", Case::BulkIn, 65536, 8, 2000 * scale},
        {"bulk IN 64 KiB, 32 outstanding", Case::BulkIn, 65536, 32, 2000 * scale},
        {"bulk OUT 64 KiB, 1 outstanding", Case::BulkOut, 65536, 1, 1000 * scale},
        {"bulk OUT 64 KiB, 8 outstanding", Case::BulkOut, 65536, 8, 2000 * scale},
        {"bulk OUT 64 KiB, 32 outstanding", Case::BulkOut, 65536, 32, 2000 * scale},
    };
    std::vector<Case> tlsCases = {
        {"control IN 64 B, 1 outstanding", Case::Control, 64, 1, 1000 * scale},
        {"bulk IN 64 KiB, 1 outstanding", Case::BulkIn, 65536, 1, 500 * scale},
        {"bulk IN 64 KiB, 8 outstanding", Case::BulkIn, 65536, 8, 1000 * scale},
        {"bulk OUT 64 KiB, 1 outstanding", Case::BulkOut, 65536, 1, 500 * scale},
        {"bulk OUT 64 KiB, 8 outstanding", Case::BulkOut, 65536, 8, 1000 * scale},
    };

    std::vector<Case> shapedCases = {
        {"bulk IN 64 KiB, 8 outstanding", Case::BulkIn, 65536, 8, 300 * scale},
        {"bulk OUT 64 KiB, 1 outstanding", Case::BulkOut, 65536, 1, 200 * scale},
        {"bulk OUT 64 KiB, 8 outstanding", Case::BulkOut, 65536, 8, 300 * scale},
    };
    if (const char* only = std::getenv("ORV_BENCH_CASES"))
        for (std::vector<Case>* cases : {&plainCases, &tlsCases, &shapedCases})
            cases->erase(std::remove_if(cases->begin(), cases->end(),
                                        [only](const Case& c) { return std::strstr(c.name, only) == nullptr; }),
                         cases->end());

    int status = 0;
    uint64_t failures = 0, transfers = 0;
    {
        BenchServer server;
        Floor floor;
        if (!server.start() || !floor.ok()) {
            std::fprintf(stderr, "the simulated server or the floor's stream did not start\n");
            return 1;
        }
        double load[3] = {};
        std::printf("whole path (client) against a bare relay and the raw loopback floor, same simulated server,\n"
                    "%d interleaved blocks per case, pattern seed %u\n",
                    blocks, kPatternSeed);
        if (compressionLimit) std::printf("client compression limit: %s bytes\n", compressionLimit);

        Phase plain{"plain TCP", plainCases, {Path("client", nullptr), Path("relay", nullptr)}, {}, 0};
        if (!runPaths(plain, "127.0.0.1", server.port(), false, compressionLimit, &floor, server, blocks)) return 1;
        printPhase(plain, nullptr);

        std::unique_ptr<Phase> secure;
        std::unique_ptr<benchtls::TlsFront> front;
        if (withTls) {
            // The TLS front is the server's end of the link, not a part of the
            // paths measured: it runs on the cores the benchmark leaves free,
            // where there are any, and its own floor shows what it lets through.
            const cpu_set_t frontCores = benchtls::coresLeftFree();
            front = std::make_unique<benchtls::TlsFront>(server.port(), frontCores);
            Floor tlsFloor(&frontCores);
            if (!front->ok() || !tlsFloor.ok()) {
                std::fprintf(stderr, "the TLS front did not start\n");
                return 1;
            }
            secure.reset(new Phase{"TLS (an OpenSSL front in front of the same server; floor: the floor's stream "
                                   "through such a front)",
                                   tlsCases, {Path("client", nullptr), Path("relay", nullptr)}, {}, 0, front.get()});
            if (!runPaths(*secure, "127.0.0.1", front->port(), true, compressionLimit, &tlsFloor, server, blocks))
                return 1;
            const benchtls::TlsFront::Priority priority = front->priority();
            std::printf("\nTLS front: OpenSSL, one thread per direction, %s, %s; suite %s\n",
                        CPU_COUNT(&frontCores) > 0 ? "on the cores the benchmark leaves free"
                                                   : "on the benchmark's cores",
                        priority == benchtls::TlsFront::Priority::RealTime ? "lowest real-time priority"
                        : priority == benchtls::TlsFront::Priority::Raised ? "nice -10"
                                                                           : "normal priority",
                        front->suite().c_str());
            printPhase(*secure, &plain);
            failures += tlsFloor.failures;
        }

        // The same through TLS that the server itself terminates: no hop
        // between the client and the server's end, whose session threads run
        // where the front's do (their CPU is the server's, not the path's).
        std::unique_ptr<Phase> direct;
        std::unique_ptr<BenchServer> tlsServer;
        if (withTls) {
            const cpu_set_t serverCores = benchtls::coresLeftFree();
            tlsServer = std::make_unique<BenchServer>("127.0.0.1", true, &serverCores);
            if (!tlsServer->start()) {
                std::fprintf(stderr, "the simulated server with TLS did not start\n");
                return 1;
            }
            direct.reset(new Phase{"TLS at the server (the simulated server terminates TLS itself, no front; its "
                                   "session threads where the front's run)",
                                   tlsCases, {Path("client", nullptr), Path("relay", nullptr)}, {}, 0});
            if (!runPaths(*direct, "127.0.0.1", tlsServer->port(), true, compressionLimit, nullptr, *tlsServer,
                          blocks))
                return 1;
            printPhase(*direct, &plain);
        }

        std::unique_ptr<Phase> shaped;
        std::unique_ptr<BenchServer> shapedServer;
        if (std::getenv("ORV_BENCH_NO_SHAPED") == nullptr) {
            ShapedLink link;
            if (link.ok()) shapedServer = link.startServer();
            if (!shapedServer) {
                std::printf("\n(shaped link left out: making a network namespace pair needs CAP_NET_ADMIN)\n");
            } else {
                shaped.reset(new Phase{"1 Gbit/s link (veth into a network namespace, token bucket both ways); "
                                       "the relay never compresses",
                                       shapedCases, {Path("client", nullptr), Path("relay", nullptr)}, {}, 0});
                if (!runPaths(*shaped, ShapedLink::kServerAddress, shapedServer->port(), false, compressionLimit,
                              nullptr, *shapedServer, blocks))
                    return 1;
                printPhase(*shaped, nullptr);
            }
        }

        failures += server.outFailures.load() + floor.failures + (shapedServer ? shapedServer->outFailures.load() : 0) +
                    (tlsServer ? tlsServer->outFailures.load() : 0);
        for (const Phase* ph : {&plain, secure.get(), direct.get(), shaped.get()})
            if (ph)
                for (const Path& p : ph->paths)
                    for (size_t ci = 0; ci < ph->cases.size(); ++ci) {
                        failures += p.tally[ci].failures;
                        transfers += p.tally[ci].transfers;
                    }
        // The server answers each path on one thread: were that thread busy
        // most of the time, the figures would be the server's.
        double busiest = 0;
        const char* busiestCase = "";
        for (const Phase* ph : {&plain, secure.get(), direct.get(), shaped.get()})
            if (ph)
                for (const Path& p : ph->paths)
                    for (size_t ci = 0; ci < ph->cases.size(); ++ci) {
                        const Tally& t = p.tally[ci];
                        const double share = t.wallSeconds > 0 ? t.serverCpuSeconds / t.wallSeconds : 0;
                        if (share > busiest) {
                            busiest = share;
                            busiestCase = ph->cases[ci].name;
                        }
                    }
        ::getloadavg(load, 3);
        std::printf("\nsimulated server: its session thread busy at most %.0f%% of the time (%s)\n", busiest * 100,
                    busiestCase);
        if (secure) {
            double frontBusiest = 0;
            const char* frontCase = "";
            for (const Path& p : secure->paths)
                for (size_t ci = 0; ci < secure->cases.size(); ++ci)
                    if (p.tally[ci].frontBusiest > frontBusiest) {
                        frontBusiest = p.tally[ci].frontBusiest;
                        frontCase = secure->cases[ci].name;
                    }
            std::printf("TLS front: its busiest thread running or waiting for a core at most %.0f%% of a block (%s)\n",
                        frontBusiest * 100, frontCase);
        }
        std::printf("load average at the end: %.2f %.2f %.2f on %u cores\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
        std::printf("%llu transfers checked, %llu failures\n", (unsigned long long)transfers,
                    (unsigned long long)failures);
        std::printf("floor: a loopback TCP stream between two threads, same data, same requests in flight (TLS: the\n"
                    "same through a TLS front of its own, the requests' end a minimal OpenSSL client).\n"
                    "CPU us: the path's own per transfer (process time less the server's session threads and the\n"
                    "kernel-side thread); faults and context switches: the whole process per transfer.\n");
        if (failures) status = 1;
    }
    bus::detach();
    wxEntryCleanup();
    return status;
}
